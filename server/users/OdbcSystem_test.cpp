// The real program in ODBC mode against a real data source (SQLite, or PostgreSQL in the
// binary built with VYR_TEST_POSTGRES): authentication from the user table with its
// "default" row, the administration user commands, the accounting table, and the faults
// of a data source that is missing or goes away.
#include <atomic>
#include <csignal>
#include <thread>

#include "common/Text.h"
#include "testing/OdbcServerTestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;  // NOLINT: the helpers of these tests

// The keyword and the user name of an authentication record: its fourth and fifth fields.
std::string KeywordAndUser(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields.size() > 4 ? fields[3] + " " + fields[4] : line;
}

TEST_F(OdbcServerTest, UsersAreAuthenticatedFromTheTableWithTheDefaultRow) {
  Exec(
      "UPDATE users SET attributes = 'service-type=framed-user;session-timeout=7200;' "
      "WHERE username = 'default'");
  Exec(
      "INSERT INTO users VALUES ('alice', 'Alice-Secret1', "
      "'framed-ip-address=10.1.2.3;session-timeout=3600;reply-message=Hello World;')");
  Exec("INSERT INTO users VALUES ('o''brien', 'Pw''1', 'framed-ip-address=10.1.2.4;')");
  Exec("INSERT INTO users VALUES ('idle', 'idle-pw', 'vyrradius-active=0;')");
  Exec("INSERT INTO users VALUES ('station', 'st-pw', 'calling-station-id=5551234;')");
  Exec("INSERT INTO users (username, password) VALUES ('plain', 'plain-pw')");
  ASSERT_TRUE(Start()) << Output();
  CAuthLogTail log(m_run.Path(kAuthLog), kNoonDate);
  log.Take();

  CReply reply = Authenticate(1, "alice", "Alice-Secret1");
  EXPECT_EQ(reply.code, kAccept) << Output();
  EXPECT_TRUE(reply.authenticatorOk);
  // The user's own row first, then the default row; a value is one word.
  EXPECT_EQ(reply.attributes[8], std::string("\x0a\x01\x02\x03", 4));
  EXPECT_EQ(reply.attributes[27], std::string("\x00\x00\x0e\x10", 4));
  EXPECT_EQ(reply.attributes[6], std::string("\x00\x00\x00\x02", 4));
  EXPECT_EQ(reply.attributes[18], "hello");

  EXPECT_EQ(Authenticate(2, "o'brien", "Pw'1").code, kAccept);
  EXPECT_EQ(Authenticate(3, "plain", "plain-pw").attributes[27],
            std::string("\x00\x00\x1c\x20", 4));
  EXPECT_EQ(Authenticate(4, "alice", "alice-secret1").code, kReject);
  EXPECT_EQ(Authenticate(5, "nobody", "x").code, kReject);
  EXPECT_EQ(Authenticate(6, "idle", "idle-pw").code, kReject);
  EXPECT_EQ(Authenticate(7, "station", "st-pw", Attr(31, "5550000")).code, kReject);
  EXPECT_EQ(Authenticate(8, "station", "st-pw", Attr(31, "5551234")).code, kAccept);
  EXPECT_EQ(Authenticate(9, "x' OR '1'='1", "x").code, kReject);

  std::vector<std::string> records;
  for (const std::string& line : log.Take()) records.push_back(KeywordAndUser(line));
  EXPECT_EQ(records, (std::vector<std::string>{
                         "ACCESS-ACCEPT alice", "ACCESS-ACCEPT o'brien", "ACCESS-ACCEPT plain",
                         "BAD-PASSWORD alice", "USER-NOT-FOUND nobody", "USER-INACTIVE idle",
                         "INVALID-CALLING-ID station", "ACCESS-ACCEPT station",
                         "USER-NOT-FOUND x' OR '1'='1"}));
  // Nothing was written to the table by the requests.
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM users"), std::vector<std::string>{"6"});
}

