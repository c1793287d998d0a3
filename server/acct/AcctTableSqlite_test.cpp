// The accounting table on SQLite through the shipped data source's settings: the journal
// mode and flush in force on the server's connection, and several lanes storing at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "server/acct/AcctTable.h"
#include "testing/DatabaseTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using testing::CCapturedEventLog;
using testing::TestDatabase;

// The first record of the log holding `part`, or empty text.
std::string Find(const CCapturedEventLog& log, const std::string& part) {
  for (const SystemLogRecord& record : log.Records()) {
    if (record.text.find(part) != std::string::npos) return record.text;
  }
  return {};
}

// Adds the shipped SQLite data source (section VyrRadius of config/odbc.ini.example) under
// `name` on the test's database file, with `timeout` for its Timeout when not empty.
void AddShippedSource(const std::string& name, const std::string& timeout) {
  std::vector<std::string> files;
  ASSERT_TRUE(TestDatabase().Query("SELECT file FROM pragma_database_list", &files));
  ASSERT_FALSE(files.empty());
  std::ifstream in(testing::SourceFile("config/odbc.ini.example"));
  std::string section = "[" + name + "]\n", line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') inside = line == "[VyrRadius]";
    if (!inside || line.empty() || line[0] == '[' || line[0] == ';') continue;
    if (line.rfind("Database", 0) == 0) line = "Database = " + files[0];
    if (line.rfind("Timeout", 0) == 0 && !timeout.empty()) line = "Timeout = " + timeout;
    section += line + "\n";
  }
  // The driver manager reads the file again at each connect.
  std::ofstream(TestDatabase().Odbc().Path("odbc.ini"), std::ios::app) << "\n" << section;
}

class SqliteAcctTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestDatabase().IsReady());
    ASSERT_TRUE(TestDatabase().LoadSchema({"acct"}));
    BuildAcctColumns("1, 40, 44, TS, KEY", m_config, &m_arrColumns, &m_mapColumns);
  }
  std::string Read(CDatabase& db, const std::string& pragma) {
    std::vector<std::string> values;
    EXPECT_TRUE(db.ReadFirstColumn("pragma_" + pragma, pragma, "1 = 1", {}, 1, &values));
    return values.empty() ? "" : values[0];
  }

  StringTable m_config = {{"AFN-1", "user_name"},
                          {"AFN-40", "status_type"},
                          {"AFN-44", "session_id"},
                          {"AFN-TS", "stamp"},
                          {"AFN-KEY", "request_key"}};
  std::vector<std::string> m_arrColumns;
  StringTable m_mapColumns;
};

TEST_F(SqliteAcctTable, TheShippedSourceWritesAheadAndFlushesEachCommit) {
  AddShippedSource("VyrShipped", "");
  CDatabase db;
  ASSERT_EQ(db.OpenDatabase("VyrShipped", "", ""), 1);
  EXPECT_EQ(Read(db, "journal_mode"), "wal");
  // 2: FULL, the log on disk before a commit returns.
  EXPECT_EQ(Read(db, "synchronous"), "2");
}

// Lanes on connections of their own, the shipped settings but no patience at all for
// another's lock: any wait of one lane for another's lock would fail its batch. Every row
// is stored once, none is refused as busy.
TEST_F(SqliteAcctTable, LanesStoringAtOnceNeverMeetEachOthersLocks) {
  AddShippedSource("VyrLanes", "1");
  constexpr int kLanes = 8, kBatches = 30, kRows = 12;
  CCapturedEventLog log;
  std::vector<std::vector<int>> results(kLanes);
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < kLanes; ++lane) {
    lanes.emplace_back([&, lane] {
      CDatabase db;
      if (db.OpenDatabase("VyrLanes", "", "") != 1) return;
      for (int b = 0; b < kBatches; ++b) {
        std::vector<StringTable> requests;
        for (int r = 0; r < kRows; ++r) {
          const std::string id =
              std::to_string(lane) + "-" + std::to_string(b) + "-" + std::to_string(r);
          requests.push_back({{"1", "user" + id}, {"40", "1"}, {"44", id}, {"KEY", id}});
        }
        // A lane's batch of one row goes the same way.
        if (b % 10 == 0) requests.resize(1);
        std::vector<const StringTable*> batch;
        for (const StringTable& request : requests) batch.push_back(&request);
        std::vector<int> stored;
        InsertAcctRecords(db, "acct", m_arrColumns, m_mapColumns, batch, &stored);
        results[lane].insert(results[lane].end(), stored.begin(), stored.end());
      }
    });
  }
  for (std::thread& lane : lanes) lane.join();
  size_t expected = 0;
  for (int lane = 0; lane < kLanes; ++lane) {
    SCOPED_TRACE(lane);
    const size_t rows = (kBatches - kBatches / 10) * kRows + kBatches / 10;
    EXPECT_EQ(results[lane], std::vector<int>(rows, 1));
    expected += rows;
  }
  std::vector<std::string> counts;
  ASSERT_TRUE(
      TestDatabase().Query("SELECT COUNT(*), COUNT(DISTINCT request_key) FROM acct", &counts));
  EXPECT_EQ(counts,
            std::vector<std::string>{std::to_string(expected) + "|" + std::to_string(expected)});
  EXPECT_EQ(Find(log, ""), "");
}

