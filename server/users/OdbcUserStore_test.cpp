#include "server/users/OdbcUserStore.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/DatabaseTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using testing::CCapturedEventLog;
using testing::TestDatabase;

// The shipped user table, a connection to it and the configuration naming it.
class OdbcUserStoreTest : public ::testing::Test {
 protected:
  // The schema is loaded before the connection is opened. The expected 1 is OpenDatabase's value
  // for success, not a database error as in the operations. A fatal failure here keeps the test
  // body from running.
  void SetUp() override {
    ASSERT_TRUE(TestDatabase().IsReady());
    ASSERT_TRUE(TestDatabase().LoadSchema({"users"}));
    ASSERT_EQ(
        m_db.OpenDatabase(TestDatabase().Dsn(), TestDatabase().User(), TestDatabase().Password()),
        1);
  }
  // Gives one string per row, its columns joined by "|". The check is EXPECT because gtest's fatal
  // assertions need a function that returns void.
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    EXPECT_TRUE(TestDatabase().Query(sql, &rows)) << sql;
    return rows;
  }
  // A failure leaves only this helper; the test that called it goes on.
  void Exec(const std::string& sql) { ASSERT_TRUE(TestDatabase().Query(sql)) << sql; }

  CDatabase m_db;
  // Tests that need another table or a bad name change a copy, so this one stays valid for the
  // checks that follow.
  StringTable m_config = {{"Table", "users"},
                          {"UsernameField", "username"},
                          {"PasswordField", "password"},
                          {"AttributesField", "attributes"}};
};

// Each operation returns before it runs a query, so the map stays empty and the table keeps its
// one default row.
TEST_F(OdbcUserStoreTest, EmptyNameIsResultTwoForEveryOperation) {
  StringTable map;
  EXPECT_EQ(LookupOdbcUser(m_db, m_config, "", &map), 2);
  EXPECT_EQ(UpdateOdbcPassword(m_db, m_config, "", "pw"), 2);
  EXPECT_EQ(ReadOdbcUser(m_db, m_config, "", &map), 2);
  EXPECT_EQ(WriteOdbcUser(m_db, m_config, "", {{"password", "pw"}}), 2);
  EXPECT_EQ(RemoveOdbcUser(m_db, m_config, ""), 2);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM users"), std::vector<std::string>{"1"});
}

TEST_F(OdbcUserStoreTest, AWriteWithATestSeesTheRowAsItIsAndKeepsItWhenRefused) {
  std::vector<std::pair<bool, std::string>> seen;
  const auto test = [&](bool holds) -> CUserStore::RecordTest {
    return [&seen, holds](bool found, const StringTable& current) {
      seen.emplace_back(found, Lookup(current, "attributes"));
      return holds;
    };
  };
  EXPECT_EQ(WriteOdbcUser(m_db, m_config, "bob",
                          {{"password", "One"}, {"attributes", "Filter-Id=a\n"}}, test(true)),
            0);
  EXPECT_EQ(WriteOdbcUser(m_db, m_config, "bob", {{"password", "Two"}}, test(false)), 3);
  EXPECT_EQ(Rows("SELECT password FROM users WHERE username = 'bob'"),
            std::vector<std::string>{"One"});
  EXPECT_EQ(seen,
            (std::vector<std::pair<bool, std::string>>{{false, ""}, {true, "filter-id=a\n"}}));
}

