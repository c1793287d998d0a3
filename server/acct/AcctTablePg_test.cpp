#include <gtest/gtest.h>

#include "server/acct/AcctTable.h"
#include "testing/DatabaseTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using testing::CCapturedEventLog;
using testing::TestDatabase;

// The shipped table and a connection to it, with the columns of `items`.
class PostgresAcctTable : public ::testing::Test {
 protected:
  void Open(const std::string& items) {
    ASSERT_TRUE(TestDatabase().IsReady());
    ASSERT_TRUE(TestDatabase().LoadSchema({"acct"}));
    ASSERT_EQ(
        db.OpenDatabase(TestDatabase().Dsn(), TestDatabase().User(), TestDatabase().Password()), 1);
    BuildAcctColumns(items,
                     {{"AFN-1", "user_name"}, {"AFN-44", "session_id"}, {"AFN-KEY", "request_key"}},
                     &columns, &map);
  }

  CDatabase db;
  std::vector<std::string> columns;
  StringTable map;
};

TEST_F(PostgresAcctTable, InsertsWhileTheServerIsDownFailAndTheRepeatAfterItIsStored) {
  Open("1, 44");
  auto insert = [&](const std::string& session) {
    return InsertAcctRecord(db, "acct", columns, map, {{"1", "bob"}, {"44", session}});
  };
  ASSERT_EQ(insert("before"), 1);

  ASSERT_TRUE(TestDatabase().StopServer());
  CCapturedEventLog log;
  EXPECT_EQ(insert("down1"), 0);
  EXPECT_EQ(insert("down2"), 0);
  ASSERT_TRUE(TestDatabase().StartServer());
  // The request that finds the server back opens the connection again; its repeat is
  // stored.
  EXPECT_EQ(insert("back"), 0);
  EXPECT_EQ(insert("back"), 1);

  std::vector<std::string> rows;
  ASSERT_TRUE(TestDatabase().Query("SELECT session_id FROM acct ORDER BY id", &rows));
  EXPECT_EQ(rows, (std::vector<std::string>{"before", "back"}));
}

// A commit that went through while the server went away before its result came back: the
// NAS's repeat on the connection opened anew finds the row and stores no second one.
TEST_F(PostgresAcctTable, ARowCommittedBeforeTheServerWentAwayIsStoredOnce) {
  Open("1, 44, KEY");
  const StringTable request = {
      {"1", "bob"}, {"44", "s1"}, {"KEY", "10.0.0.1:" + std::string(32, 'c')}};
  ASSERT_EQ(InsertAcctRecord(db, "acct", columns, map, request), 1);
  ASSERT_TRUE(TestDatabase().StopServer());
  ASSERT_TRUE(TestDatabase().StartServer());
  CCapturedEventLog log;
  // The first repeat finds the connection broken and opens it again; the next is answered.
  EXPECT_EQ(InsertAcctRecord(db, "acct", columns, map, request), 0);
  EXPECT_EQ(InsertAcctRecord(db, "acct", columns, map, request), 1);
  std::vector<std::string> rows;
  ASSERT_TRUE(TestDatabase().Query("SELECT session_id FROM acct", &rows));
  EXPECT_EQ(rows, std::vector<std::string>{"s1"});
}

}  // namespace
}  // namespace vyr
