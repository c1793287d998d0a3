// The real program in a temporary run layout, with radclient and our own NAS stand-in as
// accounting clients.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "common/LinkCodec.h"
#include "common/Text.h"
#include "testing/AccountingClient.h"
#include "testing/AdminTestPeer.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using ::vyr::testing::AccountingRequest;
using ::vyr::testing::AddressAttribute;
using ::vyr::testing::CBurstResult;
using ::vyr::testing::CBurstTally;
using ::vyr::testing::CRunLayout;
using ::vyr::testing::CServerProcess;
using ::vyr::testing::CUdpPeer;
using ::vyr::testing::IntegerAttribute;
using ::vyr::testing::IsAccountingResponse;
using ::vyr::testing::RadiusAttribute;
using ::vyr::testing::ReadFile;
using ::vyr::testing::RunProgram;
using ::vyr::testing::WriteFile;

using Lines = std::multiset<std::string>;

// 07/08/1999 22:18:12 UTC.
const char kJuly1999[] = "931472292";
const char kStarted[] = "VyrRadius Accounting Service Started.";

// "MM/DD/YYYY HH:MM:SS" of the given day.
bool IsStampOf(const std::string& stamp, const std::string& day) {
  if (stamp.size() != 19 || stamp.compare(0, 11, day + " ") != 0) return false;
  for (size_t k : {11, 12, 14, 15, 17, 18}) {
    if (!std::isdigit(static_cast<unsigned char>(stamp[k]))) return false;
  }
  return stamp[13] == ':' && stamp[16] == ':';
}

struct CRecord {
  std::string stamp;
  std::string header;  // after the time stamp
  Lines lines;
  std::string text;  // the whole record as written
};

// The records of a piece of detail log; a piece that does not end with a complete record
// adds a record with the header "<cut short>".
std::vector<CRecord> ParseRecords(const std::string& text) {
  std::vector<CRecord> records;
  size_t start = 0;
  for (size_t end; (end = text.find("\n\n", start)) != std::string::npos; start = end + 2) {
    CRecord r;
    r.text = text.substr(start, end + 2 - start);
    std::string body = text.substr(start, end - start);
    size_t lineEnd = body.find('\n');
    std::string header = body.substr(0, lineEnd);
    r.stamp = header.substr(0, 19);
    r.header = header.size() > 19 ? header.substr(19) : "";
    for (size_t pos = lineEnd; pos != std::string::npos;) {
      size_t next = body.find('\n', pos + 1);
      r.lines.insert(body.substr(pos + 1, next == std::string::npos ? next : next - pos - 1));
      pos = next;
    }
    records.push_back(r);
  }
  if (start != text.size()) records.push_back({"", "<cut short>", {}, text.substr(start)});
  return records;
}