// Reads the written row back both ways: the lookup splits the attributes into entries, the
// administration read returns them as the lines that were written.
TEST_F(OdbcUserStoreTest, AdministrationRecordRoundTrip) {
  StringTable record = {{"username", "bob"},
                        {"password", "Secret"},
                        {"attributes", "framed-ip-address=10.0.0.5\nsession-timeout=3600\n"}};
  ASSERT_EQ(WriteOdbcUser(m_db, m_config, "bob", record), 0);
  // Each LF became a ";", so the last item ends with one too.
  EXPECT_EQ(
      Rows("SELECT username, password, attributes FROM users WHERE username = 'bob'"),
      std::vector<std::string>{"bob|Secret|framed-ip-address=10.0.0.5;session-timeout=3600;"});

  StringTable map;
  ASSERT_EQ(LookupOdbcUser(m_db, m_config, "bob", &map), 0);
  EXPECT_EQ(map, (StringTable{{"username", "bob"},
                              {"password", "Secret"},
                              {"framed-ip-address", "10.0.0.5"},
                              {"session-timeout", "3600"}}));

  StringTable read;
  ASSERT_EQ(ReadOdbcUser(m_db, m_config, "bob", &read), 0);
  EXPECT_EQ(read,
            (StringTable{{"username", "bob"},
                         {"password", "Secret"},
                         {"attributes", "framed-ip-address=10.0.0.5\nsession-timeout=3600\n"}}));
}

TEST_F(OdbcUserStoreTest, WriteReplacesPasswordAndAttributesOfAnExistingRow) {
  Exec("INSERT INTO users VALUES ('bob', 'old', 'a=1;')");
  // With CR LF line ends the CR must vanish, or it would end up inside the stored values.
  StringTable record = {{"password", "new"}, {"attributes", "Reply-Message=Hi\r\nb=2\r\n"}};
  ASSERT_EQ(WriteOdbcUser(m_db, m_config, "bob", record), 0);
  EXPECT_EQ(Rows("SELECT username, password, attributes FROM users WHERE username = 'bob'"),
            std::vector<std::string>{"bob|new|Reply-Message=Hi;b=2;"});
  StringTable read;
  ASSERT_EQ(ReadOdbcUser(m_db, m_config, "bob", &read), 0);
  // Lower case comes from the reading; the column still holds "Reply-Message=Hi" as checked above.
  EXPECT_EQ(read["attributes"], "reply-message=hi\nb=2\n");
  // A record without password and attributes empties both.
  ASSERT_EQ(WriteOdbcUser(m_db, m_config, "bob", {}), 0);
  EXPECT_EQ(Rows("SELECT username, password, attributes FROM users WHERE username = 'bob'"),
            std::vector<std::string>{"bob||"});
}

