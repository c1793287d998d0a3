// Load in ODBC mode on PostgreSQL: many Access-Requests and Accounting-Requests in flight
// at once; every one answered, every accounting record stored exactly once.
#include "testing/OdbcLoadTestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;  // NOLINT: the helpers of these tests
using bench::CLoadOptions;
using bench::CLoadResult;
using bench::LoadMode;

class OdbcLoadTest : public OdbcServerTest {};

TEST_F(OdbcLoadTest, EveryRequestIsAnsweredAndEveryRecordStoredOnce) {
  AddLoadUsers();
  ASSERT_TRUE(Start({{"AcctLogging", "ODBC"}})) << Output();
  constexpr long kRequests = 60000;
  std::string error;
  CLoadOptions auth = LoadOn(m_run.AuthPort(), LoadMode::Auth, 0, kRequests);
  auth.window = 64;
  CLoadResult authResult;
  ASSERT_TRUE(RunLoad(auth, &authResult, &error)) << error;
  EXPECT_EQ(authResult.accepted, kRequests) << Output();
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
}

}  // namespace
}  // namespace vyr
