#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "testing/TestSupport.h"

namespace vyr {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  ::vyr::testing::CTempDir m_temp;
  const std::string dir = m_temp.Path();
};

TEST_F(FilesTest, LineReaderTakesLfCrLfLongAndBinaryLines) {
  std::string big(1 << 20, 'x');
  std::string data = "a\r\nb\n" + big + "\n" + std::string("z\0y", 3);
  ASSERT_TRUE(WriteWholeFile(dir + "/f", data));
  CLineReader r(dir + "/f");
  std::string line;
  ASSERT_TRUE(r.Next(&line));
  EXPECT_EQ(line, "a");
  ASSERT_TRUE(r.Next(&line));
  EXPECT_EQ(line, "b");
  ASSERT_TRUE(r.Next(&line));
  EXPECT_EQ(line.size(), big.size());
  ASSERT_TRUE(r.Next(&line));
  EXPECT_EQ(line, std::string("z\0y", 3));
  EXPECT_FALSE(r.Next(&line));
}

TEST_F(FilesTest, LineReaderReadsWhatAFileHoldsWhenItIsRead) {
  struct Case {
    const char* what;
    std::string atOpen, before;  // written before the open, and between open and reading
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty file", "", "", {}},
      {"no line end", "only", "", {"only"}},
      {"one line", "one\r\n", "", {"one"}},
      {"empty lines", "\n\r\n\n", "", {"", "", ""}},
      {"grown after the open", "a\n", "b\nc", {"a", "b", "c"}},
      {"grown from empty", "", "late\n", {"late"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/g";
    ASSERT_TRUE(WriteWholeFile(path, c.atOpen));
    CLineReader r(path, true);
    ASSERT_TRUE(r.IsOpen());
    ASSERT_TRUE(AppendToFile(path, c.before));
    std::vector<std::string> lines;
    for (std::string line; r.Next(&line);) lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(FilesTest, LineReaderForRegularFilesRefusesFoldersAndPipesWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(CLineReader(dir, true).IsOpen());
  EXPECT_FALSE(CLineReader(dir + "/fifo", true).IsOpen());
  EXPECT_FALSE(CLineReader(dir + "/missing", true).IsOpen());
  // Files of /proc claim no size; they are read to their end all the same.
  CLineReader status("/proc/self/status");
  std::string line;
  size_t lines = 0;
  while (status.Next(&line)) ++lines;
  EXPECT_GT(lines, 10u);
}

TEST_F(FilesTest, AppendCreatesAndNeverTruncates) {
  ASSERT_TRUE(AppendToFile(dir + "/log", "one\n"));
  ASSERT_TRUE(AppendToFile(dir + "/log", "two\n"));
  EXPECT_EQ(::vyr::testing::ReadFile(dir + "/log"), "one\ntwo\n");
  EXPECT_FALSE(AppendToFile(dir + "/missing/log", "x"));
}

// A record that only partly fits under the file size limit is cut off again, so the file
// holds whole records only; records that fit are appended as usual.
TEST_F(FilesTest, AppendRecordLeavesNoPartOfAShortWrite) {
  const std::string path = dir + "/records";
  ASSERT_TRUE(AppendRecord(path, "first record\n"));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = 13 + 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const bool whole = AppendRecord(path, "a record too long to fit under the limit\n");
  const bool fits = AppendRecord(path, "short\n");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(whole);
  EXPECT_TRUE(fits);
  EXPECT_EQ(::vyr::testing::ReadFile(path), "first record\nshort\n");
}

TEST_F(FilesTest, SecondLockedWriterFailsWhileTheFirstHoldsTheFile) {
  CLockedWriter first(dir + "/u");
  ASSERT_TRUE(first.IsOpen());
  CLockedWriter second(dir + "/u");
  EXPECT_FALSE(second.IsOpen());
}

}  // namespace
}  // namespace vyr
