/*
 * Checks how the tool turns a server's string tables into editable fields and back, and how the
 * results reach the server. The first tests work in memory: they load tables, change fields and
 * look at what storing, checking and adding make of them. The tests on the PendingCommands fixture
 * go through a link to a scripted peer, which is given its replies before the call and afterwards
 * shows the commands that arrived. The pending state is held in globals, so the fixture resets the
 * two flags before each of its tests.
 */
#include "tool/core/ConfigTables.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "common/LinkCodec.h"
#include "platform/Socket.h"
#include "testing/tool/LinkPeer.h"
#include "tool/core/HostSettings.h"

namespace vyr {
namespace {

// Where the tool looks for the server after a restart that put an IP Address in force.
TEST(ConfigFields, TheRestartedServerIsFollowedToItsNewAddressUnlessItStillListensHere) {
  struct Case {
    const char* setting;
    const char* current;
    const char* followed;
  } cases[] = {
      {"", "127.0.0.1", "127.0.0.1"},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"192.0.2.10", "127.0.0.1", "192.0.2.10"},
      {"0.0.0.0", "127.0.0.1", "127.0.0.1"},
      {"::", "127.0.0.1", "127.0.0.1"},
      {"::", "::1", "::1"},
      {"192.0.2.10, ::1", "::1", "::1"},
      {"192.0.2.10, 2001:DB8::1", "2001:db8::1", "2001:db8::1"},
      {"2001:db8::1, 192.0.2.10", "127.0.0.1", "2001:db8::1"},
      {"::ffff:127.0.0.1", "127.0.0.1", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    // The std::string has to come first: two char pointers cannot be joined with "+".
    SCOPED_TRACE(std::string(c.setting) + " from " + c.current);
    EXPECT_EQ(FollowedAddress(c.setting, c.current), c.followed);
  }
}

TEST(ConfigFields, StoreWritesOnlyWhatChanged) {
  // "Both" is neither of the two values that Store writes, so it shows whether an untouched option
  // survives.
  const StringTable fetched{
      {"UserOption", "Both"}, {"Auth", "1645"}, {"Acct", "1646"}, {"Other", "keep"}};
  StringTable config = fetched;
  CConfigFields fields;
  fields.Load(config);
  EXPECT_FALSE(fields.bOdbc);
  EXPECT_EQ(fields.nAuth, 1645);
  // Showing and storing again changes nothing and adds no empty keys; an option the page
  // does not know stays.
  EXPECT_FALSE(fields.Store(&config));
  EXPECT_EQ(config, fetched);
  fields.nAcct = 1813;
  fields.strDSN = "radius";
  EXPECT_TRUE(fields.Store(&config));
  EXPECT_EQ(config["Acct"], "1813");
  EXPECT_EQ(config["DSN"], "radius");
  // bOdbc was false after Load and still is, so "Both" stays. It is rewritten only once the choice
  // itself changes: true gives "ODBC", and going back gives "Text", not "Both" again.
  EXPECT_EQ(config["UserOption"], "Both");
  // count is used because operator[] would itself insert the missing key.
  EXPECT_EQ(config.count("DSNPass"), 0u);
  fields.bOdbc = true;
  EXPECT_TRUE(fields.Store(&config));
  EXPECT_EQ(config["UserOption"], "ODBC");
  fields.bOdbc = false;
  EXPECT_TRUE(fields.Store(&config));
  EXPECT_EQ(config["UserOption"], "Text");
}

TEST(ConfigFields, CheckNamesTheFirstWrongField) {
  // Each row alters a set of fields that passes as it stands, so the key reported must come from
  // that change.
  struct Case {
    const char* pszWhat;
    // A function rather than a value, since some rows must set bOdbc together with a name: table
    // and column names are checked only for ODBC.
    std::function<void(CConfigFields*)> change;
    const char* pszKey;  // "" when every field passes
  } cases[] = {
      {"as fetched", [](CConfigFields*) {}, ""},
      {"letter in the address", [](CConfigFields* f) { f->strIPAddress = "127.0.0.l"; },
       "IPAddress"},
      {"three parts", [](CConfigFields* f) { f->strIPAddress = "127.0.1"; }, "IPAddress"},
      {"empty part", [](CConfigFields* f) { f->strIPAddress = "127..0.1"; }, "IPAddress"},
      {"part past 255", [](CConfigFields* f) { f->strIPAddress = "127.0.0.256"; }, "IPAddress"},
      {"empty address", [](CConfigFields* f) { f->strIPAddress = ""; }, "IPAddress"},
      {"any address", [](CConfigFields* f) { f->strIPAddress = "0.0.0.0"; }, ""},
      {"semicolon in the password", [](CConfigFields* f) { f->strDSNPass = "pa;ss"; }, "DSNPass"},
      {"equals in the password", [](CConfigFields* f) { f->strDSNPass = "a=b"; }, "DSNPass"},
      {"blank at the end of a path", [](CConfigFields* f) { f->strUserPath = "./users "; },
       "UserPath"},
      {"line break", [](CConfigFields* f) { f->strDSN = "a\nb"; }, "DSN"},
      {"table names unchecked for Text", [](CConfigFields* f) { f->strTable = "a b"; }, ""},
      {"table name with ODBC",
       [](CConfigFields* f) {
         f->bOdbc = true;
         f->strTable = "users x";
       },
       "Table"},
      {"schema prefix allowed for the table",
       [](CConfigFields* f) {
         f->bOdbc = true;
         f->strTable = "radius.users";
       },
       ""},
      {"column with a prefix",
       [](CConfigFields* f) {
         f->bOdbc = true;
         f->strPasswordField = "users.password";
       },
       "PasswordField"},
      {"column starting with a digit",
       [](CConfigFields* f) {
         f->bOdbc = true;
         f->strAttributesField = "1attrs";
       },
       "AttributesField"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszWhat);
    CConfigFields fields;
    // An empty address is a problem of its own, and the ODBC rows need valid names, so these
    // fields are filled before the change is applied. The "as fetched" row proves that this base
    // passes.
    fields.strIPAddress = "127.0.0.1";
    fields.strTable = "users";
    fields.strUsernameField = "name";
    fields.strPasswordField = "password";
    fields.strAttributesField = "attributes";
    c.change(&fields);
    const CFieldProblem problem = fields.Check();
    EXPECT_EQ(problem.strKey, c.pszKey) << problem.strMessage;
    // Key and message go together: both are empty or both are filled.
    EXPECT_EQ(problem.strMessage.empty(), std::string(c.pszKey).empty());
  }
  CConfigFields fields;
  fields.strIPAddress = "127.0.0.1";
  // bOdbc is left alone here, so the password is checked without ODBC as well. The message names
  // the field by its label, "Password", not by its key, "DSNPass".
  fields.strDSNPass = "S3cret=pw";
  EXPECT_EQ(fields.Check().strMessage,
            "Password holds \"=\": VyrRadius would not store it as typed.");
}

TEST(ConfigFields, BrokenPairsAreFound) {
  // A blank value and the empty pieces between semicolons are no broken pairs.
  EXPECT_EQ(FirstBrokenPair("Auth=1645;DSN= ;;", PairForm::Equals), "");
  EXPECT_EQ(FirstBrokenPair("Auth=1645;DSNPass=a=b;", PairForm::Equals), "DSNPass=a=b");
  // The semicolon inside the value ends the pair early: the pieces are "DSNPass=a", "b" and
  // "Auth=1", and "b" has no separator.
  EXPECT_EQ(FirstBrokenPair("DSNPass=a;b;Auth=1", PairForm::Equals), "b");
  // In this form "&" parts name from value, so "=" is an ordinary character of the value "a=b".
  EXPECT_EQ(FirstBrokenPair("password&a=b;", PairForm::Ampersand), "");
}

// The comparison is exact in case: "odbc" counts as not ODBC, just as "Both" and an empty option
// do.
TEST(ConfigFields, OnlyExactOdbcSelectsOdbc) {
  for (const char* option : {"ODBC", "odbc", "Both", ""}) {
    SCOPED_TRACE(option);
    StringTable config{{"UserOption", option}};
    CConfigFields fields;
    fields.Load(config);
    EXPECT_EQ(fields.bOdbc, std::string(option) == "ODBC");
  }
}

TEST(LogFields, LoadAndStore) {
  StringTable config{{"LogFilePath", "./logs"}, {"LogExtension", ".log"}};
  CLogFields fields;
  fields.Load(config);
  EXPECT_EQ(fields.strLogFilePath, "./logs");
  EXPECT_FALSE(fields.Store(&config));
  // The key was not in the table and the field is empty, so Store must not add it.
  EXPECT_EQ(config.count("LogAttributes"), 0u);
  fields.strLogAttributes = "1,4,31";
  // The result of Check converts to true when there is a problem; false means that every field
  // passes.
  EXPECT_FALSE(fields.Check());
  EXPECT_TRUE(fields.Store(&config));
  EXPECT_EQ(config["LogAttributes"], "1,4,31");
  EXPECT_EQ(config["LogExtension"], ".log");
  // A semicolon would end the pair on the link, so the extension could not travel whole.
  fields.strLogExtension = ".log;x";
  EXPECT_EQ(fields.Check().strKey, "LogExtension");
}

// Whether the table read after an unanswered write holds it: an emptied value comes back
// as the link's blank, which is no difference; a key lost, added or changed is.
TEST(TableHoldsWrite, Cases) {
  const StringTable written{{"Auth", "1812"}, {"DSNPass", ""}};
  const struct Case {
    const char* what;
    StringTable now;
    bool holds;
  } cases[] = {
      {"as written", {{"Auth", "1812"}, {"DSNPass", ""}}, true},
      {"the emptied value as a blank", {{"Auth", "1812"}, {"DSNPass", " "}}, true},
      {"a value not changed", {{"Auth", "1645"}, {"DSNPass", " "}}, false},
      {"a key lost", {{"Auth", "1812"}}, false},
      {"a key added", {{"Auth", "1812"}, {"DSNPass", " "}, {"Acct", "1813"}}, false},
      {"another key", {{"Auth", "1812"}, {"DSN", " "}}, false},
  };
  // The "another key" row has as many keys as were written, so comparing sizes alone would not
  // tell the tables apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TableHoldsWrite(c.now, written), c.holds);
  }
}

TEST(ClientsTable, AddChecksInOrder) {
  CClientsTable table;
  using R = CClientsTable::AddResult;
  struct Case {
    const char* pszAddress;
    const char* pszSecret;
    R result;
  } cases[] = {
      {"", "s", R::MissingField},
      {"10.0.0.1", "", R::MissingField},
      {"10.0.0.1", "s1", R::Added},
      {"10.0.0.1", "s2", R::Duplicate},
      {"10.0.0.256", "s", R::InvalidAddress},
      {"10.0.0", "s", R::InvalidAddress},
      {"nas.pop.one.x", "s", R::InvalidAddress},
      {"10.0.0.l", "s", R::InvalidAddress},
      {"10.0.0.2", "a=b", R::Uncarried},
      {"10.0.0.2", "a;b", R::Uncarried},
      {"10.0.0.2", "two words", R::Uncarried},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszAddress);
    EXPECT_EQ(table.Add(c.pszAddress, c.pszSecret), c.result);
  }
  // The refused rows left nothing behind, and the duplicate did not replace the secret "s1" with
  // "s2".
  EXPECT_EQ(table.Map(), (StringTable{{"10.0.0.1", "s1"}}));
  table.Remove("10.0.0.1");
  EXPECT_EQ(table.Add("10.0.0.1", "s2"), R::Added);
  // An entry with an empty secret does not count as listed.
  table.Map()["10.0.0.9"] = "";
  EXPECT_EQ(table.Add("10.0.0.9", "s"), R::Added);
}

