#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "server/users/Database.h"
#include "server/users/OdbcUserStore.h"
#include "testing/DatabaseTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using testing::CCapturedEventLog;
using testing::TestDatabase;

std::string TextOf(const CCapturedEventLog& log) {
  std::string text;
  for (const SystemLogRecord& record : log.Records()) text += record.text + "\n";
  return text;
}

class PostgresDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestDatabase().IsReady());
    ASSERT_TRUE(TestDatabase().LoadSchema({"users"}));
  }
  void TearDown() override { TestDatabase().StartServer(); }
  int Open(CDatabase& db) {
    return db.OpenDatabase(TestDatabase().Dsn(), TestDatabase().User(), TestDatabase().Password());
  }
  StringTable m_config = {{"Table", "users"},
                          {"UsernameField", "username"},
                          {"PasswordField", "password"},
                          {"AttributesField", "attributes"}};
};

// The user id goes in capitals (the role is "VYRRADIUS"), the password as it stands even
// though it holds ";" and "}".
TEST_F(PostgresDatabaseTest, UserIdInCapitalsAndAPasswordThatNeedsQuoting) {
  CDatabase db;
  EXPECT_EQ(db.OpenDatabase(TestDatabase().Dsn(), "VyrRadius", TestDatabase().Password()), 1);
  CCapturedEventLog log;
  EXPECT_EQ(db.OpenDatabase(TestDatabase().Dsn(), "vyrradius", "odbc;pw}X"), 0);
  EXPECT_EQ(db.OpenDatabase(TestDatabase().Dsn(), "vyrradius", "odbc"), 0);
  EXPECT_EQ(db.OpenDatabase(TestDatabase().Dsn(), "vyrradius", ""), 0);
  std::string text = TextOf(log);
  EXPECT_NE(text.find("Cannot Open Data Source VyrTest"), std::string::npos) << text;
  // The password never appears in a message.
  EXPECT_EQ(text.find("odbc;pw"), std::string::npos) << text;
}

TEST_F(PostgresDatabaseTest, AStoppedServerFailsAndTheReopenedConnectionServesAgain) {
  CDatabase db;
  ASSERT_EQ(Open(db), 1);
  StringTable map;
  ASSERT_EQ(LookupOdbcUser(db, m_config, "default", &map), 0);

  ASSERT_TRUE(TestDatabase().StopServer());
  CCapturedEventLog log;
  EXPECT_EQ(LookupOdbcUser(db, m_config, "default", &map), 1);
  EXPECT_FALSE(db.IsOpen());  // the reopen after the failure found no server
  EXPECT_FALSE(db.InsertRow("users", {"USERNAME"}, {"x"}));
  EXPECT_TRUE(db.LastBrokeConnection());
  EXPECT_EQ(UpdateOdbcPassword(db, m_config, "default", "x"), 1);
  EXPECT_NE(TextOf(log).find("Cannot Open Data Source"), std::string::npos);

  ASSERT_TRUE(TestDatabase().StartServer());
  // The first call after the server came back still finds no connection and reopens it;
  // the one after it is served.
  EXPECT_EQ(ReadOdbcUser(db, m_config, "default", &map), 1);
  EXPECT_TRUE(db.IsOpen());
  map.clear();
  EXPECT_EQ(ReadOdbcUser(db, m_config, "default", &map), 0);
  EXPECT_EQ(map["attributes"], "service-type=framed-user\n");
}

// With the reconnect pause, calls during an outage fail at once: after one failed connect
// the next is tried only once the pause is over. A success ends the pause, so the first
// failure of the next outage connects again at once.
TEST_F(PostgresDatabaseTest, AReconnectPauseKeepsFailedCallsFromConnectingUntilItEnds) {
  CDatabase db;
  db.SetReconnectPause(true);
  ASSERT_EQ(Open(db), 1);
  StringTable map;
  auto connects = [](const CCapturedEventLog& log) {
    size_t n = 0;
    for (const SystemLogRecord& record : log.Records()) {
      n += record.text.find("Cannot Open Data Source") != std::string::npos;
    }
    return n;
  };
  for (int outage = 0; outage < 2; ++outage) {
    SCOPED_TRACE(outage);
    ASSERT_TRUE(TestDatabase().StopServer());
    CCapturedEventLog log;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(LookupOdbcUser(db, m_config, "default", &map), 1);
    EXPECT_EQ(connects(log), 1u) << TextOf(log);
    ASSERT_TRUE(TestDatabase().StartServer());
    // Found again once the pause of a second is over.
    int result = 1;
    for (int i = 0; i < 100 && result != 0; ++i) {
      result = LookupOdbcUser(db, m_config, "default", &map);
      if (result != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(result, 0) << TextOf(log);
  }
}

TEST_F(PostgresDatabaseTest, ALostConnectionIsToldApartFromAFailedStatement) {
  CDatabase db;
  ASSERT_EQ(Open(db), 1);
  CCapturedEventLog log;
  EXPECT_FALSE(db.InsertRow("users", {"NO_SUCH_COLUMN"}, {"x"}));
  EXPECT_FALSE(db.LastBrokeConnection());
  ASSERT_TRUE(TestDatabase().StopServer());
  EXPECT_FALSE(db.InsertRow("users", {"USERNAME"}, {"x"}));
  EXPECT_TRUE(db.LastBrokeConnection()) << TextOf(log);
}

// The workers open and use their connections at the same time when the server starts.
TEST_F(PostgresDatabaseTest, ConnectionsOpenedAndClosedFromSeveralThreadsAtOnce) {
  std::vector<int> found(4, -1);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < found.size(); ++t) {
    threads.emplace_back([&, t] {
      int ok = 0;
      for (int i = 0; i < 5; ++i) {
        CDatabase db;
        if (Open(db) != 1) continue;
        StringTable map;
        if (LookupOdbcUser(db, m_config, "default", &map) == 0) ++ok;
        db.CloseDatabase();
      }
      found[t] = ok;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(found, (std::vector<int>{5, 5, 5, 5}));
}

// A server that takes the connection and never answers holds a connect (and the connects
// of the other workers, which wait their turn) no longer than the login time limit.
TEST(PostgresConnect, AServerThatNeverAnswersFailsAtTheLoginTimeLimit) {
  ASSERT_TRUE(TestDatabase().IsReady());
  const uint16_t port = testing::FreePort();
  CSocket silent;
  ASSERT_EQ(OpenTcpSocket(&silent), 0);
  ASSERT_EQ(BindSocket(silent, "127.0.0.1", port), 0);
  ASSERT_EQ(ListenOnSocket(silent, 5), 0);
  COdbcConnection conn;
  EXPECT_FALSE(conn.Connect("DRIVER={PostgreSQL ANSI};SERVER=127.0.0.1;PORT=" +
                            std::to_string(port) + ";DATABASE=x;UID=A;PWD=b"));
  EXPECT_NE(conn.LastError().m_strMessage.find("timeout expired"), std::string::npos)
      << conn.LastError().Text();
}

}  // namespace
}  // namespace vyr