size_t CountOf(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Waits until the server's output holds the text at least `n` times.
bool WaitForCount(const CServerProcess& server, const std::string& text, size_t n) {
  for (int i = 0; i < 500 && CountOf(server.Output(), text) < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return CountOf(server.Output(), text) >= n;
}

std::string Field(const std::string& name, const std::string& value) {
  return name + " = " + value + "\n";
}

// The server on the shipped defaults but one lane in a temporary run layout, its clock
// placed at a fixed moment.
class CAcctServer {
 public:
  explicit CAcctServer(const std::string& clock = kJuly1999, const std::string& month = "07.1999")
      : m_month(month) {
    // One lane: a marker's answer then follows the handling of everything sent before it.
    m_run.SetConfig({{"Lanes", "1"}});
    m_server = std::make_unique<CServerProcess>(
        m_run.Program(), std::vector<std::string>{"-debug"},
        std::map<std::string, std::string>{{"TZ", "UTC"}, {"VYRRADIUS_CLOCK", clock}});
    m_started = m_server->WaitForOutput(kStarted);
  }

  bool Started() const { return m_started; }
  const CRunLayout& Run() const { return m_run; }
  CServerProcess& Server() { return *m_server; }
  uint16_t Port() const { return m_run.AcctPort(); }
  std::string Secret() const { return m_run.Secret(); }
  std::string DetailPath() const { return m_run.Path("logs/Acct." + m_month + ".log"); }
  std::string SummaryPath() const { return m_run.Path("logs/AcctSum." + m_month + ".log"); }

  // What the detail and summary logs gained since the last call.
  std::string NewDetail() { return Since(DetailPath(), &m_detailSeen); }
  std::string NewSummary() { return Since(SummaryPath(), &m_summarySeen); }

  // radclient with the attributes ("Name = value" lines); its exit code and output.
  ::vyr::testing::CRunResult Radclient(const std::string& attributes, const std::string& secret,
                                       const char* command = "acct") {
    const std::string file = m_run.Path("radclient-" + std::to_string(++m_files));
    WriteFile(file, attributes);
    return RunProgram("/usr/bin/radclient",
                      {"-x", "-r", "1", "-t", "1", "-f", file,
                       "127.0.0.1:" + std::to_string(Port()), command, secret});
  }

  // Stops the accounting service through the administration port; false when it did not
  // end.
  bool StopService() {
    ::vyr::testing::CAdminPeer admin(m_run.AdminPort());
    if (!admin.Send(LinkCipher("STOP_ACCT", Secret())) || admin.ReceiveUntilClosed() != "SUCCESS") {
      return false;
    }
    return m_server->WaitForOutput("VyrRadius Accounting Service Terminated.");
  }

  // The datagrams the detail log counts as discarded for the keyword from the sender, and
  // in how many records.
  uint64_t Discarded(const std::string& keyword, const std::string& sender, int* records) {
    uint64_t count = 0;
    *records = 0;
    for (const CRecord& record : ParseRecords(ReadFile(DetailPath()))) {
      if (record.header != "\t" + sender + "\t\t" + keyword + "\t") continue;
      ++*records;
      for (const std::string& line : record.lines) {
        if (line.rfind("DATAGRAMS=", 0) == 0) count += std::stoull(line.substr(10));
      }
    }
    return count;
  }

  // Sends a Start from 127.0.0.1 and waits for its answer, so that everything sent before
  // it has been handled; then returns what the detail log gained before that Start.
  std::string DetailBeforeMarker() {
    CUdpPeer nas;
    const std::string session = "marker-" + std::to_string(++m_markers);
    const std::string request =
        AccountingRequest(static_cast<unsigned char>(m_markers),
                          IntegerAttribute(40, 1) + RadiusAttribute(44, session), Secret());
    nas.Send(Port(), request);
    EXPECT_TRUE(IsAccountingResponse(nas.Receive(), request, Secret())) << "marker unanswered";
    std::string text = NewDetail();
    std::vector<CRecord> records = ParseRecords(text);
    if (records.empty() || records.back().lines.count("ACCT-SESSION-ID=" + session) != 1) {
      ADD_FAILURE() << "the marker is not the last record:\n" << text;
      return text;
    }
    return text.substr(0, text.size() - records.back().text.size());
  }

 private:
  static std::string Since(const std::string& path, size_t* seen) {
    std::string text = ReadFile(path);
    if (text.size() < *seen) return "<file shrank>";
    std::string piece = text.substr(*seen);
    *seen = text.size();
    return piece;
  }

  CRunLayout m_run;
  std::string m_month;
  std::unique_ptr<CServerProcess> m_server;
  bool m_started = false;
  size_t m_detailSeen = 0;
  size_t m_summarySeen = 0;
  int m_files = 0;
  int m_markers = 0;
};

TEST(AcctSystem, StartRecordAfterTheBind) {
  CAcctServer s;
  ASSERT_TRUE(s.Started()) << s.Server().Output();
  const std::string out = s.Server().Output();
  EXPECT_NE(out.find("Accounting Listening on Port " + std::to_string(s.Port()) + "\n"),
            std::string::npos);
  const std::string detail = s.NewDetail();
  ASSERT_EQ(detail.size(), 19 + std::string("\t-0-\t-0-\tVyrRadius ACCT_INIT\t\n\n").size())
      << detail;
  EXPECT_TRUE(IsStampOf(detail.substr(0, 19), "07/08/1999")) << detail;
  EXPECT_EQ(detail.substr(19), "\t-0-\t-0-\tVyrRadius ACCT_INIT\t\n\n");
  // The record is echoed as written: header, then the (empty) block of attribute lines.
  EXPECT_NE(out.find(detail.substr(0, detail.size() - 1)), std::string::npos) << out;
}

TEST(AcctSystem, RadclientRecordsAreWrittenAndAnswered) {
  CAcctServer s;
  ASSERT_TRUE(s.Started()) << s.Server().Output();
  s.NewDetail();
  const std::string nas = Field("NAS-IP-Address", "10.0.0.1") + Field("NAS-Port", "7");
  const std::string four = Field("Acct-Session-Id", "\"abc\"") + Field("Acct-Session-Time", "60") +
                           Field("Acct-Input-Octets", "100") + Field("Acct-Output-Octets", "200");
  const Lines nasLines{"NAS-IP-ADDRESS=10.0.0.1", "NAS-PORT=7"};
  auto with = [](Lines a, const Lines& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  const Lines fourLines{"ACCT-SESSION-ID=abc", "ACCT-SESSION-TIME=60", "ACCT-INPUT-OCTETS=100",
                        "ACCT-OUTPUT-OCTETS=200"};
  struct Case {
    const char* what;
    std::string attributes;
    std::string header;  // after the time stamp
    Lines lines;
    std::string summary;  // after the time stamp; empty: no summary line
  };
  const Case cases[] = {
      {"Start",
       Field("User-Name", "bob") + nas + Field("Acct-Status-Type", "Start") +
           Field("Acct-Session-Id", "\"abc\""),
       "\t10.0.0.1\t7\tSTART\tbob",
       with(nasLines, {"USER-NAME=bob", "ACCT-STATUS-TYPE=START", "ACCT-SESSION-ID=abc"}), ""},
      {"Interim-Update",
       Field("User-Name", "bob") + nas + Field("Acct-Status-Type", "Interim-Update") + four,
       "\t10.0.0.1\t7\tINTERIM-UPDATE\tbob",
       with(with(nasLines, fourLines), {"USER-NAME=bob", "ACCT-STATUS-TYPE=INTERIM-UPDATE"}), ""},
      {"Stop with the four summary attributes",
       Field("User-Name", "bob") + nas + Field("Acct-Status-Type", "Stop") + four,
       "\t10.0.0.1\t7\tSTOP\tbob",
       with(with(nasLines, fourLines), {"USER-NAME=bob", "ACCT-STATUS-TYPE=STOP"}),
       ";10.0.0.1;7;bob;abc;60;100;200"},
      {"Stop without Acct-Session-Id: the session time moves to field 5",
       Field("User-Name", "bob") + nas + Field("Acct-Status-Type", "Stop") +
           Field("Acct-Session-Time", "60") + Field("Acct-Input-Octets", "100") +
           Field("Acct-Output-Octets", "200"),
       "\t10.0.0.1\t7\tSTOP\tbob",
       with(nasLines, {"USER-NAME=bob", "ACCT-STATUS-TYPE=STOP", "ACCT-SESSION-TIME=60",
                       "ACCT-INPUT-OCTETS=100", "ACCT-OUTPUT-OCTETS=200"}),
       ";10.0.0.1;7;bob;60;100;200"},
      {"Stop with none of the summary attributes ends with the user name",
       Field("User-Name", "Bob") + nas + Field("Acct-Status-Type", "Stop"),
       "\t10.0.0.1\t7\tSTOP\tBob", with(nasLines, {"USER-NAME=Bob", "ACCT-STATUS-TYPE=STOP"}),
       ";10.0.0.1;7;Bob"},
      {"Stop without User-Name: no summary line", nas + Field("Acct-Status-Type", "Stop") + four,
       "\t10.0.0.1\t7\tSTOP\t", with(with(nasLines, fourLines), {"ACCT-STATUS-TYPE=STOP"}), ""},
      {"an Acct-Status-Type value the dictionary does not name",
       Field("User-Name", "bob") + nas + Field("Acct-Status-Type", "99"), "\t10.0.0.1\t7\t\tbob",
       with(nasLines, {"USER-NAME=bob", "ACCT-STATUS-TYPE=99"}), ""},
      {"Accounting-On without user or session", nas + Field("Acct-Status-Type", "Accounting-On"),
       "\t10.0.0.1\t7\tACCOUNTING-ON\t", with(nasLines, {"ACCT-STATUS-TYPE=ACCOUNTING-ON"}), ""},
      {"value names of other attributes, addresses dotted",
       Field("User-Name", "bob") + Field("Acct-Status-Type", "Stop") +
           Field("Framed-IP-Address", "10.1.2.3") + Field("Acct-Terminate-Cause", "User-Request") +
           Field("Acct-Authentic", "RADIUS"),
       "\t\t\tSTOP\tbob",
       {"USER-NAME=bob", "ACCT-STATUS-TYPE=STOP", "FRAMED-IP-ADDRESS=10.1.2.3",
        "ACCT-TERMINATE-CAUSE=USER-REQUEST", "ACCT-AUTHENTIC=RADIUS"},
       ";;;bob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = s.Radclient(c.attributes, s.Secret());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Received Accounting-Response Id"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("length 20\n"), std::string::npos) << r.output;

    const std::string detail = s.NewDetail();
    std::vector<CRecord> records = ParseRecords(detail);
    ASSERT_EQ(records.size(), 1u) << detail;
    EXPECT_TRUE(IsStampOf(records[0].stamp, "07/08/1999")) << detail;
    EXPECT_EQ(records[0].header, c.header);
    EXPECT_EQ(records[0].lines, c.lines);
    // Nothing else: the header line, one line per attribute, the empty line.
    EXPECT_EQ(records[0].text.size(), detail.size());

    const std::string summary = s.NewSummary();
    if (c.summary.empty()) {
      EXPECT_EQ(summary, "");
    } else {
      ASSERT_EQ(summary.size(), 19 + c.summary.size() + 1) << summary;
      EXPECT_TRUE(IsStampOf(summary.substr(0, 19), "07/08/1999")) << summary;
      EXPECT_EQ(summary.substr(19), c.summary + "\n");
    }
  }
}

TEST(AcctSystem, OurOwnClientGetsA20OctetResponseWithTheIdentifier) {
  CAcctServer s;
  ASSERT_TRUE(s.Started()) << s.Server().Output();
  CUdpPeer nas;
  const std::string request = AccountingRequest(
      0x2A, RadiusAttribute(1, "bob") + IntegerAttribute(40, 2) + RadiusAttribute(44, "abc"),
      s.Secret());
  // Octets past the Length field are padding: not part of the authenticator, not decoded.
  nas.Send(s.Port(), request + RadiusAttribute(1, "mallory"));
  const std::string reply = nas.Receive();
  ASSERT_EQ(reply.size(), 20u);
  EXPECT_EQ(reply[1], '\x2A');
  EXPECT_TRUE(IsAccountingResponse(reply, request, s.Secret()));
  const std::string summary = s.NewSummary();
  EXPECT_EQ(summary.substr(std::min<size_t>(19, summary.size())), ";;;bob;abc\n");
}

// Every attribute is recorded as it came, in order: each of several of one number on a
// line of its own, and each vendor attribute with its vendor number, type and value.
TEST(AcctSystem, VendorAndRepeatedAttributesAreRecordedAsTheyCame) {
  CAcctServer s;
  ASSERT_TRUE(s.Started()) << s.Server().Output();
  s.NewDetail();
  auto vendor = [](uint32_t number, const std::string& rest) {
    std::string value = {static_cast<char>(number >> 24), static_cast<char>(number >> 16),
                         static_cast<char>(number >> 8), static_cast<char>(number)};
    return RadiusAttribute(26, value + rest);
  };
  const std::string avPair = "audit-session-id=0A0B0C0D";
  const std::string request = AccountingRequest(
      5,
      RadiusAttribute(1, "bob") + IntegerAttribute(40, 2) + RadiusAttribute(25, "first") +
          vendor(9, std::string("\x01", 1) + static_cast<char>(avPair.size() + 2) + avPair) +
          RadiusAttribute(25, "second") +
          vendor(311, std::string("\x07\x06\x00\x00\x00\x01", 6) + "\x08\x05"
                                                                   "abc") +
          vendor(99, std::string("\x01", 1)) + RadiusAttribute(44, "abc"),
      s.Secret());
  CUdpPeer nas;
  nas.Send(s.Port(), request);
  ASSERT_TRUE(IsAccountingResponse(nas.Receive(), request, s.Secret()));
  const std::vector<CRecord> records = ParseRecords(s.NewDetail());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text.substr(19),
            "\t\t\tSTOP\tbob\n"
            "USER-NAME=bob\n"
            "ACCT-STATUS-TYPE=STOP\n"
            "CLASS=first\n"
            "VENDOR-SPECIFIC=9:1:" +
                avPair +
                "\n"
                "CLASS=second\n"
                "VENDOR-SPECIFIC=311:7:0x00000001\n"
                "VENDOR-SPECIFIC=311:8:abc\n"
                "VENDOR-SPECIFIC=99::0x01\n"
                "ACCT-SESSION-ID=abc\n\n");
  // The summary line is as it was.
  EXPECT_EQ(s.NewSummary().substr(19), ";;;bob;abc\n");
}

TEST(AcctSystem, RequestsFromStrangersOrWithAWrongAuthenticatorLeaveNoTrace) {
  CAcctServer s;
  ASSERT_TRUE(s.Started()) << s.Server().Output();
  s.NewDetail();
  const std::string stop =
      RadiusAttribute(1, "bob") + IntegerAttribute(40, 2) + RadiusAttribute(44, "abc");

  // radclient with another secret waits for a reply that never comes.
  auto r = s.Radclient(Field("User-Name", "bob") + Field("Acct-Status-Type", "Stop"), "other");
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("Received"), std::string::npos) << r.output;
  EXPECT_EQ(s.DetailBeforeMarker(), "");

  std::string wrongAuthenticator = AccountingRequest(2, stop, s.Secret());
  wrongAuthenticator[10] ^= 1;
  std::string zeroAuthenticator = AccountingRequest(3, stop, s.Secret());
  zeroAuthenticator.replace(4, 16, std::string(16, '\0'));
  const std::string full = AccountingRequest(4, stop, s.Secret());
  struct Case {
    const char* what;
    const char* from;
    std::string datagram;
  };
  const Case cases[] = {
      {"an unlisted sender with the right secret", "127.0.0.2",
       AccountingRequest(1, stop, s.Secret())},
      {"an unlisted sender with the empty secret", "127.0.0.2", AccountingRequest(1, stop, "")},
      {"a listed sender, authenticator of another secret", "127.0.0.1",
       AccountingRequest(1, stop, "other")},
      {"one authenticator octet changed", "127.0.0.1", wrongAuthenticator},
      {"a random-style authenticator of zeros", "127.0.0.1", zeroAuthenticator},
      {"a Length field beyond the datagram", "127.0.0.1", full.substr(0, full.size() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CUdpPeer nas(c.from);
    nas.Send(s.Port(), c.datagram);
    EXPECT_EQ(s.DetailBeforeMarker(), "");
    // The marker was answered after this datagram was handled; no reply came meanwhile.
    EXPECT_EQ(nas.Receive(std::chrono::milliseconds(100)), "");
  }
  EXPECT_EQ(s.NewSummary(), "");
  const std::string out = s.Server().Output();
  EXPECT_NE(out.find("Accounting-Request from 127.0.0.1 with a wrong Request Authenticator "
                     "discarded\n"),
            std::string::npos)
      << out;
  // The strangers and the packet that is not whole are only counted, once the minute is
  // over or the listener stops.
  ASSERT_TRUE(s.StopService()) << s.Server().Output();
  int records = 0;
  EXPECT_EQ(s.Discarded("INVALID-CLIENT", "127.0.0.2", &records), 2u);
  EXPECT_EQ(s.Discarded("MALFORMED", "127.0.0.1", &records), 1u);
  EXPECT_EQ(ReadFile(s.DetailPath()).find("bob"), std::string::npos);
}

TEST(AcctSystem, OtherDatagramsAreRecordedAsNoRequestAndNotAnswered) {
  CAcctServer s;
  ASSERT_TRUE(s.Started()) << s.Server().Output();
  s.NewDetail();

  // An Access-Request to the accounting port; its hidden password is not logged.
  auto r = s.Radclient(Field("User-Name", "bob") + Field("User-Password", "secret1") +
                           Field("NAS-IP-Address", "10.0.0.1"),
                       s.Secret(), "auth");
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("Received"), std::string::npos) << r.output;
  // radclient sends the request twice (-r 1); both are recorded.
  std::vector<CRecord> records = ParseRecords(s.DetailBeforeMarker());
  ASSERT_GE(records.size(), 1u);
  for (const CRecord& record : records) {
    EXPECT_EQ(record.header, "\t10.0.0.1\t\tNO-REQUEST\tbob");
    EXPECT_EQ(record.lines, (Lines{"USER-NAME=bob", "NAS-IP-ADDRESS=10.0.0.1"}));
  }

  std::string wakeUp = "KX";
  wakeUp += std::string("\x00\x14", 2) + std::string(16, '\x01');
  struct Case {
    const char* what;
    const char* from;
    std::string datagram;
    std::string header;  // empty: discarded without a record
    Lines lines;
  };
  const Case cases[] = {
      {"the wake-up datagram from another address, no client", "127.0.0.2", wakeUp, "", {}},
      // Any local process can send from the server's own address: without a stop asked
      // for, the wake-up is a datagram like any other, and the listener goes on.
      {"the wake-up datagram from the own address while serving",
       "127.0.0.1",
       wakeUp,
       "\t\t\tNO-REQUEST\t",
       {}},
      {"an Accounting-Response",
       "127.0.0.1",
       AccountingRequest(1, RadiusAttribute(1, "bob"), s.Secret(), 5),
       "\t\t\tNO-REQUEST\tbob",
       {"USER-NAME=bob"}},
      {"an Access-Request from an unlisted sender",
       "127.0.0.2",
       AccountingRequest(1, RadiusAttribute(1, "eve") + IntegerAttribute(5, 3), "", 1),
       "",
       {}},
      {"an Access-Request with two Class attributes",
       "127.0.0.1",
       AccountingRequest(1, RadiusAttribute(25, "one") + RadiusAttribute(25, "two"), "", 1),
       "\t\t\tNO-REQUEST\t",
       {"CLASS=one", "CLASS=two"}},
      {"an empty datagram", "127.0.0.1", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CUdpPeer nas(c.from);
    nas.Send(s.Port(), c.datagram);
    std::vector<CRecord> got = ParseRecords(s.DetailBeforeMarker());
    if (c.header.empty()) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].header, c.header);
      EXPECT_EQ(got[0].lines, c.lines);
    }
    EXPECT_EQ(nas.Receive(std::chrono::milliseconds(100)), "");
  }
  ASSERT_TRUE(s.StopService()) << s.Server().Output();
  int lines = 0;
  EXPECT_EQ(s.Discarded("INVALID-CLIENT", "127.0.0.2", &lines), 2u);
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(s.Discarded("MALFORMED", "127.0.0.1", &lines), 1u);
  EXPECT_EQ(ReadFile(s.DetailPath()).find("eve"), std::string::npos);
}

