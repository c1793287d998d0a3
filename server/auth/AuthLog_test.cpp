/*
 * Checks the authentication log piece by piece: the name of the daily file, the text of one
 * record, and how finished lines reach the file, the console and the system log. Names and records
 * are built from string tables in memory. The writing tests queue a line in a CRecordAppender and
 * flush it into the fixture's folder. Expected names hold the date 07.08.1999, so the process must
 * run with its clock on that day. The output tests set the globals ShowAuth and ShowAcct and
 * capture standard output around the write.
 */
#include "server/auth/AuthLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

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

// A number in the attribute list is logged under the name it has here, so 8 becomes
// framed-ip-address. Number 99 has no entry, and the case that lists it expects nothing for it.
CDictionary TestDictionary() {
  return DictionaryFromText(
      "ATTRIBUTE user-name 1 string\n"
      "ATTRIBUTE user-password 2 string\n"
      "ATTRIBUTE nas-ip-address 4 ipaddr\n"
      "ATTRIBUTE nas-port 5 integer\n"
      "ATTRIBUTE service-type 6 integer\n"
      "ATTRIBUTE framed-ip-address 8 ipaddr\n"
      "ATTRIBUTE reply-message 18 string\n");
}

// Splits a line into the time stamp and the rest after its tab.
std::pair<std::string, std::string> SplitStamp(const std::string& line) {
  size_t tab = line.find('\t');
  // Without a tab the whole line counts as the stamp. Calling substr with npos would throw, while
  // an empty rest simply fails the comparison.
  if (tab == std::string::npos) return {line, ""};
  // The rest keeps its leading tab, which is why the expected texts below begin with one.
  return {line.substr(0, tab), line.substr(tab)};
}

// One line written as the listener writes the lines of a receive.
void WriteLine(const std::string& fileName, std::string line) {
  // The appender lives for one call, so each line is queued and flushed alone. The line is a copy
  // because QueueAuthLogLine takes a pointer it can change it through.
  CRecordAppender appender;
  QueueAuthLogLine(fileName, &line, &appender);
  FlushAuthLog(&appender);
}

class AuthLogTest : public ::vyr::testing::CLogFolderTest {};

