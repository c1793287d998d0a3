/*
 * Checks that key/value files read into a table, and tables written to files, come out exactly as
 * expected. The cases put text in a temporary folder, call ReadConfigFile or WriteTableFile there,
 * and compare either the table or the bytes on disk. The writer's cases mostly go both ways: the
 * written file is read back with the reader of its form, ReadConfigFile or ReadClientsFile, and
 * the result is held against the table. Each case makes its own folder, so no file passes from one
 * to the next.
 */
#include "server/config/ConfigFile.h"

#include <gtest/gtest.h>

#include "server/config/ClientsFile.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CTempDir;
using ::vyr::testing::ReadFile;
using ::vyr::testing::WriteFile;

StringTable ReadConfigText(const std::string& text) {
  CTempDir dir;
  WriteFile(dir / "c.cfg", text);
  StringTable table;
  // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in a
  // function that returns a table.
  EXPECT_EQ(ReadConfigFile(&table, dir / "c.cfg"), 0);
  return table;
}

TEST(ReadConfigFile, LineRules) {
  // Each row is a whole file and one key to look up in it. "DSN = a=b=c" is cut at its first "="
  // only, "auth" does not set "Auth", and a line beginning with "=" sets the empty key.
  struct Case {
    const char* text;
    const char* key;
    const char* value;  // nullptr: key absent
  } cases[] = {
      {"  \t Auth \t =  \t 1812 \t \r\n", "Auth", "1812"},
      {"#Auth = 1812\n", "Auth", nullptr},
      {"Auth 1812\n", "Auth", nullptr},
      {"LogExtension = .txt # daily\n", "LogExtension", ".txt # daily"},
      {"Auth = 1812\nAuth = 1813\n", "Auth", "1813"},
      {"DSN = a=b=c", "DSN", "a=b=c"},
      {"auth = 1\n", "Auth", nullptr},
      {"Empty =\n", "Empty", ""},
      {"= value\n", "", "value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StringTable t = ReadConfigText(c.text);
    // The search keeps a missing key apart from an empty value: "Empty =" must be present with "",
    // while "Auth 1812" must set nothing.
    auto it = t.find(c.key);
    if (c.value == nullptr) {
      EXPECT_EQ(it, t.end());
    } else {
      ASSERT_NE(it, t.end());
      EXPECT_EQ(it->second, c.value);
    }
  }
}

TEST(ReadConfigFile, MissingFileLeavesTheTableUnchanged) {
  StringTable t{{"a", "1"}};
  EXPECT_EQ(ReadConfigFile(&t, "/nonexistent/c.cfg"), 1);
  EXPECT_EQ(t.size(), 1u);
}

TEST(ReadConfigFile, OverlongAndBinaryLinesAreReadWithoutHarm) {
  // 1 << 20 is 1048576 characters, far past the 2048 the writer allows for a line; the reader has
  // no such limit.
  std::string big(1 << 20, 'v');
  // The explicit length 13 counts the NUL and the LF. Without it the string would end at "Bin",
  // which would then run into the next line as "BinAuth = 1", and the check of "Auth" would fail.
  StringTable t = ReadConfigText("Big = " + big + "\n" + std::string("Bin\0ary = \x01\xff\n", 13) +
                                 "Auth = 1\n");
  EXPECT_EQ(t["Big"].size(), big.size());
  EXPECT_EQ(t["Auth"], "1");
}

TEST(WriteTableFile, BothFormsEndLinesWithCrLfAndReadBack) {
  CTempDir dir;
  StringTable table{{"Auth", "1645"}, {"Acct", "1646"}};
  ASSERT_EQ(WriteTableFile(dir / "c.cfg", table, TableForm::Config), WriteResult::Written);
  std::string text = ReadFile(dir / "c.cfg");
  // There is no old file whose key order could be kept, so either order of the two new keys
  // passes.
  EXPECT_TRUE(text == "Auth = 1645\r\nAcct = 1646\r\n" || text == "Acct = 1646\r\nAuth = 1645\r\n")
      << text;
  StringTable back;
  ASSERT_EQ(ReadConfigFile(&back, dir / "c.cfg"), 0);
  EXPECT_EQ(back, table);

  ASSERT_EQ(WriteTableFile(dir / "k.cfg", {{"10.0.0.1", "s3cret"}}, TableForm::Clients),
            WriteResult::Written);
  EXPECT_EQ(ReadFile(dir / "k.cfg"), "10.0.0.1\ts3cret\r\n");
}

TEST(WriteTableFile, RefusesALineTooLongForItsBufferAndKeepsTheOldFile) {
  CTempDir dir;
  WriteFile(dir / "c.cfg", "Old = 1\n");
  // "k = " + value + LF + terminator: 2048 fits, 2049 does not.
  std::string fits(2048 - 4 - 1 - 1, 'x');
  // The value has 2048 - 4 - 1 - 1 = 2042 characters, so the line fills the buffer exactly: 4 +
  // 2042 + 1 + 1 = 2048. The CR that also reaches the file is not part of this sum.
  ASSERT_EQ(WriteTableFile(dir / "c.cfg", {{"k", fits}}, TableForm::Config), WriteResult::Written);
  EXPECT_EQ(WriteTableFile(dir / "c.cfg", {{"k", fits + "x"}}, TableForm::Config),
            WriteResult::LineTooLong);
  // The refused write left the result of the first one. "Old = 1" is gone because that first table
  // had no such key.
  EXPECT_EQ(ReadFile(dir / "c.cfg"), "k = " + fits + "\r\n");
  EXPECT_EQ(WriteTableFile(dir / "missing/c.cfg", {{"a", "b"}}, TableForm::Config),
            WriteResult::CannotCreate);
}

// The administrator's file survives a rewrite: comments, blank lines, other lines and the
// order of the keys stay, a key's line changes only with its value, the lines of removed
// keys and repeats of a key go, new keys follow at the end; the file reads back to the table.
TEST(WriteTableFile, KeepsCommentsBlankLinesAndKeyOrder) {
  struct Case {
    const char* what;
    TableForm form;
    std::string old;
    StringTable table;
    std::string written;
  };
  const Case cases[] = {
      {"configuration",
       TableForm::Config,
       "# Settings\n\n# address\nIPAddress = 127.0.0.1\n  Auth=1645  \r\n# accounting\n"
       "Acct = 1\nRemoved = x\nAcct = 2\nno pair here\nLogFilePath = ./logs",
       {{"IPAddress", "10.0.0.1"},
        {"Auth", "1645"},
        {"Acct", "1646"},
        {"LogFilePath", "./logs"},
        {"New", "1"},
        {"Another", ""}},
       "# Settings\r\n\r\n# address\r\nIPAddress = 10.0.0.1\r\n  Auth=1645  \r\n"
       "# accounting\r\nAcct = 1646\r\nno pair here\r\nLogFilePath = ./logs\r\n"
       "Another = \r\nNew = 1\r\n"},
      {"clients",
       TableForm::Clients,
       "# workstations\n127.0.0.1\tloopback-secret\n\n10.0.0.9 old third\n10.0.0.5\n"
       "10.0.0.6  Same  field3\n",
       {{"127.0.0.1", "loopback-secret"},
        {"10.0.0.9", "new"},
        {"10.0.0.6", "Same"},
        {"10.0.0.7", "s7"}},
       "# workstations\r\n127.0.0.1\tloopback-secret\r\n\r\n10.0.0.9\tnew\r\n"
       "10.0.0.6  Same  field3\r\n10.0.0.7\ts7\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTempDir dir;
    WriteFile(dir / "f.cfg", c.old);
    ASSERT_EQ(WriteTableFile(dir / "f.cfg", c.table, c.form), WriteResult::Written);
    EXPECT_EQ(ReadFile(dir / "f.cfg"), c.written);
    StringTable back;
    ASSERT_EQ(c.form == TableForm::Config ? ReadConfigFile(&back, dir / "f.cfg")
                                          : ReadClientsFile(&back, dir / "f.cfg"),
              0);
    EXPECT_EQ(back, c.table);
  }
}

// What TableFileProblem lets through reads back as it was written, and what it refuses
// would not: each row is checked both ways.
TEST(TableFileProblem, RefusesExactlyTheEntriesTheFileWouldNotGiveBack) {
  struct Case {
    TableForm form;
    std::string key, value;
    bool storable;
  };
  // A LF inside a value would forge an entry: "x\nUserPath = /etc" reads back as two settings. A
  // lone CR in the middle is harmless, since it does not end a line. In the clients form "two
  // words" would come back as "two".
  const Case cases[] = {
      {TableForm::Config, "DSNPass", "se=cr;et", true},
      {TableForm::Config, "DSNPass", "secret word", true},
      {TableForm::Config, "LogExtension", " ", true},
      {TableForm::Config, "DSNPass", "x\nUserPath = /etc", false},
      {TableForm::Config, "DSNPass", "x\ry", true},
      {TableForm::Config, "Use\nrPath", "x", false},
      {TableForm::Config, "#UserPath", "x", false},
      {TableForm::Clients, "10.0.0.1", "s3cr;=t", true},
      {TableForm::Clients, "10.0.0.1", " ", true},
      {TableForm::Clients, "10.0.0.1", "two words", false},
      {TableForm::Clients, "10.0.0.1", "tab\tbed", false},
      {TableForm::Clients, "10.0.0.1 10.0.0.2", "s", false},
      {TableForm::Clients, "10.0.0.1", "s\n10.0.0.9\tforged", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " / " + c.value);
    const StringTable table{{c.key, c.value}};
    const std::string* problem = TableFileProblem(table, c.form);
    EXPECT_EQ(problem == nullptr, c.storable);
    if (problem) {
      EXPECT_EQ(*problem, c.key);
    }

    CTempDir dir;
    // Written is expected for the refused rows too: the writer does not check for these entries
    // itself, so a caller has to ask TableFileProblem first.
    ASSERT_EQ(WriteTableFile(dir / "f.cfg", table, c.form), WriteResult::Written);
    StringTable back;
    if (c.form == TableForm::Config) {
      ASSERT_EQ(ReadConfigFile(&back, dir / "f.cfg"), 0);
    } else {
      ASSERT_EQ(ReadClientsFile(&back, dir / "f.cfg"), 0);
    }
    // The readers trim around a value, so a single blank comes back empty, which still counts as
    // storable.
    const std::string stored = c.value == " " ? "" : c.value;
    // Compared in both directions: a refused row must really read back differently. "#UserPath =
    // x", for one, is skipped as a comment and leaves the table empty.
    EXPECT_EQ(back == (StringTable{{c.key, stored}}), c.storable);
  }
}

}  // namespace
}  // namespace vyr