TEST(AcctSystem, MalformedDatagramsNeverStopTheListener) {
  CAcctServer s;
  ASSERT_TRUE(s.Started()) << s.Server().Output();
  s.NewDetail();
  const std::string secret = s.Secret();
  auto withLength = [](std::string packet, size_t length) {
    packet[2] = static_cast<char>(length >> 8);
    packet[3] = static_cast<char>(length & 0xFF);
    return packet;
  };
  // Packets whose authenticator is right for what they claim.
  auto signedRaw = [&](const std::string& attributes) {
    return AccountingRequest(9, attributes, secret);
  };
  const std::string datagrams[] = {
      std::string(1, '\x04'),
      std::string("\x04\x01\x00", 3),
      std::string(19, '\x04'),
      withLength(AccountingRequest(9, "", secret), 0),
      withLength(AccountingRequest(9, "", secret), 19),
      withLength(AccountingRequest(9, RadiusAttribute(1, "bob"), secret), 65535),
      signedRaw(std::string("\x01\x00", 2) + RadiusAttribute(1, "bob")),
      signedRaw(std::string("\x01\x01", 2)),
      signedRaw(std::string("\x01\xFF", 2) + "short"),
      signedRaw(std::string("\x28\x03\x01", 3)),  // an integer of one octet
      signedRaw(std::string("\x28\x02", 2)),      // an integer of none
      // NAS-IPv6-Address of four octets; Framed-IPv6-Prefix of 129 bits, and a /47 with
      // its 48th bit set.
      signedRaw(std::string("\x5f\x06\x20\x01\x0d\xb8", 6)),
      signedRaw(std::string("\x61\x14\x00\x81", 4) + std::string(16, '\0')),
      signedRaw(std::string("\x61\x0a\x00\x2f\x20\x01\x0d\xb8\x00\x01", 10)),
      signedRaw(std::string(40, '\0')),
      signedRaw(RadiusAttribute(1, std::string("bo\0b", 4)) + RadiusAttribute(44, "\n\n")),
      std::string(20000, '\x04'),
      AccountingRequest(9, std::string(4000, '\x01'), secret),
  };
  CUdpPeer junk;
  for (const std::string& d : datagrams) junk.Send(s.Port(), d);
  // Still serving, and every record written is whole: a time stamp, five header fields.
  // Only the one well-formed packet among them is recorded.
  std::string detail = s.DetailBeforeMarker();
  EXPECT_EQ(ParseRecords(detail).size(), 1u) << detail;
  for (const CRecord& record : ParseRecords(detail)) {
    EXPECT_TRUE(IsStampOf(record.stamp, "07/08/1999")) << detail;
    EXPECT_EQ(CountOf(record.header, "\t"), 4u) << detail;
  }
  const std::string request = AccountingRequest(
      10, RadiusAttribute(1, "bob") + IntegerAttribute(40, 2) + RadiusAttribute(44, "abc"), secret);
  CUdpPeer nas;
  nas.Send(s.Port(), request);
  EXPECT_TRUE(IsAccountingResponse(nas.Receive(), request, secret));
  EXPECT_TRUE(s.Server().Running());
  ASSERT_TRUE(s.StopService()) << s.Server().Output();
  int records = 0;
  EXPECT_EQ(s.Discarded("MALFORMED", "127.0.0.1", &records), std::size(datagrams) - 1);
}

