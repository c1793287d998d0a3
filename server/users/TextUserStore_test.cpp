/*
 * Exercises the text files that hold one user apiece: how their lines are read into a table or an
 * administration record, how they are written, updated and removed, and which names, passwords and
 * attribute lines are turned away. The fixture gives a test its own scratch tree, so tests share
 * no files and can run in any order. A typical test puts raw bytes on disk, calls a function with
 * the folder and the user's name, then compares the result code and what was read or is now on
 * disk. A result of 0 means found or done, 2 not found or refused, and 3 a write its own test
 * turned down. Refused writes are mostly checked on disk too, because a result code would not show
 * a file that had already been cut short.
 */
#include "server/users/TextUserStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <vector>

#include "platform/Files.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

namespace fs = std::filesystem;

using ::vyr::testing::CTempDir;
using ::vyr::testing::IsStampInMinute;
using ::vyr::testing::kTestClockMinute;
using ::vyr::testing::ListDir;
using ::vyr::testing::ReadFile;
using ::vyr::testing::WriteFile;

// Splits at CR LF alone, so a bare LF stays inside its line. A CR LF at the very end adds no empty
// line, but an empty line before it is kept: "a\r\n\r\n" gives "a" and "". The line counts checked
// below depend on that.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Expects the line without its line end. The stamp is matched against the minute of the test
// clock, so the first line of a written file is tested apart from the rest, which is compared
// exactly.
bool IsUpdatedLine(const std::string& text) {
  return IsStampInMinute(text, std::string("Updated=") + kTestClockMinute);
}

// A scratch folder holding the user folder "users" and, beside it, a file a bad name
// might reach.
class TextUserStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT here ends SetUp at once, before anything is created under a root that is not
    // there.
    ASSERT_TRUE(fs::is_directory(m_root));
    fs::create_directory(m_dir);
    WriteFile(m_root + "/victim", "password=outside\r\n");
  }

  // Joins without checking the name, so a test can place or inspect a file independently of the
  // functions under test.
  std::string UserPath(const std::string& name) const { return m_dir + "/" + name; }

  // Must stay the first member: members are initialized in the order they are declared, and m_root
  // calls Path() on this one, as m_dir then builds on m_root.
  CTempDir m_temp;
  const std::string m_root = m_temp.Path();
  const std::string m_dir = m_root + "/users";
};

