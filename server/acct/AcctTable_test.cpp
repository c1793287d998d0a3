#include "server/acct/AcctTable.h"

#include <gtest/gtest.h>

#include "server/core/Output.h"
#include "testing/DatabaseTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using testing::CCapturedEventLog;
using testing::CTestDatabase;
using testing::TestDatabase;

TEST(AcctColumns, ItemsInOrderWithTheirColumns) {
  const StringTable config = {{"AFN-1", "user_name"},
                              {"AFN-40", "status_type"},
                              {"AFN-44", "session_id"},
                              {"AFN-TS", "stamp"}};
  struct Case {
    std::string attributes;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"1, 40, 44, TS", {"1", "40", "44", "TS"}},
      {"1,40 44,TS", {"1", "40", "44", "TS"}},
      {"  1,,40  ,44 TS,", {"1", "40", "44", "TS"}},
      {"", {}},
      {" , ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    std::vector<std::string> columns = {"stale"};
    StringTable map = {{"stale", "x"}};
    BuildAcctColumns(c.attributes, config, &columns, &map);
    EXPECT_EQ(columns, c.items);
    StringTable expected;
    for (const std::string& item : c.items) expected[item] = Lookup(config, "AFN-" + item);
    EXPECT_EQ(map, expected);
  }
  // An item without its AFN- key maps to an empty column name.
  std::vector<std::string> columns;
  StringTable map;
  BuildAcctColumns("1,46", config, &columns, &map);
  EXPECT_EQ(map, (StringTable{{"1", "user_name"}, {"46", ""}}));
}

// The shipped accounting table and a connection to it, with the columns of the example
// configuration.
class AcctTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestDatabase().IsReady());
    ASSERT_TRUE(TestDatabase().LoadSchema({"acct"}));
    ASSERT_EQ(
        m_db.OpenDatabase(TestDatabase().Dsn(), TestDatabase().User(), TestDatabase().Password()),
        1);
    Configure("1, 40, 44, TS");
  }
  void TearDown() override {
    ShowAuth = false;
    ShowAcct = false;
  }
  void Configure(const std::string& attributes) {
    BuildAcctColumns(attributes, m_config, &m_arrColumns, &m_mapColumns);
  }
  int Insert(const StringTable& request) {
    return InsertAcctRecord(m_db, "acct", m_arrColumns, m_mapColumns, request);
  }
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    EXPECT_TRUE(TestDatabase().Query(sql, &rows)) << sql;
    return rows;
  }

  CDatabase m_db;
  StringTable m_config = {{"AFN-1", "user_name"},       {"AFN-4", "nas_ip_address"},
                          {"AFN-40", "status_type"},    {"AFN-44", "session_id"},
                          {"AFN-46", "session_time"},   {"AFN-TS", "stamp"},
                          {"AFN-31", "no_such_column"}, {"AFN-KEY", "request_key"}};
  std::vector<std::string> m_arrColumns;
  StringTable m_mapColumns;
};

TEST_F(AcctTableTest, AStartRequestBecomesOneRowWithTheTimeOfTheInsert) {
  ASSERT_EQ(Insert({{"1", "bob"}, {"40", "1"}, {"44", "abc"}, {"4", "10.0.0.1"}}), 1);
  std::vector<std::string> rows =
      Rows("SELECT user_name, status_type, session_id, nas_ip_address, stamp FROM acct");
  ASSERT_EQ(rows.size(), 1u);
  // The clock of the test process starts at 07/08/1999 22:18:12 UTC.
  const std::string start = "bob|1|abc||07/08/1999 22:1";
  EXPECT_EQ(rows[0].substr(0, start.size()), start) << rows[0];
  EXPECT_EQ(rows[0].size(), start.size() + 4) << rows[0];
}

TEST_F(AcctTableTest, ValuesAreStoredAsReceived) {
  const std::string names[] = {"o'brien", "x'); DELETE FROM acct; --", "a\"b", "100%"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Insert({{"1", name}, {"40", "2"}}), 1);
  }
  EXPECT_EQ(Rows("SELECT user_name FROM acct ORDER BY id"),
            std::vector<std::string>(std::begin(names), std::end(names)));
}

TEST_F(AcctTableTest, EmptyAndUnlistedValuesAreLeftOut) {
  ASSERT_EQ(Insert({{"1", "bob"}, {"44", ""}, {"46", "3600"}, {"", "x"}}), 1);
  EXPECT_EQ(Rows("SELECT user_name, session_id IS NULL, session_time IS NULL, status_type IS "
                 "NULL FROM acct"),
            std::vector<std::string>{
                TestDatabase().DataSourceKind() == CTestDatabase::Kind::kPostgres ? "bob|t|t|t"
                                                                                  : "bob|1|1|1"});
}