TEST(ClientsTable, AddingAndRemovingAgainIsNoChange) {
  CClientsTable table;
  table.Map() = {{"127.0.0.1", "testing123"}};
  // Takes the present content as the state to compare with, so it has to follow the filling of the
  // map. Changed then looks at content, not at whether an edit took place: adding an entry and
  // removing it again ends in the same table.
  table.MarkFetched();
  EXPECT_FALSE(table.Changed());
  ASSERT_EQ(table.Add("10.0.0.1", "s"), CClientsTable::AddResult::Added);
  EXPECT_TRUE(table.Changed());
  table.Remove("10.0.0.1");
  EXPECT_FALSE(table.Changed());
}

// Clears the global flags after the peer's own set-up, since a flag left set by one test would
// make the next one send a configuration it did not ask for.
class PendingCommands : public CLinkPeerTest {
 protected:
  void SetUp() override {
    CLinkPeerTest::SetUp();
    g_bConfigChanged = g_bRestartPending = false;
  }
};

TEST_F(PendingCommands, ConfigIsWrittenOnlyWhenChanged) {
  g_mapConfig = {{"Auth", "1645"}, {"UserOption", "Text"}};
  // With the flag clear, the call reports success without sending. Of the three calls here only
  // the second reaches the peer, which is why a single command is expected below.
  EXPECT_EQ(SendPendingConfig(Link()), 0);
  g_bConfigChanged = true;
  EXPECT_EQ(SendPendingConfig(Link()), 0);
  EXPECT_EQ(SendPendingConfig(Link()), 0);  // cleared: once
  auto got = m_peer.WaitForCommands(1);
  // Stops the test here if the count is wrong, because got[0] is read next.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].strWord, "WRITE_CONFIG");
  StringTable sent;
  TextToPairs(got[0].strData, PairForm::Equals, &sent);
  // The text is parsed back into a table, so the order of the pairs on the link does not matter.
  EXPECT_EQ(sent, g_mapConfig);
  EXPECT_FALSE(g_bConfigChanged);
}

