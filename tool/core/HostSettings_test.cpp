/*
 * Saves and loads the host settings through a file in a temporary folder made for each test, then
 * checks the globals and the bytes on disk. Load() reports through process-wide globals, so the
 * tests put other values there first or save known ones before they read them. The KeyFile backend
 * keeps its key beside the settings file, and the folder's removal takes both away.
 */
#include "tool/core/HostSettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFile>
#include <QSettings>
#include <filesystem>
#include <string>

namespace vyr {
namespace {

class HostSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/vyr_settings_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    m_file = QString::fromStdString(m_dir + "/VyrAdmin/VyrAdmin.conf");
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // A file that can't be opened gives empty bytes, in which no secret is found either; the callers
  // therefore assert that Save succeeded first.
  QByteArray FileBytes() const {
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
  }

  std::string m_dir;
  QString m_file;
};

TEST_F(HostSettingsFile, DefaultsWhenAbsent) {
  // Values unlike the defaults, so that the checks hold only if Load overwrites all three.
  g_strHostIP = "x";
  g_nHostPort = 1;
  g_strSecret = "y";
  CHostSettings(m_file, CSecretStore::Backend::KeyFile).Load();
  EXPECT_EQ(g_strHostIP, "");
  EXPECT_EQ(g_nHostPort, 7000);
  EXPECT_EQ(g_strSecret, "");
}

TEST_F(HostSettingsFile, SaveAndLoadKeepTheSecretOutOfTheFile) {
  CHostSettings settings(m_file, CSecretStore::Backend::KeyFile);
  // The folders are made on the first save of a new account.
  ASSERT_FALSE(std::filesystem::exists(m_dir + "/VyrAdmin"));
  ASSERT_TRUE(settings.Save("10.1.2.3", 7001, "TopSecret42"));
  const QByteArray bytes = FileBytes();
  EXPECT_TRUE(bytes.contains("[Settings]"));
  EXPECT_TRUE(bytes.contains("HostIP=10.1.2.3"));
  EXPECT_TRUE(bytes.contains("HostPort=7001"));
  EXPECT_FALSE(bytes.contains("TopSecret42"));
  settings.Load();
  EXPECT_EQ(g_strHostIP, "10.1.2.3");
  EXPECT_EQ(g_nHostPort, 7001);
  EXPECT_EQ(g_strSecret, "TopSecret42");
  EXPECT_EQ(g_nTimeLimit, 10);
}

// A port or time limit out of range (a port of 70000 from an older file) is not used
// wrapped round: the default stands.
TEST_F(HostSettingsFile, OutOfRangeValuesReadAsTheirDefaults) {
  CHostSettings settings(m_file, CSecretStore::Backend::KeyFile);
  // Wrapped to 16 bits, 70000 would read as 4464 (70000 - 65536).
  ASSERT_TRUE(settings.Save("10.1.2.3", 70000, "s"));
  {
    // The inner scope matters: QSettings writes its changes out when destroyed, before Load reads
    // the file.
    QSettings file(m_file, QSettings::NativeFormat);
    file.setValue("Settings/TimeLimit", 0);
  }
  settings.Load();
  EXPECT_EQ(g_nHostPort, 7000);
  EXPECT_EQ(g_nTimeLimit, 10);
  {
    QSettings file(m_file, QSettings::NativeFormat);
    file.setValue("Settings/TimeLimit", 3);
  }
  settings.Load();
  EXPECT_EQ(g_nTimeLimit, 3);
  EXPECT_EQ(HostLink().TimeLimit(), std::chrono::seconds(3));
  // The global outlives this test; later ones in the same process would otherwise run with 3
  // seconds.
  g_nTimeLimit = kDefaultTimeLimit;
}

TEST_F(HostSettingsFile, ClearTextOfAnOlderFileIsReadThenProtected) {
  {
    QSettings old(m_file, QSettings::NativeFormat);
    old.setValue("Settings/HostIP", "127.0.0.1");
    old.setValue("Settings/Secret", "OldClearSecret");
  }
  CHostSettings settings(m_file, CSecretStore::Backend::KeyFile);
  settings.Load();
  EXPECT_EQ(g_strSecret, "OldClearSecret");
  EXPECT_EQ(g_nHostPort, 7000);
  ASSERT_TRUE(settings.Save(g_strHostIP, 7000, g_strSecret));
  EXPECT_FALSE(FileBytes().contains("OldClearSecret"));
  // Emptied so that the secret checked below can only come from the protected value in the file.
  g_strSecret.clear();
  settings.Load();
  EXPECT_EQ(g_strSecret, "OldClearSecret");
}

TEST_F(HostSettingsFile, UnreadableProtectedValueGivesEmptySecret) {
  CHostSettings settings(m_file, CSecretStore::Backend::KeyFile);
  ASSERT_TRUE(settings.Save("127.0.0.1", 7000, "abc"));
  // Without its key the stored value can't be recovered, and Load must replace the stale secret by
  // an empty one.
  std::filesystem::remove(m_dir + "/VyrAdmin/VyrAdmin.key");
  g_strSecret = "stale";
  settings.Load();
  EXPECT_EQ(g_strSecret, "");
}

}  // namespace
}  // namespace vyr
