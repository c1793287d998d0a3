// The authentication log as the lanes of a listener write it, across midnight: the clock
// starts at 07/08/1999 23:59:59 UTC.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "server/auth/AuthLog.h"
#include "server/core/FormatNow.h"
#include "testing/LogFolderTest.h"
#include "testing/RadiusTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::ReadLines;
using ::vyr::testing::WaitForNextSecond;

constexpr int kLanes = 6;
// A lane writes a receive of four lines a millisecond until midnight has passed, and stops
// at this many lines whatever the clock.
constexpr int kMaxLines = 10000;

// The fields of a line at its tabs, empty ones kept.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (const char c : line) {
    if (c == '\t') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// With true, the lanes share one log; with false, each has its own. Each case is a process of
// its own, so each starts its clock one second before midnight.
class AuthLogLanes : public ::vyr::testing::CLogFolderTest,
                     public ::testing::WithParamInterface<bool> {};

// Lanes writing at once: every line whole, there once, and in the file of the day its time
// stamp tells.
TEST_P(AuthLogLanes, EveryLineWholeOnceAndInTheFileOfItsDay) {
  const CTableView view = ::vyr::testing::ViewOf(LogConfig());
  const std::string before = m_dir + "/Auth.07.08.1999.log";
  const std::string after = m_dir + "/Auth.07.09.1999.log";
  const bool shared = GetParam();
  {
    WaitForNextSecond();
    // The clock starts at its first use, one second before midnight.
    const bool startsBeforeMidnight = FormatNow(2) == ".07.08.1999";
    CAuthLog sharedLog;
    sharedLog.UseTables(view, "");
    std::vector<int> written(kLanes);
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
      lanes.emplace_back([&, lane] {
        CAuthLog own;
        CAuthLog& log = shared ? sharedLog : own;
        // Every lane takes the tables in at its start, as after a restart.
        log.UseTables(view, "");
        int i = 0;
        for (; i < kMaxLines && (i < 100 || FormatNow(2) == ".07.08.1999"); ++i) {
          const StringTable request{{"4", "10.0.0." + std::to_string(lane)},
                                    {"5", std::to_string(i)},
                                    {"1", std::to_string(lane) + "-" + std::to_string(i)}};
          log.Write("ACCESS-ACCEPT", request, nullptr);
          if (i % 4 == 3) {
            log.Flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
        // A few more past midnight.
        for (int more = 0; more < 50 && i < kMaxLines + 50; ++more, ++i) {
          log.Write("BAD-PASSWORD", {{"1", std::to_string(lane) + "-" + std::to_string(i)}},
                    nullptr);
        }
        log.Flush();
        written[lane] = i;
      });
    }
    for (std::thread& t : lanes) t.join();

    std::map<std::string, int> seen;
    size_t lines = 0;
    for (const auto& [file, date] : {std::pair{before, std::string("07/08/1999 ")},
                                     std::pair{after, std::string("07/09/1999 ")}}) {
      for (const std::string& line : ReadLines(file)) {
        ++lines;
        const std::vector<std::string> fields = Fields(line);
        ASSERT_EQ(fields.size(), 6u) << line;
        EXPECT_EQ(fields[0].substr(0, date.size()), date) << file << ": " << line;
        EXPECT_TRUE(fields[5].empty()) << line;
        ++seen[fields[4]];
      }
    }
    size_t total = 0;
    for (int lane = 0; lane < kLanes; ++lane) total += static_cast<size_t>(written[lane]);
    EXPECT_EQ(lines, total);
    EXPECT_EQ(seen.size(), total);
    if (startsBeforeMidnight) {
      EXPECT_FALSE(ReadLines(before).empty());
    }
    EXPECT_FALSE(ReadLines(after).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Lanes, AuthLogLanes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "OneLogShared" : "ALogEach";
                         });

}  // namespace
}  // namespace vyr