// The default record is the row named "default", managed with the administration
// commands like any other user.
TEST_F(OdbcServerTest, TheDefaultRowIsManagedLikeAnyUserAndRulesEveryRequest) {
  ASSERT_TRUE(Start()) << Output();
  StringTable shipped = EditUser("default");
  EXPECT_EQ(shipped["status"], "SUCCESS");
  EXPECT_EQ(shipped["username"], "default");
  EXPECT_EQ(Trim(shipped["password"]), "");  // an empty value travels as a blank
  EXPECT_EQ(shipped["attributes"], "service-type=framed-user\n");
  EXPECT_EQ(Authenticate(1, "stranger", "any").code, kReject);

  // "accept": every request of a listed client, known user or not.
  EXPECT_EQ(AddUser({{"username", "default"},
                     {"password", "accept"},
                     {"attributes", "service-type=framed-user\nsession-timeout=60\n"}}),
            "SUCCESS");
  CReply reply = Authenticate(2, "stranger", "any");
  EXPECT_EQ(reply.code, kAccept);
  EXPECT_EQ(reply.attributes[27], std::string("\x00\x00\x00\x3c", 4));

  // "update": an unknown user's typed password is stored as a new row.
  EXPECT_EQ(AddUser({{"username", "default"}, {"password", "update"}, {"attributes", ""}}),
            "SUCCESS");
  EXPECT_EQ(Authenticate(3, "newcomer", "Typed-Pw").code, kAccept);
  EXPECT_EQ(Rows("SELECT password FROM users WHERE username = 'newcomer'"),
            std::vector<std::string>{"Typed-Pw"});

  // A default password is the password of users whose row has none.
  EXPECT_EQ(AddUser({{"username", "default"}, {"password", "Shared-Pw"}}), "SUCCESS");
  Exec("INSERT INTO users (username, attributes) VALUES ('nopw', 'session-timeout=5;')");
  EXPECT_EQ(Authenticate(4, "nopw", "Shared-Pw").code, kAccept);
  EXPECT_EQ(Authenticate(5, "nopw", "").code, kReject);

  // Without the row the default record is empty.
  EXPECT_EQ(RemoveUser("default"), "SUCCESS");
  EXPECT_EQ(Authenticate(6, "nopw", "Shared-Pw").code, kReject);
  EXPECT_EQ(Authenticate(7, "newcomer", "Typed-Pw").code, kAccept);
  EXPECT_TRUE(Rows("SELECT * FROM users WHERE username = 'default'").empty());
  // The text store's default file plays no part.
  EXPECT_TRUE(fs::exists(m_run.Path("users/default")));
}

// No request reads or writes the row named "default" as a user's: logging in under its
// name in update mode leaves it as it is, so the server never turns into accept-all.
TEST_F(OdbcServerTest, NoRequestReadsOrWritesTheDefaultRowAsAUser) {
  Exec("UPDATE users SET password = 'update' WHERE username = 'default'");
  Exec("INSERT INTO users VALUES ('DEFAULT', 'Upper-Pw', '')");
  ASSERT_TRUE(Start()) << Output();
  // The start said that update mode is open to spoofed requests.
  EXPECT_NE(Output().find("Update Mode Is On with RequireMessageAuthenticator = No"),
            std::string::npos)
      << Output();
  CAuthLogTail log(m_run.Path(kAuthLog), kNoonDate);
  log.Take();
  const std::vector<std::string> before =
      Rows("SELECT username, password, attributes FROM users ORDER BY username");
  unsigned char id = 1;
  for (const char* name : {"default", "DEFAULT", "Default "}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Authenticate(id++, name, "accept").code, kReject);
    std::vector<std::string> records;
    for (const std::string& line : log.Take()) records.push_back(KeywordAndUser(line));
    EXPECT_EQ(records, std::vector<std::string>{std::string("USER-NOT-FOUND ") + name});
  }
  EXPECT_EQ(Rows("SELECT username, password, attributes FROM users ORDER BY username"), before);
}