TEST_F(OdbcUserStoreTest, LookupOfTheAttributesText) {
  struct Case {
    std::string attributes;
    StringTable expected;  // besides username and password
  };
  // Doubled separators make no empty tokens, so ";;" shifts no pair and " ; = ;" gives no entries
  // at all. Of two items with one name the later wins, since each pair overwrites the entry before
  // it.
  const Case cases[] = {
      // Values cannot hold blanks: the second word is dropped.
      {"reply-message=Hello World;", {{"reply-message", "hello"}}},
      {"Framed-Protocol=PPP;;session-timeout=60",
       {{"framed-protocol", "ppp"}, {"session-timeout", "60"}}},
      {"a=1;a=2;", {{"a", "2"}}},
      // A name without a value at the end is dropped.
      {"a=1;b", {{"a", "1"}}},
      {"user-password=MiXed;", {{"user-password", "MiXed"}}},
      {"", {}},
      {" ; = ;", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    // Makes room for the next case's row; on the first pass there is nothing to delete.
    Exec("DELETE FROM users WHERE username = 'ann'");
    // Puts the text into the column directly, so that only the lookup's splitting shapes the
    // result.
    ASSERT_TRUE(m_db.InsertRow("users", {"USERNAME", "PASSWORD", "ATTRIBUTES"},
                               {"ann", "Pw", c.attributes}));
    StringTable map;
    ASSERT_EQ(LookupOdbcUser(m_db, m_config, "ann", &map), 0);
    StringTable expected = c.expected;
    expected["username"] = "ann";
    expected["password"] = "Pw";
    EXPECT_EQ(map, expected);
  }
}

// The columns are entered first and the attributes after them, so the item wins. Its mixed case
// survives because the name is one of the two whose values are not lowered.
TEST_F(OdbcUserStoreTest, PasswordItemInTheAttributesReplacesTheColumn) {
  Exec("INSERT INTO users VALUES ('ann', 'column', 'password=FromText;')");
  StringTable map;
  ASSERT_EQ(LookupOdbcUser(m_db, m_config, "ann", &map), 0);
  EXPECT_EQ(map["password"], "FromText");
}

// Entries the row does not name survive, and one it does name is overwritten: b goes from "old" to
// "2".
TEST_F(OdbcUserStoreTest, LookupAddsToTheMap) {
  Exec("INSERT INTO users VALUES ('ann', 'pw', 'b=2;')");
  StringTable map = {{"kept", "yes"}, {"b", "old"}};
  ASSERT_EQ(LookupOdbcUser(m_db, m_config, "ann", &map), 0);
  EXPECT_EQ(map,
            (StringTable{{"kept", "yes"}, {"b", "2"}, {"username", "ann"}, {"password", "pw"}}));
}

TEST_F(OdbcUserStoreTest, NullAttributesReadAsNone) {
  Exec("INSERT INTO users (username, password) VALUES ('ann', 'pw')");
  // Makes sure the omitted column is NULL; with a default text in it the checks below would prove
  // something else.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM users WHERE attributes IS NULL"),
            std::vector<std::string>{"1"});
  StringTable map;
  ASSERT_EQ(LookupOdbcUser(m_db, m_config, "ann", &map), 0);
  EXPECT_EQ(map, (StringTable{{"username", "ann"}, {"password", "pw"}}));
  StringTable read;
  ASSERT_EQ(ReadOdbcUser(m_db, m_config, "ann", &read), 0);
  // The lookup gives no entry for a NULL, but the administration record still has "attributes",
  // which is set whatever the column holds.
  EXPECT_EQ(read, (StringTable{{"username", "ann"}, {"password", "pw"}, {"attributes", ""}}));
}

// One map serves both reads because a result of 2 adds nothing to it. Removal reports the missing
// row as 2 as well, and the default row is untouched.
TEST_F(OdbcUserStoreTest, UnknownUsers) {
  StringTable map;
  EXPECT_EQ(LookupOdbcUser(m_db, m_config, "nobody", &map), 2);
  EXPECT_EQ(ReadOdbcUser(m_db, m_config, "nobody", &map), 2);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(RemoveOdbcUser(m_db, m_config, "nobody"), 2);
  EXPECT_EQ(Rows("SELECT username FROM users"), std::vector<std::string>{"default"});
}

TEST_F(OdbcUserStoreTest, UpdatePasswordWithoutARowAddsNameAndPasswordOnly) {
  ASSERT_EQ(UpdateOdbcPassword(m_db, m_config, "carl", "Typed"), 0);
  // PostgreSQL returns the truth value as "t", the other data sources as "1". Either shows that
  // the insert left the attributes column out.
  EXPECT_EQ(Rows("SELECT password, attributes IS NULL FROM users WHERE username = 'carl'"),
            std::vector<std::string>{TestDatabase().DataSourceKind() ==
                                             testing::CTestDatabase::Kind::kPostgres
                                         ? "Typed|t"
                                         : "Typed|1"});
  // The row made this way can be looked up at once, with no entries beyond its two columns.
  StringTable map;
  ASSERT_EQ(LookupOdbcUser(m_db, m_config, "carl", &map), 0);
  EXPECT_EQ(map, (StringTable{{"username", "carl"}, {"password", "Typed"}}));
}

// The counterpart for a name that has a row: the found row is changed in place and no second one
// is added.
TEST_F(OdbcUserStoreTest, UpdatePasswordOfARowKeepsItsAttributes) {
  Exec("INSERT INTO users VALUES ('carl', 'update', 'session-timeout=60;')");
  ASSERT_EQ(UpdateOdbcPassword(m_db, m_config, "carl", "NewPw"), 0);
  EXPECT_EQ(Rows("SELECT username, password, attributes FROM users WHERE username = 'carl'"),
            std::vector<std::string>{"carl|NewPw|session-timeout=60;"});
}

