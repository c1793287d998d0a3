#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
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

TEST_F(FilesTest, RegularFileSizeOnlyOfRegularFilesAndTheirLinks) {
  ASSERT_TRUE(WriteWholeFile(dir + "/f", "12345"));
  ASSERT_EQ(::symlink((dir + "/f").c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    bool regular;
  } cases[] = {{dir + "/f", true},
               {dir + "/link", true},
               {dir, false},
               {dir + "/fifo", false},
               {dir + "/missing", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    uint64_t size = 99;
    EXPECT_EQ(RegularFileSize(c.path, &size), c.regular);
    EXPECT_EQ(size, c.regular ? 5u : 99u);
  }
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

// Whatever happens to the file or its folder between records, each record lands where an
// open per record would put it.
TEST_F(FilesTest, QueuedRecordsAreWrittenTogetherAtTheFlushOrNotAtAll) {
  using ::vyr::testing::ReadFile;
  const std::string logs = dir + "/logs", path = logs + "/log", next = logs + "/next";
  ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
  CRecordAppender appender;
  EXPECT_TRUE(appender.Flush()) << "nothing kept";
  ASSERT_TRUE(appender.Queue(path, "1\n"));
  ASSERT_TRUE(appender.Queue(path, "2\n"));
  EXPECT_FALSE(FileExists(path)) << "kept until the flush";
  // A record for another path writes those kept first.
  ASSERT_TRUE(appender.Queue(next, "3\n"));
  EXPECT_EQ(ReadFile(path), "1\n2\n");
  ASSERT_TRUE(appender.Flush());
  EXPECT_EQ(ReadFile(next), "3\n");
  EXPECT_TRUE(appender.Flush()) << "a flush writes nothing twice";
  EXPECT_EQ(ReadFile(next), "3\n");

  // The folder gone: the kept records are lost together, and the path is told.
  ASSERT_TRUE(appender.Queue(path, "4\n"));
  ASSERT_EQ(::rename(logs.c_str(), (dir + "/gone").c_str()), 0);
  EXPECT_FALSE(appender.Flush());
  EXPECT_EQ(appender.QueuedPath(), path);
  EXPECT_EQ(ReadFile(dir + "/gone/log"), "1\n2\n");
  ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
  ASSERT_TRUE(appender.Queue(path, "5\n"));
  ASSERT_TRUE(appender.Flush());
  EXPECT_EQ(ReadFile(path), "5\n");
}

TEST_F(FilesTest, AppenderPutsEachRecordWhereAnOpenPerRecordWould) {
  using ::vyr::testing::ReadFile;
  const std::string logs = dir + "/logs", path = logs + "/log";
  CRecordAppender appender;
  EXPECT_FALSE(appender.Append(path, "lost\n"));  // no folder yet
  ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
  ASSERT_TRUE(appender.Append(path, "1\n"));
  ASSERT_TRUE(appender.Append(path, "2\n"));
  EXPECT_EQ(ReadFile(path), "1\n2\n");

  ASSERT_TRUE(RemoveFile(path));
  ASSERT_TRUE(appender.Append(path, "3\n"));
  EXPECT_EQ(ReadFile(path), "3\n");

  ASSERT_EQ(::rename(path.c_str(), (logs + "/old").c_str()), 0);
  ASSERT_TRUE(appender.Append(path, "4\n"));
  EXPECT_EQ(ReadFile(path), "4\n");
  EXPECT_EQ(ReadFile(logs + "/old"), "3\n");

  // Replaced by another file under the same name.
  ASSERT_TRUE(WriteWholeFile(logs + "/new", "other\n"));
  ASSERT_EQ(::rename((logs + "/new").c_str(), path.c_str()), 0);
  ASSERT_TRUE(appender.Append(path, "5\n"));
  EXPECT_EQ(ReadFile(path), "other\n5\n");

  // Another path (the next day's file), then the first again.
  ASSERT_TRUE(appender.Append(logs + "/next", "6\n"));
  ASSERT_TRUE(appender.Append(path, "7\n"));
  EXPECT_EQ(ReadFile(logs + "/next"), "6\n");
  EXPECT_EQ(ReadFile(path), "other\n5\n7\n");

  // The folder moved away and another made in its place; then no folder at all.
  ASSERT_EQ(::rename(logs.c_str(), (dir + "/moved").c_str()), 0);
  ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
  ASSERT_TRUE(appender.Append(path, "8\n"));
  EXPECT_EQ(ReadFile(path), "8\n");
  EXPECT_EQ(ReadFile(dir + "/moved/log"), "other\n5\n7\n");
  ASSERT_EQ(::rename(logs.c_str(), (dir + "/gone").c_str()), 0);
  EXPECT_FALSE(appender.Append(path, "9\n"));
  EXPECT_EQ(ReadFile(dir + "/gone/log"), "8\n");
}

// The watch follows the log folder itself; a folder above it renamed and another tree put
// in its place (as a restore does), or a link on the way turned elsewhere, moves nothing it
// sees, and the records must still go where the path leads.
TEST_F(FilesTest, AppenderFollowsThePathWhenAFolderAboveItChanges) {
  using ::vyr::testing::ReadFile;
  auto makeTree = [](const std::string& top) {
    return ::mkdir(top.c_str(), 0755) == 0 && ::mkdir((top + "/logs").c_str(), 0755) == 0;
  };
  const std::string top = dir + "/srv", path = top + "/logs/log";
  ASSERT_TRUE(makeTree(top));
  CRecordAppender appender;
  ASSERT_TRUE(appender.Append(path, "1\n"));
  ASSERT_EQ(::rename(top.c_str(), (dir + "/srv.old").c_str()), 0);
  ASSERT_TRUE(makeTree(top));
  ASSERT_TRUE(appender.Append(path, "2\n"));
  ASSERT_TRUE(appender.Append(path, "3\n"));
  EXPECT_EQ(ReadFile(path), "2\n3\n");
  EXPECT_EQ(ReadFile(dir + "/srv.old/logs/log"), "1\n");

  const std::string linked = dir + "/current/logs/log";
  ASSERT_EQ(::symlink("srv", (dir + "/current").c_str()), 0);
  ASSERT_TRUE(appender.Append(linked, "4\n"));
  ASSERT_EQ(::symlink("srv.old", (dir + "/next").c_str()), 0);
  ASSERT_EQ(::rename((dir + "/next").c_str(), (dir + "/current").c_str()), 0);
  ASSERT_TRUE(appender.Append(linked, "5\n"));
  EXPECT_EQ(ReadFile(path), "2\n3\n4\n");
  EXPECT_EQ(ReadFile(dir + "/srv.old/logs/log"), "1\n5\n");
}

// The records of a batch reach the disk before its answers go out: a file kept open, one
// opened per record (a second name), and a file created by the batch.
TEST_F(FilesTest, DurableAppenderSyncsKeptAndPerRecordFiles) {
  using ::vyr::testing::ReadFile;
  const std::string kept = dir + "/kept", linked = dir + "/linked";
  ASSERT_TRUE(WriteWholeFile(linked, ""));
  ASSERT_EQ(::link(linked.c_str(), (dir + "/alias").c_str()), 0);
  CRecordAppender appender;
  appender.SetDurable(true);
  EXPECT_TRUE(appender.Sync()) << "nothing to sync";
  ASSERT_TRUE(appender.Append(kept, "1\n"));
  ASSERT_TRUE(appender.Append(linked, "2\n"));  // closes the kept file, synced first
  ASSERT_TRUE(appender.Append(kept, "3\n"));
  EXPECT_TRUE(appender.Sync());
  EXPECT_EQ(ReadFile(kept), "1\n3\n");
  EXPECT_EQ(ReadFile(linked), "2\n");
  EXPECT_FALSE(appender.Append(dir + "/missing/log", "4\n"));
  EXPECT_TRUE(appender.Sync()) << "a record that failed is no sync failure";
}

// A file under a second name may change where the folder watch does not see it, so the
// appender opens it for each record; the records are the same.
TEST_F(FilesTest, AppenderWritesAFileWithASecondNameRecordByRecord) {
  const std::string path = dir + "/log";
  ASSERT_TRUE(WriteWholeFile(path, ""));
  ASSERT_EQ(::link(path.c_str(), (dir + "/alias").c_str()), 0);
  EXPECT_FALSE(IsSingleNameFile(path));
  CRecordAppender appender;
  ASSERT_TRUE(appender.Append(path, "a\n"));
  ASSERT_TRUE(appender.Append(path, "b\n"));
  EXPECT_EQ(::vyr::testing::ReadFile(dir + "/alias"), "a\nb\n");
}

TEST(FolderWatch, TellsChangedFilesAndTheEndOfTheFolder) {
  ::vyr::testing::CTempDir temp;
  const std::string folder = temp / "watched";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  CFolderWatch watch;
  EXPECT_FALSE(watch.Watch(temp / "missing", CFolderWatch::Changes::Contents));
  ASSERT_TRUE(watch.Watch(folder, CFolderWatch::Changes::Contents));
  auto changes = [&watch] {
    std::vector<std::string> names;
    watch.Poll([&](std::string_view name) {
      if (names.empty() || names.back() != name) names.emplace_back(name);
    });
    return names;
  };
  EXPECT_TRUE(changes().empty());
  ASSERT_TRUE(WriteWholeFile(folder + "/a", "x"));
  ASSERT_TRUE(AppendToFile(folder + "/a", "y"));
  EXPECT_EQ(changes(), std::vector<std::string>{"a"});
  ASSERT_EQ(::chmod((folder + "/a").c_str(), 0600), 0);
  EXPECT_EQ(changes(), std::vector<std::string>{"a"});
  ASSERT_EQ(::rename((folder + "/a").c_str(), (folder + "/b").c_str()), 0);
  EXPECT_EQ(changes(), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  EXPECT_EQ(changes(), std::vector<std::string>{""});
  EXPECT_TRUE(watch.IsWatching());
  ASSERT_EQ(::rename(folder.c_str(), (temp / "moved").c_str()), 0);
  EXPECT_EQ(changes(), std::vector<std::string>{""});
  EXPECT_FALSE(watch.IsWatching());

  // Writes are left out when the watcher's own appends would tell it of nothing else.
  ASSERT_TRUE(watch.Watch(temp / "moved", CFolderWatch::Changes::Entries));
  ASSERT_TRUE(AppendToFile(temp / "moved/b", "z"));
  EXPECT_TRUE(changes().empty());
}

TEST_F(FilesTest, SecondLockedWriterFailsWhileTheFirstHoldsTheFile) {
  CLockedWriter first(dir + "/u");
  ASSERT_TRUE(first.IsOpen());
  CLockedWriter second(dir + "/u");
  EXPECT_FALSE(second.IsOpen());
}

// Runs `write` with the file size limit at `limit` octets, so that a write past it is short.
template <typename Write>
auto UnderSizeLimit(rlim_t limit, Write write) {
  rlimit saved{};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lowered = saved;
  lowered.rlim_cur = limit;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  auto result = write();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  return result;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A replace that cannot be written whole leaves the old file as it was, octet for octet, and
// nothing of the attempt beside it; one that can be written replaces the file.
TEST_F(FilesTest, ReplaceIsAllOrNothing) {
  const std::string path = dir + "/data.cfg";
  const std::string old = "# kept\r\nAuth = 1812\r\n";
  ASSERT_TRUE(WriteWholeFile(path, old));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const std::string longer(4096, 'n');

  EXPECT_NE(UnderSizeLimit(100, [&] { return ReplaceFile(path, longer); }), 0);
  EXPECT_FALSE(UnderSizeLimit(100, [&] {
    CLockedWriter writer(path);
    EXPECT_TRUE(writer.IsOpen());
    return writer.Replace(longer);
  }));
  EXPECT_EQ(::vyr::testing::ReadFile(path), old);
  EXPECT_EQ(::vyr::testing::ListDir(dir), std::vector<std::string>{"data.cfg"});

  EXPECT_EQ(ReplaceFile(path, "new\r\n"), 0);
  EXPECT_EQ(::vyr::testing::ReadFile(path), "new\r\n");
  EXPECT_EQ(ModeOf(path), 0640u) << "a replaced file keeps its rights";
  {
    CLockedWriter writer(path, 0600);
    ASSERT_TRUE(writer.IsOpen());
    EXPECT_TRUE(writer.Replace(longer));
  }
  EXPECT_EQ(::vyr::testing::ReadFile(path), longer);
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(::vyr::testing::ListDir(dir), std::vector<std::string>{"data.cfg"});
  EXPECT_NE(ReplaceFile(dir + "/missing/f", "x"), 0);
}

TEST_F(FilesTest, ReplaceCreatesWithTheModeAndKeepsASymbolicLink) {
  EXPECT_EQ(ReplaceFile(dir + "/fresh", "a", 0600), 0);
  EXPECT_EQ(ModeOf(dir + "/fresh"), 0600u);
  ASSERT_EQ(::symlink("fresh", (dir + "/link").c_str()), 0);
  EXPECT_EQ(ReplaceFile(dir + "/link", "b"), 0);
  struct stat st {};
  ASSERT_EQ(::lstat((dir + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(::vyr::testing::ReadFile(dir + "/fresh"), "b");
}

// A file of secrets (created 0600) is never left wider by a rewrite: open to others it
// becomes its owner's alone, a group's write right goes, a group's read right stays. Other
// files keep their rights as they were.
TEST_F(FilesTest, ARewriteOfAPrivateFileKeepsOrTightensItsRights) {
  struct Case {
    unsigned before, requested, after;
  } cases[] = {{0640, 0600, 0640}, {0644, 0600, 0600}, {0600, 0600, 0600}, {0660, 0600, 0640},
               {0666, 0600, 0600}, {0604, 0600, 0600}, {0400, 0600, 0400}, {0644, 0644, 0644}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " " + std::to_string(c.requested));
    const std::string path = dir + "/secret";
    ASSERT_EQ(ReplaceFile(path, "old", 0600), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    EXPECT_EQ(ReplaceFile(path, "new", c.requested), 0);
    EXPECT_EQ(ModeOf(path), c.after);
    CLockedWriter writer(path, c.requested);
    ASSERT_TRUE(writer.IsOpen());
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    EXPECT_TRUE(writer.Replace("newer"));
    EXPECT_EQ(ModeOf(path), c.after);
    EXPECT_EQ(::vyr::testing::ReadFile(path), "newer");
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
}

TEST_F(FilesTest, AppendsCreateTheirFilesReadableByTheGroupAtMost) {
  const mode_t mask = ::umask(0);
  ASSERT_TRUE(AppendRecord(dir + "/record.log", "a\n"));
  ASSERT_TRUE(AppendToFile(dir + "/plain.log", "a\n"));
  CRecordAppender appender;
  ASSERT_TRUE(appender.Append(dir + "/kept.log", "a\n"));
  ::umask(mask);
  for (const char* name : {"/record.log", "/plain.log", "/kept.log"}) {
    EXPECT_EQ(ModeOf(dir + name), 0640u) << name;
  }
}

// A link in the folder that another user planted is never followed: not to read what it
// points at, not to append to it, not to replace it. A link of root or of this program's
// user is followed as before.
TEST_F(FilesTest, ALinkOfAnotherUserIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const unsigned nobody = 65534;
  const std::string target = dir + "/target";
  for (const bool foreign : {true, false}) {
    SCOPED_TRACE(foreign ? "link of another user" : "link of this user");
    ::vyr::testing::WriteFile(target, "kept\n");
    for (const char* name : {"/read", "/append", "/record", "/kept", "/replace", "/locked"}) {
      ASSERT_EQ(::symlink(target.c_str(), (dir + name).c_str()), 0);
      if (foreign) {
        ASSERT_EQ(::lchown((dir + name).c_str(), nobody, nobody), 0);
      }
    }
    CLineReader reader(dir + "/read", true);
    EXPECT_EQ(reader.IsOpen(), !foreign);
    EXPECT_EQ(AppendToFile(dir + "/append", "a\n"), !foreign);
    EXPECT_EQ(AppendRecord(dir + "/record", "r\n"), !foreign);
    CRecordAppender appender;
    EXPECT_EQ(appender.Append(dir + "/kept", "k\n"), !foreign);
    appender.Close();
    EXPECT_EQ(ReplaceFile(dir + "/replace", "replaced\n", 0600), foreign ? ELOOP : 0);
    CLockedWriter writer(dir + "/locked", 0600);
    EXPECT_EQ(writer.IsOpen(), !foreign);
    EXPECT_EQ(::vyr::testing::ReadFile(target), foreign ? "kept\n" : "replaced\n");
    if (!foreign) {
      EXPECT_TRUE(writer.Replace("locked\n"));
    }
    for (const char* name : {"/read", "/append", "/record", "/kept", "/replace", "/locked"}) {
      ASSERT_EQ(::unlink((dir + name).c_str()), 0);
    }
  }
}

// A missing file created by a writer elsewhere meanwhile is not overwritten. A writer of a
// file already replaced by another holds the new file, not the old one.
TEST_F(FilesTest, LockedWritersOfOneFileNeverOverwriteEachOther) {
  const std::string path = dir + "/u";
  {
    CLockedWriter creator(path, 0600);
    ASSERT_TRUE(creator.IsOpen());
    ASSERT_TRUE(WriteWholeFile(path, "elsewhere\r\n"));
    EXPECT_FALSE(creator.Replace("mine\r\n"));
    EXPECT_EQ(::vyr::testing::ReadFile(path), "elsewhere\r\n");
  }
  ASSERT_TRUE(RemoveFile(path));
  {
    CLockedWriter creator(path, 0600);
    EXPECT_TRUE(creator.Replace("first\r\n"));
  }
  EXPECT_EQ(::vyr::testing::ReadFile(path), "first\r\n");
  EXPECT_EQ(ModeOf(path), 0600u);

  CLockedWriter holder(path);
  ASSERT_TRUE(holder.IsOpen());
  EXPECT_FALSE(CLockedWriter(path).IsOpen());
  EXPECT_TRUE(holder.Replace("third\r\n"));
  // The lock went with the old file; the new one is free for the next writer.
  CLockedWriter next(path);
  EXPECT_TRUE(next.IsOpen());
  EXPECT_TRUE(next.Replace("fourth\r\n"));
  EXPECT_EQ(::vyr::testing::ReadFile(path), "fourth\r\n");
}

TEST_F(FilesTest, LineReaderWithALimitPassesOverLongerLinesWhole) {
  const std::string limit(16, 'x');
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::string> lines;
    size_t passedOver;
  };
  const Case cases[] = {
      {"at the limit", limit + "\r\n" + limit + "\n" + limit, {limit, limit, limit}, 0},
      {"one over", "a\n" + limit + "y\nb\n", {"a", "b"}, 1},
      {"many pieces long", "a\n" + std::string(300000, 'z') + "\r\nb", {"a", "b"}, 1},
      {"long last line", "a\n" + std::string(300000, 'z'), {"a"}, 1},
      {"long lines in a row", limit + "1\n" + limit + "2\n" + limit + "3\nend", {"end"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteWholeFile(dir + "/l", c.data));
    CLineReader r(dir + "/l");
    r.SetLineLimit(limit.size());
    std::vector<std::string> lines;
    for (std::string line; r.Next(&line);) lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
    // Asked again at the end, the count stays.
    std::string after;
    EXPECT_FALSE(r.Next(&after));
    EXPECT_EQ(r.PassedOver(), c.passedOver);
  }
}

}  // namespace
}  // namespace vyr
