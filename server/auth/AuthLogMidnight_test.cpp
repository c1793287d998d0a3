#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "server/auth/AuthLog.h"
#include "server/core/FormatNow.h"

namespace vyr {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The clock starts at 07/08/1999 23:59:59 UTC at its first use.
TEST(AuthLogMidnight, ANewDayStartsANewFile) {
  std::string pattern = (fs::temp_directory_path() / "vyr-authday-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const StringTable config{{"LogFilePath", pattern}, {"LogExtension", ".log"}};
  const StringTable request{{"4", "10.0.0.1"}, {"5", "7"}, {"1", "bob"}};
  const CDictionary dict;

  // Start the clock just after a real second begins, so the first record has most of a
  // second before midnight.
  for (time_t start = std::time(nullptr); std::time(nullptr) == start;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string before = AuthLogFileName(config);
  WriteAuthLogLine(before, FormatAuthLogLine("BAD-PASSWORD", request, nullptr, false, "", dict));

  for (int i = 0; i < 300 && FormatNow(2) == ".07.08.1999"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string after = AuthLogFileName(config);
  WriteAuthLogLine(after, FormatAuthLogLine("ACCESS-ACCEPT", request, nullptr, false, "", dict));

  EXPECT_EQ(before, pattern + "/Auth.07.08.1999.log");
  EXPECT_EQ(after, pattern + "/Auth.07.09.1999.log");
  EXPECT_EQ(ReadBytes(before), "07/08/1999 23:59:59\t10.0.0.1\t7\tBAD-PASSWORD\tbob\t\n");
  EXPECT_EQ(ReadBytes(after), "07/09/1999 00:00:00\t10.0.0.1\t7\tACCESS-ACCEPT\tbob\t\n");
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace vyr