TEST_F(AcctTableTest, ARequestWithoutAnyListedAttributeInsertsNothing) {
  EXPECT_EQ(Insert({}), 0);
  EXPECT_EQ(Insert({{"46", "3600"}, {"5", "7"}}), 0);
  EXPECT_EQ(Insert({{"1", ""}}), 0);
  // TS alone does not make a row.
  Configure("TS");
  EXPECT_EQ(Insert({{"1", "bob"}}), 0);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM acct"), std::vector<std::string>{"0"});
}

TEST_F(AcctTableTest, ARepeatedRequestGivesASecondRow) {
  const StringTable request = {{"1", "bob"}, {"40", "2"}, {"44", "s1"}};
  ASSERT_EQ(Insert(request), 1);
  ASSERT_EQ(Insert(request), 1);
  EXPECT_EQ(Rows("SELECT user_name, session_id FROM acct"),
            (std::vector<std::string>{"bob|s1", "bob|s1"}));
}

// With the key listed the table keeps the first row of a request: a repeat is stored
// already and succeeds without a row, alone, within a batch, in a batch whose statement
// fails and is inserted again row by row, and on a connection opened anew.
TEST_F(AcctTableTest, TheKeyKeepsTheFirstRowOfARequestAlsoAcrossAReconnect) {
  Configure("1, 44, TS, KEY");
  const std::string k1 = "10.0.0.1:" + std::string(32, '1');
  const std::string k2 = "10.0.0.1:" + std::string(32, '2');
  const StringTable first = {{"1", "ann"}, {"44", "s1"}, {kAcctKeyItem, k1}};
  const StringTable second = {{"1", "bob"}, {"44", "s2"}, {kAcctKeyItem, k2}};
  // The same octets from another NAS are another request.
  const StringTable other = {
      {"1", "bob"}, {"44", "s2"}, {kAcctKeyItem, "10.0.0.2:" + k2.substr(9)}};
  ASSERT_EQ(Insert(first), 1);
  EXPECT_EQ(Insert(first), 1);
  std::vector<int> stored;
  InsertAcctRecords(m_db, "acct", m_arrColumns, m_mapColumns, {&first, &second, &second, &other},
                    &stored);
  EXPECT_EQ(stored, (std::vector<int>{1, 1, 1, 1}));
  m_db.CloseDatabase();
  ASSERT_EQ(m_db.ReopenDatabase(), 1);
  EXPECT_EQ(Insert(second), 1);
  // Rows of other column lists go in one statement each within one transaction.
  const StringTable noSession = {{"1", "cy"}, {kAcctKeyItem, "10.0.0.1:" + std::string(32, '3')}};
  InsertAcctRecords(m_db, "acct", m_arrColumns, m_mapColumns, {&noSession, &first, &noSession},
                    &stored);
  EXPECT_EQ(stored, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(
      Rows("SELECT user_name, session_id, request_key FROM acct ORDER BY id"),
      (std::vector<std::string>{"ann|s1|" + k1, "bob|s2|" + k2, "bob|s2|" + other.at(kAcctKeyItem),
                                "cy||" + noSession.at(kAcctKeyItem)}));
  // The key alone makes no row.
  EXPECT_EQ(Insert({{kAcctKeyItem, k1.substr(0, 40) + "ffffffff"}}), 0);
}

// Older tables keep taking rows as before: one without the column when the key is not
// listed, one with the column but no unique index when it is.
TEST_F(AcctTableTest, AnOlderTableWithoutTheKeyStillTakesEveryRow) {
  struct Case {
    const char* table;
    const char* items;
  };
  const Case cases[] = {
      {"acct_old", "1, 44"},
      {"acct_plain", "1, 44, KEY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string table = c.table;
    ASSERT_TRUE(TestDatabase().Query("DROP TABLE IF EXISTS " + table));
    ASSERT_TRUE(TestDatabase().Query("CREATE TABLE " + table +
                                     " (user_name VARCHAR(253), session_id VARCHAR(253)" +
                                     (table == "acct_plain" ? ", request_key VARCHAR(48))" : ")")));
    Configure(c.items);
    const StringTable request = {
        {"1", "bob"}, {"44", "s1"}, {kAcctKeyItem, "10.0.0.1:" + std::string(32, 'a')}};
    EXPECT_EQ(InsertAcctRecord(m_db, table, m_arrColumns, m_mapColumns, request), 1);
    EXPECT_EQ(InsertAcctRecord(m_db, table, m_arrColumns, m_mapColumns, request), 1);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM " + table), std::vector<std::string>{"2"});
    ASSERT_TRUE(TestDatabase().Query("DROP TABLE " + table));
  }
}

TEST_F(AcctTableTest, FailedInsertsReturnZeroAndKeepTheConnection) {
  CCapturedEventLog log;
  struct Case {
    std::string attributes;
    StringTable request;
  };
  const Case cases[] = {
      // Listed without an AFN- key: an empty column name, refused.
      {"1, 46, 5", {{"1", "bob"}, {"5", "7"}}},
      // A column the table does not have.
      {"1, 31", {{"1", "bob"}, {"31", "555"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    Configure(c.attributes);
    EXPECT_EQ(Insert(c.request), 0);
    EXPECT_FALSE(m_db.LastBrokeConnection());
    EXPECT_TRUE(m_db.IsOpen());
  }
  // The same configuration stores a request that does not fill the bad column.
  EXPECT_EQ(Insert({{"1", "ann"}}), 1);
  EXPECT_EQ(Rows("SELECT user_name FROM acct"), std::vector<std::string>{"ann"});
  if (TestDatabase().DataSourceKind() == CTestDatabase::Kind::kPostgres) {
    // A value the column's type refuses.
    Configure("1, 40");
    EXPECT_EQ(Insert({{"1", "bob"}, {"40", "Start"}}), 0);
    EXPECT_TRUE(m_db.IsOpen());
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM acct"), std::vector<std::string>{"1"});
  }
}

TEST_F(AcctTableTest, TableNamesThatAreNotIdentifiersAreRefused) {
  const std::string tables[] = {"acct; DELETE FROM acct", "acct (user_name) VALUES ('x'); --", ""};
  ASSERT_EQ(Insert({{"1", "kept"}}), 1);
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    CCapturedEventLog log;
    EXPECT_EQ(InsertAcctRecord(m_db, table, m_arrColumns, m_mapColumns, {{"1", "bob"}}), 0);
    EXPECT_TRUE(m_db.LastWasRefused());
    ASSERT_FALSE(log.Records().empty());
    EXPECT_NE(log.Records()[0].text.find("is not a plain table or column name"), std::string::npos);
  }
  EXPECT_EQ(Rows("SELECT user_name FROM acct"), std::vector<std::string>{"kept"});
}

TEST_F(AcctTableTest, WithoutAConnectionTheInsertReopensItForTheNextRequest) {
  m_db.CloseDatabase();
  CCapturedEventLog log;
  EXPECT_EQ(Insert({{"1", "bob"}}), 0);
  EXPECT_TRUE(m_db.IsOpen());
  EXPECT_EQ(Insert({{"1", "bob"}}), 1);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM acct"), std::vector<std::string>{"1"});
}

TEST_F(AcctTableTest, TheStatementIsEchoedWithItsValues) {
  struct Case {
    bool showAuth, showAcct;
    bool succeed;
    bool echoed;
  };
  const Case cases[] = {
      {false, true, true, true},  {true, false, true, false}, {false, false, true, false},
      {false, true, false, true}, {true, false, false, true}, {false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.showAuth) + std::to_string(c.showAcct) +
                 std::to_string(c.succeed));
    Configure(c.succeed ? "1, 44" : "1, 31");
    ShowAuth = c.showAuth;
    ShowAcct = c.showAcct;
    CCapturedEventLog log;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Insert({{"1", "bob"}, {"44", "s'1"}, {"31", "555"}}), c.succeed ? 1 : 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    ShowAuth = false;
    ShowAcct = false;
    EXPECT_EQ(out.find("INSERT INTO acct (") != std::string::npos, c.echoed) << out;
    if (c.echoed) {
      EXPECT_NE(out.find("VALUES (?, ?) "), std::string::npos) << out;
      EXPECT_NE(out.find("[bob]"), std::string::npos) << out;
    }
  }
}

// The requests of one batch: Starts and Stops fill different columns and so go in two
// statements of one transaction; a request without any listed attribute has no row, as
// alone. Each row is stored once and echoed on its own line with ShowAcct.
TEST_F(AcctTableTest, TheRowsOfABatchAreStoredTogetherEachOnce) {
  Configure("1, 40, 44, 46");
  const std::vector<StringTable> requests = {
      {{"1", "ann"}, {"40", "1"}, {"44", "s1"}},
      {{"1", "bob"}, {"40", "2"}, {"44", "s2"}, {"46", "60"}},
      {{"5", "7"}},
      {{"1", "ann"}, {"40", "2"}, {"44", "s1"}, {"46", "30"}},
      {{"1", "cy"}, {"40", "1"}, {"44", "s3"}},
      // A repeat within the batch is a row of its own, as a repeat always is.
      {{"1", "cy"}, {"40", "1"}, {"44", "s3"}},
  };
  std::vector<const StringTable*> batch;
  for (const StringTable& request : requests) batch.push_back(&request);
  ShowAcct = true;
  ::testing::internal::CaptureStdout();
  std::vector<int> stored;
  InsertAcctRecords(m_db, "acct", m_arrColumns, m_mapColumns, batch, &stored);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(stored, (std::vector<int>{1, 1, 0, 1, 1, 1}));
  EXPECT_EQ(Rows("SELECT user_name, status_type, session_id, session_time FROM acct "
                 "ORDER BY session_id, status_type, session_time"),
            (std::vector<std::string>{"ann|1|s1|", "ann|2|s1|30", "bob|2|s2|60", "cy|1|s3|",
                                      "cy|1|s3|"}));
  size_t lines = 0;
  for (size_t at = out.find("INSERT INTO acct ("); at != std::string::npos;
       at = out.find("INSERT INTO acct (", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 5u) << out;
  EXPECT_NE(out.find("VALUES (?, ?, ?, ?) [bob] [2] [s2] [60]"), std::string::npos) << out;
}

// The rows that fill a column the table lacks make their statement fail after the other
// statement of the batch went in: the whole transaction is undone and each request is
// inserted alone, so every good row is stored exactly once and only the bad rows fail.
TEST_F(AcctTableTest, ABatchThatFailsHalfwayIsInsertedAgainRowByRow) {
  Configure("1, 44, 31");
  const std::vector<StringTable> requests = {
      {{"1", "ann"}, {"44", "s1"}},
      {{"1", "bob"}, {"44", "s2"}, {"31", "555"}},
      {{"1", "cy"}, {"44", "s3"}},
      {{"1", "dan"}, {"44", "s4"}, {"31", "556"}},
  };
  std::vector<const StringTable*> batch;
  for (const StringTable& request : requests) batch.push_back(&request);
  CCapturedEventLog log;
  std::vector<int> stored;
  InsertAcctRecords(m_db, "acct", m_arrColumns, m_mapColumns, batch, &stored);
  EXPECT_EQ(stored, (std::vector<int>{1, 0, 1, 0}));
  EXPECT_EQ(Rows("SELECT user_name, session_id FROM acct ORDER BY session_id"),
            (std::vector<std::string>{"ann|s1", "cy|s3"}));
  EXPECT_TRUE(m_db.IsOpen());
  // The connection is back in autocommit: a lone insert is stored at once.
  EXPECT_EQ(Insert({{"1", "eve"}}), 1);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM acct"), std::vector<std::string>{"3"});
}

// Rows of one batch go in one statement under the columns any of them fills when a column a
// row leaves out stores NULL either way; a column with a default keeps the rows that leave
// it out apart, so each gets the default as alone.
TEST_F(AcctTableTest, RowsMergeOnlyWhereALeftOutColumnStoresNullEitherWay) {
  ASSERT_TRUE(TestDatabase().Query("ALTER TABLE acct ADD COLUMN note VARCHAR(20) DEFAULT 'none'"));
  m_config["AFN-31"] = "note";
  Configure("1, 44, 46, 31");
  EXPECT_TRUE(m_db.IsPlainNullable("acct", "session_time"));
  EXPECT_TRUE(m_db.IsPlainNullable("acct", "USER_NAME"));
  EXPECT_FALSE(m_db.IsPlainNullable("acct", "note"));
  EXPECT_FALSE(m_db.IsPlainNullable("acct", "no_such_column"));
  const std::vector<StringTable> requests = {
      {{"1", "ann"}, {"44", "s1"}},
      {{"1", "bob"}, {"44", "s2"}, {"46", "60"}},
      {{"1", "cy"}, {"44", "s3"}, {"31", "given"}},
      {{"1", "dan"}, {"44", "s4"}, {"46", "5"}, {"31", "also"}},
  };
  std::vector<const StringTable*> batch;
  for (const StringTable& request : requests) batch.push_back(&request);
  std::vector<int> stored;
  InsertAcctRecords(m_db, "acct", m_arrColumns, m_mapColumns, batch, &stored);
  EXPECT_EQ(stored, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(Rows("SELECT user_name, session_time, note FROM acct ORDER BY session_id"),
            (std::vector<std::string>{"ann||none", "bob|60|none", "cy||given", "dan|5|also"}));
}

}  // namespace
}  // namespace vyr
