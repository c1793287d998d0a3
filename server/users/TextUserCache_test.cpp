#include "server/users/TextUserCache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/Files.h"
#include "server/users/TextUserStore.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CTempDir;

// Each lookup through the cache must give what LookupTextUser reads from the folder at that
// moment, whatever was done to the folder since the last one.
class TextUserCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(m_users.c_str(), 0755), 0); }
  void Write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteWholeFile(m_users + "/" + name, text));
  }
  // The cache's result and password for the name, checked against a direct read.
  std::string Look(const std::string& name, const std::string& dir = "") {
    const std::string folder = dir.empty() ? m_users : dir;
    CTextUserCache::Record cached;
    StringTable direct;
    m_cache.Refresh(folder);
    const int result = m_cache.Lookup(folder, name, &cached);
    EXPECT_EQ(result, LookupTextUser(folder, name, &direct)) << name;
    EXPECT_EQ(*cached, direct) << name;
    return result == 0 ? Lookup(*cached, "password") : "<" + std::to_string(result) + ">";
  }

  CTempDir m_temp;
  const std::string m_users = m_temp / "users";
  CTextUserCache m_cache;
};

TEST_F(TextUserCacheTest, ALookupSeesEveryChangeMadeBeforeIt) {
  Write("bob", "password=one\r\nframed-protocol=PPP\r\n");
  EXPECT_EQ(Look("bob"), "one");
  EXPECT_EQ(Look("bob"), "one");
  EXPECT_EQ(Look("ann"), "<2>");
  EXPECT_EQ(Look("../users/bob"), "<2>");

  CTextUserCache::Record held;
  m_cache.Refresh(m_users);
  ASSERT_EQ(m_cache.Lookup(m_users, "bob", &held), 0);
  Write("bob", "password=two\r\n");  // rewritten in place
  Write("ann", "password=new\r\n");  // created after a miss
  EXPECT_EQ(Look("bob"), "two");
  EXPECT_EQ(Look("ann"), "new");
  EXPECT_EQ(Lookup(*held, "password"), "one");  // what was handed out stays as it was
  ASSERT_TRUE(AppendToFile(m_users + "/bob", "password=three\r\n"));
  EXPECT_EQ(Look("bob"), "three");

  // Replaced by a rename, as editors save; removed; unreadable as a folder.
  Write(".bob.swp", "password=four\r\n");
  ASSERT_EQ(::rename((m_users + "/.bob.swp").c_str(), (m_users + "/bob").c_str()), 0);
  EXPECT_EQ(Look("bob"), "four");
  ASSERT_TRUE(RemoveFile(m_users + "/ann"));
  EXPECT_EQ(Look("ann"), "<2>");
  ASSERT_EQ(::mkdir((m_users + "/ann").c_str(), 0755), 0);
  EXPECT_EQ(Look("ann"), "<2>");

  // The administration server's and the listener's own writes.
  StringTable record{{"password", "five"}, {"attributes", "session-timeout=60\n"}};
  ASSERT_EQ(WriteUserFile(m_users, "bob", record), 0);
  EXPECT_EQ(Look("bob"), "five");
  UpdateTextPassword(m_users, "bob", "six", {{"session-timeout", "60"}});
  EXPECT_EQ(Look("bob"), "six");
  ASSERT_EQ(RemoveUserFile(m_users, "bob"), 0);
  EXPECT_EQ(Look("bob"), "<2>");
}

TEST_F(TextUserCacheTest, AFolderMovedAwayOrAnotherFolderIsReadAfresh) {
  Write("bob", "password=one\r\n");
  EXPECT_EQ(Look("bob"), "one");
  ASSERT_EQ(::rename(m_users.c_str(), (m_temp / "old").c_str()), 0);
  EXPECT_EQ(Look("bob"), "<2>");
  ASSERT_EQ(::mkdir(m_users.c_str(), 0755), 0);
  Write("bob", "password=two\r\n");
  EXPECT_EQ(Look("bob"), "two");
  EXPECT_EQ(Look("bob", m_temp / "old"), "one");
  Write("bob", "password=three\r\n");
  EXPECT_EQ(Look("bob"), "three");
}

// A deployment or restore renames a folder above the users folder and puts a new tree in
// its place; the watch on the old users folder tells nothing of that.
TEST_F(TextUserCacheTest, AFolderAboveRenamedAndReplacedIsReadAfresh) {
  const std::string top = m_temp / "srv", users = top + "/users";
  auto makeTree = [&](const std::string& password) {
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(users.c_str(), 0755), 0);
    ASSERT_TRUE(WriteWholeFile(users + "/bob", "password=" + password + "\r\n"));
  };
  makeTree("old");
  EXPECT_EQ(Look("bob", users), "old");
  ASSERT_EQ(::rename(top.c_str(), (m_temp / "srv.old").c_str()), 0);
  makeTree("new");
  EXPECT_EQ(Look("bob", users), "new");
  ASSERT_TRUE(WriteWholeFile(users + "/bob", "password=newer\r\n"));
  EXPECT_EQ(Look("bob", users), "newer");
  // Only the parent moved away, nothing in its place.
  ASSERT_EQ(::rename(top.c_str(), (m_temp / "srv.gone").c_str()), 0);
  EXPECT_EQ(Look("bob", users), "<2>");
}

// A link, or a file with a second name elsewhere, changes without the folder telling.
TEST_F(TextUserCacheTest, LinkedFilesAreReadAtEveryLookup) {
  ASSERT_TRUE(WriteWholeFile(m_temp / "target", "password=one\r\n"));
  ASSERT_EQ(::symlink((m_temp / "target").c_str(), (m_users + "/sym").c_str()), 0);
  ASSERT_EQ(::link((m_temp / "target").c_str(), (m_users + "/hard").c_str()), 0);
  EXPECT_EQ(Look("sym"), "one");
  EXPECT_EQ(Look("hard"), "one");
  ASSERT_TRUE(AppendToFile(m_temp / "target", "password=two\r\n"));
  EXPECT_EQ(Look("sym"), "two");
  EXPECT_EQ(Look("hard"), "two");
}

}  // namespace
}  // namespace vyr
