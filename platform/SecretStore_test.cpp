/*
 * Tests the key-file backend of the secret store on real files: sealing and opening, the modes of
 * key and folder, and which values are refused. The fixture gives each test a new empty folder, so
 * the first Protect there has to make the key. Unprotect answers in two outputs, the secret and a
 * flag that tells clear text from a sealed value.
 */
#include "platform/SecretStore.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vyr {
namespace {

class KeyFileStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vyr_secret_XXXXXX";
    // mkdtemp writes the folder's final name into the array, so m_dir can be taken from it only
    // afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    // The VyrAdmin folder is left for the store to create along with the key.
    m_key = m_dir + "/VyrAdmin/secret.key";
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string m_dir;
  std::string m_key;
};

TEST_F(KeyFileStore, RoundTripNeverShowsTheSecret) {
  CSecretStore store(m_key, CSecretStore::Backend::KeyFile);
  for (const std::string& secret :
       {std::string("s3cret-value"), std::string(127, 'x'), std::string("with=and;and&")}) {
    SCOPED_TRACE(secret);
    std::string stored = store.Protect("VyrAdmin/Settings/Secret", secret);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.rfind("sealed:", 0), 0u) << stored;
    EXPECT_EQ(stored.find(secret), std::string::npos);
    std::string back;
    // Starts at the opposite of the expected value, so the check below shows that Unprotect set
    // it.
    bool clear = true;
    ASSERT_TRUE(store.Unprotect(stored, &back, &clear));
    EXPECT_EQ(back, secret);
    EXPECT_FALSE(clear);
  }
}

TEST_F(KeyFileStore, SameSecretSealsDifferentlyEachTime) {
  CSecretStore store(m_key, CSecretStore::Backend::KeyFile);
  // Name and secret are equal in both calls, so only the sealing itself can make the results
  // differ.
  EXPECT_NE(store.Protect("n", "secret"), store.Protect("n", "secret"));
}

TEST_F(KeyFileStore, KeyFileAndFolderAreClosedToOthers) {
  CSecretStore store(m_key, CSecretStore::Backend::KeyFile);
  ASSERT_FALSE(store.Protect("n", "secret").empty());
  struct stat st {};
  ASSERT_EQ(::stat(m_key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((m_dir + "/VyrAdmin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(KeyFileStore, KeyReadableByOthersIsRefusedAndKept) {
  CSecretStore store(m_key, CSecretStore::Backend::KeyFile);
  std::string stored = store.Protect("n", "secret");
  ASSERT_FALSE(stored.empty());
  ASSERT_EQ(::chmod(m_key.c_str(), 0644), 0);
  std::string back;
  bool clear = false;
  EXPECT_FALSE(store.Unprotect(stored, &back, &clear));
  // Sealing must fail too: a new key written here would leave the value stored before impossible
  // to open.
  EXPECT_TRUE(store.Protect("n", "other").empty());
  // The unfit key is not replaced behind the user's back.
  ASSERT_EQ(::chmod(m_key.c_str(), 0600), 0);
  EXPECT_TRUE(store.Unprotect(stored, &back, &clear));
  EXPECT_EQ(back, "secret");
}

TEST_F(KeyFileStore, AlteredOrForeignValuesAreRefused) {
  CSecretStore store(m_key, CSecretStore::Backend::KeyFile);
  std::string stored = store.Protect("n", "secret");
  ASSERT_GT(stored.size(), 20u);
  std::string altered = stored;
  // Index 10 lies behind the seven characters of "sealed:", and the swap changes the character
  // whatever it was.
  altered[10] = altered[10] == 'A' ? 'B' : 'A';
  std::string back;
  bool clear = false;
  EXPECT_FALSE(store.Unprotect(altered, &back, &clear));
  EXPECT_FALSE(store.Unprotect("sealed:", &back, &clear));
  EXPECT_FALSE(store.Unprotect("sealed:!!!!", &back, &clear));
  // A value sealed under another user's key does not open with this one.
  CSecretStore other(m_dir + "/other.key", CSecretStore::Backend::KeyFile);
  EXPECT_FALSE(other.Unprotect(stored, &back, &clear));
}

TEST_F(KeyFileStore, ClearTextFromOlderSettingsIsAccepted) {
  CSecretStore store(m_key, CSecretStore::Backend::KeyFile);
  std::string back;
  bool clear = false;
  ASSERT_TRUE(store.Unprotect("oldsecret", &back, &clear));
  EXPECT_EQ(back, "oldsecret");
  EXPECT_TRUE(clear);
  // Empty text succeeds as an empty secret but is not reported as clear text.
  ASSERT_TRUE(store.Unprotect("", &back, &clear));
  EXPECT_EQ(back, "");
  EXPECT_FALSE(clear);
}

TEST_F(KeyFileStore, AutomaticWithoutSessionBusUsesTheKeyFile) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
  // No address is set and the fresh runtime folder holds no "bus", so the automatic choice finds
  // no session bus.
  CSecretStore store(m_key);
  std::string stored = store.Protect("n", "secret");
  EXPECT_EQ(stored.rfind("sealed:", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(m_key));
}

}  // namespace
}  // namespace vyr