// After "RESTART_ALL" the server must answer "READY" again, at the new address when it was
// given one; how each way of not coming back is told apart.
TEST_F(PendingCommands, RestartSucceedsOnlyWhenTheServerIsBack) {
  using namespace std::chrono_literals;
  const LinkTarget peer{"127.0.0.1", m_peer.Port(), "testing123"};
  m_peer.SetReply("RESTART_ALL", {"SUCCESS"});
  {
    // No "READY" answer: not back, told within the limit.
    CAdminLink link(peer, 1s);
    const CRestartResult result = RestartServer(link, "");
    EXPECT_EQ(result.outcome, RestartOutcome::NotBack);
    EXPECT_NE(result.strDetail.find("closed the connection without an answer"), std::string::npos)
        << result.strDetail;
  }
  m_peer.SetReply("READY", {"SUCCESS"});
  {
    CAdminLink link(peer, 1s);
    // This test sets no reply to SERVICE_STATUS, so success here rests on the "READY" answer.
    EXPECT_EQ(RestartServer(link, "").outcome, RestartOutcome::Succeeded);
    // The same address, or any address, is no move.
    EXPECT_EQ(RestartServer(link, "127.0.0.1").outcome, RestartOutcome::Succeeded);
    EXPECT_EQ(RestartServer(link, "0.0.0.0").outcome, RestartOutcome::Succeeded);
  }
  {
    // Given 127.0.0.2, the server still answers only where it was: it could not move.
    CAdminLink link(peer, 1s);
    const CRestartResult result = RestartServer(link, "127.0.0.2");
    EXPECT_EQ(result.outcome, RestartOutcome::Elsewhere);
    // The text searched for stops at the colon because the peer's port follows and is not fixed.
    EXPECT_NE(result.strDetail.find("does not answer at 127.0.0.2:"), std::string::npos)
        << result.strDetail;
  }
  // "READY" still answers "SUCCESS", so the outcome can only come from the refusal of RESTART_ALL
  // itself.
  m_peer.SetReply("RESTART_ALL", {"NO"});
  {
    CAdminLink link(peer, 1s);
    EXPECT_EQ(RestartServer(link, "").outcome, RestartOutcome::Refused);
  }
  // Lives to the end of the test, as the port has to go on refusing connections while
  // RestartServer tries it.
  CSocket holder;
  CAdminLink gone(LinkTarget{"127.0.0.1", ClosedLoopbackPort(&holder), "testing123"}, 1s);
  const CRestartResult result = RestartServer(gone, "");
  // Failed means that the command never reached a server, whereas Refused means that a server
  // answered no.
  EXPECT_EQ(result.outcome, RestartOutcome::Failed);
  EXPECT_NE(result.strDetail.find("refused the connection"), std::string::npos);
}

