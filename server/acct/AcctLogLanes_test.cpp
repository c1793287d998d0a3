// The detail and summary logs as the lanes of a listener write them, across the end of a
// month: the clock starts at 07/31/1999 23:59:59 UTC.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "server/acct/AcctKeys.h"
#include "server/acct/AcctLog.h"
#include "server/core/FormatNow.h"
#include "testing/LogFolderTest.h"
#include "testing/RadiusTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::DictionaryFromText;
using ::vyr::testing::ReadFile;
using ::vyr::testing::ReadLines;
using ::vyr::testing::WaitForNextSecond;

constexpr int kLanes = 6;
// A lane handles a receive of four Stops a millisecond until a few are written in the new
// month, and stops at this many whatever the clock.
constexpr int kMaxRequests = 6000;

// With true, the lanes share one appender for each log; with false, each has its own. Each
// case is a process of its own, so each starts its clock one second before the month ends.
class AcctLogLanes : public ::vyr::testing::CLogFolderTest,
                     public ::testing::WithParamInterface<bool> {};

// Lanes writing at once as the text mode does, with AcctSync: every detail record and
// summary line whole, there once, and in the file of the month its time stamp tells.
TEST_P(AcctLogLanes, EveryRecordWholeOnceAndInTheFileOfItsMonth) {
  const bool shared = GetParam();
  const CTableView view = ::vyr::testing::ViewOf(LogConfig());
  const CDictionary dict = DictionaryFromText(
      "ATTRIBUTE user-name 1 string\n"
      "ATTRIBUTE acct-session-id 44 string\n"
      "ATTRIBUTE acct-session-time 46 integer\n");
  WaitForNextSecond();
  const bool startsInJuly = FormatNow(3) == ".07.1999";
  CRecordAppender sharedDetail, sharedSummary;
  sharedDetail.SetDurable(true);
  sharedSummary.SetDurable(true);
  std::vector<int> written(kLanes);
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < kLanes; ++lane) {
    lanes.emplace_back([&, lane] {
      CRecordAppender ownDetail, ownSummary;
      ownDetail.SetDurable(true);
      ownSummary.SetDurable(true);
      CRecordAppender& detail = shared ? sharedDetail : ownDetail;
      CRecordAppender& summary = shared ? sharedSummary : ownSummary;
      // The requests handled in August so far: twenty of them end the run.
      int i = 0, august = 0;
      for (; i < kMaxRequests && august < 20; ++i) {
        if (FormatNow(3) != ".07.1999") ++august;
        const std::string id = std::to_string(lane) + "-" + std::to_string(i);
        const StringTable request{{"1", id}, {"44", id}, {"46", std::to_string(i)}};
        const time_t now = CurrentTime();
        EXPECT_EQ(WriteAcctDetail(AcctDetailFileName(view, now),
                                  FormatAcctDetail("stop", request, dict, now), &detail),
                  1);
        QueueAcctSummary(AcctSummaryFileName(view, now), FormatAcctSummary(request, "44,46", now),
                         &summary);
        if (i % 4 == 3) {
          // The end of a receive: its summary lines written, both logs synced.
          FlushAcctSummaries(&summary);
          EXPECT_TRUE(summary.Sync());
          EXPECT_TRUE(detail.Sync());
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      FlushAcctSummaries(&summary);
      EXPECT_TRUE(summary.Sync());
      written[lane] = i;
    });
  }
  for (std::thread& t : lanes) t.join();
  size_t total = 0;
  for (int lane = 0; lane < kLanes; ++lane) total += static_cast<size_t>(written[lane]);

  std::map<std::string, int> records, lines;
  for (const auto& [month, date] :
       {std::pair{std::string(".07.1999"), std::string("07/31/1999 ")},
        std::pair{std::string(".08.1999"), std::string("08/01/1999 ")}}) {
    SCOPED_TRACE(month);
    // Detail records: the header, three attribute lines of the same request, the empty line.
    const std::string text = ReadFile(m_dir + "/Acct" + month + ".log");
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find("\n\n", at);
      ASSERT_NE(end, std::string::npos) << text.substr(at, 200);
      const std::string record = text.substr(at, end + 2 - at);
      at = end + 2;
      const size_t header = record.find('\n');
      const std::string id =
          record.substr(record.rfind('\t', header) + 1, header - record.rfind('\t', header) - 1);
      EXPECT_EQ(record.substr(0, date.size()), date) << record;
      for (const std::string& part :
           {"\tSTOP\t" + id + "\n", "\nUSER-NAME=" + id + "\n", "\nACCT-SESSION-ID=" + id + "\n"}) {
        EXPECT_NE(record.find(part), std::string::npos) << record;
      }
      EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 5) << record;
      ++records[id];
    }
    for (const std::string& line : ReadLines(m_dir + "/AcctSum" + month + ".log")) {
      EXPECT_EQ(line.substr(0, date.size()), date) << line;
      // Time, NAS address and port (empty), user, session id, session time.
      const size_t user = line.find(";;;") + 3, next = line.find(';', user);
      ASSERT_NE(next, std::string::npos) << line;
      const std::string id = line.substr(user, next - user);
      EXPECT_EQ(line.substr(next + 1, id.size() + 1), id + ";") << line;
      ++lines[id];
    }
  }
  EXPECT_EQ(records.size(), total);
  EXPECT_EQ(lines.size(), total);
  for (const auto& [id, count] : records) EXPECT_EQ(count, 1) << id;
  for (const auto& [id, count] : lines) EXPECT_EQ(count, 1) << id;
  if (startsInJuly) {
    EXPECT_FALSE(ReadFile(m_dir + "/Acct.07.1999.log").empty());
  }
  EXPECT_FALSE(ReadFile(m_dir + "/Acct.08.1999.log").empty());
}