// A stored password "update" takes the typed one; with the default password "update" a
// failed store is logged (instead of "UPDATE", which only a stored password gets) as
// UPDATE-DBASE-ERROR for a known user and UPDATE_ERROR for an unknown one, and the request
// goes on.
TEST_F(OdbcServerTest, UpdateModeStoresTheTypedPasswordAndLogsAFailedStore) {
  Exec("INSERT INTO users VALUES ('upd', 'update', 'session-timeout=60;')");
  Exec("INSERT INTO users VALUES ('kim', 'Kim-Pw', '')");
  // The table refuses the password "Refused-Pw", so storing it fails.
  if (TestDatabase().DataSourceKind() == CTestDatabase::Kind::kPostgres) {
    Exec("ALTER TABLE users ADD CONSTRAINT refused CHECK (password <> 'Refused-Pw')");
  } else {
    for (const char* when : {"UPDATE", "INSERT"}) {
      Exec(std::string("CREATE TRIGGER refused_") + when + " BEFORE " + when +
           " ON users WHEN NEW.password = 'Refused-Pw' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
  }
  ASSERT_TRUE(Start()) << Output();
  CAuthLogTail log(m_run.Path(kAuthLog), kNoonDate);
  log.Take();

  EXPECT_EQ(Authenticate(1, "upd", "Typed-1").code, kAccept);
  EXPECT_EQ(Rows("SELECT password, attributes FROM users WHERE username = 'upd'"),
            std::vector<std::string>{"Typed-1|session-timeout=60;"});
  EXPECT_EQ(Authenticate(2, "upd", "Typed-1").code, kAccept);
  EXPECT_EQ(Authenticate(3, "upd", "Other").code, kReject);

  Exec("UPDATE users SET password = 'update' WHERE username = 'default'");
  EXPECT_EQ(Authenticate(4, "kim", "Refused-Pw").code, kAccept);
  EXPECT_EQ(Authenticate(5, "zed", "Refused-Pw").code, kAccept);
  EXPECT_EQ(Authenticate(6, "kim", "Kim-Pw2").code, kAccept);
  EXPECT_EQ(Rows("SELECT username, password FROM users WHERE username IN ('kim', 'zed')"),
            std::vector<std::string>{"kim|Kim-Pw2"});

  std::vector<std::string> records;
  for (const std::string& line : log.Take()) {
    for (const char* k :
         {"ACCESS-ACCEPT", "BAD-PASSWORD", "UPDATE", "UPDATE-DBASE-ERROR", "UPDATE_ERROR"}) {
      if (line.find(std::string("\t") + k + "\t") != std::string::npos) records.push_back(k);
    }
  }
  EXPECT_EQ(records,
            (std::vector<std::string>{"UPDATE", "ACCESS-ACCEPT", "ACCESS-ACCEPT", "BAD-PASSWORD",
                                      "UPDATE-DBASE-ERROR", "ACCESS-ACCEPT", "UPDATE_ERROR",
                                      "ACCESS-ACCEPT", "UPDATE", "ACCESS-ACCEPT"}));
}

TEST_F(OdbcServerTest, TheAdministrationUserCommandsWorkOnTheTable) {
  ASSERT_TRUE(Start()) << Output();
  const StringTable record = {
      {"username", "bob"},
      {"password", "Se=cret"},
      {"attributes", "Framed-Protocol=PPP\r\nframed-ip-address=10.0.0.5\n"}};
  EXPECT_EQ(AddUser(record), "SUCCESS");
  EXPECT_EQ(
      Rows("SELECT username, password, attributes FROM users WHERE username = 'bob'"),
      std::vector<std::string>{"bob|Se=cret|Framed-Protocol=PPP;framed-ip-address=10.0.0.5;"});
  EXPECT_EQ(EditUser("bob"),
            (StringTable{{"status", "SUCCESS"},
                         {"username", "bob"},
                         {"password", "Se=cret"},
                         {"attributes", "framed-protocol=ppp\nframed-ip-address=10.0.0.5\n"}}));
  EXPECT_EQ(Authenticate(1, "bob", "Se=cret").code, kAccept);

  // A second ADD_USER changes the row in place.
  EXPECT_EQ(AddUser({{"username", "bob"}, {"password", "New"}, {"attributes", "filter-id=1\n"}}),
            "SUCCESS");
  EXPECT_EQ(Rows("SELECT username, password, attributes FROM users WHERE username = 'bob'"),
            std::vector<std::string>{"bob|New|filter-id=1;"});

  // A name with an apostrophe is one more name.
  EXPECT_EQ(AddUser({{"username", "d'Artagnan"}, {"password", "Pw"}}), "SUCCESS");
  EXPECT_EQ(EditUser("d'Artagnan")["username"], "d'Artagnan");
  EXPECT_EQ(RemoveUser("d'Artagnan"), "SUCCESS");

  EXPECT_EQ(EditUser("ghost"), (StringTable{{"status", kUserError}}));
  EXPECT_EQ(RemoveUser("ghost"), kUserError);
  EXPECT_EQ(RemoveUser("bob"), "SUCCESS");
  EXPECT_EQ(RemoveUser("bob"), kUserError);
  EXPECT_EQ(AddUser({{"password", "no name"}}), kUserError);
  EXPECT_EQ(Rows("SELECT username FROM users"), std::vector<std::string>{"default"});

  std::vector<std::string> events = AdminEvents();
  events.erase(events.begin(), std::find(events.begin(), events.end(), "START_ADMIN") + 1);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "ADD_USER: bob", "EDIT_USER: bob", "ADD_USER: bob", "ADD_USER: d'Artagnan",
                        "EDIT_USER: d'Artagnan", "REMOVE_USER: d'Artagnan", "EDIT_USER Error!",
                        "EDIT_USER: ghost", "REMOVE_USER Error! - ghost", "REMOVE_USER: bob",
                        "REMOVE_USER Error! - bob", "ADD_USER Error!"}));
}