// The worker that took RESTART_ALL answers for a moment before it goes down: only a report
// of a later generation counts, so one that keeps answering with its own is no success, and
// a later one with every service running is.
TEST_F(PendingCommands, OnlyTheRestartedWorkerConfirmsTheRestart) {
  using namespace std::chrono_literals;
  const LinkTarget peer{"127.0.0.1", m_peer.Port(), "testing123"};
  m_peer.SetReply("RESTART_ALL", {"SUCCESS"});
  m_peer.SetReply("READY", {"SUCCESS"});
  m_peer.SetReply("SERVICE_STATUS", {"Auth=running;Acct=running;Admin=running;_Generation=5;"});
  {
    CAdminLink link(peer, 1s);
    const CRestartResult result = RestartServer(link, "");
    EXPECT_EQ(result.outcome, RestartOutcome::NotBack);
    EXPECT_NE(result.strDetail.find("Only the worker from before the restart answered."),
              std::string::npos)
        << result.strDetail;
  }
  CAdminLink link(peer, 2s);
  // The peer also keeps the commands of the block above, so the wait below counts from here.
  const size_t asked = m_peer.Commands().size();
  // Generation 6 may appear only after RestartServer has asked for the status and sent the
  // restart. Set earlier, 6 would be taken as the generation from before the restart, and no later
  // one would ever come.
  std::thread later([&] {
    m_peer.WaitForCommands(asked + 2);  // SERVICE_STATUS, RESTART_ALL
    m_peer.SetReply("SERVICE_STATUS", {"Auth=running;Acct=running;Admin=running;_Generation=6;"});
  });
  EXPECT_EQ(RestartServer(link, "").outcome, RestartOutcome::Succeeded);
  // A std::thread destroyed while still joinable ends the program, and this one refers to locals
  // of the test.
  later.join();
}

