#include <gtest/gtest.h>

#include <chrono>

#include "server/acct/AcctLog.h"
#include "server/core/FormatNow.h"
#include "testing/LogFolderTest.h"
#include "testing/RadiusTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::ReadFile;
using ::vyr::testing::WaitForNextSecond;
using ::vyr::testing::WaitUntil;

class AcctLogMonth : public ::vyr::testing::CLogFolderTest {};

// The clock starts at 07/31/1999 23:59:59 UTC at its first use.
TEST_F(AcctLogMonth, ANewMonthStartsNewFiles) {
  const CTableView config = ::vyr::testing::ViewOf(LogConfig());
  const StringTable request{{"4", "10.0.0.1"}, {"5", "7"}, {"1", "bob"}};
  const CDictionary dict;
  // Each log through its own appender, as the listener writes them.
  CRecordAppender detailLog, summaryLog;

  // Start the clock just after a real second begins, so the first records have most of a
  // second before the month ends.
  WaitForNextSecond();
  const std::string julyDetail = AcctDetailFileName(config);
  const std::string julySummary = AcctSummaryFileName(config);
  ASSERT_EQ(
      WriteAcctDetail(julyDetail, FormatAcctDetail("ACCT_SHUTDOWN", request, dict), &detailLog), 1);
  ASSERT_EQ(WriteAcctSummary(julySummary, FormatAcctSummary(request, ""), &summaryLog), 1);

  WaitUntil([] { return FormatNow(3) != ".07.1999"; }, std::chrono::seconds(3));
  const std::string augustDetail = AcctDetailFileName(config);
  const std::string augustSummary = AcctSummaryFileName(config);
  ASSERT_EQ(
      WriteAcctDetail(augustDetail, FormatAcctDetail("ACCT_SHUTDOWN", request, dict), &detailLog),
      1);
  ASSERT_EQ(WriteAcctSummary(augustSummary, FormatAcctSummary(request, ""), &summaryLog), 1);

  EXPECT_EQ(julyDetail, m_dir + "/Acct.07.1999.log");
  EXPECT_EQ(julySummary, m_dir + "/AcctSum.07.1999.log");
  EXPECT_EQ(augustDetail, m_dir + "/Acct.08.1999.log");
  EXPECT_EQ(augustSummary, m_dir + "/AcctSum.08.1999.log");
  EXPECT_EQ(ReadFile(julyDetail), "07/31/1999 23:59:59\t10.0.0.1\t7\tACCT_SHUTDOWN\tbob\n\n");
  EXPECT_EQ(ReadFile(julySummary), "07/31/1999 23:59:59;10.0.0.1;7;bob\n");
  EXPECT_EQ(ReadFile(augustDetail), "08/01/1999 00:00:00\t10.0.0.1\t7\tACCT_SHUTDOWN\tbob\n\n");
  EXPECT_EQ(ReadFile(augustSummary), "08/01/1999 00:00:00;10.0.0.1;7;bob\n");
}

}  // namespace
}  // namespace vyr
