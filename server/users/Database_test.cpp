/*
 * Exercises CDatabase and CRecordSet against a live ODBC data source. Before each test the fixture
 * reloads the user table, which then holds one row named "default", and opens m_db on it. The
 * tests act through m_db and mostly check the stored result through Rows, which asks the test
 * database itself, so an error in the class cannot hide its own effect. Tests that expect failures
 * also look at the captured event log and at the flags telling a refused name, a failed statement
 * and a broken connection apart.
 */
#include "server/users/Database.h"

#include <gtest/gtest.h>

#include "testing/DatabaseTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using testing::CCapturedEventLog;
using testing::TestDatabase;

// Joins the records with a line end after each, so one search covers every message captured so
// far.
std::string ErrorsOf(const CCapturedEventLog& log) {
  std::string text;
  for (const SystemLogRecord& record : log.Records()) text += record.text + "\n";
  return text;
}

// A connection to the test data source with the user table loaded.
class DatabaseTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so no test runs without the table
  // or the connection.
  void SetUp() override {
    ASSERT_TRUE(TestDatabase().IsReady());
    ASSERT_TRUE(TestDatabase().LoadSchema({"users"}));
    ASSERT_EQ(Open(), 1);
  }
  int Open() {
    return m_db.OpenDatabase(TestDatabase().Dsn(), TestDatabase().User(),
                             TestDatabase().Password());
  }
  // Runs the statement outside m_db and gives one string per row with the columns joined by "|";
  // the row "default" with an empty password reads "default|". A statement that returns no rows
  // gives an empty list, which is why the setup inserts are checked with empty(). The check is
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    EXPECT_TRUE(TestDatabase().Query(sql, &rows)) << sql;
    return rows;
  }

  // The framework builds a new fixture for each test, so no kept statement, flag or open
  // transaction passes from one to the next.
  CDatabase m_db;
};

TEST_F(DatabaseTest, OpenFailsForAnUnknownDataSourceAndReportsIt) {
  CCapturedEventLog log;
  CDatabase db;
  // The connection text carries the name in upper case, while the message checked below shows it
  // as the caller wrote it.
  EXPECT_EQ(db.OpenDatabase("NoSuchSource", "", ""), 0);
  EXPECT_FALSE(db.IsOpen());
  EXPECT_NE(ErrorsOf(log).find("Cannot Open Data Source NoSuchSource"), std::string::npos)
      << ErrorsOf(log);
  // Closing a connection that never opened is harmless, and statements fail cleanly.
  db.CloseDatabase();
  EXPECT_FALSE(db.ExecuteStatement("SELECT 1", {}));
  EXPECT_TRUE(db.LastBrokeConnection());
}

TEST_F(DatabaseTest, ParametersCarryValuesUnchanged) {
  const std::vector<std::string> values = {"o'brien", "a\"b",        "x'; DELETE FROM users; --",
                                           "100%_",   "back\\slash", ""};
  // Each value gets a user name of its own, since the name is the table's key and also selects the
  // row to read back. Six values and the "default" row make the seven rows counted at the end.
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i]);
    std::string name = "user" + std::to_string(i);
    ASSERT_TRUE(m_db.InsertRow("users", {"USERNAME", "PASSWORD"}, {name, values[i]}));
    CRecordSet rs;
    ASSERT_TRUE(m_db.OpenRecordSet("users", "USERS.USERNAME", name, false, &rs));
    ASSERT_FALSE(rs.IsEOF());
    std::string value;
    ASSERT_TRUE(rs.GetValue("password", &value));
    EXPECT_EQ(value, values[i]);
  }
  // Nothing was deleted by the value that looks like a statement.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM users"),
            std::vector<std::string>{std::to_string(values.size() + 1)});
}

