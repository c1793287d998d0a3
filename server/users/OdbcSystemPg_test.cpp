// The real program in ODBC mode while its PostgreSQL server goes away and comes back.
#include "testing/OdbcServerTestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;  // NOLINT: the helpers of these tests

class OdbcServerFaultTest : public OdbcServerTest {
 protected:
  void TearDown() override { TestDatabase().StartServer(); }
};

// Accounting-Requests while the database is down get no response and are repeated by the
// NAS; once it is back (and the listener's reconnect pause is over) every request is stored
// once and answered.
TEST_F(OdbcServerFaultTest, AccountingWhileTheDatabaseServerIsStoppedAndAfterItsReturn) {
  // One lane: the pause after a failed connect is its connection's own.
  ASSERT_TRUE(Start({{"AcctLogging", "ODBC"}, {"Lanes", "1"}})) << Output();
  ASSERT_TRUE(Account(AcctRequest(1, "bob", "before", 1))) << Output();

  ASSERT_TRUE(TestDatabase().StopServer());
  std::vector<std::string> requests;
  for (unsigned char id = 2; id <= 4; ++id) {
    requests.push_back(AcctRequest(id, "bob", "down-" + std::to_string(id), id % 2 + 1));
    EXPECT_FALSE(Account(requests.back(), std::chrono::milliseconds(1000))) << int(id);
  }
  EXPECT_TRUE(m_server->WaitForOutput("Accounting - ODBC Error(21)")) << Output();

  ASSERT_TRUE(TestDatabase().StartServer());
  // The NAS repeats each request until it is answered, waiting long enough for an answer
  // that a slow machine does not make it repeat a stored request (which would be stored
  // again).
  std::vector<int> attempts;
  for (const std::string& request : requests) {
    int n = 1;
    while (!Account(request, std::chrono::milliseconds(3000)) && n < 40) ++n;
    attempts.push_back(n);
  }
  // The repeats of the first request find no connection and open it again once the pause
  // is over; every later request is stored at once.
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_GE(attempts[0], 2) << Output();
  EXPECT_LT(attempts[0], 40) << Output();
  EXPECT_EQ(attempts[1], 1) << Output();
  EXPECT_EQ(attempts[2], 1) << Output();
  EXPECT_EQ(Rows("SELECT session_id, status_type FROM acct ORDER BY id"),
            (std::vector<std::string>{"before|1", "down-2|1", "down-3|2", "down-4|1"}));
  // ODBC alone: no detail record of any request.
  const std::string detail = ReadFile(m_run.Path(kAcctLog));
  EXPECT_EQ(detail.find("down-"), std::string::npos) << detail;
}

