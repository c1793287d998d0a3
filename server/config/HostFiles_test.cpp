// The start checks of the files and folders the server holds, in a temporary home: the
// cases move the current directory, so they share the binary that does so already.
#include "server/config/HostFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <set>

#include "common/LinkCodec.h"
#include "server/config/ConfigFile.h"
#include "server/core/Output.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CTempDir;
using ::vyr::testing::WriteFile;

class HostFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"config", "users", "logs"}) {
      ASSERT_EQ(::mkdir((home / folder).c_str(), 0700), 0);
    }
    WriteFile(home / "config/VyrRadius.cfg", "UserPath = ./users\nLogFilePath = ./logs\n");
    WriteFile(home / "config/Dictionary.cfg", "ATTRIBUTE User-Name 1 string\n");
    WriteFile(home / "config/Clients.cfg", "127.0.0.1 s\n");
    WriteFile(home / "config/NAS.cfg", "");
    ASSERT_EQ(::chdir(home.Path().c_str()), 0);
    ShowAuth = true;
  }
  void TearDown() override {
    ShowAuth = false;
    ASSERT_EQ(::chdir("/"), 0);
  }
  // What CheckHostFiles reports, and its result.
  int Check(const StringTable& table, std::string* out) {
    ::testing::internal::CaptureStdout();
    const int result = CheckHostFiles(table);
    *out = ::testing::internal::GetCapturedStdout();
    return result;
  }
  CTempDir home;
  const StringTable config = {
      {"UserOption", "Text"}, {"UserPath", "./users"}, {"LogFilePath", "./logs"}};
};

// Other users may neither read nor write a folder the server serves from or a file of
// secrets; a group may read them, not write them; the home folder only must not be open
// to others' writing. The message names the path and the chmod that mends it.
TEST_F(HostFilesTest, RightsOpenToOtherUsersAreRefusedWithTheChmodThatMendsThem) {
  const struct Case {
    const char* path;
    unsigned mode;
    const char* refusal;  // empty: accepted
  } cases[] = {
      {"config", 0700, ""},
      {"config", 0750, ""},
      {"config", 0711, ""},
      {"config", 0755,
       "Unsafe Rights on Folder HOME/config: other users may read or write it. "
       "Mend it with: chmod o-rwx HOME/config\n"},
      {"config", 0770,
       "Unsafe Rights on Folder HOME/config: its group may write it. Mend it "
       "with: chmod g-w HOME/config\n"},
      {"config/Clients.cfg", 0640, ""},
      {"config/Clients.cfg", 0644,
       "Unsafe Rights on File HOME/config/Clients.cfg: other users "
       "may read or write it. Mend it with: chmod o-rwx "
       "HOME/config/Clients.cfg\n"},
      {"config/Clients.cfg", 0602, "chmod o-rwx HOME/config/Clients.cfg\n"},
      {"config/VyrRadius.cfg", 0664,
       "Unsafe Rights on File HOME/config/VyrRadius.cfg: other "
       "users may read or write it. Mend it with: chmod "
       "g-w,o-rwx HOME/config/VyrRadius.cfg\n"},
      {"config/NAS.cfg", 0644, ""},
      {"users", 0777, "chmod g-w,o-rwx HOME/users\n"},
      {"users", 0701, ""},
      {"logs", 0704, "Unsafe Rights on Folder HOME/logs"},
      {"logs", 0740, ""},
      {".", 0755, ""},
      {".", 0775, ""},
      {".", 0757,
       "Unsafe Rights on Folder HOME: other users may write it. Mend it with: chmod "
       "o-w HOME\n"},
      {".", 01777, "chmod o-w HOME\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.mode));
    struct stat st {};
    ASSERT_EQ(::stat(c.path, &st), 0);
    ASSERT_EQ(::chmod(c.path, c.mode), 0);
    std::string out;
    const int result = Check(config, &out);
    ASSERT_EQ(::chmod(c.path, st.st_mode & 07777), 0);
    std::string refusal = c.refusal;
    for (size_t at; (at = refusal.find("HOME")) != std::string::npos;) {
      refusal.replace(at, 4, home.Path());
    }
    EXPECT_EQ(result, refusal.empty() ? 0 : 1);
    if (refusal.empty()) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_NE(out.find(refusal), std::string::npos) << out;
      EXPECT_EQ(out.find("Unsafe", 1), std::string::npos) << "one refusal only: " << out;
    }
  }
}