// A stop asked for (here through the administration port) wakes the listener, which ends
// with the shutdown record.
TEST(AcctSystem, AStopEndsTheListenerWithTheShutdownRecord) {
  CAcctServer s;
  ASSERT_TRUE(s.Started()) << s.Server().Output();
  s.NewDetail();
  ::vyr::testing::CAdminPeer admin(s.Run().AdminPort());
  ASSERT_TRUE(admin.Send(LinkCipher("STOP_ACCT", s.Secret())));
  EXPECT_EQ(admin.ReceiveUntilClosed(), "SUCCESS");
  ASSERT_TRUE(s.Server().WaitForOutput("VyrRadius Accounting Service Terminated."))
      << s.Server().Output();
  const std::string detail = s.NewDetail();
  ASSERT_EQ(detail.size(), 19 + std::string("\t\t\tACCT_SHUTDOWN\t\n\n").size()) << detail;
  EXPECT_EQ(detail.substr(19), "\t\t\tACCT_SHUTDOWN\t\n\n");
}

// The log folder taken away while the listener runs: no answer, the error reported; the
// same request sent again once the folder is back is recorded once and answered.
TEST(AcctSystem, NoResponseWithoutTheRecordOnDisk) {
  struct Case {
    const char* what;
    void (*breakIt)(const std::string& logs);
    void (*repair)(const std::string& logs);
  };
  const Case cases[] = {
      {"log folder moved away", [](const std::string& logs) { fs::rename(logs, logs + ".away"); },
       [](const std::string& logs) { fs::rename(logs + ".away", logs); }},
      {"log folder replaced by a regular file",
       [](const std::string& logs) {
         fs::rename(logs, logs + ".away");
         WriteFile(logs, "not a folder\n");
       },
       [](const std::string& logs) {
         fs::remove(logs);
         fs::rename(logs + ".away", logs);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CAcctServer s;
    ASSERT_TRUE(s.Started()) << s.Server().Output();
    s.NewDetail();
    const std::string logs = s.Run().Path("logs");
    const std::string error = "Error Opening Logfile: ./logs/Acct.07.1999.log\n";
    const std::string request = AccountingRequest(
        77,
        RadiusAttribute(1, "bob") + AddressAttribute(4, "10.0.0.1") + IntegerAttribute(5, 7) +
            IntegerAttribute(40, 2) + RadiusAttribute(44, "abc") + IntegerAttribute(46, 60) +
            IntegerAttribute(42, 100) + IntegerAttribute(43, 200),
        s.Secret());
    CUdpPeer nas;

    c.breakIt(logs);
    // The NAS sends the request again when no answer comes.
    for (size_t attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE(attempt);
      nas.Send(s.Port(), request);
      ASSERT_TRUE(WaitForCount(s.Server(), error, attempt)) << s.Server().Output();
      EXPECT_EQ(nas.Receive(std::chrono::milliseconds(300)), "");
    }
    const std::string out = s.Server().Output();
    EXPECT_EQ(CountOf(out, error), 2u) << out;
    // Without a record there is no summary line either.
    EXPECT_EQ(out.find("Error Opening Logfile: ./logs/AcctSum"), std::string::npos) << out;

    c.repair(logs);
    nas.Send(s.Port(), request);
    EXPECT_TRUE(IsAccountingResponse(nas.Receive(), request, s.Secret()));
    std::vector<CRecord> records = ParseRecords(s.NewDetail());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].header, "\t10.0.0.1\t7\tSTOP\tbob");
    const std::string summary = s.NewSummary();
    EXPECT_EQ(summary.substr(std::min<size_t>(19, summary.size())),
              ";10.0.0.1;7;bob;abc;60;100;200\n");
  }
}

