#include "tool/core/ConfigTables.h"

#include <gtest/gtest.h>

#include "common/LinkCodec.h"
#include "platform/Socket.h"
#include "testing/tool/LinkPeer.h"
#include "tool/core/HostSettings.h"

namespace vyr {
namespace {

TEST(ConfigFields, LoadAddsMissingKeysAndStoreWritesThemBack) {
  StringTable config{{"UserOption", "Text"}, {"Auth", "1645"}, {"Acct", "x"}, {"Other", "keep"}};
  CConfigFields fields;
  fields.Load(&config);
  EXPECT_FALSE(fields.bOdbc);
  EXPECT_EQ(fields.nAuth, 1645);
  EXPECT_EQ(fields.nAcct, 0);
  for (const char* key : {"IPAddress", "AttributesField", "DSN", "DSNPass", "PasswordField",
                          "Table", "UserPath", "DSNUser", "UsernameField"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(config.count(key), 1u);
    EXPECT_EQ(config[key], "");
  }
  fields.bOdbc = true;
  fields.nAcct = 1646;
  fields.strDSN = "radius";
  fields.Store(&config);
  EXPECT_EQ(config["UserOption"], "ODBC");
  EXPECT_EQ(config["Acct"], "1646");
  EXPECT_EQ(config["Auth"], "1645");
  EXPECT_EQ(config["DSN"], "radius");
  EXPECT_EQ(config["Other"], "keep");
}

TEST(ConfigFields, OnlyExactOdbcSelectsOdbc) {
  for (const char* option : {"ODBC", "odbc", "Both", ""}) {
    SCOPED_TRACE(option);
    StringTable config{{"UserOption", option}};
    CConfigFields fields;
    fields.Load(&config);
    EXPECT_EQ(fields.bOdbc, std::string(option) == "ODBC");
  }
}

TEST(LogFields, LoadAndStore) {
  StringTable config{{"LogFilePath", "./logs"}, {"LogExtension", ".log"}};
  CLogFields fields;
  fields.Load(&config);
  EXPECT_EQ(fields.strLogFilePath, "./logs");
  EXPECT_EQ(config.count("LogAttributes"), 1u);
  fields.strLogAttributes = "1,4,31";
  fields.Store(&config);
  EXPECT_EQ(config["LogAttributes"], "1,4,31");
  EXPECT_EQ(config["LogExtension"], ".log");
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszAddress);
    EXPECT_EQ(table.Add(c.pszAddress, c.pszSecret), c.result);
  }
  EXPECT_EQ(table.Map(), (StringTable{{"10.0.0.1", "s1"}}));
  table.Remove("10.0.0.1");
  EXPECT_EQ(table.Add("10.0.0.1", "s2"), R::Added);
  // An entry with an empty secret does not count as listed.
  table.Map()["10.0.0.9"] = "";
  EXPECT_EQ(table.Add("10.0.0.9", "s"), R::Added);
}

class PendingCommands : public CLinkPeerTest {
 protected:
  void SetUp() override {
    CLinkPeerTest::SetUp();
    g_bConfigChanged = g_bRestartPending = false;
  }
};

TEST_F(PendingCommands, WritesConfigThenRestarts) {
  m_peer.SetReply("RESTART_ALL", {"SUCCESS"});
  g_mapConfig = {{"Auth", "1645"}, {"UserOption", "Text"}};
  g_bConfigChanged = g_bRestartPending = true;
  EXPECT_EQ(SendPendingCommands(Link()), RestartOutcome::Succeeded);
  auto got = m_peer.WaitForCommands(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].strWord, "WRITE_CONFIG");
  StringTable sent;
  TextToPairs(got[0].strData, PairForm::Equals, &sent);
  EXPECT_EQ(sent, g_mapConfig);
  EXPECT_EQ(got[1].strWord, "RESTART_ALL");
  EXPECT_FALSE(g_bConfigChanged);
  EXPECT_FALSE(g_bRestartPending);
}

TEST_F(PendingCommands, NothingPendingSendsNothing) {
  EXPECT_EQ(SendPendingCommands(Link()), RestartOutcome::NotPending);
  EXPECT_TRUE(m_peer.Commands().empty());
}

TEST_F(PendingCommands, RestartOutcomes) {
  g_bRestartPending = true;
  EXPECT_EQ(SendPendingCommands(Link()), RestartOutcome::Refused);  // no reply set
  CSocket holder;
  g_nHostPort = ClosedLoopbackPort(&holder);
  g_bRestartPending = true;
  EXPECT_EQ(SendPendingCommands(Link()), RestartOutcome::Failed);
  EXPECT_FALSE(g_bRestartPending);
}

TEST_F(PendingCommands, ClientsTableTravelsInEqualsForm) {
  CClientsTable table;
  table.Map() = {{"127.0.0.1", "testing123"}, {"10.0.0.1", "abc"}};
  table.Send(Link());
  auto got = m_peer.WaitForCommands(1);
  EXPECT_EQ(got.at(0).strWord, "WRITE_CLIENTS");
  StringTable sent;
  TextToPairs(got.at(0).strData, PairForm::Equals, &sent);
  EXPECT_EQ(sent, table.Map());
}

TEST_F(PendingCommands, FetchTableAddsToTheMap) {
  m_peer.SetReply("SEND_CONFIG", {"Auth=1645;Acct=", "1646;"});
  StringTable config{{"Keep", "1"}};
  EXPECT_EQ(FetchTable(Link(), "SEND_CONFIG", &config), 0);
  EXPECT_EQ(config, (StringTable{{"Keep", "1"}, {"Auth", "1645"}, {"Acct", "1646"}}));
}

}  // namespace
}  // namespace vyr