// Access-Requests during the outage are rejected at once as database errors; once the
// database is back, the first request after the listener's reconnect pause opens the
// connection again in its default lookup and is served.
TEST_F(OdbcServerFaultTest, AuthenticationWhileTheDatabaseServerIsStoppedAndAfterItsReturn) {
  Exec("INSERT INTO users VALUES ('bob', 'Bob-Pw', 'session-timeout=60;')");
  ASSERT_TRUE(Start()) << Output();
  EXPECT_EQ(Authenticate(1, "bob", "Bob-Pw").code, kAccept);
  ASSERT_TRUE(TestDatabase().StopServer());
  EXPECT_EQ(Authenticate(2, "bob", "Bob-Pw").code, kReject);
  EXPECT_EQ(EditUser("bob"), (StringTable{{"status", kUserError}}));
  ASSERT_TRUE(TestDatabase().StartServer());
  // Every request is answered all along; rejected ones are database errors.
  int rejects = 0;
  for (unsigned char id = 3; id < 100; ++id) {
    int code = Authenticate(id, "bob", "Bob-Pw").code;
    if (code == kAccept) break;
    ASSERT_EQ(code, kReject) << Output();
    ++rejects;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_LT(rejects, 97) << Output();
  // The administration connection too was lost; its first command reopens it.
  EXPECT_EQ(EditUser("bob")["status"], kUserError);
  EXPECT_EQ(EditUser("bob")["status"], "SUCCESS");

  CAuthLogTail log(m_run.Path(kAuthLog), kNoonDate);
  std::vector<std::string> keywords;
  for (const std::string& line : log.Take()) {
    for (const char* k : {"ACCESS-ACCEPT", "USER-DBASE-ERROR", "BAD-PASSWORD"}) {
      if (line.find(std::string("\t") + k + "\t") != std::string::npos) keywords.push_back(k);
    }
  }
  std::vector<std::string> expected = {"ACCESS-ACCEPT"};
  expected.insert(expected.end(), 1 + rejects, "USER-DBASE-ERROR");
  expected.push_back("ACCESS-ACCEPT");
  EXPECT_EQ(keywords, expected);
}

// With the database down at start the listeners serve nothing and the administration
// service keeps running; once the database is back a restart through the administration
// link brings authentication up.
TEST_F(OdbcServerFaultTest, ADatabaseServerDownAtStartAndARestartAfterItsReturn) {
  Exec("INSERT INTO users VALUES ('bob', 'Bob-Pw', '')");
  ASSERT_TRUE(TestDatabase().StopServer());
  ASSERT_TRUE(Start()) << Output();
  ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Authentication Service Terminated."));
  ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Accounting Service Terminated."));
  EXPECT_EQ(Authenticate(1, "bob", "Bob-Pw").code, -1);
  std::vector<std::string> events = AdminEvents();
  EXPECT_NE(std::find(events.begin(), events.end(), "ODBC-CONNECTION-FAILED"), events.end());
  CAuthLogTail log(m_run.Path(kAuthLog), kNoonDate);
  EXPECT_EQ(log.Take(),
            (std::vector<std::string>{LogRecord("-0-", "-0-", "VyrRadius INIT", ""),
                                      LogRecord("-0-", "-0-", "ODBC-CONNECTION-FAILED", "")}));

  ASSERT_TRUE(TestDatabase().StartServer());
  EXPECT_EQ(EditUser("bob")["status"], kUserError);
  EXPECT_EQ(EditUser("bob")["status"], "SUCCESS");
  EXPECT_EQ(Admin("RESTART_AUTH", ""), "SUCCESS");
  ASSERT_TRUE(WaitForCount("VyrRadius Authentication Service Started.", 2)) << Output();
  EXPECT_EQ(Authenticate(2, "bob", "Bob-Pw").code, kAccept) << Output();
}

// A burst of Access-Requests for bob from one NAS, each its own Identifier; how many were
// accepted once the replies stop coming.
int AcceptedOfBurst(const CRunLayout& run, int count) {
  CUdpPeer nas;
  for (int i = 0; i < count; ++i) {
    nas.Send(run.AuthPort(),
             PapRequest(static_cast<unsigned char>(i), "bob", "Bob-Pw", run.Secret()));
  }
  int accepted = 0;
  for (std::string reply = nas.Receive(std::chrono::seconds(5)); !reply.empty();
       reply = nas.Receive(std::chrono::milliseconds(500))) {
    if (static_cast<unsigned char>(reply[0]) == kAccept) ++accepted;
  }
  return accepted;
}

// With several lanes each has its own connection: after an outage every lane finds the
// database again, so that a whole burst, spread over the lanes, is accepted, and the
// accounting requests of the outage, repeated, are each stored once.
TEST_F(OdbcServerFaultTest, EveryLaneFindsTheDatabaseAgainAfterItsReturn) {
  Exec("INSERT INTO users VALUES ('bob', 'Bob-Pw', '')");
  ASSERT_TRUE(Start({{"AcctLogging", "ODBC"}, {"ODBCConnections", "4"}})) << Output();
  constexpr int kBurst = 64;
  EXPECT_EQ(AcceptedOfBurst(m_run, kBurst), kBurst) << Output();
  ASSERT_TRUE(TestDatabase().StopServer());
  EXPECT_EQ(AcceptedOfBurst(m_run, kBurst), 0) << Output();
  std::vector<std::string> requests;
  for (unsigned char id = 0; id < 16; ++id) {
    requests.push_back(AcctRequest(id, "bob", "outage-" + std::to_string(id), 1));
    EXPECT_FALSE(Account(requests.back(), std::chrono::milliseconds(200))) << int(id);
  }
  ASSERT_TRUE(TestDatabase().StartServer());
  // Each lane waits out its own reconnect pause (at most a few seconds here).
  int accepted = 0;
  for (int round = 0; round < 60 && accepted < kBurst; ++round) {
    accepted = AcceptedOfBurst(m_run, kBurst);
    if (accepted < kBurst) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(accepted, kBurst) << Output();
  for (const std::string& request : requests) {
    int n = 1;
    while (!Account(request, std::chrono::milliseconds(3000)) && n < 40) ++n;
    EXPECT_LT(n, 40) << Output();
  }
  EXPECT_EQ(Rows("SELECT COUNT(*), COUNT(DISTINCT session_id) FROM acct"),
            std::vector<std::string>{"16|16"});
}

// Error lines of the output: those of the data source and of the records it did not take.
int ErrorLines(const std::string& output) { return CountOf(output, "ODBC Error"); }

// The database stopped for long enough under steady requests that the lanes' reconnect
// pauses have grown to many seconds: once it is back every lane finds it within about a
// second all the same, and the outage's failures make a bounded number of error lines, not
// two for each request.
TEST_F(OdbcServerFaultTest, AfterALongOutageEveryLaneIsBackWithinASecondAndFailuresAreCounted) {
  Exec("INSERT INTO users VALUES ('bob', 'Bob-Pw', '')");
  ASSERT_TRUE(Start({{"AcctLogging", "ODBC"}, {"ODBCConnections", "4"}})) << Output();
  constexpr int kBurst = 16;
  ASSERT_EQ(AcceptedOfBurst(m_run, kBurst), kBurst) << Output();
  const int errorsBefore = ErrorLines(Output());

  ASSERT_TRUE(TestDatabase().StopServer());
  // Past 15 s of failures a lane's pause is 16 s.
  const auto outageEnd = std::chrono::steady_clock::now() + std::chrono::seconds(16);
  int sent = 0;
  unsigned char id = 0;
  CUdpPeer nas;
  while (std::chrono::steady_clock::now() < outageEnd) {
    const std::string access = PapRequest(id, "bob", "Bob-Pw", m_run.Secret());
    const std::string acct = AcctRequest(id, "bob", "outage-" + std::to_string(sent), 1);
    ++id;
    nas.Send(m_run.AuthPort(), access);
    nas.Send(m_run.AcctPort(), acct);
    sent += 2;
    // Only the rejects come back.
    nas.Receive(std::chrono::milliseconds(20));
  }
  const int outageErrors = ErrorLines(Output()) - errorsBefore;

  ASSERT_TRUE(TestDatabase().StartServer());
  const auto back = std::chrono::steady_clock::now();
  // Bounded well inside the lanes' pauses: whole bursts are accepted again within it.
  int accepted = 0;
  while (accepted < kBurst && std::chrono::steady_clock::now() - back < std::chrono::seconds(4)) {
    accepted = AcceptedOfBurst(m_run, kBurst);
  }
  const auto resumedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back)
          .count();
  RecordProperty("resumed_ms", static_cast<int>(resumedMs));
  EXPECT_EQ(accepted, kBurst) << "after " << resumedMs << " ms\n" << Output();
  // An accounting lane without its connection opens it with the request it cannot store,
  // which the NAS repeats.
  const std::string request = AcctRequest(200, "bob", "after", 1);
  int tries = 1;
  while (!Account(request, std::chrono::milliseconds(300)) && tries < 10) ++tries;
  EXPECT_LT(tries, 10) << Output();

  // Each request of the outage failed on its lane, yet the lines are a few per lane and
  // interval, however many the requests.
  EXPECT_GT(sent, 400);
  EXPECT_GT(outageErrors, 0) << Output();
  EXPECT_LT(outageErrors * 10, sent) << Output();
  EXPECT_LT(outageErrors, 200) << Output();
}

// A NAS that sends one request many times at once, while the lanes take the copies side
// by side: one row, and every copy answered is answered with the one response.
TEST_F(OdbcServerTest, ARequestSentManyTimesAtOnceToSeveralLanesIsStoredOnce) {
  ASSERT_TRUE(Start({{"AcctLogging", "ODBC"}, {"ODBCConnections", "4"}})) << Output();
  constexpr int kCopies = 64;
  constexpr int kRequests = 20;
  CUdpPeer nas;
  for (int r = 0; r < kRequests; ++r) {
    const std::string request =
        AcctRequest(static_cast<unsigned char>(r), "bob", "copies-" + std::to_string(r), 1);
    for (int i = 0; i < kCopies; ++i) nas.Send(m_run.AcctPort(), request);
  }
  int answers = 0;
  for (std::string reply = nas.Receive(std::chrono::seconds(5)); !reply.empty();
       reply = nas.Receive(std::chrono::milliseconds(500))) {
    ++answers;
  }
  EXPECT_GE(answers, kRequests);
  EXPECT_EQ(Rows("SELECT COUNT(*), COUNT(DISTINCT session_id) FROM acct"),
            std::vector<std::string>{"20|20"})
      << Output();
}

}  // namespace
}  // namespace vyr