// The keys of the requests stored lately, written ahead of their records by several lanes
// at once, some of whose writes fail (as on a full disk): the keys of every batch written
// are kept and those of every batch not written are forgotten, at once and after a
// restart, so a NAS that sends a request again whose record was lost gets it written.
TEST(AcctKeysLanes, EachLaneKeepsTheKeysOfItsOwnWrittenRecordsOnly) {
  ::vyr::testing::CTempDir dir;
  const std::string log = dir / "Acct.log", path = dir / "AcctKeys.dat";
  const time_t t = 931472292;
  constexpr int kBatches = 60;
  auto keyOf = [](int lane, int batch, int i) {
    CAcctKey key;
    key.address = {10, 0, 0, static_cast<unsigned char>(lane)};
    key.authenticator.fill(0);
    key.authenticator[0] = static_cast<unsigned char>(batch);
    key.authenticator[1] = static_cast<unsigned char>(i);
    return key;
  };
  // Every fifth batch of a lane fails to be written.
  auto fails = [](int lane, int batch) { return (batch + lane) % 5 == 0; };
  {
    CAcctKeys keys(path, 60, 300);
    ASSERT_TRUE(keys.Load(t));
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
      lanes.emplace_back([&, lane] {
        CRecordAppender detail;
        for (int batch = 0; batch < kBatches; ++batch) {
          std::vector<CAcctKeys::CStored> stored;
          std::string records;
          for (int i = 0; i < 3; ++i) {
            stored.push_back({keyOf(lane, batch, i), false});
            records += "record " + std::to_string(lane) + "-" + std::to_string(batch) + "-" +
                       std::to_string(i) + "\n\n";
          }
          bool keysWritten = false;
          const bool written = keys.StoreAheadAndWrite(
              stored, log, records, t,
              [&] {
                // Another lane's turn comes while the write is on its way.
                std::this_thread::yield();
                return !fails(lane, batch) && detail.Append(log, records);
              },
              &keysWritten);
          EXPECT_TRUE(keysWritten);
          EXPECT_EQ(written, !fails(lane, batch));
        }
      });
    }
    for (std::thread& th : lanes) th.join();
    for (int lane = 0; lane < kLanes; ++lane) {
      for (int batch = 0; batch < kBatches; ++batch) {
        EXPECT_EQ(keys.Contains(keyOf(lane, batch, 1), t), !fails(lane, batch))
            << lane << "-" << batch;
      }
    }
  }
  CAcctKeys keys(path, 60, 300);
  ASSERT_TRUE(keys.Load(t + 1));
  for (int lane = 0; lane < kLanes; ++lane) {
    for (int batch = 0; batch < kBatches; ++batch) {
      EXPECT_EQ(keys.Contains(keyOf(lane, batch, 2), t + 1), !fails(lane, batch))
          << "after the restart: " << lane << "-" << batch;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lanes, AcctLogLanes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "OneAppenderShared" : "AnAppenderEach";
                         });

}  // namespace
}  // namespace vyr
