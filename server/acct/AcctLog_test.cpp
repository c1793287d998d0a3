/*
 * Checks the text of the accounting logs and how it reaches the disk. The format tests build a
 * request map or a packet, turn it into a record or line and compare it with the expected text,
 * setting the 19-character time stamp apart because it follows the clock. The file tests write
 * through one appender for each log into the fixture's folder, then compare the file, the console
 * output and the errors collected in m_records. File names with ".07.1999" are expected
 * throughout, so the tests need a clock that stands in July 1999.
 */
#include "server/acct/AcctLog.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "common/Text.h"
#include "platform/SystemLog.h"
#include "server/core/Output.h"
#include "testing/LogFolderTest.h"
#include "testing/RadiusTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

namespace fs = std::filesystem;

using ::vyr::testing::DictionaryFromText;
using ::vyr::testing::IsStampInMinute;
using ::vyr::testing::ReadFile;
using ::vyr::testing::ViewOf;

// The gaps matter as much as the entries: 2, 95 and 99 have no name here, and only the values 1
// and 2 of acct-status-type have one. Cases below rely on this to get lines such as "99=Raw" and
// "ACCT-STATUS-TYPE=7".
CDictionary TestDictionary() {
  return DictionaryFromText(
      "ATTRIBUTE user-name 1 string\n"
      "ATTRIBUTE nas-ip-address 4 ipaddr\n"
      "ATTRIBUTE nas-port 5 integer\n"
      "ATTRIBUTE framed-ip-address 8 ipaddr\n"
      "ATTRIBUTE acct-status-type 40 integer\n"
      "ATTRIBUTE acct-input-octets 42 integer\n"
      "ATTRIBUTE acct-output-octets 43 integer\n"
      "ATTRIBUTE acct-session-id 44 string\n"
      "ATTRIBUTE acct-session-time 46 integer\n"
      "VALUE acct-status-type start 1\n"
      "VALUE acct-status-type stop 2\n");
}

// A detail record taken apart for comparison. The attribute lines go into a multiset because a
// record made from the request map has them in the map's order, which the tests must not depend
// on, while a line written twice still counts twice.
struct DetailRecord {
  std::string stamp;
  std::string header;  // the header line after the time stamp
  std::multiset<std::string> attributes;
  // Stays false for a record that is not well formed, so a test asserts it before it looks at the
  // other fields.
  bool endsWithEmptyLine = false;
};

// Splits the record at its line feeds and hands back an empty DetailRecord unless the text ends
// with a line feed and its last line is empty. "H\nA=1\n\n" gives the lines "H", "A=1" and "", so
// the header is taken from "H" and the attributes are {"A=1"}.
DetailRecord ParseDetail(const std::string& record) {
  DetailRecord parsed;
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = record.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(record.substr(start, end - start));
  }
  // Text after the last line feed leaves start short of the size. The check for two lines also
  // keeps the iterator range below valid: with a single line, begin() + 1 would lie past end() -
  // 1.
  if (start != record.size() || lines.size() < 2 || !lines.back().empty()) return parsed;
  parsed.endsWithEmptyLine = true;
  size_t tab = lines[0].find('\t');
  parsed.stamp = lines[0].substr(0, tab);
  // The leading tab is kept, so the expected headers start with "\t" and an empty NAS address
  // still shows as a field of its own.
  parsed.header = tab == std::string::npos ? "" : lines[0].substr(tab);
  // Leaves out the header and the closing empty line; a marker record has just these two lines,
  // which makes the range empty.
  parsed.attributes.insert(lines.begin() + 1, lines.end() - 1);
  return parsed;
}

// A complete Stop of one session. It carries no gigawords (52, 53), so a summary shows 42 and 43
// just as they stand here, 100 and 200.
const StringTable kStopRequest{{"1", "bob"},  {"4", "10.0.0.1"}, {"5", "7"},    {"40", "2"},
                               {"44", "abc"}, {"46", "60"},      {"42", "100"}, {"43", "200"}};

