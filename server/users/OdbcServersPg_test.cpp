// Two VyrRadius programs in ODBC mode on one PostgreSQL database, as several servers in
// front of one database are deployed: what one server's administration port changes, the
// other serves at once; accounting from both lands in one table, each answered record
// once; and a database server stopped and started under load from both.
#include <array>
#include <atomic>
#include <cstdio>

#include "bench/LoadGenerator.h"
#include "testing/OdbcLoadTestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;  // NOLINT: the helpers of these tests
using bench::CLoadOptions;
using bench::CLoadResult;
using bench::LoadMode;
using bench::Outcome;

// The second program: its own home and ports, the same configuration and database.
class TwoServersTest : public OdbcServerTest {
 protected:
  void SetUp() override {
    OdbcServerTest::SetUp();
    m_second.SetConfig(
        OdbcConfig(TestDatabase().Dsn(), TestDatabase().User(), TestDatabase().Password()));
    // The second serves with several lanes, each its own connection, as a server in front of
    // a busy database would.
    m_second.SetConfig({{"AdminTimeout", "2"}, {"AcctLogging", "ODBC"}, {"ODBCConnections", "4"}});
    m_run.SetConfig({{"AcctLogging", "ODBC"}});
  }
  void TearDown() override { TestDatabase().StartServer(); }

  bool StartBoth() {
    if (!Start()) return false;
    std::map<std::string, std::string> env = m_odbcEnv;
    env["TZ"] = "UTC";
    env["VYRRADIUS_CLOCK"] = kNoonClock;
    m_secondServer = std::make_unique<CServerProcess>(m_second.Program(),
                                                      std::vector<std::string>{"-debug"}, env);
    return m_secondServer->WaitForOutput("VyrRadius Authentication Service Started.",
                                         std::chrono::seconds(60)) &&
           m_secondServer->WaitForOutput("VyrRadius Accounting Service Started.",
                                         std::chrono::seconds(60));
  }
  int AuthenticateOnSecond(unsigned char id, const std::string& name, const std::string& password) {
    CNas nas(m_second.AuthPort());
    return nas.Ask(PapRequest(id, name, password, m_second.Secret()), m_second.Secret()).code;
  }
  std::string BothOutputs() const {
    return Output() + "\n-- second server --\n" + (m_secondServer ? m_secondServer->Output() : "");
  }

  CRunLayout m_second;
  std::unique_ptr<CServerProcess> m_secondServer;
};

// A user added, changed and removed through one server's administration port is served
// so by the other from its next request.
TEST_F(TwoServersTest, AUserChangedThroughOneServerAuthenticatesOnTheOther) {
  ASSERT_TRUE(StartBoth()) << BothOutputs();
  EXPECT_EQ(AuthenticateOnSecond(1, "bob", "first"), kReject);
  ASSERT_EQ(AddUser({{"username", "bob"}, {"password", "first"}}), "SUCCESS");
  EXPECT_EQ(AuthenticateOnSecond(2, "bob", "first"), kAccept);
  ASSERT_EQ(AddUser({{"username", "bob"}, {"password", "second"}}), "SUCCESS");
  EXPECT_EQ(AuthenticateOnSecond(3, "bob", "first"), kReject);
  EXPECT_EQ(AuthenticateOnSecond(4, "bob", "second"), kAccept);
  ASSERT_EQ(RemoveUser("bob"), "SUCCESS");
  EXPECT_EQ(AuthenticateOnSecond(5, "bob", "second"), kReject);
}

// Both servers under accounting load at once: every request is answered, and each has
// exactly one row in the one table.
TEST_F(TwoServersTest, AccountingFromBothServersLandsInOneTableEachRecordOnce) {
  ASSERT_TRUE(StartBoth()) << BothOutputs();
  constexpr long kEach = 3000;
  CLoadResult first, second;
  std::string error;
  std::thread other(
      [&] { RunLoad(LoadOn(m_second.AcctPort(), LoadMode::Acct, kEach, kEach), &second, &error); });
  ASSERT_TRUE(RunLoad(LoadOn(m_run.AcctPort(), LoadMode::Acct, 0, kEach), &first, &error)) << error;
  other.join();
  EXPECT_EQ(first.responded, kEach);
  EXPECT_EQ(second.responded, kEach);
  EXPECT_EQ(first.badAuthenticators + second.badAuthenticators, 0);
  std::map<long, int> rows = RowsPerRequest();
  EXPECT_EQ(rows.size(), static_cast<size_t>(2 * kEach));
  for (const auto& [request, count] : rows) {
    ASSERT_EQ(count, 1) << "request " << request;
    ASSERT_LT(request, 2 * kEach);
  }
}