// The detail records of each burst request in the logs of a run layout, by request number.
std::vector<size_t> BurstRecords(const CRunLayout& run, size_t count) {
  std::string detail;
  for (const std::string& name : ::vyr::testing::ListDir(run.Path("logs"))) {
    if (name.compare(0, 5, "Acct.") == 0) detail += ReadFile(run.Path("logs/" + name));
  }
  std::vector<size_t> records(count);
  const std::string session = "ACCT-SESSION-ID=burst-";
  for (const CRecord& record : ParseRecords(detail)) {
    for (const std::string& line : record.lines) {
      if (line.compare(0, session.size(), session) != 0) continue;
      const size_t i = std::stoul(line.substr(session.size()));
      if (i < count) ++records[i];
    }
  }
  return records;
}

// The size of the detail logs of a run layout.
size_t DetailSize(const CRunLayout& run) {
  size_t size = 0;
  std::error_code ec;
  for (const std::string& name : ::vyr::testing::ListDir(run.Path("logs"))) {
    if (name.compare(0, 5, "Acct.") == 0) size += fs::file_size(run.Path("logs/" + name), ec);
  }
  return size;
}

// Requests taken together whose records cannot be written: each reports the error, none is
// answered, and each is stored once when sent again after the folder is back.
TEST(AcctSystem, EachRecordOfAReceiveThatCannotBeWrittenIsReportedAndUnanswered) {
  CAcctServer s;
  ASSERT_TRUE(s.Started()) << s.Server().Output();
  s.NewDetail();
  const std::string logs = s.Run().Path("logs");
  const std::string error = "Error Opening Logfile: ./logs/Acct.07.1999.log\n";
  const size_t count = 8;
  fs::rename(logs, logs + ".away");
  CUdpPeer nas;
  for (size_t i = 0; i < count; ++i) {
    nas.Send(s.Port(), ::vyr::testing::BurstRequest(i, s.Secret()));
  }
  EXPECT_TRUE(WaitForCount(s.Server(), error, count)) << s.Server().Output();
  EXPECT_EQ(nas.Receive(std::chrono::milliseconds(300)), "");
  fs::rename(logs + ".away", logs);
  for (size_t i = 0; i < count; ++i) {
    const std::string request = ::vyr::testing::BurstRequest(i, s.Secret());
    nas.Send(s.Port(), request);
    EXPECT_TRUE(IsAccountingResponse(nas.Receive(), request, s.Secret())) << i;
  }
  EXPECT_EQ(CountOf(s.Server().Output(), error), count);
  EXPECT_EQ(BurstRecords(s.Run(), count), std::vector<size_t>(count, 1));
}

