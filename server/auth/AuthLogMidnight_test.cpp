#include <gtest/gtest.h>

#include <chrono>

#include "server/auth/AuthLog.h"
#include "server/core/FormatNow.h"
#include "testing/LogFolderTest.h"
#include "testing/RadiusTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::ReadFile;
using ::vyr::testing::WaitForNextSecond;
using ::vyr::testing::WaitUntil;

class AuthLogMidnight : public ::vyr::testing::CLogFolderTest {};

// The clock starts at 07/08/1999 23:59:59 UTC at its first use.
TEST_F(AuthLogMidnight, ANewDayStartsANewFile) {
  const CTableView view = ::vyr::testing::ViewOf(LogConfig());
  const StringTable request{{"4", "10.0.0.1"}, {"5", "7"}, {"1", "bob"}};
  // Written as the listener writes the lines of a receive.
  auto write = [&](const std::string& file, const std::string& message) {
    std::string line;
    FormatAuthLogLine(&line, message, request, nullptr, nullptr);
    CRecordAppender appender;
    QueueAuthLogLine(file, &line, &appender);
    FlushAuthLog(&appender);
  };

  // Start the clock just after a real second begins, so the first record has most of a
  // second before midnight.
  WaitForNextSecond();
  const std::string before = AuthLogFileName(view);
  write(before, "BAD-PASSWORD");

  WaitUntil([] { return FormatNow(2) != ".07.08.1999"; }, std::chrono::seconds(3));
  const std::string after = AuthLogFileName(view);
  write(after, "ACCESS-ACCEPT");

  EXPECT_EQ(before, m_dir + "/Auth.07.08.1999.log");
  EXPECT_EQ(after, m_dir + "/Auth.07.09.1999.log");
  EXPECT_EQ(ReadFile(before), "07/08/1999 23:59:59\t10.0.0.1\t7\tBAD-PASSWORD\tbob\t\n");
  EXPECT_EQ(ReadFile(after), "07/09/1999 00:00:00\t10.0.0.1\t7\tACCESS-ACCEPT\tbob\t\n");
}

}  // namespace
}  // namespace vyr