// The table refuses what a user file refuses: a line of the attributes that sets no
// attribute, which the attributes column would otherwise split into other pairs.
TEST_F(OdbcServerTest, AddUserRefusesAttributeLinesThatSetNoAttribute) {
  Exec("INSERT INTO users VALUES ('bob', 'kept', 'framed-protocol=ppp;')");
  ASSERT_TRUE(Start()) << Output();
  const std::vector<std::string> before =
      Rows("SELECT username, password, attributes FROM users ORDER BY username");
  for (const char* line :
       {"reply-message hello", "* * * * * root /tmp/x", "=x", "session timeout=60"}) {
    for (const char* name : {"bob", "mallory"}) {
      SCOPED_TRACE(std::string(name) + ": " + line);
      EXPECT_EQ(AddUser({{"username", name},
                         {"password", "pw"},
                         {"attributes", std::string("framed-protocol=ppp\r\n") + line + "\r\n"}}),
                "Error Storing User - Each attribute line must be a name without blanks, \"=\" "
                "and a value.");
    }
  }
  EXPECT_EQ(Rows("SELECT username, password, attributes FROM users ORDER BY username"), before);
}

// IPv6 reply attributes from the attributes column, in either case, are sent in their wire
// form; a value written into the table that its attribute cannot carry is left out and the
// rest sent. ADD_USER refuses such a value and leaves the row as it was.
TEST_F(OdbcServerTest, Ipv6AttributesOfARowAreSentAndOnesTheyCannotCarryAreNot) {
  Exec(
      "INSERT INTO users VALUES ('six', 'Six-Secret6', 'framed-ipv6-prefix=2001:DB8:1::/48;"
      "framed-ipv6-address=2001:db8::7;framed-interface-id=211:22ff:fe33:4455;"
      "login-ipv6-host=2001:db8::/129;framed-ip-address=10.1.2.3;')");
  ASSERT_TRUE(Start()) << Output();
  CReply reply = Authenticate(1, "six", "Six-Secret6");
  EXPECT_EQ(reply.code, kAccept) << Output();
  EXPECT_EQ(reply.attributes[97], std::string("\x00\x30\x20\x01\x0d\xb8\x00\x01", 8));
  EXPECT_EQ(reply.attributes[168],
            std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x07");
  EXPECT_EQ(reply.attributes[96], std::string("\x02\x11\x22\xff\xfe\x33\x44\x55", 8));
  EXPECT_EQ(reply.attributes.count(98), 0u);
  EXPECT_EQ(reply.attributes[8], std::string("\x0a\x01\x02\x03", 4));

  const std::vector<std::string> before =
      Rows("SELECT username, password, attributes FROM users ORDER BY username");
  EXPECT_EQ(AddUser({{"username", "six"},
                     {"password", "Six-Secret6"},
                     {"attributes", "framed-ipv6-prefix=2001:db8:1::1/48\r\n"}}),
            "Error Storing User - Invalid Value: framed-ipv6-prefix=2001:db8:1::1/48");
  EXPECT_EQ(Rows("SELECT username, password, attributes FROM users ORDER BY username"), before);
}

// LIST_USERS on the user table: the prefix is a parameter whose own LIKE wildcards match
// only themselves, and the limit says when further names match.
TEST_F(OdbcServerTest, ListUsersGivesTheTablesNamesWithThePrefix) {
  for (const char* name : {"al_x", "alxx", "al%y", "alice", "al!z", "bob"}) {
    Exec(std::string("INSERT INTO users (username, password) VALUES ('") + name + "', 'pw')");
  }
  ASSERT_TRUE(Start()) << Output();
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {"prefix=al_;limit=10;", "SUCCESS\nal_x\n"},   {"prefix=al%;limit=10;", "SUCCESS\nal%y\n"},
      {"prefix=al!;limit=10;", "SUCCESS\nal!z\n"},   {"prefix=ali;limit=10;", "SUCCESS\nalice\n"},
      {"prefix=al;limit=2;", "MORE\nal!z\nal%y\n"},  {"prefix=x' OR '1'='1;limit=10;", "SUCCESS\n"},
      {"prefix=de;limit=10;", "SUCCESS\ndefault\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Admin("LIST_USERS", c.request), c.reply);
  }
}

// An ADD_USER based on the row EDIT_USER read is refused once the row has changed.
TEST_F(OdbcServerTest, AUserRowChangedSinceItWasReadIsNotOverwritten) {
  Exec("INSERT INTO users VALUES ('bob', 'Old-1', 'filter-id=first;')");
  ASSERT_TRUE(Start()) << Output();
  StringTable read;
  TextToPairs(Admin("EDIT_USER", "username=bob;"), PairForm::Ampersand, &read);
  const std::string based = "_Version&" + Lookup(read, "_Version") + ";";
  ASSERT_EQ(based.size(), 9u + 64u + 1u);
  EXPECT_EQ(Admin("ADD_USER", based + "username&bob;password&New-2;attributes&filter-id=x\n;"),
            "SUCCESS");
  EXPECT_EQ(Admin("ADD_USER", based + "username&bob;password&Late-3;attributes&filter-id=y\n;"),
            "Error Storing User - Changed Since Read");
  EXPECT_EQ(Rows("SELECT password, attributes FROM users WHERE username = 'bob'"),
            std::vector<std::string>{"New-2|filter-id=x;"});
}

TEST_F(OdbcServerTest, AccountingRowsInBothModeWithTheDetailLogBeside) {
  ASSERT_TRUE(Start()) << Output();
  EXPECT_TRUE(Account(AcctRequest(1, "bob", "s-1", 1))) << Output();
  EXPECT_TRUE(Account(AcctRequest(2, "o'brien", "s-2", 2))) << Output();
  std::vector<std::string> rows = Rows(
      "SELECT user_name, status_type, session_id, nas_port, session_time, stamp FROM acct "
      "ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, 18), "bob|1|s-1|7||07/08") << rows[0];
  EXPECT_EQ(rows[1].substr(0, 25), "o'brien|2|s-2|7|600|07/08") << rows[1];
  // Both: the detail log has the two requests too, and the Stop has its summary line.
  const std::string detail = ReadFile(m_run.Path(kAcctLog));
  EXPECT_NE(detail.find("\tSTART\tbob\n"), std::string::npos) << detail;
  EXPECT_NE(detail.find("\tSTOP\to'brien\n"), std::string::npos) << detail;
  EXPECT_EQ(ReadLines(m_run.Path("logs/AcctSum.07.2026.log")).size(), 1u);
}

TEST_F(OdbcServerTest, AccountingInOdbcModeOnlyAndAFailingInsertIsNotAnswered) {
  // Acct-Session-Id goes to a column the table does not have: those inserts fail.
  ASSERT_TRUE(Start({{"AcctLogging", "ODBC"}, {"AFN-44", "no_such_column"}})) << Output();
  EXPECT_FALSE(Account(AcctRequest(1, "bob", "s-1", 2), std::chrono::milliseconds(1000)));
  EXPECT_TRUE(m_server->WaitForOutput("Accounting - ODBC Error(21)")) << Output();
  // A request without the attribute is stored and answered.
  const std::string stored =
      AccountingRequest(2, RadiusAttribute(1, "carl") + IntegerAttribute(40, 1), m_run.Secret());
  EXPECT_TRUE(Account(stored)) << Output();
  EXPECT_EQ(Rows("SELECT user_name, status_type FROM acct"), std::vector<std::string>{"carl|1"});
  // ODBC alone keeps no detail records of requests, and the unanswered Stop left no
  // summary line.
  const std::string detail = ReadFile(m_run.Path(kAcctLog));
  EXPECT_EQ(detail.find("carl"), std::string::npos) << detail;
  EXPECT_EQ(detail.find("bob"), std::string::npos) << detail;
  EXPECT_FALSE(fs::exists(m_run.Path("logs/AcctSum.07.2026.log")));
}

// Requests sent back to back, so that the listener takes several with one receive and
// looks their users up together: known, unknown and repeated users, a wrong password and a
// request without a name are each decided, answered and logged as alone.
TEST_F(OdbcServerTest, RequestsTakenTogetherAreDecidedEachAsAlone) {
  Exec("INSERT INTO users VALUES ('alice', 'Alice-Pw', 'session-timeout=60;')");
  Exec("INSERT INTO users VALUES ('bob', 'Bob-Pw', '')");
  // One lane, so that its receives take the requests together and log them in order.
  ASSERT_TRUE(Start({{"Lanes", "1"}})) << Output();
  CAuthLogTail log(m_run.Path(kAuthLog), kNoonDate);
  log.Take();
  struct Case {
    const char* name;
    const char* password;
    int code;
    const char* record;
  };
  const Case cases[] = {
      {"alice", "Alice-Pw", kAccept, "ACCESS-ACCEPT alice"},
      {"nobody", "x", kReject, "USER-NOT-FOUND nobody"},
      {"bob", "wrong", kReject, "BAD-PASSWORD bob"},
      {"alice", "Alice-Pw", kAccept, "ACCESS-ACCEPT alice"},
      {"bob", "Bob-Pw", kAccept, "ACCESS-ACCEPT bob"},
      {"", "x", kReject, "NO-USERNAME "},
      {"nobody", "x", kReject, "USER-NOT-FOUND nobody"},
      {"default", "", kReject, "NO-PASSWORD default"},
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    CUdpPeer nas;
    std::vector<std::string> requests;
    for (const Case& c : cases) {
      const auto id = static_cast<unsigned char>(requests.size() + 1);
      requests.push_back(PapRequest(id, c.name, c.password, m_run.Secret()));
    }
    for (const std::string& request : requests) nas.Send(m_run.AuthPort(), request);
    std::map<int, int> codes;
    for (size_t i = 0; i < requests.size(); ++i) {
      const std::string reply = nas.Receive(std::chrono::seconds(5));
      if (reply.size() < 20) break;
      const size_t n = static_cast<unsigned char>(reply[1]) - 1;
      ASSERT_LT(n, requests.size());
      CReply parsed = ParseReply(reply, requests[n], m_run.Secret());
      EXPECT_TRUE(parsed.authenticatorOk) << n;
      codes[static_cast<int>(n)] = parsed.code;
    }
    std::vector<std::string> records;
    for (const std::string& line : log.Take()) records.push_back(KeywordAndUser(line));
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(codes[static_cast<int>(i)], cases[i].code) << cases[i].name;
      expected.push_back(cases[i].record);
    }
    EXPECT_EQ(records, expected);
  }
  // A row changed in the table changes the reply from the next request on.
  EXPECT_EQ(Authenticate(1, "alice", "Alice-Pw").attributes[27], std::string("\0\0\0\x3c", 4));
  Exec("UPDATE users SET attributes = 'session-timeout=90;' WHERE username = 'alice'");
  EXPECT_EQ(Authenticate(2, "alice", "Alice-Pw").attributes[27], std::string("\0\0\0\x5a", 4));
}

// Accounting-Requests sent back to back, so that their rows go in together, half of them
// filling a column the table lacks: every good row is stored exactly once and answered,
// and no bad one is answered, however the receives split them.
TEST_F(OdbcServerTest, AccountingRowsTakenTogetherAreAnsweredOnlyWhenStored) {
  ASSERT_TRUE(Start({{"AcctLogging", "ODBC"},
                     {"AcctODBCAttributes", "1, 5, 40, 44, 31"},
                     {"AFN-31", "no_such_column"}}))
      << Output();
  CUdpPeer nas;
  std::vector<std::string> requests;
  for (unsigned char id = 0; id < 24; ++id) {
    std::string attributes = RadiusAttribute(1, "u" + std::to_string(id)) +
                             IntegerAttribute(40, 1 + id % 2) + IntegerAttribute(5, id) +
                             RadiusAttribute(44, "s" + std::to_string(id));
    if (id % 3 == 1) attributes += RadiusAttribute(31, "555" + std::to_string(id));
    requests.push_back(AccountingRequest(id, attributes, m_run.Secret()));
  }
  for (const std::string& request : requests) nas.Send(m_run.AcctPort(), request);
  std::vector<int> answered(requests.size(), 0);
  for (;;) {
    const std::string reply = nas.Receive(std::chrono::seconds(3));
    if (reply.size() < 20) break;
    const auto id = static_cast<unsigned char>(reply[1]);
    ASSERT_LT(id, requests.size());
    EXPECT_TRUE(IsAccountingResponse(reply, requests[id], m_run.Secret()));
    ++answered[id];
  }
  std::vector<std::string> expectedRows;
  for (size_t id = 0; id < requests.size(); ++id) {
    EXPECT_EQ(answered[id], id % 3 == 1 ? 0 : 1) << id;
    if (id % 3 != 1) expectedRows.push_back(std::to_string(id));
  }
  std::vector<std::string> rows = Rows("SELECT nas_port FROM acct");
  std::sort(rows.begin(), rows.end(),
            [](const std::string& a, const std::string& b) { return std::stol(a) < std::stol(b); });
  EXPECT_EQ(rows, expectedRows);
}

// A request whose row could not be stored was not answered, so its repeat from the same
// NAS is no repeat of an answered request: it is processed again and stored then.
TEST_F(OdbcServerTest, ARepeatOfARequestWhoseRowWasNotStoredIsStoredThen) {
  ASSERT_TRUE(Start({{"AcctLogging", "ODBC"}, {"AFN-44", "later_column"}})) << Output();
  CUdpPeer nas;
  const std::string request = AcctRequest(1, "bob", "s-1", 1);
  nas.Send(m_run.AcctPort(), request);
  EXPECT_EQ(nas.Receive(std::chrono::milliseconds(1000)), "");
  Exec("ALTER TABLE acct ADD COLUMN later_column VARCHAR(40)");
  nas.Send(m_run.AcctPort(), request);
  EXPECT_TRUE(IsAccountingResponse(nas.Receive(std::chrono::seconds(5)), request, m_run.Secret()))
      << Output();
  EXPECT_EQ(Rows("SELECT user_name, later_column FROM acct"), std::vector<std::string>{"bob|s-1"});
}

// A request stored before the server was killed and sent again after its restart is one
// row: the table's key keeps it once even with the file of stored keys gone, and the keys
// keep it once in an older table without the key.
TEST_F(OdbcServerTest, ARequestSentAgainAfterAKillIsOneRow) {
  struct Case {
    const char* what;
    const char* items;
    bool keepKeys;
  };
  const Case cases[] = {
      {"the table's key alone", "1, 4, 5, 40, 44, 46, TS, KEY", false},
      {"the keys alone", "1, 4, 5, 40, 44, 46, TS", true},
  };
  unsigned char id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exec("DELETE FROM acct");
    const std::string session = std::string("s-") + c.what;
    const std::string request = AcctRequest(++id, "bob", session, 2);
    ASSERT_TRUE(Start(
        {{"AcctLogging", "ODBC"}, {"AcctODBCAttributes", c.items}, {"AFN-KEY", "request_key"}}))
        << Output();
    ASSERT_TRUE(Account(request)) << Output();
    m_server->Signal(SIGKILL);
    m_server->WaitExit();
    if (!c.keepKeys) fs::remove(m_run.Path("logs/AcctKeys.dat"));
    ASSERT_TRUE(Start()) << Output();
    EXPECT_TRUE(Account(request)) << Output();
    EXPECT_EQ(Rows("SELECT session_id FROM acct"), std::vector<std::string>{session});
    m_server.reset();
  }
}

