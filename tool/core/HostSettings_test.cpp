/*
 * Checks how host settings travel between the file, the globals and the links made from them. Each
 * test works in a temporary folder of its own and names the KeyFile backend, so the settings and
 * secret store of the account running it stay untouched. The globals outlive a test, so several
 * tests first set them to wrong values to prove that Load replaces them. Files from older programs
 * or edited by hand are imitated by writing keys directly through QSettings.
 */
#include "tool/core/HostSettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFile>
#include <QSettings>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vyr {
namespace {

// The settings file is placed in a subfolder that SetUp does not create, so a first Save has to
// make it.
class HostSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/vyr_settings_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    m_file = QString::fromStdString(m_dir + "/VyrAdmin/VyrAdmin.conf");
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  QByteArray FileBytes() const {
    QFile file(m_file);
    // A file that cannot be opened gives empty bytes, so a check that some text is absent proves
    // something only if the file is known to have been written.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
  }

  std::string m_dir;
  QString m_file;
};

TEST_F(HostSettingsFile, DefaultsWhenAbsent) {
  // Each value differs from its default, so the test fails if Load leaves a global alone when
  // there is no file.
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
  // These finds show that the file was really read, which gives the absence of the secret below
  // its meaning.
  EXPECT_TRUE(bytes.contains("[Settings]"));
  EXPECT_TRUE(bytes.contains("HostIP=10.1.2.3"));
  EXPECT_TRUE(bytes.contains("HostPort=7001"));
  EXPECT_FALSE(bytes.contains("TopSecret42"));
  settings.Load();
  EXPECT_EQ(g_strHostIP, "10.1.2.3");
  EXPECT_EQ(g_nHostPort, 7001);
  EXPECT_EQ(g_strSecret, "TopSecret42");
  // Save does not write a time limit, so the default is read here.
  EXPECT_EQ(g_nTimeLimit, 10);
}

