/*
 * Follows a summary query through its steps: the request text is split, its month and year give a
 * file name, its user gives the match key, and the file's lines holding that key are handed back.
 * The parsing and naming tests work on strings alone. The reading tests write a log into a
 * temporary folder and go through Query, which joins parsing, key and reading but takes the file
 * name directly, so the month and year in their requests have no effect.
 */
#include "server/acct/SummaryQuery.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/LinkCodec.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CTempDir;
using ::vyr::testing::WriteFile;

TEST(SummaryQuery, MonthNamesGiveTheirNumbersExactlyAndAnythingElseZero) {
  const std::pair<const char*, const char*> cases[] = {
      {"January", "01"},   {"February", "02"}, {"March", "03"},    {"April", "04"},
      {"May", "05"},       {"June", "06"},     {"July", "07"},     {"August", "08"},
      {"September", "09"}, {"October", "10"},  {"November", "11"}, {"December", "12"},
      {"july", "00"},      {"JULY", "00"},     {"Jul", "00"},      {"", "00"},
      {" July", "00"},     {"07", "00"}};
  for (const auto& [name, number] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(MonthNumber(name), number);
  }
}

TEST(SummaryQuery, RequestSplitsIntoUserMonthAndYear) {
  struct Case {
    const char* text;
    const char* user;
    const char* month;
    const char* year;
  } cases[] = {
      {"bob;July;1999", "bob", "July", "1999"},
      {"bob;July;1999;extra", "bob", "July", "1999"},
      {";July;1999", "", "July", "1999"},
      {"bob;July", "bob", "July", ""},
      {"bob", "bob", "", ""},
      {"", "", "", ""},
      {"a b;May;", "a b", "May", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CSummaryRequest r = ParseSummaryRequest(c.text);
    EXPECT_EQ(r.strUser, c.user);
    EXPECT_EQ(r.strMonth, c.month);
    EXPECT_EQ(r.strYear, c.year);
  }
  // Only the user goes into the key, folded to lower case; an empty user leaves ";;", which
  // matches an empty field.
  EXPECT_EQ(SummaryMatchKey(ParseSummaryRequest("Bob;July;1999")), ";bob;");
  EXPECT_EQ(SummaryMatchKey(ParseSummaryRequest(";July;1999")), ";;");
}

TEST(SummaryQuery, FileNameIsTheMonthsSummaryLogAndAYearOfDigitsOnly) {
  EXPECT_EQ(SummaryFileName("/logs", ".log", ParseSummaryRequest("bob;July;1999")),
            "/logs/AcctSum.07.1999.log");
  // An unknown month does not refuse the request: "july" gives 00 and still a name. Only the year
  // can make the name empty.
  EXPECT_EQ(SummaryFileName("./logs", ".txt", ParseSummaryRequest("bob;july;1999")),
            "./logs/AcctSum.00.1999.txt");
  EXPECT_EQ(SummaryFileName("./logs", ".log", ParseSummaryRequest("bob;May;99")),
            "./logs/AcctSum.05.99.log");
  // The first and last requests have an empty year; the others hold a character that is no digit,
  // such as the "/" and "." that could lead out of the folder.
  for (const char* request : {"bob;July;", "bob;July;../../etc/passwd", "bob;July;1999/..",
                              "bob;July;19 99", "bob;July;1999.", "bob;July"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(SummaryFileName("./logs", ".log", ParseSummaryRequest(request)), "");
  }
}

std::vector<std::string> Query(const std::string& file, const std::string& request) {
  std::vector<std::string> sent;
  if (!ReadUserSummary(file, SummaryMatchKey(ParseSummaryRequest(request)),
                       [&](const std::string& line) { sent.push_back(line); })) {
    // The marker keeps a file that was not opened apart from one that was read without a match,
    // which gives an empty list.
    sent.push_back("<not opened>");
  }
  return sent;
}

TEST(SummaryQuery, LinesNamingTheUserComeBackTrimmedInLowerCaseOnePerCall) {
  CTempDir dir;
  const std::string file = dir / "AcctSum.07.1999.log";
  // The third line ends in "bob" without a closing ";" and so does not match, while carol's
  // matches because the key is sought in the whole line, not in one field. The last line has no LF
  // and must still be read.
  WriteFile(file,
            "07/08/1999 22:18:12;10.0.0.1;7;Bob;ABC;3725;100;200\r\n"
            "  07/09/1999 10:00:00;10.0.0.1;8;alice;x;1;2;3\t\n"
            "07/10/1999 10:00:00;10.0.0.1;9;bob\n"
            "07/11/1999 10:00:00;10.0.0.1;9;carol;BOB;1;2;3\n"
            "\n"
            "   \n"
            "07/12/1999 10:00:00;;9;dave;s;1;2;3\n"
            "07/13/1999 10:00:00;10.0.0.1;9;bob;t;1;2;3");
  EXPECT_EQ(Query(file, "bob;July;1999"),
            (std::vector<std::string>{"07/08/1999 22:18:12;10.0.0.1;7;bob;abc;3725;100;200\n",
                                      "07/11/1999 10:00:00;10.0.0.1;9;carol;bob;1;2;3\n",
                                      "07/13/1999 10:00:00;10.0.0.1;9;bob;t;1;2;3\n"}));
  EXPECT_EQ(Query(file, "ALICE;July;1999"),
            (std::vector<std::string>{"07/09/1999 10:00:00;10.0.0.1;8;alice;x;1;2;3\n"}));
  // The empty name matches a line with an empty field.
  EXPECT_EQ(Query(file, ";July;1999"),
            (std::vector<std::string>{"07/12/1999 10:00:00;;9;dave;s;1;2;3\n"}));
  EXPECT_TRUE(Query(file, "nobody;July;1999").empty());
}

TEST(SummaryQuery, MissingFileOrFolderIsNotOpened) {
  CTempDir dir;
  EXPECT_EQ(Query(dir / "AcctSum.07.1999.log", "bob;July;1999"),
            std::vector<std::string>{"<not opened>"});
  EXPECT_EQ(Query(dir.Path(), "bob;July;1999"), std::vector<std::string>{"<not opened>"});
  // An empty name is what SummaryFileName returns for a refused year.
  EXPECT_EQ(Query("", "bob;July;1999"), std::vector<std::string>{"<not opened>"});
}

TEST(SummaryQuery, ALineTooLongForOneMessageIsLeftOutAndTheRestStillSent) {
  CTempDir dir;
  const std::string file = dir / "AcctSum.07.1999.log";
  // The prefix has 10 characters, so this line is kLinkMaxMessage - 1 long and exactly fills a
  // message with its LF; the other is one character longer.
  const std::string fits = "t;n;1;bob;" + std::string(kLinkMaxMessage - 11, 'a');
  const std::string tooLong = "t;n;2;bob;" + std::string(kLinkMaxMessage - 10, 'b');
  ASSERT_EQ(fits.size() + 1, kLinkMaxMessage);
  // The long line comes first, so the two after it show that reading goes on past it.
  WriteFile(file, tooLong + "\n" + fits + "\nt;n;3;bob;x\n");
  std::vector<std::string> sent = Query(file, "bob;July;1999");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], fits + "\n");
  EXPECT_EQ(sent[1], "t;n;3;bob;x\n");
}

TEST(SummaryQuery, ALineEndsAtAZeroOctet) {
  CTempDir dir;
  const std::string file = dir / "AcctSum.07.1999.log";
  const char data[] = "t;n;1;bob;x\0;tail\nt;n;2;x;y\0;bob;\n";
  // The explicit length keeps the zero octets inside the text, where a plain C string would end at
  // the first; the - 1 drops the literal's own terminator.
  WriteFile(file, std::string(data, sizeof data - 1));
  // The first line is cut before ";tail"; the second holds the key only behind its zero octet and
  // so does not match.
  EXPECT_EQ(Query(file, "bob;July;1999"), std::vector<std::string>{"t;n;1;bob;x\n"});
}

}  // namespace
}  // namespace vyr
