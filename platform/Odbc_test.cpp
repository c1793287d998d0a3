/*
 * Checks the parts of the ODBC layer that need no data source: the identifier check for configured
 * names, the sorting of errors by SQLSTATE, and how a statement behaves on a connection that was
 * never opened. No test calls Connect, so none needs a driver.
 */
#include "platform/Odbc.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

TEST(PlainIdentifier, LettersDigitsUnderscoreAndOneSchemaPrefix) {
  struct Case {
    std::string name;
    bool plain;       // as a column
    bool withSchema;  // as a table, "schema." allowed
  };
  // The entry with an embedded NUL gives its length, 6; built from the literal alone the string
  // would end at "us", a plain name.
  const Case cases[] = {
      {"users", true, true},
      {"USERS", true, true},
      {"_x9", true, true},
      {"user_name2", true, true},
      {"public.users", false, true},
      {"a.b.c", false, false},
      {".users", false, false},
      {"users.", false, false},
      {"", false, false},
      {"9users", false, false},
      {"public.9users", false, false},
      {"user name", false, false},
      {"users;", false, false},
      {"users--", false, false},
      {"\"users\"", false, false},
      {"[users]", false, false},
      {"us`ers", false, false},
      {"users\n", false, false},
      {std::string("us\0ers", 6), false, false},
      {"us\xc3\xa9rs", false, false},
      {"users WHERE 1=1", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPlainIdentifier(c.name), c.plain);
    EXPECT_EQ(IsPlainIdentifier(c.name, true), c.withSchema);
  }
}

TEST(OdbcError, ConnectionClass) {
  EXPECT_TRUE((COdbcError{"08S01", "lost"}).IsConnectionError());
  EXPECT_TRUE((COdbcError{"08003", "not open"}).IsConnectionError());
  EXPECT_FALSE((COdbcError{"42S02", "no table"}).IsConnectionError());
  // An empty SQLSTATE alone does not count as a lost connection.
  EXPECT_FALSE((COdbcError{"", "unknown"}).IsConnectionError());
  EXPECT_EQ((COdbcError{"42S02", "no table"}).Text(), "[42S02] no table");
}

TEST(OdbcStatement, WithoutAConnectionNothingRuns) {
  COdbcConnection conn;
  EXPECT_FALSE(conn.IsConnected());
  COdbcStatement stmt(conn);
  EXPECT_FALSE(stmt.IsValid());
  EXPECT_FALSE(stmt.Execute("SELECT 1", {}));
  EXPECT_TRUE(stmt.LastError().IsConnectionError());
  // With no handle there is no result to read, so Fetch reports the end and not an error.
  EXPECT_EQ(stmt.Fetch(), COdbcStatement::FetchResult::kEnd);
}

}  // namespace
}  // namespace vyr
