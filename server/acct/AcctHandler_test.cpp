// The accounting listener in this process: a real mode-2 listener on a loopback port,
// its messages taken from the system log.
#include "server/acct/AcctHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "server/config/DictionaryFile.h"
#include "server/core/Output.h"
#include "server/radius/RadiusListener.h"
#include "testing/AccountingClient.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::AccountingRequest;
using ::vyr::testing::CCapturedEventLog;
using ::vyr::testing::CTempDir;
using ::vyr::testing::CUdpPeer;
using ::vyr::testing::IntegerAttribute;
using ::vyr::testing::IsAccountingResponse;
using ::vyr::testing::RadiusAttribute;
using ::vyr::testing::ReadFile;

// Signs the requests of Answered, checks their responses and stands in the published client table,
// so both ends of a run share it.
const char kSecret[] = "unit-secret";
const char kStarted[] = "VyrRadius Accounting Service Started.";
const char kTerminated[] = "VyrRadius Accounting Service Terminated.";
// Compared whole with what StartTable reports, down to the two spaces and the "To" here against
// the "to" of the next text.
const char kNoDsn[] = "No AcctDSN Specified in VyrRadius.cfg.  Switching To TEXT Mode.";
const char kNoTable[] = "No AcctODBCTable Specified in VyrRadius.cfg.  Switching to TEXT Mode.";

// EXPECT rather than ASSERT, as ASSERT's bare return does not compile in a function that returns a
// value; after a failed read the dictionary is still returned.
CDictionary ShippedDictionary() {
  CDictionary dict;
  EXPECT_EQ(ReadDictionaryFile(&dict, VYR_SOURCE_DIR "/config/Dictionary.cfg"), 0);
  return dict;
}

