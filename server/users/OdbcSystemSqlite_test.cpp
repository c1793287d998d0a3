// The real program in ODBC mode on SQLite, the embedded default: a fresh install switched
// over as the README says, and a data source that is missing at start.
#include <thread>

#include "testing/OdbcServerTestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;  // NOLINT: the helpers of these tests

// What the README shows, step by step: the database made from the shipped schemas with the
// command-line client, the data sources installed from the shipped example with odbcinst,
// the configuration lines appended as the README lists them.
TEST_F(OdbcServerTest, AFreshInstallSwitchedToOdbcTheWayTheReadmeSays) {
  testing::CTempDir lib;
  const std::string db = lib / "vyrradius.db";
  for (const char* schema : {"config/sql/users.sqlite.sql", "config/sql/acct.sqlite.sql"}) {
    ASSERT_EQ(RunProgram("/usr/bin/sqlite3", {db, ".read " + SourceFile(schema)}).exitCode, 0);
  }
  ASSERT_EQ(RunProgram("/usr/bin/sqlite3", {db,
                                            "INSERT INTO users VALUES ('bob', 'secret', "
                                            "'framed-ip-address=10.0.0.5;')"})
                .exitCode,
            0);
  // The example with the database where this test made it.
  std::string example = ReadFile(SourceFile("config/odbc.ini.example"));
  const std::string shipped = "/var/lib/vyrradius/vyrradius.db";
  ASSERT_NE(example.find(shipped), std::string::npos);
  example.replace(example.find(shipped), shipped.size(), db);
  WriteFile(lib / "odbc.ini.example", example);
  COdbcSetup odbc;  // the system's drivers, no data source yet
  odbc.Write();
  testing::CRunResult installed = RunProgram(
      "/usr/bin/odbcinst", {"-i", "-s", "-l", "-f", lib / "odbc.ini.example"}, odbc.Environment());
  ASSERT_EQ(installed.exitCode, 0) << installed.output;

  // The configuration lines of the README, as written there.
  const std::vector<std::string> readme = ReadLines(SourceFile("README.md"));
  auto begin =
      std::find(readme.begin(), readme.end(), "    cat >> build/run/config/VyrRadius.cfg <<'CFG'");
  ASSERT_NE(begin, readme.end());
  auto end = std::find(begin, readme.end(), "    CFG");
  ASSERT_NE(end, readme.end());
  std::string lines;
  for (auto it = begin + 1; it != end; ++it) lines += it->substr(4) + "\n";
  WriteFile(m_run.Path("config/VyrRadius.cfg"),
            ReadFile(m_run.Path("config/VyrRadius.cfg")) + lines);
  m_odbcEnv = odbc.Environment();
  ASSERT_TRUE(Start()) << Output();
  EXPECT_NE(Output().find("Initialized in ODBC Mode..."), std::string::npos);

  CReply reply = Authenticate(1, "bob", "secret");
  EXPECT_EQ(reply.code, kAccept) << Output();
  EXPECT_EQ(reply.attributes[8], std::string("\x0a\x00\x00\x05", 4));
  EXPECT_EQ(reply.attributes[6], std::string("\x00\x00\x00\x02", 4));
  EXPECT_TRUE(Account(AcctRequest(1, "bob", "readme-1", 2))) << Output();
  testing::CRunResult rows =
      RunProgram("/usr/bin/sqlite3",
                 {db, "SELECT user_name, status_type, session_id, session_time FROM acct"});
  EXPECT_EQ(rows.output, "bob|2|readme-1|600\n");
  EXPECT_EQ(AddUser({{"username", "carol"}, {"password", "pw"}}), "SUCCESS");
  rows = RunProgram("/usr/bin/sqlite3", {db, "SELECT username FROM users ORDER BY username"});
  EXPECT_EQ(rows.output, "bob\ncarol\ndefault\n");
}