// A port or time limit out of range (a port of 70000 from an older file) is not used
// wrapped round: the default stands.
TEST_F(HostSettingsFile, OutOfRangeValuesReadAsTheirDefaults) {
  CHostSettings settings(m_file, CSecretStore::Backend::KeyFile);
  // Save succeeds with 70000 because it stores the port unchecked; the range is applied by Load,
  // which must give 7000 and not the wrapped 4464.
  ASSERT_TRUE(settings.Save("10.1.2.3", 70000, "s"));
  {
    // The block ends the object's life before Load runs, and its destructor writes out the pending
    // change.
    QSettings file(m_file, QSettings::NativeFormat);
    // Zero is just below the lowest limit accepted, 1.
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
  // The global outlives this test, so the default is put back.
  g_nTimeLimit = kDefaultTimeLimit;
}

TEST_F(HostSettingsFile, ClearTextOfAnOlderFileIsReadThenProtected) {
  {
    QSettings old(m_file, QSettings::NativeFormat);
    // Neither "HostPort" nor "Link" is written, so the port expected below is the default and not
    // a stored value.
    old.setValue("Settings/HostIP", "127.0.0.1");
    old.setValue("Settings/Secret", "OldClearSecret");
  }
  CHostSettings settings(m_file, CSecretStore::Backend::KeyFile);
  settings.Load();
  EXPECT_EQ(g_strSecret, "OldClearSecret");
  EXPECT_EQ(g_nHostPort, 7000);
  ASSERT_TRUE(settings.Save(g_strHostIP, 7000, g_strSecret));
  EXPECT_FALSE(FileBytes().contains("OldClearSecret"));
  // Cleared so that the next Load has to recover the secret from its protected form; a leftover
  // value would pass unnoticed.
  g_strSecret.clear();
  settings.Load();
  EXPECT_EQ(g_strSecret, "OldClearSecret");
}

TEST_F(HostSettingsFile, UnreadableProtectedValueGivesEmptySecret) {
  CHostSettings settings(m_file, CSecretStore::Backend::KeyFile);
  ASSERT_TRUE(settings.Save("127.0.0.1", 7000, "abc"));
  // Without its key file the stored secret can no longer be recovered. Load must then empty the
  // global rather than keep "stale".
  std::filesystem::remove(m_dir + "/VyrAdmin/VyrAdmin.key");
  g_strSecret = "stale";
  settings.Load();
  EXPECT_EQ(g_strSecret, "");
}

// Which link a settings file chooses: TLS for a new one, the plain link for a file of a
// VyrAdmin that spoke only that (it names HostPort and no Link), and what Link says.
TEST_F(HostSettingsFile, TheLinkOfNewAndOlderFiles) {
  struct Case {
    const char* pszName;
    // An empty list stands for no file at all: the loop below then writes nothing.
    std::vector<std::pair<const char*, QVariant>> values;
    bool bTls;
    uint16_t nPort;  // of the link HostLink makes
  } cases[] = {
      {"no file", {}, true, 7443},
      {"an older file", {{"HostIP", "127.0.0.1"}, {"HostPort", 7100}}, false, 7100},
      {"Plain", {{"HostPort", 7100}, {"Link", "Plain"}, {"TLSPort", 7444}}, false, 7100},
      {"TLS", {{"HostPort", 7100}, {"Link", "TLS"}, {"TLSPort", 7444}}, true, 7444},
      {"a TLS port out of range", {{"Link", "TLS"}, {"TLSPort", 0}}, true, 7443},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    // Keys left by the row before would change the outcome; a leftover "HostPort", for instance,
    // turns a file without "Link" into one for the plain link.
    std::filesystem::remove_all(m_dir + "/VyrAdmin");
    if (!c.values.empty()) {
      QSettings file(m_file, QSettings::NativeFormat);
      for (const auto& [key, value] : c.values) file.setValue(QString("Settings/") + key, value);
    }
    // Starting from the opposite value makes the row fail if Load does not set the flag.
    g_bHostTls = !c.bTls;
    CHostSettings(m_file, CSecretStore::Backend::KeyFile).Load();
    EXPECT_EQ(g_bHostTls, c.bTls);
    EXPECT_EQ(HostLink().Target().bTls, c.bTls);
    // The port has to follow the link: the "Plain" row expects 7100 although its file also names
    // TLS port 7444.
    EXPECT_EQ(HostLink().Target().nPort, c.nPort);
  }
  CHostSettings settings(m_file, CSecretStore::Backend::KeyFile);
  // Both ports are saved whichever link is chosen, so the one not in use is kept for switching
  // back.
  ASSERT_TRUE(settings.Save("10.1.2.3", 7001, "s", true, 7555));
  settings.Load();
  EXPECT_TRUE(g_bHostTls);
  EXPECT_EQ(g_nHostTlsPort, 7555);
  EXPECT_EQ(g_nHostPort, 7001);
  ASSERT_TRUE(settings.Save("10.1.2.3", 7001, "s", false, 7555));
  settings.Load();
  EXPECT_FALSE(g_bHostTls);
}

// A fingerprint is remembered for its host and port alone, kept over a new Save, and
// forgotten on request; HostLink's TLS target carries it.
TEST_F(HostSettingsFile, TrustedFingerprintsPerHostAndPort) {
  CHostSettings settings(m_file, CSecretStore::Backend::KeyFile);
  ASSERT_TRUE(settings.Save("127.0.0.1", 7000, "s", true, 7443));
  ASSERT_TRUE(settings.Trust("127.0.0.1", 7443, "AA:BB"));
  ASSERT_TRUE(settings.Trust("127.0.0.2", 7443, "CC:DD"));
  // Save writes to group "Settings" alone, so the two fingerprints must survive it.
  ASSERT_TRUE(settings.Save("127.0.0.1", 7000, "s", true, 7443));
  settings.Load();
  EXPECT_EQ(settings.Trusted("127.0.0.1", 7443), "AA:BB");
  // The same host on another port is a different entry, so nothing is trusted for it.
  EXPECT_EQ(settings.Trusted("127.0.0.1", 7444), "");
  EXPECT_EQ(TrustedFingerprint("127.0.0.2", 7443), "CC:DD");
  EXPECT_EQ(HostLink().Target().strFingerprint, "AA:BB");
  ASSERT_TRUE(settings.Trust("127.0.0.1", 7443, ""));
  // Checked before the next Load: Trust must have removed the entry from memory as well as from
  // the file.
  EXPECT_EQ(HostLink().Target().strFingerprint, "");
  settings.Load();
  EXPECT_EQ(settings.Trusted("127.0.0.1", 7443), "");
  // Forgetting one host leaves the other's entry in place.
  EXPECT_EQ(settings.Trusted("127.0.0.2", 7443), "CC:DD");
}

}  // namespace
}  // namespace vyr
