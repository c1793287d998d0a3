// Load in ODBC mode on PostgreSQL: many Access-Requests and Accounting-Requests in flight
// at once; every one answered, every accounting record stored exactly once; with one
// connection per listener and with several lanes, each on its own connection.
#include "testing/OdbcLoadTestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;  // NOLINT: the helpers of these tests
using bench::CLoadOptions;
using bench::CLoadResult;
using bench::LoadMode;

// ODBCConnections of the run.
class OdbcLoadTest : public OdbcServerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OdbcLoadTest, EveryRequestIsAnsweredAndEveryRecordStoredOnce) {
  AddLoadUsers();
  // The load's wrong passwords come from one client at full speed, as a guesser's would:
  // with the limits on failed passwords off each of them is decided.
  ASSERT_TRUE(Start({{"AcctLogging", "Both"},
                     {"ODBCConnections", GetParam()},
                     {"BadPasswordLimit", "0"},
                     {"BadPasswordClientLimit", "0"}}))
      << Output();
  constexpr long kRequests = 60000;
  std::string error;
  CLoadOptions auth = LoadOn(m_run.AuthPort(), LoadMode::Auth, 0, kRequests);
  auth.window = 64;
  auth.rejectEvery = 7;
  CLoadResult authResult;
  ASSERT_TRUE(RunLoad(auth, &authResult, &error)) << error;
  EXPECT_EQ(authResult.accepted + authResult.rejected, kRequests) << Output();
  EXPECT_EQ(authResult.rejected, kRequests / 7);
  EXPECT_EQ(authResult.lost, 0);
  EXPECT_EQ(authResult.unexpected + authResult.badAuthenticators, 0);

  CLoadOptions acct = LoadOn(m_run.AcctPort(), LoadMode::Acct, 0, kRequests);
  acct.window = 64;
  CLoadResult acctResult;
  ASSERT_TRUE(RunLoad(acct, &acctResult, &error)) << error;
  EXPECT_EQ(acctResult.responded, kRequests) << Output();
  EXPECT_EQ(acctResult.lost + acctResult.badAuthenticators, 0);
  std::vector<std::string> counts =
      Rows("SELECT COUNT(*), COUNT(DISTINCT nas_port), MIN(nas_port), MAX(nas_port) FROM acct");
  EXPECT_EQ(counts, std::vector<std::string>{"60000|60000|0|59999"});

  // However many lanes, one listener: one start record and one message each, one log
  // line per decision and one detail record per request, each line whole.
  const std::string authLog = ReadFile(m_run.Path(kAuthLog));
  EXPECT_EQ(CountOf(authLog, "VyrRadius INIT"), 1);
  EXPECT_EQ(CountOf(authLog, "\n"), kRequests + 1);
  EXPECT_EQ(CountOf(authLog, "\tuser"), kRequests);
  const std::string acctLog = ReadFile(m_run.Path(kAcctLog));
  EXPECT_EQ(CountOf(acctLog, "VyrRadius ACCT_INIT"), 1);
  EXPECT_EQ(CountOf(acctLog, "\tuser"), kRequests);
  EXPECT_EQ(CountOf(Output(), "VyrRadius Authentication Service Started."), 1);
  EXPECT_EQ(CountOf(Output(), "VyrRadius Accounting Service Started."), 1);

  // A restart ends every lane and starts them again.
  EXPECT_EQ(Admin("RESTART_ALL", ""), "SUCCESS");
  ASSERT_TRUE(WaitForCount("VyrRadius Accounting Service Started.", 2)) << Output();
  ASSERT_TRUE(WaitForCount("VyrRadius Authentication Service Started.", 2)) << Output();
  EXPECT_EQ(CountOf(Output(), "VyrRadius Authentication Service Terminated."), 1);
  EXPECT_EQ(CountOf(Output(), "VyrRadius Accounting Service Terminated."), 1);
  EXPECT_EQ(Authenticate(1, "user00001", "pass00001").code, kAccept) << Output();
  EXPECT_TRUE(Account(AcctRequest(1, "user00001", "after-restart", 1))) << Output();
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM acct WHERE session_id = 'after-restart'"),
            std::vector<std::string>{"1"});
}

INSTANTIATE_TEST_SUITE_P(Connections, OdbcLoadTest, ::testing::Values("1", "4"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param);
                         });

}  // namespace
}  // namespace vyr