// The records written as the accounting listener writes them, each log through its own
// appender.
class AcctLogTest : public ::vyr::testing::CLogFolderTest {
 protected:
  int WriteDetail(const std::string& fileName, const std::string& record) {
    return WriteAcctDetail(fileName, record, &m_detailLog);
  }
  int WriteSummary(const std::string& fileName, const std::string& line) {
    return WriteAcctSummary(fileName, line, &m_summaryLog);
  }
  // Both appenders live as long as the test, so a second write to the same log goes through the
  // appender that made the first, as it does in a running listener.
  CRecordAppender m_detailLog;
  CRecordAppender m_summaryLog;
};

TEST(AcctLogFileNames, MonthlyNamesFromPathAndExtension) {
  struct Case {
    StringTable config;
    std::string detail;
    std::string summary;
  };
  // Path and extension are joined to the name as they are configured: "txt" without a dot gives
  // "Acct.07.1999txt", and a missing LogFilePath leaves a name that starts at the root folder.
  const Case cases[] = {
      {{{"LogFilePath", "/var/log/vyr"}, {"LogExtension", ".log"}},
       "/var/log/vyr/Acct.07.1999.log",
       "/var/log/vyr/AcctSum.07.1999.log"},
      {{{"LogFilePath", "logs"}}, "logs/Acct.07.1999", "logs/AcctSum.07.1999"},
      {{{"LogFilePath", "logs"}, {"LogExtension", "txt"}},
       "logs/Acct.07.1999txt",
       "logs/AcctSum.07.1999txt"},
      {{}, "/Acct.07.1999", "/AcctSum.07.1999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    EXPECT_EQ(AcctDetailFileName(ViewOf(c.config)), c.detail);
    EXPECT_EQ(AcctSummaryFileName(ViewOf(c.config)), c.summary);
  }
}

TEST(FormatAcctDetail, HeaderAndAttributeLines) {
  const CDictionary dict = TestDictionary();
  using Lines = std::multiset<std::string>;
  struct Case {
    const char* what;
    std::string status;
    StringTable request;
    std::string header;
    Lines attributes;
  };
  // "acct_shutdown" upper-cases to the same header text as the marker but is not one, so its
  // attribute lines stay. In the last case attribute 2 has no name in this dictionary; were it not
  // skipped before the name is looked up, it would show as a "2=" line. The line feeds, tabs and
  // carriage return inside a user name each become one "?", which keeps the count of lines and
  // fields fixed.
  const Case cases[] = {
      {"start record",
       "VyrRadius ACCT_INIT",
       {{"4", "-0-"}, {"5", "-0-"}},
       "\t-0-\t-0-\tVyrRadius ACCT_INIT\t",
       {}},
      {"shutdown marker has no attribute lines",
       "ACCT_SHUTDOWN",
       kStopRequest,
       "\t10.0.0.1\t7\tACCT_SHUTDOWN\tbob",
       {}},
      {"a marker only as written",
       "acct_shutdown",
       {{"4", "-0-"}},
       "\t-0-\t\tACCT_SHUTDOWN\t",
       {"NAS-IP-ADDRESS=-0-"}},
      {"connection failure at start-up",
       "ODBC-CONNECTION-FAILED",
       {{"4", "-0-"}, {"5", "-0-"}},
       "\t-0-\t-0-\tODBC-CONNECTION-FAILED\t",
       {"NAS-IP-ADDRESS=-0-", "NAS-PORT=-0-"}},
      {"status upper-cased, value names substituted",
       "start",
       {{"1", "Bob"}, {"40", "1"}, {"8", "10.1.2.3"}, {"44", "aBc"}},
       "\t\t\tSTART\tBob",
       {"USER-NAME=Bob", "ACCT-STATUS-TYPE=START", "FRAMED-IP-ADDRESS=10.1.2.3",
        "ACCT-SESSION-ID=aBc"}},
      {"a value without a name stays as received",
       "Alive",
       {{"40", "7"}},
       "\t\t\tALIVE\t",
       {"ACCT-STATUS-TYPE=7"}},
      {"a number without a dictionary name",
       "stop",
       {{"99", "Raw"}, {"44", ""}},
       "\t\t\tSTOP\t",
       {"99=Raw", "ACCT-SESSION-ID="}},
      {"no attributes", "NO-REQUEST", {}, "\t\t\tNO-REQUEST\t", {}},
      {"an IPv6 NAS by its NAS-IPv6-Address",
       "stop",
       {{"1", "bob"}, {"95", "2001:db8::1"}},
       "\t2001:db8::1\t\tSTOP\tbob",
       {"USER-NAME=bob", "95=2001:db8::1"}},
      {"control characters inside values cannot start a record or shift a field",
       "stop",
       {{"1", "bob\n\n07/08/1999 22:18:12\t10.0.0.1\r"}, {"44", "a\nb\x7f"}},
       "\t\t\tSTOP\tbob??07/08/1999 22:18:12?10.0.0.1?",
       {"USER-NAME=bob??07/08/1999 22:18:12?10.0.0.1?", "ACCT-SESSION-ID=a?b?"}},
      {"a hidden password is not written",
       "NO-REQUEST",
       {{"1", "bob"}, {"2", "\x9c\x11hidden"}},
       "\t\t\tNO-REQUEST\tbob",
       {"USER-NAME=bob"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DetailRecord record = ParseDetail(FormatAcctDetail(c.status, c.request, dict));
    // Must hold before the comparisons below, since a malformed record comes back from ParseDetail
    // with nothing filled in.
    ASSERT_TRUE(record.endsWithEmptyLine);
    EXPECT_TRUE(IsStampInMinute(record.stamp)) << record.stamp;
    EXPECT_EQ(record.header, c.header);
    EXPECT_EQ(record.attributes, c.attributes);
  }
}

// From the packet itself: the attributes in the order they came, a repeated one on a line
// each, every vendor attribute with its vendor number and type, its value as text or hex.
TEST(FormatAcctDetail, AttributeLinesOfThePacketInOrder) {
  const CDictionary dict = DictionaryFromText(
      "ATTRIBUTE user-name 1 string\nATTRIBUTE user-password 2 string\n"
      "ATTRIBUTE nas-port 5 integer\nATTRIBUTE class 25 string\n"
      "ATTRIBUTE vendor-specific 26 string\nATTRIBUTE acct-status-type 40 integer\n"
      "ATTRIBUTE eap-message 79 octets\nVALUE acct-status-type stop 2\n");
  const CAttributeIndex index(dict);
  // Encodes one attribute as type, length and value, the length counting its own two octets:
  // attr(1, "bob") is 1, 5, "bob". The same layout serves vendor attributes, so calls can be
  // nested; a value may have at most 253 octets.
  auto attr = [](unsigned char type, const std::string& value) {
    return std::string{static_cast<char>(type), static_cast<char>(value.size() + 2)} + value;
  };
  // The length is given because the literal holds zero octets, at the first of which a plain C
  // string would end.
  const std::string vendor9 = std::string("\0\0\0\x09", 4);
  // With two vendor attributes the rest after the vendor number is 5 + 4 = 9 octets, and the walk
  // over their lengths goes 0, 5, 9 and ends exactly at the end. In the case without vendor
  // attributes the length octet says 9 where only 4 octets remain, so the whole rest is shown in
  // hex after "::". That literal is written in two pieces because "\x09ab" would be read as one
  // escape.
  const struct {
    const char* what;
    std::string attributes;
    std::string lines;
  } cases[] = {
      {"repeated attributes in order, passwords and untyped left out",
       attr(25, "b") + attr(1, "bob") + attr(2, "hidden") + attr(25, "a") + attr(79, "eap") +
           attr(40, std::string("\0\0\0\x02", 4)) + attr(25, "c"),
       "CLASS=b\nUSER-NAME=bob\nCLASS=a\nACCT-STATUS-TYPE=STOP\nCLASS=c\n"},
      {"two vendor attributes in one", attr(26, vendor9 + attr(1, "x=1") + attr(2, "\x01\x02")),
       "VENDOR-SPECIFIC=9:1:x=1\nVENDOR-SPECIFIC=9:2:0x0102\n"},
      {"UTF-8 is text, a tab is not", attr(26, vendor9 + attr(3, "\xC3\xA4") + attr(4, "a\tb")),
       "VENDOR-SPECIFIC=9:3:\xC3\xA4\nVENDOR-SPECIFIC=9:4:0x610962\n"},
      {"no vendor attributes in the rest",
       attr(26, vendor9 + "\x01\x09"
                          "ab"),
       "VENDOR-SPECIFIC=9::0x01096162\n"},
      {"nothing after the vendor number", attr(26, vendor9), "VENDOR-SPECIFIC=9::\n"},
      {"shorter than a vendor number", attr(26, "ab"), "VENDOR-SPECIFIC=::ab\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<unsigned char> packet = testing::MakePacket(
        4, 1, std::vector<unsigned char>(c.attributes.begin(), c.attributes.end()));
    StringTable request;
    CTableNodes nodes;
    CRawAttribute raw{2};
    CAttributesInOrder inOrder;
    // Fills the request map and the ordered list from the same packet; the record takes its header
    // from the map and its attribute lines from the list.
    DecodeAttributes(packet.data(), index, &request, &nodes, &raw, &inOrder);
    const std::string record = FormatAcctDetail("stop", request, inOrder, index);
    ASSERT_GT(record.size(), 19u);
    // Position 19 is the end of a stamp such as "07/31/1999 23:59:59". Here the whole remaining
    // text is compared rather than a set of lines, because the order is what is being tested.
    EXPECT_EQ(record.substr(19), "\t\t\tSTOP\t" + Lookup(request, "1") + "\n" + c.lines + "\n");
  }
}

TEST(FormatAcctDetail, InOrderNamesTheSameAsTheRequestMap) {
  // Built by hand: a name in mixed case, whose value names are found by its lower case, and
  // a name holding a colon, whose value keys have two.
  CDictionary dict;
  for (const auto& [number, name] :
       {std::pair{"40", "Acct-Status-Type"}, {"61", "nas:port-type"}, {"6", "service-type"}}) {
    dict.DictNames[number] = name;
    dict.DictTypes[number] = "integer";
  }
  // The keys are the lower-case name, a colon and the value. Service-Type gets no entry, so its 2
  // must stay a number even though 2 is "stop" for Acct-Status-Type.
  dict.DictValueNames["acct-status-type:2"] = "stop";
  dict.DictValueNames["nas:port-type:15"] = "ethernet";
  const CAttributeIndex index(dict);
  // Acct-Status-Type 2, NAS-Port-Type 15, Service-Type 2.
  const std::vector<unsigned char> packet =
      testing::MakePacket(4, 1, {40, 6, 0, 0, 0, 2, 61, 6, 0, 0, 0, 15, 6, 6, 0, 0, 0, 2});
  StringTable request;
  CTableNodes nodes;
  CRawAttribute raw{2};
  CAttributesInOrder inOrder;
  DecodeAttributes(packet.data(), index, &request, &nodes, &raw, &inOrder);
  // A fixed time of 0 gives this record and the one made from the map below the same stamp; with
  // the running clock the two header lines could differ by a second.
  const std::string inOrderRecord = FormatAcctDetail("stop", request, inOrder, index, 0);
  EXPECT_NE(inOrderRecord.find("\nACCT-STATUS-TYPE=STOP\nNAS:PORT-TYPE=ETHERNET\nSERVICE-TYPE=2\n"),
            std::string::npos)
      << inOrderRecord;
  // The map's order is its own; the lines are the same.
  auto lines = [](const std::string& record) {
    std::vector<std::string> out = SplitTokens(record, "\n");
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(lines(inOrderRecord), lines(FormatAcctDetail("stop", request, dict, 0)));
}

TEST(FormatAcctDetail, StartRecordText) {
  // An empty dictionary is enough, as a marker never gets to the attribute lines. Of the two line
  // feeds expected, the first ends the header, whose user name is empty, and the second is the
  // closing empty line.
  std::string record = FormatAcctDetail("VyrRadius ACCT_INIT", {{"4", "-0-"}, {"5", "-0-"}}, {});
  ASSERT_GT(record.size(), 19u);
  EXPECT_TRUE(IsStampInMinute(record.substr(0, 19)));
  EXPECT_EQ(record.substr(19), "\t-0-\t-0-\tVyrRadius ACCT_INIT\t\n\n");
}

TEST(FormatAcctSummary, FieldsFollowTheList) {
  // An absent attribute and one present with an empty value must give the same line, without a
  // placeholder, so a reader cannot tell the position of a later field from the list alone.
  StringTable withoutSessionId = kStopRequest;
  withoutSessionId.erase("44");
  StringTable emptySessionId = kStopRequest;
  emptySessionId["44"] = "";
  struct Case {
    const char* what;
    StringTable request;
    std::string list;
    std::string expected;  // after the time stamp
  };
  // The cut keeps 253 commas and "44", which is 255 characters, so 46 is lost. In "44, 46" the
  // second token is " 46" with its blank, which matches no attribute. For the gigawords, 1 and 5
  // give 1 * 4294967296 + 5 = 4294967301, and both at 4294967295 give the largest 64-bit number;
  // 52 and 53 are read though the list does not name them.
  const Case cases[] = {
      {"all four listed values", kStopRequest, "44,46,42,43", ";10.0.0.1;7;bob;abc;60;100;200"},
      {"an absent value leaves no field", withoutSessionId, "44,46,42,43",
       ";10.0.0.1;7;bob;60;100;200"},
      {"an empty value leaves no field", emptySessionId, "44,46,42,43",
       ";10.0.0.1;7;bob;60;100;200"},
      {"list order, all three separators", kStopRequest, "43:42;46,44",
       ";10.0.0.1;7;bob;200;100;60;abc"},
      {"empty list", kStopRequest, "", ";10.0.0.1;7;bob"},
      {"no listed number present", kStopRequest, "30,31", ";10.0.0.1;7;bob"},
      {"a blank is no separator", kStopRequest, "44, 46", ";10.0.0.1;7;bob;abc"},
      {"repeated and empty parts", kStopRequest, ",,44,,44;", ";10.0.0.1;7;bob;abc;abc"},
      {"values as decoded, no value names", kStopRequest, "40", ";10.0.0.1;7;bob;2"},
      {"no NAS fields", {{"1", "Bob"}, {"44", "X"}}, "44", ";;;Bob;X"},
      {"an IPv6 NAS by its NAS-IPv6-Address",
       {{"1", "bob"}, {"95", "2001:db8::1"}, {"5", "7"}},
       "",
       ";2001:db8::1;7;bob"},
      {"the list is cut at 255 characters", kStopRequest, std::string(253, ',') + "44,46",
       ";10.0.0.1;7;bob;abc"},
      {"control characters inside values cannot start a line",
       {{"1", "bob\n07/08/1999 22:18:12"}, {"44", "x\r\n\ty"}},
       "44",
       ";;;bob?07/08/1999 22:18:12;x???y"},
      {"a separator inside a value cannot shift the fields",
       {{"4", "10.0.0.1;"}, {"5", ";7"}, {"1", "bob;alice"}, {"44", ";alice;"}},
       "44",
       ";10.0.0.1?;?7;bob?alice;?alice?"},
      {"gigawords make the whole 64-bit count",
       {{"1", "bob"}, {"42", "5"}, {"43", "4294967295"}, {"52", "1"}, {"53", "4294967295"}},
       "42,43",
       ";;;bob;4294967301;18446744073709551615"},
      {"zero gigawords, and gigawords of an unlisted count",
       {{"1", "bob"}, {"42", "2147483648"}, {"43", "7"}, {"52", "0"}},
       "43,42,52",
       ";;;bob;7;2147483648;0"},
  };
  // All cases run on one thread, where FormatAcctSummary keeps the last list it split. Changing
  // lists from case to case also shows that a new list replaces the kept one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string line = FormatAcctSummary(c.request, c.list);
    ASSERT_GT(line.size(), 19u);
    EXPECT_TRUE(IsStampInMinute(line.substr(0, 19))) << line;
    EXPECT_EQ(line.substr(19), c.expected);
  }
  // A missing and an empty User-Name count the same: no line at all, not even a stamp.
  EXPECT_EQ(FormatAcctSummary({{"4", "10.0.0.1"}, {"44", "abc"}}, "44"), "");
  EXPECT_EQ(FormatAcctSummary({{"1", ""}, {"44", "abc"}}, "44"), "");
}

TEST_F(AcctLogTest, RecordsOfOneMonthGoToOneFile) {
  const CDictionary dict = TestDictionary();
  const CTableView config = ViewOf(LogConfig());
  const std::string detail = AcctDetailFileName(config);
  const std::string summary = AcctSummaryFileName(config);
  EXPECT_EQ(detail, m_dir + "/Acct.07.1999.log");
  EXPECT_EQ(summary, m_dir + "/AcctSum.07.1999.log");

  const std::string first = FormatAcctDetail("VyrRadius ACCT_INIT", {{"4", "-0-"}}, dict);
  const std::string second = FormatAcctDetail("stop", kStopRequest, dict);
  EXPECT_EQ(WriteDetail(detail, first), 1);
  // The name is worked out again, as for each new record, and must lead to the same file, where
  // the second record follows the first instead of replacing it.
  EXPECT_EQ(WriteDetail(AcctDetailFileName(config), second), 1);
  EXPECT_EQ(ReadFile(detail), first + second);

  const std::string line = FormatAcctSummary(kStopRequest, "44,46,42,43");
  EXPECT_EQ(WriteSummary(summary, line), 1);
  EXPECT_EQ(WriteSummary(AcctSummaryFileName(config), line), 1);
  EXPECT_EQ(ReadFile(summary), line + "\n" + line + "\n");
  EXPECT_TRUE(m_records.empty());
}

TEST_F(AcctLogTest, NoUserNameWritesNoSummaryLine) {
  const std::string summary = m_dir + "/AcctSum.log";
  StringTable request = kStopRequest;
  request.erase("1");
  // The empty line makes WriteAcctSummary return 0 before it reaches the appender. So no file is
  // created and no error is reported; 0 here means there was nothing to write.
  EXPECT_EQ(WriteSummary(summary, FormatAcctSummary(request, "44")), 0);
  EXPECT_FALSE(fs::exists(summary));
  EXPECT_TRUE(m_records.empty());
}

TEST_F(AcctLogTest, DetailEchoesWithShowAcctSummaryNever) {
  const CDictionary dict = TestDictionary();
  const std::string record = FormatAcctDetail("start", {{"1", "bob"}, {"40", "1"}}, dict);
  const std::string marker = FormatAcctDetail("ACCT_SHUTDOWN", {}, dict);
  const std::string line = FormatAcctSummary(kStopRequest, "44");
  struct Case {
    bool showAuth;
    bool showAcct;
    bool echoed;
  };
  // The middle case turns on ShowAuth alone to show that it has no influence on the accounting
  // echo.
  const Case cases[] = {{false, true, true}, {true, false, false}, {false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.showAuth << c.showAcct);
    ShowAuth = c.showAuth;
    ShowAcct = c.showAcct;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(WriteDetail(m_dir + "/Acct", record), 1);
    // A marker has no attribute lines, so its echo is the header and then an empty block; the
    // block still has to come out as the record's closing empty line.
    EXPECT_EQ(WriteDetail(m_dir + "/Acct", marker), 1);
    EXPECT_EQ(WriteSummary(m_dir + "/AcctSum", line), 1);
    // The echo shows the record as the file holds it: header, attribute lines, empty line.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.echoed ? record + marker : "");
  }
}

TEST_F(AcctLogTest, UnwritableFolderGivesZeroAndTheError) {
  std::ofstream(m_dir + "/plain-file") << "x";
  const std::string record = FormatAcctDetail("stop", kStopRequest, TestDictionary());
  const std::string line = FormatAcctSummary(kStopRequest, "44");
  // Three ways for the file not to open: the folder does not exist, a plain file stands where the
  // folder should be, and /proc, which refuses new files even to root.
  const std::string folders[] = {m_dir + "/missing", m_dir + "/plain-file", "/proc"};
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder);
    const CTableView config = ViewOf({{"LogFilePath", folder}, {"LogExtension", ".log"}});
    const std::string detail = AcctDetailFileName(config);
    const std::string summary = AcctSummaryFileName(config);

    // With ShowAcct on, the error text is looked for on the console; with it off, further down, in
    // m_records.
    ShowAcct = true;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(WriteDetail(detail, record), 0);
    EXPECT_EQ(WriteSummary(summary, line), 0);
    // Only the errors: a record that was not written is not echoed.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error Opening Logfile: " + detail + "\nError Opening Logfile: " + summary + "\n");

    ShowAcct = false;
    // Drops whatever the first half may have reported, so the count of two covers just the two
    // writes that follow.
    m_records.clear();
    EXPECT_EQ(WriteDetail(detail, record), 0);
    EXPECT_EQ(WriteSummary(summary, line), 0);
    ASSERT_EQ(m_records.size(), 2u);
    EXPECT_EQ(m_records[0].text, "Error Opening Logfile: " + detail);
    EXPECT_EQ(m_records[1].text, "Error Opening Logfile: " + summary);
    EXPECT_EQ(m_records[0].type, RecordType::Error);
  }
}

TEST_F(AcctLogTest, AFullDiskGivesZero) {
  const std::string record = FormatAcctDetail("stop", kStopRequest, TestDictionary());
  // /dev/full can be opened, but writing to it fails for lack of space. The failure therefore
  // comes from the write, yet the report has the same wording, since AppendOrReport uses one text
  // for every failed append.
  EXPECT_EQ(WriteDetail("/dev/full", record), 0);
  EXPECT_EQ(WriteSummary("/dev/full", FormatAcctSummary(kStopRequest, "44")), 0);
  ASSERT_EQ(m_records.size(), 2u);
  EXPECT_EQ(m_records[0].text, "Error Opening Logfile: /dev/full");
}

// A file size limit makes the write stop part-way; the part written is taken back, so
// the file never holds half a record and the caller learns it was not written.
TEST_F(AcctLogTest, AShortWriteLeavesNoPartialRecord) {
  const std::string detail = m_dir + "/Acct.07.1999";
  const std::string summary = m_dir + "/AcctSum.07.1999";
  const std::string first = FormatAcctDetail("start", kStopRequest, TestDictionary());
  const std::string line = FormatAcctSummary(kStopRequest, "44,46,42,43");
  ASSERT_EQ(WriteDetail(detail, first), 1);
  ASSERT_EQ(WriteSummary(summary, line), 1);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of SIGXFSZ ends the process. With the signal ignored, a write beyond the
  // limit returns an error that the appender can handle.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // The file already holds one record, so ten octets of the second still fit before the write
  // stops. The record has 199 octets, which puts the limit at 209, while two summary lines of 50
  // octets stay well under it. Just the soft limit is lowered, so it can be raised again
  // afterwards.
  small.rlim_cur = first.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The results are kept and compared later: the limit holds for every file the process writes,
  // and an assertion that left the test here would leave it in force.
  int detailResult = WriteDetail(detail, first);
  int summaryResult = WriteSummary(summary, line);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(detailResult, 0);
  EXPECT_EQ(summaryResult, 1);  // the summary file is still below the limit
  // The octets that did fit must be gone again; otherwise the next record would be appended to a
  // torn one.
  EXPECT_EQ(ReadFile(detail), first);
  EXPECT_EQ(ReadFile(summary), line + "\n" + line + "\n");
  ASSERT_EQ(m_records.size(), 1u);
  EXPECT_EQ(m_records[0].text, "Error Opening Logfile: " + detail);
}

}  // namespace
}  // namespace vyr
