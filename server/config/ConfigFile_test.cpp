#include "server/config/ConfigFile.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(ReadConfigFile(&table, dir / "c.cfg"), 0);
  return table;
}

TEST(ReadConfigFile, LineRules) {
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
  std::string big(1 << 20, 'v');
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
  ASSERT_EQ(WriteTableFile(dir / "c.cfg", {{"k", fits}}, TableForm::Config), WriteResult::Written);
  EXPECT_EQ(WriteTableFile(dir / "c.cfg", {{"k", fits + "x"}}, TableForm::Config),
            WriteResult::LineTooLong);
  EXPECT_EQ(ReadFile(dir / "c.cfg"), "k = " + fits + "\r\n");
  EXPECT_EQ(WriteTableFile(dir / "missing/c.cfg", {{"a", "b"}}, TableForm::Config),
            WriteResult::CannotCreate);
}

}  // namespace
}  // namespace vyr