TEST_F(OdbcUserStoreTest, RemoveDeletesTheRow) {
  Exec("INSERT INTO users VALUES ('carl', 'pw', NULL)");
  ASSERT_EQ(RemoveOdbcUser(m_db, m_config, "carl"), 0);
  EXPECT_EQ(Rows("SELECT username FROM users"), std::vector<std::string>{"default"});
  // The row is gone for the same connection, so the repeated call finds nothing and returns 2, not
  // an error.
  EXPECT_EQ(RemoveOdbcUser(m_db, m_config, "carl"), 2);
}

// These names would change the statement if they were pasted into it, and "%" and "_" would match
// other rows if the comparison were a LIKE. Each must behave as an ordinary name in all the
// operations.
TEST_F(OdbcUserStoreTest, NamesWithQuotesAndStatementTextAreOnlyValues) {
  const std::string names[] = {"o'brien", "'", "x' OR '1'='1", "a\"b", "bob'; DROP TABLE users; --",
                               "%",       "_"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Each pass begins and ends with only the default row, so the count of 2 further down holds
    // for each name.
    ASSERT_EQ(WriteOdbcUser(m_db, m_config, name, {{"password", "p'w"}, {"attributes", "a=1\n"}}),
              0);
    StringTable map;
    ASSERT_EQ(LookupOdbcUser(m_db, m_config, name, &map), 0);
    EXPECT_EQ(map["username"], name);
    EXPECT_EQ(map["password"], "p'w");
    // The new password has a quote too, which takes a value with one through the update as well as
    // through the insert above.
    ASSERT_EQ(UpdateOdbcPassword(m_db, m_config, name, "n'ew"), 0);
    StringTable read;
    ASSERT_EQ(ReadOdbcUser(m_db, m_config, name, &read), 0);
    EXPECT_EQ(read["password"], "n'ew");
    // Only that row exists besides the default one, and only it goes.
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM users"), std::vector<std::string>{"2"});
    ASSERT_EQ(RemoveOdbcUser(m_db, m_config, name), 0);
    EXPECT_EQ(Rows("SELECT username FROM users"), std::vector<std::string>{"default"});
  }
}

// The table is created in lower case and configured in mixed case, while the code upper-cases the
// column names for its query key and its writes. The user name is a value, so "Dora" keeps its
// case.
TEST_F(OdbcUserStoreTest, TableAndColumnsNamedByTheConfigurationInAnyCase) {
  Exec("CREATE TABLE accounts (login VARCHAR(40), secret VARCHAR(40), extra TEXT)");
  StringTable config = {{"Table", "Accounts"},
                        {"UsernameField", "Login"},
                        {"PasswordField", "Secret"},
                        {"AttributesField", "Extra"}};
  ASSERT_EQ(WriteOdbcUser(m_db, config, "Dora", {{"password", "Pw"}, {"attributes", "x=1\n"}}), 0);
  EXPECT_EQ(Rows("SELECT login, secret, extra FROM accounts"),
            std::vector<std::string>{"Dora|Pw|x=1;"});
  StringTable map;
  ASSERT_EQ(LookupOdbcUser(m_db, config, "Dora", &map), 0);
  // The entries are called "username" and "password" whatever the columns are called; "login" and
  // "secret" do not show up as keys.
  EXPECT_EQ(map, (StringTable{{"username", "Dora"}, {"password", "Pw"}, {"x", "1"}}));
  ASSERT_EQ(UpdateOdbcPassword(m_db, config, "Dora", "Pw2"), 0);
  ASSERT_EQ(RemoveOdbcUser(m_db, config, "Dora"), 0);
  EXPECT_TRUE(Rows("SELECT * FROM accounts").empty());
}