TEST(AcctSystem, AnUnwritableSummaryLogStillAnswersTheStop) {
  CAcctServer s;
  ASSERT_TRUE(s.Started()) << s.Server().Output();
  s.NewDetail();
  fs::create_directory(s.SummaryPath());  // a folder where the file should be
  const std::string request = AccountingRequest(
      5, RadiusAttribute(1, "bob") + IntegerAttribute(40, 2) + RadiusAttribute(44, "abc"),
      s.Secret());
  CUdpPeer nas;
  nas.Send(s.Port(), request);
  EXPECT_TRUE(IsAccountingResponse(nas.Receive(), request, s.Secret()));
  EXPECT_EQ(ParseRecords(s.NewDetail()).size(), 1u);
  EXPECT_TRUE(s.Server().WaitForOutput("Error Opening Logfile: ./logs/AcctSum.07.1999.log\n"))
      << s.Server().Output();
}

// The clock starts two seconds before the end of July 1999: a Start sent at once goes to
// the July log, a Stop sent after midnight to the August logs.
TEST(AcctSystem, ANewMonthStartsNewLogFiles) {
  // The clock runs from its first use, before the start record, which a slow start (under
  // ThreadSanitizer) puts well after the launch: the Stop waits from the start on.
  ::vyr::testing::WaitForNextSecond();
  CAcctServer s("933465598", "07.1999");
  ASSERT_TRUE(s.Started()) << s.Server().Output();
  const auto launched = std::chrono::steady_clock::now();
  const std::string attributes = Field("User-Name", "bob") + Field("NAS-IP-Address", "10.0.0.1") +
                                 Field("NAS-Port", "7") + Field("Acct-Session-Id", "\"abc\"");
  auto first = s.Radclient(attributes + Field("Acct-Status-Type", "Start"), s.Secret());
  EXPECT_EQ(first.exitCode, 0) << first.output;
  std::this_thread::sleep_until(launched + std::chrono::milliseconds(2500));
  auto second =
      s.Radclient(attributes + Field("Acct-Status-Type", "Stop") + Field("Acct-Session-Time", "60"),
                  s.Secret());
  EXPECT_EQ(second.exitCode, 0) << second.output;

  std::vector<CRecord> july = ParseRecords(s.NewDetail());
  ASSERT_EQ(july.size(), 2u);
  EXPECT_EQ(july[0].header, "\t-0-\t-0-\tVyrRadius ACCT_INIT\t");
  EXPECT_EQ(july[1].header, "\t10.0.0.1\t7\tSTART\tbob");
  EXPECT_TRUE(IsStampOf(july[1].stamp, "07/31/1999")) << july[1].stamp;
  const std::string logs = s.Run().Path("logs/");
  std::vector<CRecord> august = ParseRecords(ReadFile(logs + "Acct.08.1999.log"));
  ASSERT_EQ(august.size(), 1u);
  EXPECT_EQ(august[0].header, "\t10.0.0.1\t7\tSTOP\tbob");
  EXPECT_TRUE(IsStampOf(august[0].stamp, "08/01/1999")) << august[0].stamp;
  EXPECT_FALSE(fs::exists(logs + "AcctSum.07.1999.log"));
  const std::string summary = ReadFile(logs + "AcctSum.08.1999.log");
  EXPECT_TRUE(IsStampOf(summary.substr(0, 19), "08/01/1999")) << summary;
  EXPECT_EQ(summary.substr(std::min<size_t>(19, summary.size())), ";10.0.0.1;7;bob;abc;60\n");
}

