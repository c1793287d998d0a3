// The text user store as the lanes of one listener use it: several threads, each with a
// store of its own over one folder, looking up users and storing passwords at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "server/users/TextUserCache.h"
#include "server/users/TextUserStore.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CTempDir;
using ::vyr::testing::ReadFile;

constexpr int kLanes = 6;
constexpr int kUsers = 4;

std::string UserName(int i) { return "user" + std::to_string(i); }

// A user file in version `version`: every line carries it, so a record read from a part of
// a file, or from two versions, shows it.
std::string UserText(int version) {
  const std::string v = std::to_string(version);
  // Comment lines make a read last long enough for changes to meet it.
  std::string comments;
  for (int i = 0; i < 200; ++i) comments += "# a comment line of the user file, passed over\r\n";
  return comments + "password=p" + v + "\r\nsession-timeout=" + v + "\r\nidle-timeout=" + v +
         "\r\nframed-protocol=ppp\r\n";
}

// The version a record holds; -1 when its lines are not all of one version.
int VersionOf(const StringTable& record) {
  const std::string& password = Lookup(record, "password");
  if (password.size() < 2 || Lookup(record, "framed-protocol") != "ppp") return -1;
  const std::string v = password.substr(1);
  return Lookup(record, "session-timeout") == v && Lookup(record, "idle-timeout") == v
             ? std::stoi(v)
             : -1;
}

class TextUserLanesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::mkdir(m_dir.c_str(), 0755), 0); }

  CTempDir m_temp;
  const std::string m_dir = m_temp / "users";
};

// While one thread replaces, removes and recreates the files (as the administration
// server and an editor do), the lanes' lookups through their stores each see a whole file
// of a version at least as new as the change made last before their receive began, and
// once the changes stop every lane sees the last version: nothing read before a change is
// kept after it.
TEST_F(TextUserLanesTest, LookupsDuringFolderChangesSeeEveryChangeMadeBeforeThem) {
  // Per user: the version of the last change done (a write or a removal), and of the last
  // removal begun.
  std::vector<std::atomic<int>> done(kUsers), removed(kUsers);
  for (int u = 0; u < kUsers; ++u) {
    ASSERT_EQ(ReplaceFile(m_dir + "/" + UserName(u), UserText(0)), 0);
    done[u] = 0;
    removed[u] = -1;
  }
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, stale{0}, lookups{0};
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < kLanes; ++lane) {
    lanes.emplace_back([&, lane] {
      CTextUserStore store(m_dir);
      for (int round = 0; !stop; ++round) {
        const int u = (round + lane) % kUsers;
        const int before = done[u].load();
        store.BeginBatch({});
        CUserStore::Record record;
        if (store.LookupUser(UserName(u), &record) == 0) {
          const int version = VersionOf(*record);
          if (version < 0) ++torn;
          if (version < before) ++stale;
        } else if (removed[u].load() < before) {
          ++stale;  // not found, yet written again after its last removal
        }
        ++lookups;
      }
    });
  }
  // Each change is made twice in a row, the second while lanes still read the file the
  // first made, then the lanes have a moment to look the user up. A file is replaced as an
  // editor saves: written beside, then renamed over.
  const std::string beside = m_temp / "beside";
  for (int version = 2; version <= 800; version += 2) {
    const int u = (version / 2) % kUsers;
    const std::string path = m_dir + "/" + UserName(u);
    if (version % 14 == 0) {
      removed[u] = version;
      ASSERT_TRUE(RemoveFile(path));
    } else {
      for (const int v : {version - 1, version}) {
        ASSERT_TRUE(WriteWholeFile(beside, UserText(v)));
        ASSERT_EQ(::rename(beside.c_str(), path.c_str()), 0);
      }
    }
    done[u] = version;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop = true;
  for (std::thread& t : lanes) t.join();
  EXPECT_GT(lookups.load(), kLanes);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(stale.load(), 0);

  // Settled: every lane finds the last version of each user, and the same record object.
  CTextUserStore stores[2] = {CTextUserStore(m_dir), CTextUserStore(m_dir)};
  for (int u = 0; u < kUsers; ++u) {
    SCOPED_TRACE(UserName(u));
    StringTable direct;
    const int expected = LookupTextUser(m_dir, UserName(u), &direct);
    CUserStore::Record first, second;
    stores[0].BeginBatch({});
    stores[1].BeginBatch({});
    EXPECT_EQ(stores[0].LookupUser(UserName(u), &first), expected);
    EXPECT_EQ(stores[1].LookupUser(UserName(u), &second), expected);
    EXPECT_EQ(*first, direct);
    EXPECT_EQ(first, second);
  }
}

// Two lanes storing a password for the same user, or each for its own, at the same time:
// every store goes through, and each file is whole and holds one of the passwords written
// with the entries it was written with.
TEST_F(TextUserLanesTest, ConcurrentPasswordWritesAllLandWhole) {
  constexpr int kWrites = 25;
  struct Case {
    const char* what;
    bool sameUser;
  };
  for (const Case& c : {Case{"one user", true}, Case{"a user each", false}}) {
    SCOPED_TRACE(c.what);
    std::atomic<int> failed{0};
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
      lanes.emplace_back([&, lane] {
        const std::string name = c.sameUser ? "shared" : UserName(lane);
        for (int i = 0; i < kWrites; ++i) {
          const std::string v = std::to_string(lane * 1000 + i);
          const StringTable user = {{"session-timeout", v},
                                    {"idle-timeout", v},
                                    {"framed-protocol", "ppp"},
                                    {"password", "old"}};
          if (UpdateTextPassword(m_dir, name, "p" + v, user) != 0) ++failed;
        }
      });
    }
    for (std::thread& t : lanes) t.join();
    EXPECT_EQ(failed.load(), 0);
    for (int lane = 0; lane < (c.sameUser ? 1 : kLanes); ++lane) {
      const std::string name = c.sameUser ? "shared" : UserName(lane);
      StringTable record;
      ASSERT_EQ(LookupTextUser(m_dir, name, &record), 0) << name;
      const int version = VersionOf(record);
      EXPECT_GE(version, 0) << ReadFile(m_dir + "/" + name);
      if (!c.sameUser) {
        EXPECT_EQ(version, lane * 1000 + kWrites - 1) << name;
      }
    }
  }
  // Only the user files are left in the folder: no temporary file of a write stays.
  EXPECT_EQ(::vyr::testing::ListDir(m_dir).size(), static_cast<size_t>(kLanes + 1));
}

}  // namespace
}  // namespace vyr