TEST(AuthLogFileName, PathStampAndExtensionAsConfigured) {
  struct Case {
    StringTable config;
    std::string expected;
  };
  // Path, slash, stamp and extension are joined as they stand. A path ending in a slash gives two
  // slashes, "txt" gets no point before it, and with no path the name starts at the root.
  const Case cases[] = {
      {{{"LogFilePath", "/var/log/vyr"}, {"LogExtension", ".log"}},
       "/var/log/vyr/Auth.07.08.1999.log"},
      {{{"LogFilePath", "/var/log/vyr"}}, "/var/log/vyr/Auth.07.08.1999"},
      {{{"LogFilePath", "logs"}, {"LogExtension", "txt"}}, "logs/Auth.07.08.1999txt"},
      {{{"LogFilePath", "/var/log/vyr/"}, {"LogExtension", ".log"}},
       "/var/log/vyr//Auth.07.08.1999.log"},
      {{}, "/Auth.07.08.1999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(AuthLogFileName(ViewOf(c.config)), c.expected);
  }
}

TEST(FormatAuthLogLine, FieldsAndLoggedAttributes) {
  const CDictionary dict = TestDictionary();
  // The request is keyed by attribute number and the reply by name. A listed "6" therefore reaches
  // the reply through the dictionary as service-type, while a listed name such as nas-ip-address
  // finds nothing in the request.
  const StringTable request{
      {"1", "bob"}, {"2", "hidden-octets"}, {"4", "10.0.0.1"}, {"5", "7"}, {"18", "from-request"}};
  const StringTable reply{{"service-type", "framed-user"},
                          {"framed-ip-address", "10.1.1.9"},
                          {"user-password", "secret"},
                          {"reply-message", "hello"}};
  struct Case {
    const char* what;
    std::string message;
    StringTable request;
    const StringTable* reply;
    // With false the formatter gets a null list, and the record ends after the user name and its
    // tab even when logAttributes names something.
    bool withAttributes;
    std::string logAttributes;
    std::string expected;  // after the time stamp
  };
  // The "4" is character 254, the comma 255 and the "6" 256, so the cut leaves "4" as the only
  // usable part.
  const std::string longList = std::string(253, ',') + "4,6";  // "6" lies past 255
  const Case cases[] = {
      {"start record",
       "VyrRadius INIT",
       {{"4", "-0-"}, {"5", "-0-"}},
       nullptr,
       false,
       "4,5",
       "\t-0-\t-0-\tVyrRadius INIT\t\t"},
      {"reject carries the five fields only", "BAD-PASSWORD", request, nullptr, false, "4,6",
       "\t10.0.0.1\t7\tBAD-PASSWORD\tbob\t"},
      {"an IPv6 NAS by its NAS-IPv6-Address",
       "BAD-PASSWORD",
       {{"1", "bob"}, {"95", "2001:db8::1"}, {"5", "7"}},
       nullptr,
       false,
       "",
       "\t2001:db8::1\t7\tBAD-PASSWORD\tbob\t"},
      {"a NAS-IP-Address comes first",
       "BAD-PASSWORD",
       {{"1", "bob"}, {"4", "10.0.0.1"}, {"95", "2001:db8::1"}},
       nullptr,
       false,
       "",
       "\t10.0.0.1\t\tBAD-PASSWORD\tbob\t"},
      {"absent NAS fields are empty",
       "USER-NOT-FOUND",
       {{"1", "eve"}},
       nullptr,
       false,
       "",
       "\t\t\tUSER-NOT-FOUND\teve\t"},
      {"request by number, reply by number", "ACCESS-ACCEPT", request, &reply, true, "4,6",
       "\t10.0.0.1\t7\tACCESS-ACCEPT\tbob\tnas-ip-address=10.0.0.1\tservice-type=framed-user\t"},
      {"names find reply values only", "ACCESS-ACCEPT", request, &reply, true,
       "nas-ip-address,framed-ip-address",
       "\t10.0.0.1\t7\tACCESS-ACCEPT\tbob\tframed-ip-address=10.1.1.9\t"},
      {"a blank after a comma logs nothing", "ACCESS-ACCEPT", request, &reply, true, "4, 6",
       "\t10.0.0.1\t7\tACCESS-ACCEPT\tbob\tnas-ip-address=10.0.0.1\t"},
      {"the reply value wins over the request", "ACCESS-ACCEPT", request, &reply, true, "18",
       "\t10.0.0.1\t7\tACCESS-ACCEPT\tbob\treply-message=hello\t"},
      {"User-Password never, by number or any name", "ACCESS-ACCEPT", request, &reply, true,
       "2,user-password,User-Password,1", "\t10.0.0.1\t7\tACCESS-ACCEPT\tbob\tuser-name=bob\t"},
      {"no reply map", "ACCESS-ACCEPT", request, nullptr, true, "5,6",
       "\t10.0.0.1\t7\tACCESS-ACCEPT\tbob\tnas-port=7\t"},
      {"empty list", "ACCESS-ACCEPT", request, &reply, true, "",
       "\t10.0.0.1\t7\tACCESS-ACCEPT\tbob\t"},
      {"unknown and empty parts", "ACCESS-ACCEPT", request, &reply, true, ",,99,,6,",
       "\t10.0.0.1\t7\tACCESS-ACCEPT\tbob\tservice-type=framed-user\t"},
      {"control characters from the NAS cannot split or forge a record",
       "ACCESS-ACCEPT",
       {{"1", "bob\r\n01/01/2026 00:00:00\t\t\tACCESS-ACCEPT\troot"}, {"18", "a\tb\x1b[2J"}},
       nullptr,
       true,
       "18",
       "\t\t\tACCESS-ACCEPT\tbob??01/01/2026 00:00:00???ACCESS-ACCEPT?root\t"
       "reply-message=a?b?[2J\t"},
      {"the list is cut at 255 characters", "ACCESS-ACCEPT", request, &reply, true, longList,
       "\t10.0.0.1\t7\tACCESS-ACCEPT\tbob\tnas-ip-address=10.0.0.1\t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<CLogAttribute> parts = ParseLogAttributes(c.logAttributes, dict);
    std::string line;
    FormatAuthLogLine(&line, c.message, c.request, c.reply, c.withAttributes ? &parts : nullptr);
    auto [stamp, rest] = SplitStamp(line);
    EXPECT_TRUE(IsStampInMinute(stamp)) << stamp;
    EXPECT_EQ(rest, c.expected);
    // "secret" is the reply's user-password and "hidden-octets" the request's attribute 2. Both
    // are looked for in every case, also where the list does not name them.
    EXPECT_EQ(rest.find("secret"), std::string::npos);
    EXPECT_EQ(rest.find("hidden-octets"), std::string::npos);
  }
}

TEST_F(AuthLogTest, LinesAreAppendedToTheDailyFile) {
  const CTableView view = ViewOf(LogConfig());
  const std::string name = AuthLogFileName(view);
  EXPECT_EQ(name, m_dir + "/Auth.07.08.1999.log");
  WriteLine(name, "first\tline\t");
  // The name is worked out again and a new appender used, so this shows that a later flush adds to
  // the file and does not replace it.
  WriteLine(AuthLogFileName(view), "second\tline\t");
  EXPECT_EQ(ReadFile(name), "first\tline\t\nsecond\tline\t\n");
  EXPECT_TRUE(m_records.empty());
}

TEST_F(AuthLogTest, EchoOnlyWithShowAuth) {
  const std::string name = m_dir + "/Auth.log";
  struct Case {
    bool showAuth;
    bool showAcct;
    std::string echoed;
  };
  // ShowAcct alone echoes nothing here: the authentication log listens to ShowAuth only.
  const Case cases[] = {{true, false, "a line\t\n"}, {false, true, ""}, {false, false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.showAuth << c.showAcct);
    ShowAuth = c.showAuth;
    ShowAcct = c.showAcct;
    ::testing::internal::CaptureStdout();
    WriteLine(name, "a line\t");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.echoed);
  }
  // The flags govern the echo alone, so the file holds the line from all three cases.
  EXPECT_EQ(ReadFile(name), "a line\t\na line\t\na line\t\n");
}

TEST_F(AuthLogTest, UnwritableFolderReportsAndStillEchoes) {
  std::ofstream(m_dir + "/plain-file") << "x";
  // Three ways to fail: a folder that does not exist, a plain file where a folder should be, and a
  // file system that takes no new files.
  const std::string folders[] = {m_dir + "/missing", m_dir + "/plain-file", "/proc"};
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder);
    const std::string name =
        AuthLogFileName(ViewOf({{"LogFilePath", folder}, {"LogExtension", ".log"}}));

    // The line is echoed when it is kept, the failure reported when the kept lines fail.
    ShowAuth = true;
    ::testing::internal::CaptureStdout();
    WriteLine(name, "lost\t");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "lost\t\nError Opening Logfile: " + name + "\n");

    ShowAuth = false;
    // Drops what the echoed write may have left, so the count below belongs to the second write
    // alone.
    m_records.clear();
    ::testing::internal::CaptureStdout();
    WriteLine(name, "lost\t");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // With the echo off the failure leaves standard output empty and reaches the system log as
    // exactly one error record.
    ASSERT_EQ(m_records.size(), 1u);
    EXPECT_EQ(m_records[0].type, RecordType::Error);
    EXPECT_EQ(m_records[0].eventId, kEventError);
    EXPECT_EQ(m_records[0].text, "Error Opening Logfile: " + name);
    EXPECT_FALSE(fs::exists(name));
  }
}

}  // namespace
}  // namespace vyr
