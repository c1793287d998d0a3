/*
 * Takes one connection through an outage of the test database server: a row before the stop, two
 * inserts while it is down, two after the start. An insert that fails also tries to open the
 * connection again, so recovery costs one more failed request and needs no other call.
 */
#include <gtest/gtest.h>

#include "server/acct/AcctTable.h"
#include "testing/DatabaseTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using testing::CCapturedEventLog;
using testing::TestDatabase;

TEST(PostgresAcctTable, InsertsWhileTheServerIsDownFailAndTheRepeatAfterItIsStored) {
  ASSERT_TRUE(TestDatabase().IsReady());
  ASSERT_TRUE(TestDatabase().LoadSchema({"acct"}));
  CDatabase db;
  ASSERT_EQ(db.OpenDatabase(TestDatabase().Dsn(), TestDatabase().User(), TestDatabase().Password()),
            1);
  std::vector<std::string> columns;
  StringTable map;
  BuildAcctColumns("1, 44", {{"AFN-1", "user_name"}, {"AFN-44", "session_id"}}, &columns, &map);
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

  // A result of 0 must leave no row behind: neither "down" session is there, and "back" is there
  // once although it was sent twice.
  std::vector<std::string> rows;
  ASSERT_TRUE(TestDatabase().Query("SELECT session_id FROM acct ORDER BY id", &rows));
  EXPECT_EQ(rows, (std::vector<std::string>{"before", "back"}));
}

}  // namespace
}  // namespace vyr