TEST_F(OdbcUserStoreTest, OnlyTheFirstRowOfADuplicatedNameIsChangedOrRemoved) {
  // No key is declared, so the table accepts two rows with one name.
  Exec("CREATE TABLE dupusers (username VARCHAR(40), password VARCHAR(40), attributes TEXT)");
  Exec("INSERT INTO dupusers VALUES ('bob', 'same', 'n=1;')");
  Exec("INSERT INTO dupusers VALUES ('bob', 'same', 'n=2;')");
  StringTable config = m_config;
  config["Table"] = "dupusers";
  StringTable map;
  ASSERT_EQ(LookupOdbcUser(m_db, config, "bob", &map), 0);
  // The query asks for no order, so the test takes from the lookup which row comes first and does
  // not assume it.
  const std::string first = map["n"];
  ASSERT_EQ(UpdateOdbcPassword(m_db, config, "bob", "changed"), 0);
  // Both rows began with the same password, so the new one marks the row that was updated; it must
  // be the one the lookup read.
  EXPECT_EQ(Rows("SELECT attributes FROM dupusers WHERE password = 'changed'"),
            std::vector<std::string>{"n=" + first + ";"});
  ASSERT_EQ(RemoveOdbcUser(m_db, config, "bob"), 0);
  // One of the two rows remains, so the removal did not act on every row of the name.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM dupusers"), std::vector<std::string>{"1"});
}

// Spoils one configured name at a time and runs the operations that would put it into a statement.
// Each must return 1 as a refusal, with the table and the connection unharmed.
TEST_F(OdbcUserStoreTest, ConfiguredNamesThatAreNotIdentifiersAreRefused) {
  struct Case {
    std::string key, value;
  };
  const Case cases[] = {
      {"Table", "users WHERE 1=1 OR"},
      {"Table", "users; DELETE FROM users"},
      {"Table", ""},
      {"UsernameField", "username OR 1=1 OR username"},
      {"PasswordField", "password = 'x', username"},
      {"AttributesField", "attributes); DELETE FROM users; --"},
  };
  Exec("INSERT INTO users VALUES ('bob', 'pw', 'a=1;')");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    StringTable config = m_config;
    config[c.key] = c.value;
    StringTable map;
    // The operations whose statements would hold the name, for a known and a new user.
    std::vector<std::function<int()>> operations = {
        [&] {
          return WriteOdbcUser(m_db, config, "bob", {{"password", "x"}});
        },
        [&] {
          return WriteOdbcUser(m_db, config, "new", {{"password", "x"}});
        },
    };
    // A password update never uses the attributes column, so with only that name spoiled it would
    // succeed.
    if (c.key != "AttributesField") {
      operations.push_back([&] { return UpdateOdbcPassword(m_db, config, "bob", "x"); });
      operations.push_back([&] { return UpdateOdbcPassword(m_db, config, "new", "x"); });
    }
    // These three name only the table and the user name column in their query. The other two
    // columns are picked from the result, where a bad name counts as a missing column and not as a
    // refusal.
    if (c.key == "Table" || c.key == "UsernameField") {
      operations.push_back([&] { return LookupOdbcUser(m_db, config, "bob", &map); });
      operations.push_back([&] { return ReadOdbcUser(m_db, config, "bob", &map); });
      operations.push_back([&] { return RemoveOdbcUser(m_db, config, "bob"); });
    }
    for (size_t i = 0; i < operations.size(); ++i) {
      SCOPED_TRACE(i);
      // A fresh capture for each operation, so the first record is that operation's own message
      // and not one left by the operation before.
      CCapturedEventLog log;
      EXPECT_EQ(operations[i](), 1);
      EXPECT_TRUE(m_db.LastWasRefused());
      ASSERT_FALSE(log.Records().empty());
      EXPECT_NE(log.Records()[0].text.find("is not a plain table or column name"),
                std::string::npos);
    }
    // A refusal is no broken connection: the same connection serves the next call.
    EXPECT_EQ(LookupOdbcUser(m_db, m_config, "bob", &map), 0);
  }
  // No refused call changed bob's row, and none added "new".
  EXPECT_EQ(Rows("SELECT username, password, attributes FROM users ORDER BY username"),
            (std::vector<std::string>{"bob|pw|a=1;", "default||service-type=framed-user;"}));
}