// A stream of requests across the end of a month: every record takes its time stamp and
// its file from one reading of the clock, so none stamped in one month lies in the other
// month's file, in the detail log and the summary log alike.
TEST(AcctSystem, RecordsAroundAMonthsEndLieInTheFileOfTheirMonth) {
  // The clock reads 07/31/1999 23:59:59 UTC from its first use to the next real second, so
  // the stream starts in July and ends in August.
  ::vyr::testing::WaitForNextSecond();
  const auto launched = std::chrono::steady_clock::now();
  CAcctServer s("933465599", "07.1999");
  ASSERT_TRUE(s.Started()) << s.Server().Output();
  const std::string logs = s.Run().Path("logs/");
  CUdpPeer nas;
  size_t sent = 0, answered = 0;
  while (std::chrono::steady_clock::now() < launched + std::chrono::milliseconds(2500)) {
    for (int k = 0; k < 16; ++k) {
      nas.Send(s.Port(), ::vyr::testing::BurstRequest(sent++, s.Secret()));
    }
    // A reply follows its record's sync to the disk, which a busy disk can hold up for
    // much of a second: each is waited for far longer than that, so only one never sent
    // is missing.
    for (int k = 0; k < 16 && !nas.Receive(std::chrono::seconds(5)).empty(); ++k) {
      ++answered;
    }
  }
  EXPECT_EQ(answered, sent);
  const struct {
    const char* month;
    const char* day;
  } months[] = {{"07.1999", "07/31/1999"}, {"08.1999", "08/01/1999"}};
  size_t records = 0, lines = 0;
  for (const auto& m : months) {
    SCOPED_TRACE(m.month);
    const std::vector<CRecord> detail = ParseRecords(ReadFile(logs + "Acct." + m.month + ".log"));
    for (const CRecord& r : detail) EXPECT_TRUE(IsStampOf(r.stamp, m.day)) << r.text;
    const std::vector<std::string> summary =
        SplitTokens(ReadFile(logs + "AcctSum." + m.month + ".log"), "\n");
    for (const std::string& line : summary) {
      EXPECT_TRUE(IsStampOf(line.substr(0, 19), m.day)) << line;
    }
    records += detail.size();
    lines += summary.size();
  }
  EXPECT_EQ(records, sent + 1);  // and the start record
  EXPECT_EQ(lines, sent / 2);
}

// The system calls of a running process, traced by strace from its start to Stop.
class CSyscallTrace {
 public:
  CSyscallTrace(pid_t pid, const std::string& file)
      : m_file(file),
        m_strace("/usr/bin/strace", {"-f", "-e", "trace=fdatasync,fsync,sendmmsg", "-o", file, "-p",
                                     std::to_string(pid)}) {}
  // True once strace has taken hold of the process.
  bool Attached() {
    const bool attached = m_strace.WaitForOutput(" attached");
    // strace takes the threads one after the other.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return attached;
  }
  // Lets the process go and gives the names of the traced calls of each thread, in order.
  std::map<std::string, std::vector<std::string>> Stop() {
    m_strace.Signal(SIGINT);
    m_strace.WaitExit();
    std::map<std::string, std::vector<std::string>> calls;
    for (const std::string& line : SplitTokens(ReadFile(m_file), "\n")) {
      // Each line begins with the thread's id.
      const std::string thread = line.substr(0, line.find(' '));
      for (const char* call : {"fdatasync(", "fsync(", "sendmmsg("}) {
        if (line.find(call) != std::string::npos) calls[thread].emplace_back(call);
      }
    }
    return calls;
  }

 private:
  std::string m_file;
  CServerProcess m_strace;
};

// With AcctSync (the default) the detail and summary records of a batch are on disk
// before any response of the batch is sent: every send of a lane follows a sync of the
// logs the lane made since its send before, at most one per log, whatever the number of
// records in the batch. With "No" nothing is synced.
TEST(AcctSystem, AcctSyncPutsTheRecordsOfABatchOnDiskBeforeItsResponses) {
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
  for (const char* sync : {"", "Yes", "No"}) {
    SCOPED_TRACE(std::string("AcctSync = ") + sync);
    CRunLayout run;
    // One lane, whose logs alone the bound below counts; with several, a lane may also
    // sync a file it closes to open it again.
    run.SetConfig({{"Lanes", "1"}});
    if (*sync) run.SetConfig({{"AcctSync", sync}});
    CServerProcess server(run.Program(), {"-xauth"});
    ASSERT_TRUE(server.WaitForOutput(kStarted)) << server.Output();
    CUdpPeer nas;
    // Two Starts and two Stops one by one first: a log file is opened once more after the
    // record that created it, and closing a file syncs it.
    size_t next = 0;
    for (; next < 4; ++next) {
      nas.Send(run.AcctPort(), ::vyr::testing::BurstRequest(next, run.Secret()));
      ASSERT_FALSE(nas.Receive().empty());
    }
    CSyscallTrace trace(server.Pid(), run.Path("trace"));
    ASSERT_TRUE(trace.Attached());
    const size_t count = 64;
    for (size_t i = 0; i < count; ++i) {
      nas.Send(run.AcctPort(), ::vyr::testing::BurstRequest(next++, run.Secret()));
    }
    size_t answered = 0;
    while (answered < count && !nas.Receive().empty()) ++answered;
    const std::map<std::string, std::vector<std::string>> calls = trace.Stop();
    EXPECT_EQ(answered, count);

    const bool synced = std::string(sync) != "No";
    size_t sends = 0, syncs = 0, folderSyncs = 0;
    for (const auto& [thread, threadCalls] : calls) {
      size_t syncsBefore = 0;
      for (const std::string& call : threadCalls) {
        if (call == "sendmmsg(") {
          ++sends;
          if (synced) {
            EXPECT_GT(syncsBefore, 0u) << "thread " << thread << ", send " << sends;
            EXPECT_LE(syncsBefore, 2u) << "thread " << thread << ", send " << sends;
          }
          syncsBefore = 0;
        } else if (call == "fdatasync(") {
          ++syncs;
          ++syncsBefore;
        } else {
          ++folderSyncs;
        }
      }
    }
    EXPECT_GT(sends, 0u);
    if (!synced) {
      EXPECT_EQ(syncs + folderSyncs, 0u);
    }
  }
}