// A folder or file of secrets of another user is refused (root's are allowed, for a
// server running as its own user); so is each unsafe path of a layout, all reported at
// once. The users folder is not looked at in ODBC mode, nor a missing folder.
TEST_F(HostFilesTest, OwnersPathsOfTheConfigurationAndAllRefusalsAtOnce) {
  std::string out;
  StringTable elsewhere = config;
  elsewhere["UserPath"] = home / "missing";
  EXPECT_EQ(Check(elsewhere, &out), 0) << out;
  ASSERT_EQ(::chmod("users", 0777), 0);
  StringTable odbc = config;
  odbc["UserOption"] = "ODBC";
  EXPECT_EQ(Check(odbc, &out), 0) << out;
  ASSERT_EQ(::chmod("config/Clients.cfg", 0666), 0);
  EXPECT_EQ(Check(config, &out), 1);
  EXPECT_NE(out.find(home / "users"), std::string::npos) << out;
  EXPECT_NE(out.find(home / "config/Clients.cfg"), std::string::npos) << out;
  ASSERT_EQ(::chmod("users", 0700), 0);
  ASSERT_EQ(::chmod("config/Clients.cfg", 0600), 0);

  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  for (const char* path : {"config/Clients.cfg", "config/VyrRadius.cfg", "logs", "users"}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(::chown(path, 65534, 65534), 0);
    EXPECT_EQ(Check(config, &out), 1);
    EXPECT_NE(
        out.find(": it belongs to nobody, not to root. Mend it with: chown root " + (home / path)),
        std::string::npos)
        << out;
    ASSERT_EQ(::chown(path, 0, 0), 0);
  }
  EXPECT_EQ(Check(config, &out), 0) << out;
}

// A load into an unsafe layout fails and publishes nothing: the tables loaded before stay
// in force (a restart into it keeps them).
TEST_F(HostFilesTest, ALoadIntoAnUnsafeLayoutKeepsTheTablesBefore) {
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(LoadConfiguration(), 0);
  const TablesPtr before = CurrentTables();
  WriteFile("config/VyrRadius.cfg", "UserPath = ./open\nLogFilePath = ./logs\n");
  ASSERT_EQ(::mkdir("open", 0777), 0);
  ASSERT_EQ(::chmod("open", 0777), 0);
  EXPECT_EQ(LoadConfiguration(), 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Unsafe Rights on Folder " + (home / "open")), std::string::npos) << out;
  EXPECT_EQ(CurrentTables(), before);
  EXPECT_EQ(Lookup(CurrentTables()->ConfigTable, "UserPath"), "./users");
}

TEST(RandomSecret, ThirtyTwoLettersAndDigitsDrawnAnewEachTime) {
  std::set<std::string> drawn;
  for (int i = 0; i < 20; ++i) {
    const std::string secret = RandomSecret();
    ASSERT_EQ(secret.size(), 32u);
    for (const char c : secret) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << secret;
    drawn.insert(secret);
  }
  EXPECT_EQ(drawn.size(), 20u);
}

// Under a secret whose keystream meets a command word's own octet the plain link's message
// ends there: that word cannot be sent at all. No drawn secret is such a one.
TEST(RandomSecret, EveryDrawnSecretSendsEveryCommandWordOnThePlainLink) {
  for (int i = 0; i < 200; ++i) {
    const std::string secret = RandomSecret();
    ASSERT_EQ(secret.size(), 32u);
    for (const char* word : kCommandWords) {
      SCOPED_TRACE(std::string(word) + " under " + secret);
      const std::string message = LinkCipher(word, secret);
      EXPECT_GE(message.size(), std::string(word).size());
      EXPECT_EQ(LinkDecipher(message, secret), word);
    }
  }
}

}  // namespace
}  // namespace vyr