// The checkpoint sequence number of a write-ahead log (the header's third word, big-endian),
// which SQLite counts up each time it starts the log afresh; -1 while there is no header.
long long LogSequence(const std::string& log) {
  std::ifstream in(log, std::ios::binary);
  unsigned char header[16];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return -1;
  return (static_cast<long long>(header[12]) << 24) | (header[13] << 16) | (header[14] << 8) |
         header[15];
}

// The server's connections leave the log's checkpoints to a thread of their own, and under
// a steady stream of commits (four lanes writing without a pause, so that a passive
// checkpoint never finds the log's end) the log still starts afresh again and again rather
// than growing with every row.
TEST_F(SqliteAcctTable, UnderASteadyLoadTheLogIsCheckpointedOffTheCommitsAndStartsAfresh) {
  AddShippedSource("VyrSteady", "");
  std::vector<std::string> files;
  ASSERT_TRUE(TestDatabase().Query("SELECT file FROM pragma_database_list", &files));
  const std::string log = files.at(0) + "-wal";
  constexpr int kLanes = 4, kRows = 32;
  std::atomic<bool> stop{false};
  std::atomic<long long> stored{0};
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < kLanes; ++lane) {
    lanes.emplace_back([&, lane] {
      CDatabase db;
      if (db.OpenDatabase("VyrSteady", "", "") != 1) return;
      for (int b = 0; !stop; ++b) {
        std::vector<StringTable> requests;
        for (int r = 0; r < kRows; ++r) {
          const std::string id =
              std::to_string(lane) + "-" + std::to_string(b) + "-" + std::to_string(r);
          requests.push_back(
              {{"1", id + std::string(1500, 'u')}, {"40", "1"}, {"44", id}, {"KEY", id}});
        }
        std::vector<const StringTable*> batch;
        for (const StringTable& request : requests) batch.push_back(&request);
        std::vector<int> results;
        InsertAcctRecords(db, "acct", m_arrColumns, m_mapColumns, batch, &results);
        stored += std::count(results.begin(), results.end(), 1);
      }
    });
  }
  // Two fresh starts of the log, while the log it would make of every row written so far
  // grows to 160 MiB at most (about ten times the size at which the checkpoints catch up).
  const auto size = [&] {
    std::error_code error;
    const auto octets = std::filesystem::file_size(log, error);
    return error ? 0 : octets;
  };
  long long start = -1;
  for (int i = 0; i < 500 && start < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    start = LogSequence(log);
  }
  long long sequence = start;
  while (start >= 0 && sequence < start + 2 && size() < 160u << 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sequence = LogSequence(log);
  }
  const auto grown = size();
  stop = true;
  for (std::thread& lane : lanes) lane.join();
  ASSERT_GE(start, 0) << "no log was written";
  EXPECT_GE(sequence, start + 2) << "the log grew to " << grown
                                 << " octets without starting afresh";
  std::vector<std::string> counts;
  ASSERT_TRUE(
      TestDatabase().Query("SELECT COUNT(*), COUNT(DISTINCT request_key) FROM acct", &counts));
  EXPECT_EQ(counts, std::vector<std::string>{std::to_string(stored.load()) + "|" +
                                             std::to_string(stored.load())});
}

// Another program (here a connection under another data source name, which does not take
// turns with the server's) holds the write lock past the Timeout: the insert fails with a
// line that names the busy database, and the connection serves the next insert.
TEST_F(SqliteAcctTable, ALockHeldByAnotherProgramIsReportedAsBusy) {
  AddShippedSource("VyrPatient", "");
  AddShippedSource("VyrHasty", "1");
  CDatabase other, db;
  ASSERT_EQ(other.OpenDatabase("VyrPatient", "", ""), 1);
  ASSERT_EQ(db.OpenDatabase("VyrHasty", "", ""), 1);
  ASSERT_TRUE(other.BeginTransaction());
  ASSERT_TRUE(other.InsertRow("acct", {"user_name", "session_id"}, {"held", "h1"}));
  const StringTable request = {{"1", "ann"}, {"40", "1"}, {"44", "s1"}, {"KEY", "k1"}};
  const StringTable second = {{"1", "bob"}, {"40", "1"}, {"44", "s2"}, {"KEY", "k2"}};
  {
    CCapturedEventLog log;
    std::vector<int> stored;
    InsertAcctRecords(db, "acct", m_arrColumns, m_mapColumns, {&request, &second}, &stored);
    EXPECT_EQ(stored, (std::vector<int>{0, 0}));
    EXPECT_TRUE(db.LastWasBusy());
    EXPECT_FALSE(db.LastBrokeConnection());
    EXPECT_NE(Find(log,
                   "ODBC Error - Database VyrHasty Busy: another program held its write "
                   "lock longer than the data source's Timeout: "),
              "")
        << Find(log, "");
  }
  ASSERT_TRUE(other.Commit());
  std::vector<int> stored;
  InsertAcctRecords(db, "acct", m_arrColumns, m_mapColumns, {&request, &second}, &stored);
  EXPECT_EQ(stored, (std::vector<int>{1, 1}));
  std::vector<std::string> rows;
  ASSERT_TRUE(TestDatabase().Query("SELECT user_name FROM acct ORDER BY user_name", &rows));
  EXPECT_EQ(rows, (std::vector<std::string>{"ann", "bob", "held"}));
}

}  // namespace
}  // namespace vyr