// The name is a plain identifier, so it is not refused. The reads fail when they look for the
// column in the result, the write when it updates the row.
TEST_F(OdbcUserStoreTest, AMissingColumnIsADatabaseError) {
  Exec("INSERT INTO users VALUES ('bob', 'pw', 'a=1;')");
  StringTable config = m_config;
  config["AttributesField"] = "no_such_column";
  CCapturedEventLog log;
  StringTable map;
  EXPECT_EQ(LookupOdbcUser(m_db, config, "bob", &map), 1);
  EXPECT_EQ(ReadOdbcUser(m_db, config, "bob", &map), 1);
  EXPECT_EQ(WriteOdbcUser(m_db, config, "bob", {{"password", "x"}}), 1);
  // The password was set together with the missing column and stored by one Update, so its failure
  // leaves the old password in place.
  EXPECT_EQ(Rows("SELECT password FROM users WHERE username = 'bob'"),
            std::vector<std::string>{"pw"});
}

// One statement for the names of a batch finds each as a lookup of that name alone does:
// known, unknown and repeated names, the default row, a name that is a parameter like any
// other, and more names than one statement takes.
TEST_F(OdbcUserStoreTest, TheNamesOfABatchAreFoundAsEachAloneWouldBe) {
  // The password item shows that a batch applies the attributes over the columns just as a single
  // lookup does.
  Exec("INSERT INTO users VALUES ('bob', 'Bob-Pw', 'Framed-IP-Address=10.0.0.5;password=Other;')");
  Exec("INSERT INTO users VALUES ('o''brien', 'pw', NULL)");
  Exec("INSERT INTO users VALUES ('Carol', 'c', 'session-timeout=60;')");
  // Holds a repeat and an empty name, which a batch drops, and "carol" beside "Carol", of which
  // only the second is spelled as its row.
  std::vector<std::string> names = {"bob", "nobody", "bob",   "default",       "o'brien",
                                    "",    "carol",  "Carol", "x') OR ('1'='1"};
  // With these there are 77 different names, so a second statement takes those from the 65th on.
  // "many69" is the last of them and has a row, which shows that the second part is read too.
  for (int i = 0; i < 70; ++i) names.push_back("many" + std::to_string(i));
  Exec("INSERT INTO users VALUES ('many69', 'm', '')");
  COdbcUserBatch batch;
  ASSERT_EQ(LookupOdbcUsers(m_db, m_config, names, &batch), 0);
  for (const std::string& name : names) {
    if (name.empty()) continue;
    SCOPED_TRACE(name);
    // Starts empty for each name, as the entries in found do, so the two tables can be compared
    // whole.
    StringTable alone;
    const int result = LookupOdbcUser(m_db, m_config, name, &alone);
    if (result == 0) {
      ASSERT_EQ(batch.found.count(name), 1u);
      EXPECT_EQ(batch.found.at(name), alone);
      EXPECT_EQ(batch.missing.count(name), 0u);
    } else {
      EXPECT_EQ(result, 2);
      // A name without a row must be in missing, not merely absent from found: absence from both
      // would mean that it is still unsettled.
      EXPECT_EQ(batch.found.count(name), 0u);
      EXPECT_EQ(batch.missing.count(name), 1u);
    }
  }
  // The five are bob, default, o'brien, Carol and many69; the repeated bob counts once.
  EXPECT_EQ(batch.found.size(), 5u);
  EXPECT_EQ(batch.found.at("bob").at("password"), "Other");
}