// Killed while it stores a stream of requests (written and answered, or written and not
// answered yet), the server started again answers every request the NAS sends again, and
// none of them has a second record.
TEST(AcctSystem, RequestsSentAgainAfterAKillAreStoredOnce) {
  CRunLayout run;
  // Keys are kept for DuplicateWindow; this one outlasts the test on a busy machine.
  run.SetConfig({{"DuplicateWindow", "120"}});
  const size_t count = 4000;
  std::vector<std::string> requests;
  for (size_t i = 0; i < count; ++i)
    requests.push_back(::vyr::testing::BurstRequest(i, run.Secret()));
  {
    CServerProcess server(run.Program(), {"-xauth"});
    ASSERT_TRUE(server.WaitForOutput(kStarted)) << server.Output();
    const size_t before = DetailSize(run);
    CUdpPeer nas;
    std::thread sender([&] {
      for (size_t i = 0; i < count; ++i) {
        nas.Send(run.AcctPort(), requests[i]);
        if (i % 4 == 3) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    // Killed once about a tenth of the stream is stored.
    EXPECT_TRUE(::vyr::testing::WaitUntil([&] { return DetailSize(run) > before + 40000; },
                                          std::chrono::seconds(10), std::chrono::milliseconds(1)));
    server.Signal(SIGKILL);
    server.WaitExit();
    sender.join();
  }
  const std::vector<size_t> stored = BurstRecords(run, count);
  // Some were stored before the kill (on a slow machine all of them may be).
  EXPECT_GT(std::count(stored.begin(), stored.end(), 1), 0);

  CServerProcess again(run.Program(), {"-xauth"});
  ASSERT_TRUE(again.WaitForOutput(kStarted)) << again.Output();
  CUdpPeer nas;
  size_t answered = 0;
  for (size_t i = 0; i < count; ++i) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      nas.Send(run.AcctPort(), requests[i]);
      if (IsAccountingResponse(nas.Receive(std::chrono::milliseconds(1000)), requests[i],
                               run.Secret())) {
        ++answered;
        break;
      }
    }
  }
  EXPECT_EQ(answered, count);
  const std::vector<size_t> records = BurstRecords(run, count);
  for (size_t i = 0; i < count; ++i) {
    if (records[i] != 1) ADD_FAILURE() << "request " << i << ": " << records[i] << " records";
  }
}

// A Stop sent again after DuplicateWindow (a replay of a sniffed one) is answered without
// a second record while StopKeyWindow lasts; other requests are kept for DuplicateWindow
// only, and StopKeyWindow = 0 keeps Stops no longer either.
TEST(AcctSystem, AStopSentAgainAfterDuplicateWindowIsStoredOnceWithinStopKeyWindow) {
  struct Case {
    const char* stopKeyWindow;
    size_t startRecords, stopRecords;
  };
  const Case cases[] = {{"", 2, 1}, {"0", 2, 2}};
  std::vector<std::unique_ptr<CRunLayout>> runs;
  std::vector<std::unique_ptr<CServerProcess>> servers;
  for (const Case& c : cases) {
    runs.push_back(std::make_unique<CRunLayout>());
    runs.back()->SetConfig({{"DuplicateWindow", "1"}});
    if (*c.stopKeyWindow) runs.back()->SetConfig({{"StopKeyWindow", c.stopKeyWindow}});
    servers.push_back(std::make_unique<CServerProcess>(runs.back()->Program(),
                                                       std::vector<std::string>{"-xauth"}));
    ASSERT_TRUE(servers.back()->WaitForOutput(kStarted)) << servers.back()->Output();
  }
  CUdpPeer nas;
  auto sendBoth = [&] {
    for (const auto& run : runs) {
      for (size_t i : {0, 1}) {
        const std::string request = ::vyr::testing::BurstRequest(i, run->Secret());
        nas.Send(run->AcctPort(), request);
        EXPECT_TRUE(IsAccountingResponse(nas.Receive(), request, run->Secret()));
      }
    }
  };
  sendBoth();
  // Past DuplicateWindow counted from the response, and past the keys of the Start.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  sendBoth();
  for (size_t k = 0; k < runs.size(); ++k) {
    SCOPED_TRACE(std::string("StopKeyWindow = ") + cases[k].stopKeyWindow);
    const std::vector<size_t> records = BurstRecords(*runs[k], 2);
    EXPECT_EQ(records[0], cases[k].startRecords);
    EXPECT_EQ(records[1], cases[k].stopRecords);
  }
}

// A burst sent faster than the listener answers: every response has exactly one complete
// detail record, and every record its response.
TEST(AcctSystem, BurstLeavesOneCompleteRecordPerResponse) {
  CRunLayout run;
  CServerProcess server(run.Program(), {"-xauth"});
  ASSERT_TRUE(server.WaitForOutput(kStarted)) << server.Output();
  const size_t count = 20000;
  CBurstResult burst = ::vyr::testing::RunAccountingBurst(run.AcctPort(), run.Secret(), count, 8,
                                                          std::chrono::seconds(2));
  std::string detail, summary;
  for (const std::string& name : ::vyr::testing::ListDir(run.Path("logs"))) {
    if (name.compare(0, 5, "Acct.") == 0) detail += ReadFile(run.Path("logs/" + name));
    if (name.compare(0, 8, "AcctSum.") == 0) summary += ReadFile(run.Path("logs/" + name));
  }
  CBurstTally tally = ::vyr::testing::TallyBurst(detail, summary, burst);
  EXPECT_EQ(burst.sent, count);
  EXPECT_GT(burst.answered, 0u);
  EXPECT_EQ(tally.records, burst.answered);
  EXPECT_EQ(tally.complete, tally.records);
  EXPECT_EQ(tally.duplicated, 0u);
  EXPECT_EQ(tally.unterminated, 0u);
  EXPECT_EQ(tally.answeredMissing, 0u);
  EXPECT_EQ(tally.unanswered, 0u);
  EXPECT_EQ(tally.otherRecords, 1u);  // the start record
  EXPECT_EQ(burst.badReplies, 0u);
  EXPECT_EQ(burst.duplicateReplies, 0u);
  EXPECT_EQ(tally.summaryLines, burst.answeredStops);
  EXPECT_EQ(tally.badSummaryLines, 0u);
  std::printf("burst: %zu sent, %zu responses, %zu detail records\n", burst.sent, burst.answered,
              tally.records);
}

}  // namespace
}  // namespace vyr
