// Record appenders as the lanes of a listener use them: one appender shared by several
// threads, or one each on the same file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "testing/TestSupport.h"

namespace {

// The folders whose entries were brought to stable storage: every fsync of a folder passes
// here on its way to the system.
std::mutex g_syncedMutex;
std::multiset<std::string> g_syncedFolders;

std::string PathOfFd(int fd) {
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace

extern "C" int fsync(int fd) {
  if (::fcntl(fd, F_GETFL) >= 0 && (::fcntl(fd, F_GETFL) & O_DIRECTORY) != 0) {
    std::lock_guard<std::mutex> lock(g_syncedMutex);
    g_syncedFolders.insert(PathOfFd(fd));
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace vyr {
namespace {

using ::vyr::testing::CTempDir;
using ::vyr::testing::ReadFile;

constexpr int kLanes = 6;
constexpr int kRecords = 300;

// A record of several lines, each naming its lane and number, so that a record torn apart
// or mixed with another shows.
std::string Record(int lane, int i) {
  const std::string id = std::to_string(lane) + "-" + std::to_string(i);
  return "head " + id + "\nline " + id + "\nline " + id + "\n\n";
}

// Each record of the file whole and there once, and every one written.
void ExpectEveryRecordWholeOnce(const std::string& text) {
  std::map<std::string, int> seen;
  size_t at = 0, records = 0;
  while (at < text.size()) {
    const size_t end = text.find("\n\n", at);
    ASSERT_NE(end, std::string::npos) << "a record without its end at " << at;
    const std::string record = text.substr(at, end + 2 - at);
    at = end + 2;
    ++records;
    const size_t space = record.find(' '), eol = record.find('\n');
    ASSERT_TRUE(space != std::string::npos && eol != std::string::npos) << record;
    const std::string id = record.substr(space + 1, eol - space - 1);
    EXPECT_EQ(record, "head " + id + "\nline " + id + "\nline " + id + "\n\n");
    ++seen[id];
  }
  EXPECT_EQ(records, static_cast<size_t>(kLanes * kRecords));
  EXPECT_EQ(seen.size(), static_cast<size_t>(kLanes * kRecords));
}

class FilesLanesTest : public ::testing::Test {
 protected:
  CTempDir m_temp;
  const std::string m_file = m_temp / "log";
};

// Lanes appending at once, some records at once and some kept and written together, with
// and without syncs: every record whole and there once.
TEST_F(FilesLanesTest, RecordsOfSeveralThreadsStayWhole) {
  struct Case {
    const char* what;
    bool shared;
    bool durable;
  };
  const Case cases[] = {{"one appender for every lane", true, false},
                        {"one appender for every lane, synced", true, true},
                        {"an appender each", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteWholeFile(m_file, ""));
    CRecordAppender shared;
    shared.SetDurable(c.durable);
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
      lanes.emplace_back([&, lane] {
        CRecordAppender own;
        own.SetDurable(c.durable);
        CRecordAppender& appender = c.shared ? shared : own;
        for (int i = 0; i < kRecords; ++i) {
          const bool queued = i % 3 != 0;
          const bool ok = queued ? appender.Queue(m_file, Record(lane, i))
                                 : appender.Append(m_file, Record(lane, i));
          EXPECT_TRUE(ok);
          if (i % 6 == 5) {
            EXPECT_TRUE(appender.Flush());
            if (c.durable) {
              EXPECT_TRUE(appender.Sync());
            }
          }
        }
        EXPECT_TRUE(appender.Flush());
        EXPECT_TRUE(appender.Sync());
      });
    }
    for (std::thread& t : lanes) t.join();
    ExpectEveryRecordWholeOnce(ReadFile(m_file));
  }
}

// A Flush returns only once the records kept before it, by any lane, are in the file.
TEST_F(FilesLanesTest, AFlushReturnsOnceEveryRecordKeptBeforeItIsWritten) {
  CRecordAppender shared;
  std::atomic<int> missing{0};
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < kLanes; ++lane) {
    lanes.emplace_back([&, lane] {
      for (int i = 0; i < kRecords / 3; ++i) {
        const std::string record = Record(lane, i);
        shared.Queue(m_file, record);
        shared.Flush();
        if (ReadFile(m_file).find(record) == std::string::npos) ++missing;
      }
    });
  }
  for (std::thread& t : lanes) t.join();
  EXPECT_EQ(missing.load(), 0);
}

// The first record of a month creates the file; with several lanes, the lane that created
// it may not have synced yet when another lane appends to it and syncs. That lane's records
// are on disk only with the folder entry: it syncs the folder too.
TEST_F(FilesLanesTest, ADurableAppenderSyncsTheEntryOfAFileAnotherJustCreated) {
  auto folderSyncs = [&] {
    std::lock_guard<std::mutex> lock(g_syncedMutex);
    return g_syncedFolders.count(m_temp.Path());
  };
  CRecordAppender creator, other;
  creator.SetDurable(true);
  other.SetDurable(true);
  ASSERT_TRUE(creator.Append(m_file, "first\n"));
  const size_t before = folderSyncs();
  ASSERT_TRUE(other.Append(m_file, "second\n"));
  ASSERT_TRUE(other.Sync());
  EXPECT_EQ(folderSyncs(), before + 1);
  ASSERT_TRUE(creator.Sync());
  EXPECT_EQ(folderSyncs(), before + 2);

  // Once the entry is synced, an appender that opens the file has no folder to sync.
  CRecordAppender later;
  later.SetDurable(true);
  ASSERT_TRUE(later.Append(m_file, "third\n"));
  ASSERT_TRUE(later.Sync());
  EXPECT_EQ(folderSyncs(), before + 2);
  EXPECT_EQ(ReadFile(m_file), "first\nsecond\nthird\n");
}

}  // namespace
}  // namespace vyr