TEST_F(PendingCommands, ClientsTableTravelsInEqualsForm) {
  CClientsTable table;
  table.Map() = {{"127.0.0.1", "testing123"}, {"10.0.0.1", "abc"}};
  EXPECT_EQ(table.Send(Link()), 0);

  auto got = m_peer.WaitForCommands(1);
  // at throws if no command arrived, so the test fails instead of reading past the end.
  EXPECT_EQ(got.at(0).strWord, "WRITE_CLIENTS");
  StringTable sent;
  TextToPairs(got.at(0).strData, PairForm::Equals, &sent);
  EXPECT_EQ(sent, table.Map());
}

TEST_F(PendingCommands, FetchTableAddsToTheMap) {
  // The reply comes in two pieces cut inside the Acct pair. They must be joined before the pairs
  // are split, or Acct would lose its value 1646.
  m_peer.SetReply("SEND_CONFIG", {"Auth=1645;Acct=", "1646;"});
  StringTable config{{"Keep", "1"}};
  EXPECT_EQ(FetchTable(Link(), "SEND_CONFIG", &config), 0);
  // "Keep" is still there: the fetched pairs are merged into the map, which is not emptied first.
  EXPECT_EQ(config, (StringTable{{"Keep", "1"}, {"Auth", "1645"}, {"Acct", "1646"}}));
}

}  // namespace
}  // namespace vyr
