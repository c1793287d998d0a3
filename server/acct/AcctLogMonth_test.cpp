#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "server/acct/AcctLog.h"
#include "server/core/FormatNow.h"

namespace vyr {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The clock starts at 07/31/1999 23:59:59 UTC at its first use.
TEST(AcctLogMonth, ANewMonthStartsNewFiles) {
  std::string pattern = (fs::temp_directory_path() / "vyr-acctmonth-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const StringTable config{{"LogFilePath", pattern}, {"LogExtension", ".log"}};
  const StringTable request{{"4", "10.0.0.1"}, {"5", "7"}, {"1", "bob"}};
  const CDictionary dict;

  // Start the clock just after a real second begins, so the first records have most of a
  // second before the month ends.
  for (time_t start = std::time(nullptr); std::time(nullptr) == start;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string julyDetail = AcctDetailFileName(config);
  const std::string julySummary = AcctSummaryFileName(config);
  ASSERT_EQ(WriteAcctDetail(julyDetail, FormatAcctDetail("ACCT_SHUTDOWN", request, dict)), 1);
  ASSERT_EQ(WriteAcctSummary(julySummary, FormatAcctSummary(request, "")), 1);

  for (int i = 0; i < 300 && FormatNow(3) == ".07.1999"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string augustDetail = AcctDetailFileName(config);
  const std::string augustSummary = AcctSummaryFileName(config);
  ASSERT_EQ(WriteAcctDetail(augustDetail, FormatAcctDetail("ACCT_SHUTDOWN", request, dict)), 1);
  ASSERT_EQ(WriteAcctSummary(augustSummary, FormatAcctSummary(request, "")), 1);

  EXPECT_EQ(julyDetail, pattern + "/Acct.07.1999.log");
  EXPECT_EQ(julySummary, pattern + "/AcctSum.07.1999.log");
  EXPECT_EQ(augustDetail, pattern + "/Acct.08.1999.log");
  EXPECT_EQ(augustSummary, pattern + "/AcctSum.08.1999.log");
  EXPECT_EQ(ReadBytes(julyDetail), "07/31/1999 23:59:59\t10.0.0.1\t7\tACCT_SHUTDOWN\tbob\n\n");
  EXPECT_EQ(ReadBytes(julySummary), "07/31/1999 23:59:59;10.0.0.1;7;bob\n");
  EXPECT_EQ(ReadBytes(augustDetail), "08/01/1999 00:00:00\t10.0.0.1\t7\tACCT_SHUTDOWN\tbob\n\n");
  EXPECT_EQ(ReadBytes(augustSummary), "08/01/1999 00:00:00;10.0.0.1;7;bob\n");
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace vyr