// A SQLite data source whose file cannot be made (its folder is missing) fails to open;
// making the folder lets the administration service's next reopen succeed.
TEST_F(OdbcServerTest, AMissingDataSourceAtStartAndTheAdministrationServiceReopening) {
  testing::CTempDir dir;
  COdbcSetup odbc;
  odbc.AddSqliteSource("Later", dir / "later/vyrradius.db");
  odbc.Write();
  m_odbcEnv = odbc.Environment();
  ASSERT_TRUE(Start({{"DSN", "Later"}, {"AcctDSN", "Later"}})) << Output();
  ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Authentication Service Terminated."));
  ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Accounting Service Terminated."));
  EXPECT_NE(Output().find("ODBC Error - Cannot Open Data Source Later"), std::string::npos);
  CAuthLogTail log(m_run.Path(kAuthLog), kNoonDate);
  EXPECT_EQ(log.Take(),
            (std::vector<std::string>{LogRecord("-0-", "-0-", "VyrRadius INIT", ""),
                                      LogRecord("-0-", "-0-", "ODBC-CONNECTION-FAILED", "")}));
  EXPECT_NE(ReadFile(m_run.Path(kAcctLog)).find("\t-0-\t-0-\tODBC-CONNECTION-FAILED\t\n"),
            std::string::npos);
  std::vector<std::string> events = AdminEvents();
  EXPECT_NE(std::find(events.begin(), events.end(), "ODBC-CONNECTION-FAILED"), events.end());

  EXPECT_EQ(EditUser("default"), (StringTable{{"status", kUserError}}));
  fs::create_directory(dir / "later");
  ASSERT_EQ(RunProgram("/usr/bin/sqlite3", {dir / "later/vyrradius.db",
                                            ".read " + SourceFile("config/sql/users.sqlite.sql")})
                .exitCode,
            0);
  // The command that found no connection opened it again; the next is served.
  EXPECT_EQ(EditUser("default")["status"], kUserError);
  EXPECT_EQ(EditUser("default")["status"], "SUCCESS");
  EXPECT_EQ(AddUser({{"username", "bob"}, {"password", "pw"}}), "SUCCESS");
}

// The window of a repeat runs from the answer: a request whose row waits for another
// writer's lock longer than DuplicateWindow, while the NAS repeats it, is answered once
// stored, and its repeats (those taken by the other lane meanwhile get nothing) get that
// response: one row.
TEST_F(OdbcServerTest, ARepeatAfterAStallLongerThanTheWindowIsStoredOnce) {
  ASSERT_TRUE(Start({{"AcctLogging", "ODBC"}, {"ODBCConnections", "2"}, {"DuplicateWindow", "1"}}))
      << Output();
  // Another writer holds the database until the test lets it go (a file appears; half a
  // minute at most, so that a test ended early leaves nothing behind). Its lock shows as a
  // reader refused. The hold is the test's to end, not the time some work takes, which on
  // a busy machine outlasts the data source's Timeout.
  testing::CTempDir dir;
  const std::string release = dir / "release";
  CServerProcess writer(
      "/usr/bin/sqlite3",
      {"-cmd", ".timeout 5000", TestDatabase().Odbc().Path("vyrradius.db"), "BEGIN EXCLUSIVE;",
       ".shell i=0; while [ ! -e '" + release +
           "' ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done",
       "COMMIT;"});
  ASSERT_TRUE(WaitUntil(
      [&] { return !writer.Running() || !TestDatabase().Query("SELECT COUNT(*) FROM acct"); },
      std::chrono::seconds(30)));
  ASSERT_TRUE(writer.Running()) << writer.Output();
  CUdpPeer nas;
  const std::string request = AcctRequest(3, "bob", "stalled-1", 2);
  nas.Send(m_run.AcctPort(), request);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_TRUE(writer.Running()) << "the writer let go before the repeat: " << writer.Output();
  nas.Send(m_run.AcctPort(), request);
  // The repeat meets the first still waiting; nothing is answered before the row is in.
  EXPECT_EQ(nas.Receive(std::chrono::milliseconds(300)), "") << "answered through the lock";
  WriteFile(release, "");
  std::string first = nas.Receive(std::chrono::seconds(10));
  ASSERT_TRUE(IsAccountingResponse(first, request, m_run.Secret())) << Output();
  EXPECT_EQ(writer.WaitExit(std::chrono::seconds(30)), 0);
  // Within the window of the answer, also after the one of its receipt.
  for (std::string reply = nas.Receive(std::chrono::milliseconds(300)); !reply.empty();
       reply = nas.Receive(std::chrono::milliseconds(300))) {
    EXPECT_EQ(reply, first);
  }
  nas.Send(m_run.AcctPort(), request);
  EXPECT_EQ(nas.Receive(std::chrono::seconds(2)), first);
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM acct"), std::vector<std::string>{"1"}) << Output();
}

}  // namespace
}  // namespace vyr