TEST_F(OdbcServerTest, BadNamesInTheConfigurationAreRefusedAndNothingRuns) {
  ASSERT_TRUE(Start(
      {{"Table", "users WHERE 1=1 OR username"}, {"AcctODBCTable", "acct; DELETE FROM users"}}))
      << Output();
  EXPECT_EQ(Authenticate(1, "bob", "x").code, kReject);
  EXPECT_EQ(AddUser({{"username", "bob"}, {"password", "pw"}}), kUserError);
  EXPECT_FALSE(Account(AcctRequest(1, "bob", "s-1", 1), std::chrono::milliseconds(1000)));
  EXPECT_TRUE(m_server->WaitForOutput("Accounting - ODBC Error(21)")) << Output();
  const std::string out = Output();
  EXPECT_NE(out.find("\"users WHERE 1=1 OR username\" is not a plain table or column name"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"acct; DELETE FROM users\" is not a plain table or column name"),
            std::string::npos)
      << out;
  EXPECT_EQ(Rows("SELECT username FROM users"), std::vector<std::string>{"default"});
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM acct"), std::vector<std::string>{"0"});
  CAuthLogTail log(m_run.Path(kAuthLog), kNoonDate);
  std::vector<std::string> records = log.Take();
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records.back().find("\tUSER-DBASE-ERROR\tbob\t"), std::string::npos)
      << ::testing::PrintToString(records);
}