TEST(AcctStatusName, ValueNameOfAcctStatusType) {
  const CDictionary shipped = ShippedDictionary();
  CDictionary unnamedAttribute = shipped;
  // Only the attribute's name goes, its value names stay. The look-up for value 2 then asks for
  // ":2", which names nothing.
  unnamedAttribute.DictNames.erase("40");
  struct Case {
    const char* what;
    StringTable request;
    const CDictionary* dict;
    std::string name;
  };
  const Case cases[] = {
      {"Start", {{"40", "1"}}, &shipped, "start"},
      {"Stop", {{"40", "2"}}, &shipped, "stop"},
      {"Interim-Update", {{"40", "3"}}, &shipped, "interim-update"},
      {"Accounting-On", {{"40", "7"}}, &shipped, "accounting-on"},
      {"a value the dictionary does not name", {{"40", "99"}}, &shipped, ""},
      {"no Acct-Status-Type", {{"1", "bob"}}, &shipped, ""},
      {"a dictionary without the attribute", {{"40", "2"}}, &unnamedAttribute, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A look-up that inserts what it misses would grow the table on values such as 99; the size is
    // compared again after the call.
    const size_t sizeBefore = c.dict->DictValueNames.size();
    EXPECT_EQ(AcctStatusName(c.request, *c.dict), c.name);
    EXPECT_EQ(c.dict->DictValueNames.size(), sizeBefore);
  }
}

// A mode-2 listener on a free loopback port with its logs in a temporary folder and its
// messages captured.
class CInProcessListener {
 public:
  // Port 0 picks a free port; a caller passes its own to make the bind collide.
  explicit CInProcessListener(const StringTable& extra, uint16_t port = 0)
      : m_port(port != 0 ? port : ::vyr::testing::FreePort()) {
    auto tables = std::make_shared<CServerTables>();
    tables->ConfigTable = {{"IPAddress", "127.0.0.1"},
                           {"Acct", std::to_string(m_port)},
                           {"LogFilePath", m_logs.Path()},
                           {"LogExtension", ".log"},
                           {"LogSummaryAttributes", "44,46,42,43"}};
    // Put in after the defaults, so an entry of a case replaces a default of the same key.
    for (const auto& [k, v] : extra) tables->ConfigTable[k] = v;
    tables->ClientSecrets = {{"127.0.0.1", kSecret}};
    tables->Dictionary = ShippedDictionary();
    // The tables must be in force before Start, which takes the log folder and the logging mode
    // from them.
    PublishTables(tables);
    m_listener = std::make_unique<CRadiusListener>(std::make_unique<CAcctHandlerFactory>());
    m_listener->Start(2);
  }
  ~CInProcessListener() {
    // The listener ends before the empty tables are published, so it never runs on them.
    m_listener.reset();
    PublishTables(std::make_shared<CServerTables>());
  }

  // Waits for a message in the captured system log.
  bool WaitForMessage(const std::string& text) const {
    // Up to 500 waits of 10 ms, about 5 seconds, cut short once the message is there. The count
    // below is taken anew, so a message arriving in the last wait still counts.
    for (int i = 0; i < 500 && Count(text) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Count(text) > 0;
  }
  size_t Count(const std::string& text) const {
    auto records = m_events.Records();
    return static_cast<size_t>(std::count_if(records.begin(), records.end(),
                                             [&](const auto& r) { return r.text == text; }));
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> errors;
    for (const auto& r : m_events.Records()) {
      if (r.type == RecordType::Error) errors.push_back(r.text);
    }
    return errors;
  }
  // The detail logs (the test runs on the real clock, so a month may change).
  std::string Detail() const {
    std::string text;
    for (const std::string& name : ::vyr::testing::ListDir(m_logs.Path())) {
      // The dot is part of the prefix: it keeps out AcctKeys.dat, which lies in the same folder
      // when keys are kept.
      if (name.compare(0, 5, "Acct.") == 0) text += ReadFile(m_logs / name);
    }
    return text;
  }
  // One Start request; true when it was answered within the limit.
  bool Answered(std::chrono::milliseconds limit = std::chrono::seconds(2)) const {
    CUdpPeer nas;
    // Acct-Status-Type 1 is a Start, so the request leaves a detail record and no summary line.
    const std::string request = AccountingRequest(
        7, RadiusAttribute(1, "bob") + IntegerAttribute(40, 1) + RadiusAttribute(44, "s1"),
        kSecret);
    nas.Send(m_port, request);
    return IsAccountingResponse(nas.Receive(limit), request, kSecret);
  }
  // Waits for the thread to end by itself.
  void WaitEnd() { m_listener->Stop(); }
  uint16_t Port() const { return m_port; }

 private:
  CCapturedEventLog m_events;
  CTempDir m_logs;
  uint16_t m_port;
  std::unique_ptr<CRadiusListener> m_listener;
};

const char kInit[] = "\t-0-\t-0-\tVyrRadius ACCT_INIT\t\n\n";

bool IsOpenFailure(const std::string& error) {
  // Only the beginning is compared, as the reason after it comes from the driver manager.
  return error.rfind("ODBC Error - Cannot Open Data Source accounting: ", 0) == 0;
}

TEST(AcctListener, LoggingModeAtStartUp) {
  struct Case {
    const char* what;
    StringTable config;
    std::vector<std::string> errors;
    bool serves;
  };
  const StringTable both{{"AcctDSN", "accounting"}, {"AcctODBCTable", "acct"}};
  // Takes the table by value, so "both" stays as it is for the other cases.
  auto with = [](StringTable t, const char* logging) {
    t["AcctLogging"] = logging;
    return t;
  };
  // StartTable checks both keys before it gives up the table, so a start lacking both reports two
  // errors, in this order. "both" and "odbc" never get there: no connect is tried and no error is
  // expected.
  const Case cases[] = {
      {"no AcctLogging key", {}, {}, true},
      {"Text", with({}, "Text"), {}, true},
      {"\"both\" in lower case is text mode", with(both, "both"), {}, true},
      {"\"odbc\" in lower case is text mode", with(both, "odbc"), {}, true},
      {"ODBC without data source or table", with({}, "ODBC"), {kNoDsn, kNoTable}, true},
      {"Both without a data source", with({{"AcctODBCTable", "acct"}}, "Both"), {kNoDsn}, true},
      {"ODBC without a table", with({{"AcctDSN", "accounting"}}, "ODBC"), {kNoTable}, true},
      {"ODBC with both keys: the data source cannot be reached", with(both, "ODBC"), {}, false},
      {"Both with both keys", with(both, "Both"), {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CInProcessListener run(c.config);
    // Reported whether or not the listener goes on to serve, and after the start-up records are
    // written, so it is awaited in every case.
    ASSERT_TRUE(run.WaitForMessage(kStarted));
    if (c.serves) {
      EXPECT_TRUE(run.Answered());
      EXPECT_EQ(run.Count(kTerminated), 0u);
    } else {
      // The listener ends by itself without serving.
      ASSERT_TRUE(run.WaitForMessage(kTerminated));
      run.WaitEnd();
      // A short limit, since silence has to be waited out in full.
      EXPECT_FALSE(run.Answered(std::chrono::milliseconds(200)));
    }
    // A data source that cannot be opened is reported with the driver manager's reason.
    std::vector<std::string> errors = run.Errors();
    // Takes the open failures out and counts them in one step; what is left must equal the case's
    // list, in order.
    EXPECT_EQ(std::erase_if(errors, IsOpenFailure), c.serves ? 0u : 1u);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(run.Count(kStarted), 1u);

    const std::string detail = run.Detail();
    // The record's time stamp takes 19 characters, and sizeof counts the closing null, hence the 1
    // taken off. Strictly greater, because another record must follow: the answered request's in
    // text mode, or that of the failed connection.
    ASSERT_GT(detail.size(), 19 + sizeof kInit - 1);
    EXPECT_EQ(detail.substr(19, sizeof kInit - 1), kInit);
    const std::string failed = "\t-0-\t-0-\tODBC-CONNECTION-FAILED\t\n";
    const size_t at = detail.find(failed);
    EXPECT_EQ(at != std::string::npos, !c.serves) << detail;
    if (at != std::string::npos) {
      // The start record's map entries are the record's only attribute lines.
      const std::string lines = detail.substr(at + failed.size());
      // Either order of the two entries passes. The comparison runs to the end of the text, so
      // nothing may follow the failure record.
      EXPECT_TRUE(lines == "NAS-IP-ADDRESS=-0-\nNAS-PORT=-0-\n\n" ||
                  lines == "NAS-PORT=-0-\nNAS-IP-ADDRESS=-0-\n\n")
          << lines;
    }
  }
}

TEST(AcctListener, ABindFailureWritesNoStartRecordAndServesNothing) {
  struct Case {
    const char* what;
    StringTable config;
    std::string detail;  // after the time stamp
  };
  // Without a bind there is no ACCT_INIT record, so text mode leaves the log empty. The failure
  // record has empty fields where a bound start has "-0-", and no attribute lines.
  const Case cases[] = {
      {"text mode", {}, ""},
      {"ODBC: the connection is still tried and its failure recorded",
       {{"AcctLogging", "ODBC"}, {"AcctDSN", "accounting"}, {"AcctODBCTable", "acct"}},
       "\t\t\tODBC-CONNECTION-FAILED\t\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t port = ::vyr::testing::FreePort();
    // Holds the port for the whole case: declared before the listener, it is closed after it.
    CSocket taken;
    ASSERT_EQ(OpenUdpSocket(&taken), 0);
    ASSERT_EQ(BindSocket(taken, "127.0.0.1", port), 0);

    CInProcessListener run(c.config, port);
    ASSERT_TRUE(run.WaitForMessage(kTerminated));
    run.WaitEnd();
    std::vector<std::string> errors = run.Errors();
    EXPECT_EQ(std::erase_if(errors, IsOpenFailure), c.detail.empty() ? 0u : 1u);
    // The bind error must be the only one left once the open failures are out.
    EXPECT_EQ(errors, std::vector<std::string>{
                          "bind() - Error Binding Port " + std::to_string(port) +
                          " to 127.0.0.1:" + std::to_string(port) + " (Address already in use)."});
    EXPECT_EQ(run.Count(kStarted), 1u);
    const std::string detail = run.Detail();
    // A text of 19 characters or fewer is compared whole: substr would throw on a shorter one, and
    // an empty log has to match "".
    EXPECT_EQ(detail.size() > 19 ? detail.substr(19) : detail, c.detail);
  }
}

}  // namespace
}  // namespace vyr