// A data source that compares names without regard to case returns rows of another
// spelling; the names not found exactly are then left to a lookup of their own.
TEST_F(OdbcUserStoreTest, ARowOfAnotherSpellingLeavesTheNamesNotFoundToTheirOwnLookup) {
  if (TestDatabase().DataSourceKind() != testing::CTestDatabase::Kind::kSqlite) {
    GTEST_SKIP() << "the case-blind comparison is SQLite's NOCASE";
  }
  // The shipped table is replaced by one whose user name column compares without regard to case.
  Exec("DROP TABLE users");
  Exec(
      "CREATE TABLE users (username VARCHAR(253) COLLATE NOCASE, password VARCHAR(253), "
      "attributes TEXT)");
  Exec("INSERT INTO users VALUES ('Bob', 'pw', ''), ('ann', 'a', '')");
  COdbcUserBatch batch;
  // The row "Bob" comes back for "bob" but equals none of the names asked for. From then on this
  // part cannot tell which name the row belongs to, so even "nobody", which matches no row, is not
  // put in missing.
  ASSERT_EQ(LookupOdbcUsers(m_db, m_config, {"bob", "ann", "nobody"}, &batch), 0);
  EXPECT_EQ(batch.found.count("ann"), 1u);
  EXPECT_EQ(batch.found.count("bob"), 0u);
  EXPECT_TRUE(batch.missing.empty());
}

TEST_F(OdbcUserStoreTest, AFailedBatchLookupReopensTheConnection) {
  // A closed connection makes the first query fail, which sets off the reopening.
  m_db.CloseDatabase();
  CCapturedEventLog log;
  COdbcUserBatch batch;
  EXPECT_EQ(LookupOdbcUsers(m_db, m_config, {"default", "bob"}, &batch), 1);
  EXPECT_TRUE(batch.found.empty());
  EXPECT_TRUE(batch.missing.empty());
  EXPECT_TRUE(m_db.IsOpen());
  // The same batch object is used again, since the lookup empties its results at the start; the
  // connection is the one the failed call opened.
  EXPECT_EQ(LookupOdbcUsers(m_db, m_config, {"default", "bob"}, &batch), 0);
  EXPECT_EQ(batch.found.count("default"), 1u);
  EXPECT_EQ(batch.missing.count("bob"), 1u);
}