// The requests answered lately hold only what listed clients sent and signed: a flood of
// forged Accounting-Requests from an unlisted address (more than the table ever held),
// datagrams with the NAS's address, port and Identifier under other authenticators, and a
// copy of the answered request with its key but other octets take nothing from it. The
// copy gets no answer; the NAS's own retransmission gets the first response again, and the
// request is stored once.
TEST_F(OdbcServerTest, ForgedAndSpoofedRequestsTakeNothingFromTheAnsweredOnes) {
  ASSERT_TRUE(
      Start({{"AcctLogging", "ODBC"}, {"ODBCConnections", "4"}, {"DuplicateWindow", "120"}}))
      << Output();
  const uint16_t port = m_run.AcctPort();
  CUdpPeer nas;
  const std::string genuine = AcctRequest(5, "bob", "genuine-1", 2);
  nas.Send(port, genuine);
  const std::string first = nas.Receive(std::chrono::seconds(10));
  ASSERT_TRUE(IsAccountingResponse(first, genuine, m_run.Secret())) << Output();

  std::string copy = genuine;
  copy.back() = static_cast<char>(copy.back() ^ 1);
  nas.Send(port, copy);
  EXPECT_EQ(nas.Receive(std::chrono::milliseconds(500)), "");
  for (int i = 0; i < 300; ++i) {
    std::string spoofed = genuine;
    spoofed.replace(4, 16, RequestAuthenticator(static_cast<unsigned char>(i)));
    spoofed[19] = static_cast<char>(i >> 8);
    nas.Send(port, spoofed);
  }
  CUdpPeer stranger("127.0.0.2");
  for (int i = 0; i < 17000; ++i) {
    stranger.Send(port, AccountingRequest(static_cast<unsigned char>(i),
                                          RadiusAttribute(1, "bob") + IntegerAttribute(40, 2) +
                                              RadiusAttribute(44, "forged-" + std::to_string(i)),
                                          "not-the-secret"));
    // Paced, so that the flood reaches the listener rather than overflowing its socket.
    if (i % 500 == 499) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(stranger.Receive(std::chrono::milliseconds(500)), "");
  EXPECT_EQ(nas.Receive(std::chrono::milliseconds(100)), "");

  nas.Send(port, genuine);
  EXPECT_EQ(nas.Receive(std::chrono::seconds(10)), first);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM acct"), std::vector<std::string>{"1"}) << Output();
}

// An Accounting-Request that carries a Message-Authenticator is stored only when it
// verifies (worked out, as a NAS does, with the authenticator field as zeros before the
// Request Authenticator): a wrong one is discarded unanswered, even under a right Request
// Authenticator, in text and table mode alike.
TEST_F(OdbcServerTest, AnAccountingRequestWithAWrongMessageAuthenticatorIsDiscarded) {
  ASSERT_TRUE(Start()) << Output();
  const std::string attributes =
      RadiusAttribute(1, "bob") + IntegerAttribute(40, 1) + RadiusAttribute(44, "signed-1");
  const std::string zeros(16, '\0');
  const std::string signedAttributes = SignedAt(Packet(4, 9, attributes + Attr(80, zeros), zeros),
                                                20 + attributes.size(), m_run.Secret())
                                           .substr(20);
  std::string broken = signedAttributes;
  broken.back() = static_cast<char>(broken.back() ^ 0x40);
  EXPECT_FALSE(Account(AccountingRequest(9, broken, m_run.Secret()), std::chrono::seconds(1)));
  EXPECT_TRUE(Account(AccountingRequest(9, signedAttributes, m_run.Secret()))) << Output();
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM acct"), std::vector<std::string>{"1"});
  EXPECT_EQ(CountOf(ReadFile(m_run.Path(kAcctLog)), "signed-1"), 1);
}

// Restarts of the accounting service while a NAS sends requests and repeats the
// unanswered ones: every request is answered in the end and stored exactly once, as a
// stopping listener sends the responses of every batch it stored before its socket goes.
TEST_F(OdbcServerTest, RestartsUnderLoadStoreEveryRequestOnce) {
  ASSERT_TRUE(Start({{"AcctLogging", "ODBC"}, {"ODBCConnections", "4"}})) << Output();
  constexpr int kNases = 4;
  constexpr int kGroups = 25;
  constexpr int kGroupSize = 32;
  std::atomic<int> loading{kNases};
  std::atomic<int> unanswered{0};
  // Each NAS sends groups of requests and repeats the unanswered ones after a second.
  auto nas = [&](int n) {
    CUdpPeer peer;
    for (int g = 0; g < kGroups; ++g) {
      std::vector<std::string> requests;
      for (int i = 0; i < kGroupSize; ++i) {
        requests.push_back(AcctRequest(
            static_cast<unsigned char>(i), "bob",
            "restart-" + std::to_string(n) + "-" + std::to_string(g * kGroupSize + i), 1));
      }
      std::vector<bool> answered(kGroupSize, false);
      int left = kGroupSize;
      for (int round = 0; round < 40 && left > 0; ++round) {
        for (int i = 0; i < kGroupSize; ++i) {
          if (!answered[i]) peer.Send(m_run.AcctPort(), requests[i]);
        }
        for (std::string reply = peer.Receive(std::chrono::milliseconds(1000)); !reply.empty();
             reply = left > 0 ? peer.Receive(std::chrono::milliseconds(1000)) : std::string()) {
          const int i = static_cast<unsigned char>(reply[1]);
          if (i < kGroupSize && !answered[i] &&
              IsAccountingResponse(reply, requests[i], m_run.Secret())) {
            answered[i] = true;
            --left;
          }
        }
      }
      unanswered += left;
    }
    --loading;
  };
  std::vector<std::thread> nases;
  for (int n = 0; n < kNases; ++n) nases.emplace_back(nas, n);
  for (int restart = 1; restart <= 10 && loading > 0; ++restart) {
    EXPECT_EQ(Admin("RESTART_ACCT", ""), "SUCCESS");
    EXPECT_TRUE(WaitForCount("VyrRadius Accounting Service Started.", restart + 1)) << Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (std::thread& t : nases) t.join();
  EXPECT_EQ(unanswered, 0);
  const std::string all = std::to_string(kNases * kGroups * kGroupSize);
  EXPECT_EQ(Rows("SELECT COUNT(*), COUNT(DISTINCT session_id) FROM acct"),
            std::vector<std::string>{all + "|" + all})
      << Output();
}

}  // namespace
}  // namespace vyr