TEST_F(DatabaseTest, ColumnsAreFoundWithoutRegardToCaseAndNullReadsEmpty) {
  // The insert leaves attributes out; reading that column must succeed with empty text, whereas a
  // column the table lacks makes GetValue return false.
  ASSERT_TRUE(Rows("INSERT INTO users (username, password) VALUES ('ann', 'Secret')").empty());
  CRecordSet rs;
  ASSERT_TRUE(m_db.OpenRecordSet("USERS", "users.username", "ann", false, &rs));
  ASSERT_FALSE(rs.IsEOF());
  // Starts non-empty, so that a GetValue that left the output untouched would show.
  std::string value = "x";
  EXPECT_TRUE(rs.GetValue("PassWord", &value));
  EXPECT_EQ(value, "Secret");
  EXPECT_TRUE(rs.GetValue("ATTRIBUTES", &value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(rs.GetValue("no_such_column", &value));
}

TEST_F(DatabaseTest, NoRowIsTheEndOfTheRecordSet) {
  CRecordSet rs;
  // Finding no row is a success of the query: the open returns true and only IsEOF tells. The set
  // is opened as updatable, so the failures below come from the missing row.
  ASSERT_TRUE(m_db.OpenRecordSet("users", "USERS.USERNAME", "nobody", true, &rs));
  EXPECT_TRUE(rs.IsEOF());
  EXPECT_FALSE(rs.Update());
  EXPECT_FALSE(rs.Delete());
}

TEST_F(DatabaseTest, LongValuesAreReadWhole) {
  // The numbered pieces ("item0=value0;", "item1=value1;") make a lost, repeated or swapped part
  // of the text change the comparison, which equal filler might not.
  std::string attributes;
  for (int i = 0; attributes.size() < 20000; ++i) {
    attributes += "item" + std::to_string(i) + "=value" + std::to_string(i) + ";";
  }
  ASSERT_TRUE(m_db.InsertRow("users", {"USERNAME", "ATTRIBUTES"}, {"long", attributes}));
  CRecordSet rs;
  ASSERT_TRUE(m_db.OpenRecordSet("users", "USERS.USERNAME", "long", false, &rs));
  std::string value;
  ASSERT_TRUE(rs.GetValue("attributes", &value));
  EXPECT_EQ(value, attributes);
}

TEST_F(DatabaseTest, NamesThatAreNotPlainIdentifiersAreRefusedBeforeAnyStatement) {
  struct Case {
    std::string table, column;
  };
  // In each pair one name is bad and the other would do for a lookup, so both the table and the
  // column check are needed to pass. Empty names and a qualifier with nothing after the dot count
  // as bad.
  const std::vector<Case> cases = {
      {"users; DROP TABLE users", "USERS.USERNAME"},
      {"users", "USERS.USERNAME = USERS.USERNAME OR 1"},
      {"users WHERE 1=1 --", "USERS.USERNAME"},
      {"\"users\"", "USERS.USERNAME"},
      {"a.b.c", "USERNAME"},
      {"", "USERNAME"},
      {"users", ""},
      {"users", "USERS."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + " / " + c.column);
    CCapturedEventLog log;
    CRecordSet rs;
    EXPECT_FALSE(m_db.OpenRecordSet(c.table, c.column, "default", true, &rs));
    EXPECT_TRUE(m_db.LastWasRefused());
    EXPECT_NE(ErrorsOf(log).find("is not a plain table or column name"), std::string::npos);
    EXPECT_FALSE(m_db.InsertRow(c.table, {c.column}, {"x"}));
    EXPECT_TRUE(m_db.LastWasRefused());
  }
  // The first column is good and the second is not, so checking only the first would let this
  // through.
  EXPECT_FALSE(
      m_db.InsertRow("users", {"USERNAME", "PASSWORD) VALUES ('a', 'b'); --"}, {"x", "y"}));
  EXPECT_TRUE(m_db.LastWasRefused());
  CRecordSet rs;
  ASSERT_TRUE(m_db.OpenRecordSet("users", "USERS.USERNAME", "default", true, &rs));
  // SetValue returns nothing, so a bad name comes to light only at Update. Placed in a SET clause,
  // this one would assign two columns.
  rs.SetValue("PASSWORD = 'x', USERNAME", "y");
  EXPECT_FALSE(rs.Update());
  EXPECT_TRUE(m_db.LastWasRefused());
  // The table is as the schema left it.
  EXPECT_EQ(Rows("SELECT username, password FROM users"), std::vector<std::string>{"default|"});
}

TEST_F(DatabaseTest, UpdateAndDeleteReachOnlyTheFirstRowOfDuplicates) {
  // No key is declared, so equal rows can exist; n is what tells them apart.
  ASSERT_TRUE(Rows("CREATE TABLE dup (login VARCHAR(20), pw VARCHAR(20), n INTEGER)").empty());
  ASSERT_TRUE(Rows("INSERT INTO dup VALUES ('bob', 'one', 1)").empty());
  ASSERT_TRUE(Rows("INSERT INTO dup VALUES ('bob', 'one', 2)").empty());
  ASSERT_TRUE(Rows("INSERT INTO dup VALUES ('eve', 'one', 3)").empty());

  CRecordSet rs;
  ASSERT_TRUE(m_db.OpenRecordSet("dup", "DUP.LOGIN", "bob", true, &rs));
  ASSERT_FALSE(rs.IsEOF());
  // Without an ORDER BY the data source may return either "bob" row first, so the test notes which
  // one it got instead of assuming n is 1.
  std::string first;
  ASSERT_TRUE(rs.GetValue("n", &first));
  rs.SetValue("PW", "two");
  ASSERT_TRUE(rs.Update());
  // A change made by key value would have reached both "bob" rows and listed two numbers here.
  EXPECT_EQ(Rows("SELECT n FROM dup WHERE pw = 'two'"), std::vector<std::string>{first});

  // Either "bob" row may come first after the update; the counts hold for both, going from two to
  // one for "bob" and from three to two overall.
  ASSERT_TRUE(m_db.OpenRecordSet("dup", "DUP.LOGIN", "bob", true, &rs));
  ASSERT_FALSE(rs.IsEOF());
  ASSERT_TRUE(rs.Delete());
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM dup WHERE login = 'bob'"), std::vector<std::string>{"1"});
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM dup"), std::vector<std::string>{"2"});
}

TEST_F(DatabaseTest, AChangeToARowThatIsGoneFails) {
  ASSERT_TRUE(Rows("INSERT INTO users (username, password) VALUES ('ann', 'a')").empty());
  CRecordSet rs;
  ASSERT_TRUE(m_db.OpenRecordSet("users", "USERS.USERNAME", "ann", true, &rs));
  // The row goes away after the record set has read it, so the later statements run without error
  // but match nothing, and that must count as failure.
  ASSERT_TRUE(Rows("DELETE FROM users WHERE username = 'ann'").empty());
  CCapturedEventLog log;
  rs.SetValue("PASSWORD", "b");
  EXPECT_FALSE(rs.Update());
  EXPECT_FALSE(rs.Delete());
  EXPECT_TRUE(Rows("SELECT * FROM users WHERE username = 'ann'").empty());
}

TEST_F(DatabaseTest, AFailedStatementLeavesTheConnectionUsable) {
  CCapturedEventLog log;
  // The name is a plain identifier, so it passes the check and the data source itself rejects the
  // statement; hence neither flag is set.
  EXPECT_FALSE(m_db.InsertRow("no_such_table", {"A"}, {"x"}));
  EXPECT_FALSE(m_db.LastWasRefused());
  EXPECT_FALSE(m_db.LastBrokeConnection());
  EXPECT_NE(ErrorsOf(log).find("ODBC Error: "), std::string::npos);
  EXPECT_TRUE(m_db.InsertRow("users", {"USERNAME"}, {"after"}));
}

TEST_F(DatabaseTest, ReopenUsesTheSettingsOfTheLastOpen) {
  m_db.CloseDatabase();
  EXPECT_FALSE(m_db.IsOpen());
  CRecordSet rs;
  // A query on a closed connection fails and does not reconnect by itself; the caller has to ask
  // for the reopen.
  EXPECT_FALSE(m_db.OpenRecordSet("users", "USERS.USERNAME", "default", false, &rs));
  EXPECT_TRUE(m_db.LastBrokeConnection());
  ASSERT_EQ(m_db.ReopenDatabase(), 1);
  ASSERT_TRUE(m_db.OpenRecordSet("users", "USERS.USERNAME", "default", false, &rs));
  EXPECT_FALSE(rs.IsEOF());
}

// The statement of a text is kept: it runs again with other values, after a failure of its
// own, and after a new connection, which prepares it again.
TEST_F(DatabaseTest, AKeptStatementRunsAgainWithNewValuesAfterAFailureAndAReopen) {
  CCapturedEventLog log;
  // Returns "!" for a failed query, "-" for no row and otherwise the password, so a wrong result
  // shows which way it went.
  auto lookup = [&](const std::string& name) {
    CRecordSet rs;
    std::string password;
    if (!m_db.OpenRecordSet("users", "USERS.USERNAME", name, false, &rs)) return std::string("!");
    if (rs.IsEOF()) return std::string("-");
    rs.GetValue("password", &password);
    return password;
  };
  // Round 0 ends with a reopen, so round 1 sends the same statement texts over a new connection.
  // The rows outlast the reopen, hence the round number in each name: ann0 and bob0, then ann1 and
  // bob1.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string tag = std::to_string(round);
    ASSERT_TRUE(m_db.InsertRow("users", {"USERNAME", "PASSWORD"}, {"ann" + tag, "a" + tag}));
    // The same name again breaks the key: that run fails, the next one is stored.
    EXPECT_FALSE(m_db.InsertRow("users", {"USERNAME", "PASSWORD"}, {"ann" + tag, "x"}));
    ASSERT_TRUE(m_db.InsertRow("users", {"USERNAME", "PASSWORD"}, {"bob" + tag, "b" + tag}));
    EXPECT_EQ(lookup("ann" + tag), "a" + tag);
    // A run without a row sits between two that find one, so a value left over from the earlier
    // run would be noticed.
    EXPECT_EQ(lookup("nobody"), "-");
    EXPECT_EQ(lookup("bob" + tag), "b" + tag);
    ASSERT_EQ(m_db.ReopenDatabase(), 1);
  }
  EXPECT_EQ(Rows("SELECT username, password FROM users WHERE username <> 'default' ORDER BY 1"),
            (std::vector<std::string>{"ann0|a0", "ann1|a1", "bob0|b0", "bob1|b1"}));
}

TEST_F(DatabaseTest, ATransactionIsStoredWholeAtCommitOrNotAtAll) {
  ASSERT_TRUE(m_db.BeginTransaction());
  ASSERT_TRUE(m_db.InsertRow("users", {"USERNAME"}, {"gone1"}));
  ASSERT_TRUE(m_db.InsertRow("users", {"USERNAME"}, {"gone2"}));
  m_db.Rollback();
  ASSERT_TRUE(m_db.BeginTransaction());
  ASSERT_TRUE(m_db.InsertRow("users", {"USERNAME"}, {"kept1"}));
  ASSERT_TRUE(m_db.InsertRow("users", {"USERNAME"}, {"kept2"}));
  ASSERT_TRUE(m_db.Commit());
  // A connection closed within a transaction keeps nothing of it.
  ASSERT_TRUE(m_db.BeginTransaction());
  // This insert succeeds inside the open transaction, so its absence from the final list, like
  // that of gone1 and gone2, comes from the transaction being undone.
  ASSERT_TRUE(m_db.InsertRow("users", {"USERNAME"}, {"open1"}));
  m_db.CloseDatabase();
  ASSERT_EQ(m_db.ReopenDatabase(), 1);
  // Back in autocommit: a lone insert is stored at once.
  ASSERT_TRUE(m_db.InsertRow("users", {"USERNAME"}, {"single"}));
  EXPECT_EQ(Rows("SELECT username FROM users WHERE username <> 'default' ORDER BY 1"),
            (std::vector<std::string>{"kept1", "kept2", "single"}));
}

}  // namespace
}  // namespace vyr