// PostgreSQL stopped and started while both servers take authentication and accounting
// load: every Access-Request is answered all along (database errors while it is away),
// every answered Accounting-Request has its one row, none has two, and both servers store
// again after the return.
TEST_F(TwoServersTest, ADatabaseRestartUnderLoadFromBothServersLosesNoAnsweredRecord) {
  AddLoadUsers();
  ASSERT_TRUE(StartBoth()) << BothOutputs();
  std::atomic<bool> stop{false};
  constexpr long kMaxEach = 2000000;
  struct CRun {
    CLoadOptions options;
    CLoadResult result;
  };
  std::vector<CRun> runs = {
      {LoadOn(m_run.AcctPort(), LoadMode::Acct, 0, kMaxEach), {}},
      {LoadOn(m_second.AcctPort(), LoadMode::Acct, kMaxEach, kMaxEach), {}},
      {LoadOn(m_run.AuthPort(), LoadMode::Auth, 0, kMaxEach), {}},
      {LoadOn(m_second.AuthPort(), LoadMode::Auth, 0, kMaxEach), {}},
  };
  std::vector<std::thread> threads;
  for (CRun& run : runs) {
    run.options.window = 8;
    // Long enough for a loaded machine under a sanitizer; a listener that waits on the
    // connect timeout (15 s) still loses its requests.
    run.options.timeoutMs = 10000;
    run.options.stop = &stop;
    threads.emplace_back([&run] {
      std::string error;
      RunLoad(run.options, &run.result, &error);
    });
  }
  // The rows each server's accounting stored so far.
  const auto stored = [&] {
    std::array<long, 2> counts{};
    for (const auto& [request, count] : RowsPerRequest()) {
      for (size_t i = 0; i < counts.size(); ++i) {
        const long first = runs[i].options.firstNumber;
        if (request >= first && request < first + kMaxEach) counts[i] += count;
      }
    }
    return counts;
  };
  // Waits until each server stored `more` rows beyond `since`, with a bound far above what
  // a loaded sanitizer build takes. The load repeats no request: those lost in the outage
  // keep their places in the window until their time limit, and the first ones to find a
  // lane without a connection (which it opens again) are lost too, so storing resumes one
  // or two time limits after the outage.
  const auto waitStored = [&](std::array<long, 2> since, long more) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      const std::array<long, 2> now = stored();
      if (now[0] >= since[0] + more && now[1] >= since[1] + more) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  };
  // Both servers store before the database goes, so that the outage meets both under load.
  const bool storedBefore = waitStored({}, 50);
  const bool stopped = TestDatabase().StopServer();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const bool started = TestDatabase().StartServer();
  // Both store again after the return: many more rows than the window holds.
  const bool storedAfter = started && waitStored(stored(), 300);
  stop = true;
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(started);
  EXPECT_TRUE(storedBefore) << BothOutputs();
  EXPECT_TRUE(storedAfter) << BothOutputs();

  for (size_t i = 2; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].result.lost, 0) << BothOutputs();
    EXPECT_EQ(runs[i].result.badAuthenticators, 0);
    EXPECT_GT(runs[i].result.accepted, 0);
  }
  std::map<long, int> rows = RowsPerRequest();
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const CRun& run = runs[i];
    EXPECT_EQ(run.result.badAuthenticators, 0);
    long answered = 0;
    long answeredAtTheEnd = 0;
    const size_t sent = static_cast<size_t>(run.result.sent);
    ASSERT_LE(sent, run.result.outcomes.size());
    for (size_t k = 0; k < sent; ++k) {
      if (run.result.outcomes[k] != Outcome::Responded) continue;
      const long request = run.options.firstNumber + static_cast<long>(k);
      ++answered;
      if (k + 200 >= sent) ++answeredAtTheEnd;
      ASSERT_EQ(rows[request], 1) << "answered request " << request << " " << BothOutputs();
    }
    EXPECT_GT(answered, 0);
    // Storing again well before the load ended.
    EXPECT_GT(answeredAtTheEnd, 100) << BothOutputs();
  }
  for (const auto& [request, count] : rows) ASSERT_LE(count, 1) << "request " << request;
}

}  // namespace
}  // namespace vyr