// The store reads the names of a receive and the default row ahead; a lookup then finds
// what it would alone, also after the store changed the user, while a change made
// elsewhere after the read is seen from the next receive on.
TEST_F(OdbcUserStoreTest, TheStoreAnswersAReceiveFromWhatItReadAheadUnlessItChangedTheUser) {
  Exec("INSERT INTO users VALUES ('bob', 'Bob-Pw', 'session-timeout=60;')");
  Exec("INSERT INTO users VALUES ('ann', 'Ann-Pw', '')");
  // The store takes both the connection settings and the table's names from this one configuration
  // table.
  auto tables = std::make_shared<CServerTables>();
  tables->ConfigTable = m_config;
  tables->ConfigTable["DSN"] = TestDatabase().Dsn();
  tables->ConfigTable["DSNUser"] = TestDatabase().User();
  tables->ConfigTable["DSNPass"] = TestDatabase().Password();
  COdbcUserStore store(tables);
  ASSERT_EQ(store.Open(), 1);
  ASSERT_TRUE(store.ReadsAhead());
  // The store puts "default" in front by itself; the repeat and the empty name are dropped before
  // the statement.
  store.BeginBatch({"bob", "nobody", "bob", ""});
  // Changes a user who is not in the batch, so that an answer from the store tells whether it ran
  // a statement of its own.
  Exec("UPDATE users SET password = 'Elsewhere' WHERE username = 'ann'");
  CUserStore::Record record;
  EXPECT_EQ(store.LookupUser("bob", &record), 0);
  EXPECT_EQ(Lookup(*record, "session-timeout"), "60");
  EXPECT_EQ(store.LookupUser("nobody", &record), 2);
  // For a name without a row the record is an empty table, not null, so it can be read without a
  // check.
  EXPECT_TRUE(record->empty());
  EXPECT_EQ(store.LookupUser("default", &record), 0);
  EXPECT_EQ(Lookup(*record, "service-type"), "framed-user");
  // An empty name is never in the batch; the single lookup turns it away with 2 before any query.
  EXPECT_EQ(store.LookupUser("", &record), 2);
  // Not read ahead: its own statement, which sees the change.
  EXPECT_EQ(store.LookupUser("ann", &record), 0);
  EXPECT_EQ(Lookup(*record, "password"), "Elsewhere");
  // The update takes bob out of the batch, so the next lookup reads the row again. The record
  // passed along is ann's, which does no harm because this store ignores that argument.
  ASSERT_EQ(store.UpdatePassword("bob", "New-Pw", *record), 0);
  EXPECT_EQ(store.LookupUser("bob", &record), 0);
  EXPECT_EQ(Lookup(*record, "password"), "New-Pw");
  // The batch held "nobody" as a name without a row. Were it not erased, the lookup would go on
  // answering 2 after the insert.
  ASSERT_EQ(store.UpdatePassword("nobody", "Typed", *record), 0);
  EXPECT_EQ(store.LookupUser("nobody", &record), 0);
  EXPECT_EQ(Lookup(*record, "password"), "Typed");

  // Changed behind the store's back: the new batch finds a row text that differs from the kept one
  // and must make a new record.
  Exec("UPDATE users SET password = 'Later' WHERE username = 'bob'");
  store.BeginBatch({"bob"});
  EXPECT_EQ(store.LookupUser("bob", &record), 0);
  EXPECT_EQ(Lookup(*record, "password"), "Later");

  // A row read again unchanged gives the same record, so that what was built from it may
  // be kept; a changed row a new one.
  ASSERT_TRUE(store.KeepsRecords());
  // Holding the record shares its ownership, so it stays readable after the store replaces it.
  CUserStore::Record before = record;
  store.BeginBatch({"bob"});
  EXPECT_EQ(store.LookupUser("bob", &record), 0);
  // Compares the pointers, not the contents: the unchanged row has to give the very same object.
  EXPECT_EQ(record, before);
  Exec("UPDATE users SET attributes = 'session-timeout=90;' WHERE username = 'bob'");
  store.BeginBatch({"bob"});
  EXPECT_EQ(store.LookupUser("bob", &record), 0);
  EXPECT_NE(record, before);
  EXPECT_EQ(Lookup(*record, "session-timeout"), "90");
  // The store made a second record and left this one alone, so a holder of the old one sees no
  // change under its hands.
  EXPECT_EQ(Lookup(*before, "session-timeout"), "60");
}

TEST_F(OdbcUserStoreTest, AFailedQueryReopensTheConnectionForTheNextCall) {
  m_db.CloseDatabase();
  CCapturedEventLog log;
  StringTable map;
  EXPECT_EQ(LookupOdbcUser(m_db, m_config, "default", &map), 1);
  // The failing call opened a fresh connection; the next one uses it.
  EXPECT_TRUE(m_db.IsOpen());
  EXPECT_EQ(LookupOdbcUser(m_db, m_config, "default", &map), 0);

  // Each of these starts with the same query, so each must fail with 1 and leave a fresh
  // connection. Removing "nobody" gives 1 here and not 2, because the query fails before the row
  // can be found missing.
  const std::function<int()> operations[] = {
      [&] { return UpdateOdbcPassword(m_db, m_config, "default", "x"); },
      [&] { return ReadOdbcUser(m_db, m_config, "default", &map); },
      [&] { return WriteOdbcUser(m_db, m_config, "default", {}); },
      [&] { return RemoveOdbcUser(m_db, m_config, "nobody"); },
  };
  for (const auto& operation : operations) {
    // Closed again on each pass, since the operation before it left the connection open.
    m_db.CloseDatabase();
    EXPECT_EQ(operation(), 1);
    EXPECT_TRUE(m_db.IsOpen());
  }
}

}  // namespace
}  // namespace vyr