TEST(UserNames, UsableAndUnusable) {
  struct Case {
    std::string name;
    bool usable;
  };
  // The names with a NUL are given a length, since a plain literal would end at the NUL:
  // std::string("bob\0", 4) has four characters, while "bob\0" alone would become the usable
  // "bob".
  const Case cases[] = {
      {"bob", true},
      {"default", true},
      {"...", true},
      {".hidden", true},
      {"Bob Smith", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../victim", false},
      {"..\\users\\bob", false},
      {"a/b", false},
      {"/etc/passwd", false},
      {"c:bob", false},
      {"bob\\", false},
      {std::string("..\0x", 4), false},
      {std::string("bob\0", 4), false},
      {"bob\r\npassword=x", false},
      {"bob\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(IsUsableUserName(c.name), c.usable);
  }
}

// A result of 0 is expected even where the table stays empty: a file that is empty or holds just a
// comment is still a user that was found. The table is new for each case, because a lookup adds to
// what it is given and an entry left over would spoil the comparison.
TEST_F(TextUserStoreTest, LinesParseAsTheFileFormatSays) {
  struct Case {
    const char* what;
    std::string file;
    StringTable expected;
  };
  // Traced for "==Key===Value==x": the leading run of = is skipped, "Key" is folded to "key", the
  // run "===" counts as one separator, and the value ends at the next =, so "x" is dropped.
  const Case cases[] = {
      {"comment, blank line, password case kept, other values folded",
       "# a comment\r\n\r\nPassword=MiXeD\r\nFramed-Protocol=PPP\r\n",
       {{"password", "MiXeD"}, {"framed-protocol", "ppp"}}},
      {"blanks around = stay in key and value",
       "password = secret\r\n",
       {{"password ", " secret"}}},
      {"a second = cuts the value", "filter=a=b\r\n", {{"filter", "a"}}},
      {"runs of = and a leading = are one separator", "==Key===Value==x\r\n", {{"key", "value"}}},
      {"no = gives an empty value", "Simultaneous-Use\r\n", {{"simultaneous-use", ""}}},
      {"empty value", "reply-message=\r\n", {{"reply-message", ""}}},
      {"user-password keeps its case", "User-Password=CaSe\r\n", {{"user-password", "CaSe"}}},
      {"later line replaces, LF line ends", "key=1\nKEY=2\n", {{"key", "2"}}},
      {"trimmed at both ends",
       " \t Reply-Message=Hello World \t\r\n",
       {{"reply-message", "hello world"}}},
      {"indented comment", "   # password=x\r\n", {}},
      {"only = characters set nothing", "===\r\n", {}},
      {"last line without line end", "a=b\r\nc=D", {{"a", "b"}, {"c", "d"}}},
      {"mixed line ends", "a=1\r\nb=2\nc=3\r\n", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(UserPath("bob"), c.file);
    StringTable map;
    ASSERT_EQ(LookupTextUser(m_dir, "bob", &map), 0);
    EXPECT_EQ(map, c.expected);
  }
}

// The file's entries win over those already in the table ("old" becomes "new"), and entries the
// file does not mention stay. A caller that wants the file's entries alone has to pass an empty
// table.
TEST_F(TextUserStoreTest, LookupAddsToTheMap) {
  WriteFile(UserPath("bob"), "password=new\r\nframed-protocol=ppp\r\n");
  StringTable map{{"password", "old"}, {"session-timeout", "60"}};
  ASSERT_EQ(LookupTextUser(m_dir, "bob", &map), 0);
  EXPECT_EQ(map, (StringTable{
                     {"password", "new"}, {"session-timeout", "60"}, {"framed-protocol", "ppp"}}));
}

TEST_F(TextUserStoreTest, MissingFileOrFolderIsNotFound) {
  // POSIX lets a folder be opened for reading, so a successful open does not yet prove that there
  // is a user file.
  fs::create_directory(UserPath("folder"));
  for (const char* name : {"nobody", "folder"}) {
    SCOPED_TRACE(name);
    StringTable map, record;
    EXPECT_EQ(LookupTextUser(m_dir, name, &map), 2);
    EXPECT_EQ(ReadUserFile(m_dir, name, &record), 2);
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(record.empty());
  }
  EXPECT_EQ(RemoveUserFile(m_dir, "nobody"), 2);
  // The folder is empty, and std::remove on POSIX would delete an empty folder, so the name has to
  // be found not to be a file first. The last check of this test confirms that the folder
  // survived.
  EXPECT_EQ(RemoveUserFile(m_dir, "folder"), 2);
  EXPECT_EQ(WriteUserFile(m_dir, "folder", {{"password", "x"}}), 2);
  EXPECT_TRUE(fs::is_directory(UserPath("folder")));
}

TEST_F(TextUserStoreTest, UnusableNamesNeverTouchAFile) {
  WriteFile(UserPath("bob"), "password=inside\r\n");
  const std::string before = ReadFile(m_root + "/victim");
  // Some of these lead back to a file that exists: "../users/bob" is bob's own file by a detour,
  // and it is refused like the others. The name is judged by its characters, not by where the path
  // ends up.
  const std::string names[] = {"",
                               ".",
                               "..",
                               "../victim",
                               "..\\victim",
                               "..\\users\\bob",
                               "../users/bob",
                               "c:victim",
                               std::string("bob\0", 4),
                               std::string("..\0", 3),
                               "victim\r\nvyrradius-active=yes"};
  for (const auto& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    StringTable map, record;
    EXPECT_EQ(LookupTextUser(m_dir, name, &map), 2);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(ReadUserFile(m_dir, name, &record), 2);
    EXPECT_TRUE(record.empty());
    EXPECT_EQ(WriteUserFile(m_dir, name, {{"password", "x"}, {"attributes", "a=b"}}), 2);
    // The result is not looked at here; the folder lists and file contents after the loop show
    // whether anything was written.
    UpdateTextPassword(m_dir, name, "x", {{"a", "b"}});
    EXPECT_EQ(RemoveUserFile(m_dir, name), 2);
  }
  // A file created under an odd name would show up in one of the two lists, and an overwritten one
  // in the contents compared below.
  EXPECT_EQ(ListDir(m_root), (std::vector<std::string>{"users", "victim"}));
  EXPECT_EQ(ListDir(m_dir), (std::vector<std::string>{"bob"}));
  EXPECT_EQ(ReadFile(m_root + "/victim"), before);
  EXPECT_EQ(ReadFile(UserPath("bob")), "password=inside\r\n");
}

// Unlike a lookup, where a later line replaces an earlier one, the record keeps both
// framed-protocol lines in file order. User-Password lands under "password" with its case kept,
// UserName is folded to "bob", and the Updated line, the comment and the blank line are left out.
TEST_F(TextUserStoreTest, ReadUserFileSortsLinesIntoTheRecord) {
  WriteFile(UserPath("bob"),
            "Updated=07/01/1999 10:00:00\r\n"
            "UserName=Bob\r\n"
            "User-Password=PaSs\r\n"
            "# comment\r\n"
            "Framed-Protocol=PPP\r\n"
            "\r\n"
            "Session-Timeout=60\r\n"
            "framed-protocol=SLIP\n");
  StringTable record;
  ASSERT_EQ(ReadUserFile(m_dir, "bob", &record), 0);
  EXPECT_EQ(record,
            (StringTable{{"username", "bob"},
                         {"password", "PaSs"},
                         {"attributes",
                          "framed-protocol=ppp\nsession-timeout=60\nframed-protocol=slip\n"}}));
}

TEST_F(TextUserStoreTest, ReadUserFileCutsAttributeLinesAt1022) {
  struct Case {
    size_t valueLength;
    size_t kept;
  };
  // Key "k", "=" and the value: 1022 characters fit, longer lines are cut to 1022.
  const Case cases[] = {{1019, 1021}, {1020, 1022}, {1021, 1022}, {16000, 1022}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.valueLength);
    // With a value of 1021 the line has 1023 characters and loses its last one. The z=1 line
    // behind it shows that the part cut off is dropped, not carried over as a line of its own, and
    // that reading goes on at the right place.
    WriteFile(UserPath("bob"), "k=" + std::string(c.valueLength, 'v') + "\r\nz=1\r\n");
    StringTable record;
    ASSERT_EQ(ReadUserFile(m_dir, "bob", &record), 0);
    std::string expected = ("k=" + std::string(c.valueLength, 'v')).substr(0, c.kept);
    EXPECT_EQ(record["attributes"], expected + "\nz=1\n");
  }
}

TEST_F(TextUserStoreTest, OverlongAndBinaryLinesAreRead) {
  std::string big = "Filter=" + std::string(16000, 'X') + "\r\npassword=Pw\r\n";
  WriteFile(UserPath("big"), big);
  StringTable map;
  ASSERT_EQ(LookupTextUser(m_dir, "big", &map), 0);
  // A lookup keeps the whole value; the cut at 1022 applies to the administration record.
  EXPECT_EQ(map["filter"], std::string(16000, 'x'));
  EXPECT_EQ(map["password"], "Pw");

  // A fixed seed gives the same bytes on every run, so a failure can be repeated. Among random
  // octets an LF comes about once in 256, which keeps the lines far below the length at which a
  // file is turned down, hence the expected 0.
  std::mt19937 random(7);
  std::string binary;
  for (int i = 0; i < (1 << 16); ++i) binary.push_back(static_cast<char>(random() & 0xFF));
  WriteFile(UserPath("binary"), binary);
  StringTable binaryMap, record;
  EXPECT_EQ(LookupTextUser(m_dir, "binary", &binaryMap), 0);
  EXPECT_EQ(ReadUserFile(m_dir, "binary", &record), 0);
  // Whatever the bytes were, runs of = act as separators, so none may be left in a key or a value,
  // and a line without a key sets nothing.
  for (const auto& [key, value] : binaryMap) {
    EXPECT_FALSE(key.empty());
    EXPECT_EQ(key.find('='), std::string::npos);
    EXPECT_EQ(value.find('='), std::string::npos);
  }
}

// No user record has a line longer than the link's 16535-octet message. A file with one (a
// single line of 100 MB, say) is not read into memory and is no user: whatever the line
// held might have restricted the user, so the rest of the file is not used either.
TEST_F(TextUserStoreTest, AFileWithALineLongerThanAnyRecordIsNoUser) {
  // The limit counts the name, the = and the value, but not the line end. "reply-message=" has 14
  // characters, so a value of 16535 - 14 makes a line of exactly 16535, which is accepted, and one
  // more makes 16536, which is not. The comment line shows that the length counts even for a line
  // that would set nothing.
  const struct {
    const char* what;
    std::string key;
    size_t length;  // of the value
    int result;
  } cases[] = {
      {"a line of a whole message", "reply-message=", 16535 - 14, 0},
      {"one octet more", "reply-message=", 16535 - 13, 2},
      {"a comment as long", "#", 20000, 2},
      {"one line of 100 MB", "calling-station-id=", size_t{100} << 20, 2},
  };
  // One store serves all the cases, so it also has to notice that bob's file was replaced between
  // them.
  CTextUserStore store(m_dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Written in pieces, so that the test itself holds no such line.
      std::ofstream out(UserPath("bob"), std::ios::binary | std::ios::trunc);
      // The password comes before the long line, so a reader going line by line has already met it
      // when the file turns out to be unusable; the record must be empty all the same.
      out << "password=Pw\r\n" << c.key;
      const std::string piece(1 << 16, '5');
      // The smaller of the two sizes is taken so that left, which is unsigned, reaches 0 and does
      // not wrap around. 100 MB take 1600 pieces of 65536.
      for (size_t left = c.length; left > 0; left -= std::min(left, piece.size())) {
        out.write(piece.data(), static_cast<std::streamsize>(std::min(left, piece.size())));
      }
      // The stream is flushed and closed at the end of this block, before the lookups below open
      // the file.
      out << "\r\nframed-protocol=ppp\r\n";
    }
    StringTable map, record;
    EXPECT_EQ(LookupTextUser(m_dir, "bob", &map), c.result);
    EXPECT_EQ(ReadUserFile(m_dir, "bob", &record), c.result);
    CUserStore::Record found;
    // This call makes the store take in the changes in the folder. Without it the lookup might be
    // answered from the file of the case before.
    store.BeginBatch({});
    EXPECT_EQ(store.LookupUser("bob", &found), c.result);
    // Also after a result of 2 the record must point to a table, an empty one, as it is
    // dereferenced here.
    EXPECT_EQ(found->empty(), c.result != 0);
  }
}

TEST_F(TextUserStoreTest, WriteUserFileWritesTheFourParts) {
  struct Case {
    const char* what;
    StringTable record;
    std::string tail;  // the file after the "Updated=" line
  };
  // The writer puts one CR LF after the attributes, whatever they end with. So "a=b\nc=d\n" is
  // followed by an empty line, and no attributes at all still leave one. The user-name line comes
  // from the name passed in, as the cases without a username show.
  const Case cases[] = {
      {"attributes from the tool with CR LF, kept byte for byte",
       {{"username", "Bob"},
        {"password", "PaSs"},
        {"attributes", "Framed-Protocol=PPP\r\nSession-Timeout=60"}},
       "user-name=Bob\r\npassword=PaSs\r\nFramed-Protocol=PPP\r\nSession-Timeout=60\r\n"},
      {"attributes with LF ends",
       {{"password", "PaSs"}, {"attributes", "a=b\nc=d\n"}},
       "user-name=Bob\r\npassword=PaSs\r\na=b\nc=d\n\r\n"},
      {"no password, no attributes", {}, "user-name=Bob\r\npassword=\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A longer file before the write must not leave a tail behind.
    WriteFile(UserPath("Bob"), std::string(4096, '#'));
    ASSERT_EQ(WriteUserFile(m_dir, "Bob", c.record), 0);
    std::string text = ReadFile(UserPath("Bob"));
    // The first line holds the time of writing, so it is split off and the remainder compared byte
    // for byte.
    size_t end = text.find("\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(IsUpdatedLine(text.substr(0, end))) << text.substr(0, end);
    EXPECT_EQ(text.substr(end + 2), c.tail);
  }
}

// A write with a test hands it the file as it is under the lock, and writes only when the
// test holds.
TEST_F(TextUserStoreTest, AWriteWithATestSeesTheRecordAsItIsAndKeepsItWhenRefused) {
  const StringTable first = {{"password", "One-1"}, {"attributes", "filter-id=a\n"}};
  std::vector<std::pair<bool, std::string>> seen;
  const auto test = [&](bool holds) -> CUserStore::RecordTest {
    // holds is copied because it is a parameter of the outer lambda and is gone by the time the
    // test is called; seen outlives both writes and is taken by reference.
    return [&seen, holds](bool found, const StringTable& current) {
      seen.emplace_back(found, Lookup(current, "password"));
      return holds;
    };
  };
  EXPECT_EQ(WriteUserFile(m_dir, "bob", first, test(true)), 0);
  const std::string written = ReadFile(m_dir + "/bob");
  EXPECT_EQ(WriteUserFile(m_dir, "bob", {{"password", "Two-2"}}, test(false)), 3);
  EXPECT_EQ(ReadFile(m_dir + "/bob"), written);
  // One entry per write shows that the test was asked once each time. The first found no user, the
  // second found the password stored by the first, not the one about to be written.
  EXPECT_EQ(seen, (std::vector<std::pair<bool, std::string>>{{false, ""}, {true, "One-1"}}));
}

TEST_F(TextUserStoreTest, WriteThenReadGivesTheRecordBack) {
  struct Case {
    const char* what;
    std::string attributes;
    std::string readBack;
  };
  // The trip is not exact: values come back folded to lower case and lines ended by LF, whatever
  // was sent. The password must return unchanged.
  const Case cases[] = {
      {"CR LF from the tool", "Framed-Protocol=PPP\r\nSession-Timeout=60\r\n",
       "framed-protocol=ppp\nsession-timeout=60\n"},
      {"LF ends", "Framed-Protocol=PPP\nSession-Timeout=60\n",
       "framed-protocol=ppp\nsession-timeout=60\n"},
      {"no line end after the last line", "Reply-Message=Hi", "reply-message=hi\n"},
      {"none", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(
        WriteUserFile(m_dir, "bob",
                      {{"username", "bob"}, {"password", "S3cr3t"}, {"attributes", c.attributes}}),
        0);
    StringTable record;
    ASSERT_EQ(ReadUserFile(m_dir, "bob", &record), 0);
    EXPECT_EQ(record["username"], "bob");
    EXPECT_EQ(record["password"], "S3cr3t");
    EXPECT_EQ(record["attributes"], c.readBack);
  }
  StringTable record;
  ASSERT_EQ(WriteUserFile(m_dir, "bob", {{"password", "MiXeD"}}), 0);
  ASSERT_EQ(ReadUserFile(m_dir, "bob", &record), 0);
  EXPECT_EQ(record["password"], "MiXeD");
}

// Both ways a file can come into being are covered, since the update also creates a missing one.
// The files hold passwords in readable form, so group and others get no access.
TEST_F(TextUserStoreTest, NewUserFilesAreReadableByTheOwnerOnly) {
  ASSERT_EQ(WriteUserFile(m_dir, "bob", {{"password", "x"}}), 0);
  UpdateTextPassword(m_dir, "carol", "x", {});
  for (const char* name : {"bob", "carol"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat(UserPath(name).c_str(), &st), 0);
    // The mask leaves the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(TextUserStoreTest, WriteFailureIsReported) {
  // Every write to /dev/full fails.
  EXPECT_EQ(WriteUserFile("/dev", "full", {{"password", "x"}}), 2);
  EXPECT_EQ(WriteUserFile(m_root + "/missing", "bob", {{"password", "x"}}), 2);
}

TEST_F(TextUserStoreTest, RemoveUserFile) {
  EXPECT_EQ(RemoveUserFile(m_dir, "bob"), 2);
  WriteFile(UserPath("bob"), "password=x\r\n");
  EXPECT_EQ(RemoveUserFile(m_dir, "bob"), 0);
  EXPECT_FALSE(fs::exists(UserPath("bob")));
  // Removing twice is no quiet success: with the file gone, the result is the same as for a user
  // who never existed.
  EXPECT_EQ(RemoveUserFile(m_dir, "bob"), 2);
}

TEST_F(TextUserStoreTest, UpdateTextPasswordRewritesTheFile) {
  WriteFile(UserPath("bob"),
            "# kept out\r\nupdated=x\r\nuser-name=bob\r\npassword=update\r\n"
            "Framed-Protocol=PPP\r\nSession-Timeout=60\r\n");
  StringTable user;
  ASSERT_EQ(LookupTextUser(m_dir, "bob", &user), 0);
  // These two keys are other spellings of what the head of the file already states and must not be
  // written as attributes. If both slipped through, the file would have 7 lines, not 5.
  user["user-password"] = "old";
  user["username"] = "bob";
  UpdateTextPassword(m_dir, "bob", "NewPass", user);

  std::vector<std::string> lines = SplitCrLf(ReadFile(UserPath("bob")));
  // Has to be an ASSERT: the indexing and begin() + 3 below are valid only with enough lines.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(IsUpdatedLine(lines[0])) << lines[0];
  EXPECT_EQ(lines[1], "user-name=bob");
  EXPECT_EQ(lines[2], "password=NewPass");
  // Compared as a set, which leaves the order of the attribute lines open. The lines are built
  // from the table passed in, which is why the values are in lower case and the comment is gone.
  EXPECT_EQ(std::set<std::string>(lines.begin() + 3, lines.end()),
            (std::set<std::string>{"framed-protocol=ppp", "session-timeout=60"}));

  StringTable after;
  ASSERT_EQ(LookupTextUser(m_dir, "bob", &after), 0);
  EXPECT_EQ(after["password"], "NewPass");
  EXPECT_EQ(after["framed-protocol"], "ppp");
}

TEST_F(TextUserStoreTest, UpdateTextPasswordCreatesAMissingFile) {
  UpdateTextPassword(m_dir, "Carol", "Pw", {});
  std::vector<std::string> lines = SplitCrLf(ReadFile(UserPath("Carol")));
  // Without attributes this writer adds no empty line, which would count as a fourth here;
  // WriteUserFile does add one. The name keeps its capital in the path and in the user-name line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(IsUpdatedLine(lines[0])) << lines[0];
  EXPECT_EQ(lines[1], "user-name=Carol");
  EXPECT_EQ(lines[2], "password=Pw");
}

// A password the file would give back changed (cut at "=" or at a line end, trimmed at its
// end) is not stored at all, by either writer: the user would be locked out.
TEST_F(TextUserStoreTest, PasswordsAndAttributesTheFileCannotHoldAreNotStored) {
  const std::string original = "password=update\r\nlogin-time=al0800-1700\r\n";
  WriteFile(UserPath("bob"), original);
  // Two examples of the change: "Se=cret" would come back as "Se", and "=lead" as "lead", because
  // the = in front merges with the separator.
  const std::string passwords[] = {"x\r\nlogin-time=",
                                   "x\nvyrradius-active=yes",
                                   "x\r",
                                   std::string("x\0y", 3),
                                   "Se=cret",
                                   "=lead",
                                   "trail ",
                                   "tab\t"};
  for (const auto& password : passwords) {
    SCOPED_TRACE(::testing::PrintToString(password));
    EXPECT_FALSE(IsStorablePassword(password));
    EXPECT_EQ(UpdateTextPassword(m_dir, "bob", password, {{"login-time", "al0800-1700"}}), 2);
    EXPECT_EQ(WriteUserFile(m_dir, "bob", {{"password", password}}), 2);
    // Equal to the last byte, so not even the time of writing was renewed.
    EXPECT_EQ(ReadFile(UserPath("bob")), original);
    EXPECT_EQ(UpdateTextPassword(m_dir, "dave", password, {}), 2);
    // The password is refused before a file is created, so no empty user is left behind.
    EXPECT_FALSE(fs::exists(UserPath("dave")));
  }
  // The file reads the lines of the last two back as they are, but a line that sets no
  // attribute (an empty name, a comment, no "=") is not stored either.
  const struct {
    std::string attributes;
    std::string refused;  // the line refused, empty when all are stored
    // Kept apart from refused because the write is stricter: the last case passes
    // AreStorableAttributes, yet "==x", the comment and the bare "session-timeout" make
    // WriteUserFile return 2.
    bool stored;
  } attributes[] = {
      {"filter-id=a=b\n", "filter-id=a=b", false},
      {"framed-protocol=ppp\r\nreply-message=x==y\r\n", "reply-message=x==y", false},
      {"filter-id==ab\n\n", "", true},
      {"filter-id==ab\n==x\n# a=b=c\n\nsession-timeout\n", "", false},
  };
  for (const auto& c : attributes) {
    SCOPED_TRACE(c.attributes);
    std::string line;
    EXPECT_EQ(AreStorableAttributes(c.attributes, &line), c.refused.empty());
    // The line is reported without its line end, also when that was CR LF, but otherwise as it was
    // sent.
    EXPECT_EQ(line, c.refused);
    const StringTable record{{"password", "pw"}, {"attributes", c.attributes}};
    EXPECT_EQ(WriteUserFile(m_dir, "bob", record), c.stored ? 0 : 2);
    // Puts the file back, since a stored case has replaced it.
    WriteFile(UserPath("bob"), original);
  }
  // Lines a file reads back as its head (the password, the name, the time of writing),
  // also once a CR inside the line comes to its start.
  const struct {
    std::string attributes;
    std::string refused;
    bool stored;
  } headLines[] = {
      {"framed-protocol=ppp\npassword=other\n", "password=other", false},
      {"User-Password=other\r\n", "User-Password=other", false},
      {"\ruser-password=p\ry\n", "\ruser-password=p\ry", false},
      {"==username=carol\n", "==username=carol", false},
      {"updated=07/08/2026 12:00:00\n", "updated=07/08/2026 12:00:00", false},
      {"passwords=many\nx-user-name=y\n", "", true},
      {"passwords=many\n# password=x\nx-user-name=y\n", "", false},
  };
  // The whole name counts, after folding and after leading = are skipped: "==username=carol" is
  // refused, while "passwords" and "x-user-name" merely contain a head name and pass. The last
  // case passes this check as well and is refused by the write for its comment line.
  for (const auto& c : headLines) {
    SCOPED_TRACE(::testing::PrintToString(c.attributes));
    std::string line;
    EXPECT_EQ(HasNoRecordKeyAttributes(c.attributes, &line), c.refused.empty());
    EXPECT_EQ(line, c.refused);
    const StringTable record{{"password", "pw"}, {"attributes", c.attributes}};
    EXPECT_EQ(WriteUserFile(m_dir, "bob", record), c.stored ? 0 : 2);
    // Works both ways: a refused record must leave the file as it was, and a stored one must have
    // changed it.
    EXPECT_EQ(ReadFile(UserPath("bob")) == original, !c.stored);
    WriteFile(UserPath("bob"), original);
  }
  // Blanks in front and inside survive, because the value starts right after the = and the line is
  // trimmed at its outer ends.
  EXPECT_TRUE(IsStorablePassword(" lead and in side"));
  EXPECT_EQ(UpdateTextPassword(m_dir, "bob", " lead and in side", {}), 0);
  StringTable map;
  ASSERT_EQ(LookupTextUser(m_dir, "bob", &map), 0);
  EXPECT_EQ(map["password"], " lead and in side");
}

TEST_F(TextUserStoreTest, ASecondWriterIsRefusedWhileTheFirstHoldsTheFile) {
  const std::string original = "password=first\r\nframed-protocol=ppp\r\n";
  WriteFile(UserPath("bob"), original);
  {
    // The writers below run in this same thread, so they have to fail at once: waiting for the
    // lock would hang the test. The lock must also tell two openings within one process apart.
    CLockedWriter first(UserPath("bob"));
    ASSERT_TRUE(first.IsOpen());
    EXPECT_EQ(WriteUserFile(m_dir, "bob", {{"password", "second"}}), 2);
    EXPECT_EQ(UpdateTextPassword(m_dir, "bob", "third", {}), 2);
    EXPECT_EQ(RemoveUserFile(m_dir, "bob"), 2);
    // Neither taking the lock nor being refused may truncate the file, so emptying it has to wait
    // until the lock is held.
    EXPECT_EQ(ReadFile(UserPath("bob")), original);
    // Readers share the file with the writer.
    StringTable map;
    EXPECT_EQ(LookupTextUser(m_dir, "bob", &map), 0);
    EXPECT_EQ(map["password"], "first");
  }
  // The lock went with the first writer at the end of the block, and the same call that returned 2
  // now succeeds.
  EXPECT_EQ(WriteUserFile(m_dir, "bob", {{"password", "second"}}), 0);
  StringTable map;
  ASSERT_EQ(LookupTextUser(m_dir, "bob", &map), 0);
  EXPECT_EQ(map["password"], "second");
}

}  // namespace
}  // namespace vyr
