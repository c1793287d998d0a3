// The administration server of the real program, driven over loopback by a client of our
// own that sends exactly the octets of each exchange.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "common/LinkCodec.h"
#include "common/Text.h"
#include "testing/AccountingClient.h"
#include "testing/AdminTestPeer.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using ::vyr::testing::CAdminPeer;
using ::vyr::testing::CRunLayout;
using ::vyr::testing::CServerProcess;
using ::vyr::testing::FreePort;
using ::vyr::testing::ListDir;
using ::vyr::testing::ReadFile;
using ::vyr::testing::ReadLines;
using ::vyr::testing::WriteFile;

using LogLine = std::pair<std::string, std::string>;  // source, event

// Answer to a user command that cannot be carried out, whether the user is missing, the name is
// refused or the data holds no usable name. ADD_USER and REMOVE_USER send it bare. EDIT_USER sends
// it as the value of a status pair, so the tests wrap it there.
constexpr const char* kUserError = "Error Accessing User - User may not exist.";
// The two sources seen in the log: this one for lines the service writes about itself, the next
// for lines brought about by a connection from loopback, which are logged under the peer's
// address.
const std::string kServer = "VYRRADIUS";
const std::string kPeer = "127.0.0.1";

// How the data message follows the command message.
enum class Data { Separate, Joined, Pieces };

class AdminServerTest : public ::testing::Test {
 protected:
  // The clock stands at 07/08/1999 22:18:12 UTC, so the log is Admin.07.1999.log. The
  // receive time limit is short so that a silent peer costs the tests little.
  void StartServer(const StringTable& config = {}) {
    StringTable values = {{"AdminTimeout", "2"}};
    // A key given by the caller replaces the default, so a test may choose another AdminTimeout.
    for (const auto& [key, value] : config) values[key] = value;
    // The configuration has to be in place before the process is created below.
    m_run.SetConfig(values);
    m_server = std::make_unique<CServerProcess>(
        m_run.Program(), std::vector<std::string>{"-debug"},
        std::map<std::string, std::string>{{"TZ", "UTC"}, {"VYRRADIUS_CLOCK", "931472292"}});
    ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Administration Service Started."))
        << m_server->Output();
    // Only administration and authentication are awaited here. A test that needs the accounting
    // listener has to wait for its start line itself.
    ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Authentication Service Started."))
        << m_server->Output();
  }

  std::string LogPath() const { return m_run.Path("logs/Admin.07.1999.log"); }

  // Splits each line at its first two tabs and drops the date. In "[07/08/1999 22:18:12]", tab,
  // "VYRRADIUS", tab, "START_ADMIN" the tabs stand at 21 and 31, so the source is the 9 characters
  // from 22 and the event is everything from 32 on, later tabs included.
  std::vector<LogLine> AdminLog() const {
    std::vector<LogLine> lines;
    for (const std::string& line : ReadLines(LogPath())) {
      const size_t first = line.find('\t');
      const size_t second = line.find('\t', first + 1);
      // Without a first tab, first + 1 wraps to 0 and the second search finds nothing either, so
      // both searches can run before this check.
      if (first == std::string::npos || second == std::string::npos) {
        // A malformed line is kept under the source "?" rather than dropped, so that a comparison
        // with the expected log fails and shows it.
        lines.emplace_back("?", line);
        continue;
      }
      lines.emplace_back(line.substr(first + 1, second - first - 1), line.substr(second + 1));
    }
    return lines;
  }

  // The log lines written since the server's own start lines.
  std::vector<LogLine> CommandLog() const {
    std::vector<LogLine> lines = AdminLog();
    // Cuts up to and including the first START_ADMIN only. After a restart the later start lines
    // remain in the result, and a log without a start line comes back whole.
    auto start = std::find(lines.begin(), lines.end(), LogLine(kServer, "START_ADMIN"));
    if (start != lines.end()) lines.erase(lines.begin(), start + 1);
    return lines;
  }

  // Waits until the log holds the line (count times); false after the time limit.
  bool WaitForLog(const LogLine& line, int count = 1) const {
    // Up to 500 looks with 20 ms between them, about 10 seconds plus the time for reading. The
    // count is a minimum and covers the whole log, so a test waiting for a restart asks for the
    // second START_ADMIN, the first being there from the start.
    for (int i = 0; i < 500; ++i) {
      const auto lines = AdminLog();
      if (std::count(lines.begin(), lines.end(), line) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // One exchange as the tool makes it: the enciphered word, then the data message (if
  // any), then everything the server sends until it closes. `close` ends the sending side
  // after the data, as the tool does for the commands without a reply.
  std::string Exchange(const std::string& word, const std::string& data = "",
                       Data how = Data::Separate, bool close = false,
                       const std::string& secret = "") {
    // Every exchange has its own connection, since the server's closing is what marks the end of a
    // reply.
    CAdminPeer peer(m_run.AdminPort());
    EXPECT_TRUE(peer.Connected());
    // An empty secret stands for the right one of this run; a test passes another to encipher the
    // word wrongly.
    const std::string command = LinkCipher(word, secret.empty() ? m_run.Secret() : secret);
    // A single send puts the command and the start of the data into one stream of octets with no
    // pause, so the server may receive both at once and must keep what follows the command.
    if (how == Data::Joined) {
      peer.Send(command + data);
    } else {
      peer.Send(command);
      if (how == Data::Pieces) {
        peer.SendInPieces(data, 97);
      } else if (!data.empty()) {
        peer.Send(data);
      }
    }
    // Ending the sending side tells the server that the data is complete. A write command whose
    // data is never ended waits for the time limit and is then refused as incomplete.
    if (close) peer.CloseSending();
    bool closed = false;
    std::string reply = peer.ReceiveUntilClosed(&closed);
    // The right reply is not enough: a server that leaves the connection open fails here too.
    EXPECT_TRUE(closed) << word;
    return reply;
  }

  // The pairs of a reply as a client older than the version and generation pairs uses
  // them; RawPairs keeps those.
  StringTable Pairs(const std::string& text, PairForm form = PairForm::Equals) {
    return ::vyr::testing::WithoutLinkPairs(RawPairs(text, form));
  }
  StringTable RawPairs(const std::string& text, PairForm form = PairForm::Equals) {
    StringTable pairs;
    TextToPairs(text, form, &pairs);
    return pairs;
  }

  // Declared before the process so that it is destroyed after it: the run folder's object outlives
  // the server object that uses it.
  CRunLayout m_run;
  std::unique_ptr<CServerProcess> m_server;
};

TEST_F(AdminServerTest, LogLinesCarryDateSourceAndEventAndStartWithTheServersOwn) {
  StartServer();
  EXPECT_EQ(Exchange("STOP_ADMIN"), "");
  const std::vector<std::string> raw = ReadLines(LogPath());
  // Exactly two lines: the service's own start and the one the command left. The checks below
  // index both, so a different count has to stop the test here.
  ASSERT_EQ(raw.size(), 2u);
  // "[" date and time "]", tab, source, tab, event.
  for (const std::string& line : raw) {
    SCOPED_TRACE(line);
    ASSERT_GE(line.size(), 22u);
    // The minutes and seconds, at 15 to 19, are left out because the clock runs on from 22:18:12
    // while the test works.
    EXPECT_EQ(line.substr(0, 15), "[07/08/1999 22:");
    EXPECT_EQ(line.substr(20, 2), "]\t");
  }
  EXPECT_EQ(raw[0].substr(22), "VYRRADIUS\tSTART_ADMIN");
  EXPECT_EQ(raw[1].substr(22), "127.0.0.1\tSHUTDOWN_ADMIN");
  // The line end belongs to the search text; without it port 1645 would also be found in a line
  // about port 16450.
  EXPECT_NE(m_server->Output().find("Admin Server Listening on Port " +
                                    std::to_string(m_run.AdminPort()) + "\n"),
            std::string::npos);
}

TEST_F(AdminServerTest, CommandsWithoutDataAnswerAndLogAsListed) {
  StartServer();
  struct Case {
    const char* word;
    const char* reply;
    std::vector<LogLine> log;
  } cases[] = {
      {"READY", "SUCCESS", {}},
      {"RESTART_ACCT", "SUCCESS", {{kPeer, "ACCT_RESTART"}}},
      {"RESTART_AUTH", "SUCCESS", {{kPeer, "AUTH_RESTART"}}},
      {"NO_SUCH_WORD", "", {}},
      {"ready", "", {}},
      {"READY ", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // The log grows from case to case, so its length before the command marks where this case's
    // lines begin. The last three words also show that a word must match exactly: other case or a
    // trailing blank gets no reply and no log line.
    const size_t before = AdminLog().size();
    EXPECT_EQ(Exchange(c.word), c.reply);
    std::vector<LogLine> lines = AdminLog();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
    EXPECT_EQ(lines, c.log);
  }
}

TEST_F(AdminServerTest, SendConfigAndSendClientsAnswerTheLoadedTablesAsPairText) {
  StartServer();
  const StringTable config = Pairs(Exchange("SEND_CONFIG"));
  EXPECT_EQ(Lookup(config, "AdminPort"), std::to_string(m_run.AdminPort()));
  EXPECT_EQ(Lookup(config, "IPAddress"), "127.0.0.1");
  // The path comes back as it was configured, not resolved to an absolute one.
  EXPECT_EQ(Lookup(config, "UserPath"), "./users");
  EXPECT_EQ(Lookup(config, "AdminTimeout"), "2");
  const StringTable clients = Pairs(Exchange("SEND_CLIENTS"));
  // Compared as a whole table, so an extra client would fail as well as a missing one.
  EXPECT_EQ(clients, (StringTable{{"127.0.0.1", "loopback-secret"}}));
  EXPECT_EQ(CommandLog(), (std::vector<LogLine>{{kPeer, "Configuration Requested"},
                                                {kPeer, "CLIENTS File Requested"}}));
}

TEST_F(AdminServerTest, WriteConfigRewritesTheFileFromTheDataMessageHoweverItArrives) {
  StartServer();
  const std::string file = m_run.Path("config/VyrRadius.cfg");
  // The file's comments and blank lines stay; its keys go, the two new ones follow.
  std::string kept;
  for (const std::string& line : ReadLines(file)) {
    // ReadLines leaves a carriage return on the line, so this expects the starting file to end its
    // lines with a bare LF. The server's rewrite ends the kept lines with CR LF.
    if (line.empty() || line[0] == '#') kept += line + "\r\n";
  }
  // From the second pass on the file already holds a and b, so an unchanged result also shows that
  // the keys are replaced and not appended again.
  for (Data how : {Data::Separate, Data::Joined, Data::Pieces}) {
    SCOPED_TRACE(static_cast<int>(how));
    // The new table has no AdminPort, yet the next pass still reaches the server on the old one:
    // the command changes the file, and the tables in force stay until a restart.
    EXPECT_EQ(Exchange("WRITE_CONFIG", "a=1;b=2;", how, true), "");
    EXPECT_EQ(ReadFile(file), kept + "a = 1\r\nb = 2\r\n");
  }
  EXPECT_EQ(CommandLog(), std::vector<LogLine>(3, {kPeer, "VyrRadius Configuration Modified"}));
}

TEST_F(AdminServerTest, ASixteenKibibyteDataMessageInSmallPiecesArrivesWhole) {
  // 170 pieces with a pause after each can take longer than the fixture's 2 s on a busy
  // machine; the time limit is not what this test is about.
  StartServer({{"AdminTimeout", "20"}});
  StringTable clients;
  std::string data;
  for (int i = 0; data.size() < 16 * 1024; ++i) {
    const std::string address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    const std::string secret = "secret-" + std::string(40, static_cast<char>('a' + i % 26));
    clients[address] = secret;
    data += address + "=" + secret + ";";
  }
  clients["127.0.0.1"] = "loopback-secret";
  data += "127.0.0.1=loopback-secret;";
  ASSERT_GE(data.size(), 16u * 1024);
  ASSERT_LE(data.size(), kLinkMaxMessage);
  EXPECT_EQ(Exchange("WRITE_CLIENTS", data, Data::Pieces, true), "");
  StringTable written;
  for (const std::string& line : ReadLines(m_run.Path("config/Clients.cfg"))) {
    ASSERT_FALSE(line.empty());
    if (line[0] == '#') continue;  // the file's own comments stay
    ASSERT_EQ(line.back(), '\r');
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    written[line.substr(0, tab)] = line.substr(tab + 1, line.size() - tab - 2);
  }
  EXPECT_EQ(written, clients);
  EXPECT_EQ(CommandLog(), (std::vector<LogLine>{{kPeer, "CLIENTS File Modified"}}));
}

TEST_F(AdminServerTest, AMissingEmptyOrPartDataMessageLeavesTheFilesAsTheyWere) {
  StartServer();
  const std::string config = ReadFile(m_run.Path("config/VyrRadius.cfg"));
  const std::string clients = ReadFile(m_run.Path("config/Clients.cfg"));
  // Closed without data; data without a single pair; more than one message can hold.
  EXPECT_EQ(Exchange("WRITE_CONFIG", "", Data::Separate, true), "");
  EXPECT_EQ(Exchange("WRITE_CLIENTS", "no pairs here", Data::Separate, true), "");
  // The key has kLinkMaxMessage - 2 octets and "=v;" adds three, so the message is exactly one
  // octet over the limit.
  EXPECT_EQ(
      Exchange("WRITE_CONFIG", std::string(kLinkMaxMessage - 2, 'k') + "=v;", Data::Pieces, true),
      "");
  {
    // Data sent, but the peer never ends it: the time limit ends the wait.
    CAdminPeer peer(m_run.AdminPort());
    peer.Send(LinkCipher("WRITE_CLIENTS", m_run.Secret()));
    // The pair is complete in itself, but the sending side stays open. The server cannot tell
    // whether more clients would follow, and writing what it has could drop them from the file.
    peer.Send("10.1.1.1=x;");
    bool closed = false;
    peer.ReceiveUntilClosed(&closed);
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(ReadFile(m_run.Path("config/VyrRadius.cfg")), config);
  EXPECT_EQ(ReadFile(m_run.Path("config/Clients.cfg")), clients);
  // The four refusals in the order sent. Text without a single pair is logged like no data at all,
  // while the last line sets data that never ended apart from data that never came.
  EXPECT_EQ(CommandLog(), (std::vector<LogLine>{
                              {kPeer, "Error Updating VyrRadius.cfg File - No Data Received"},
                              {kPeer, "Error Updating Clients.cfg File - No Data Received"},
                              {kPeer, "Error Updating VyrRadius.cfg File - Data Too Long"},
                              {kPeer, "Error Updating Clients.cfg File - Data Incomplete"},
                          }));
}

// The RADIUS over TLS clients go as "%s&%s;" pairs, name to the rest of the line (which
// holds "="): read, written on the version read, and refused whole where a line would not
// be taken by the listener.
TEST_F(AdminServerTest, TheRadSecClientsFileIsSentAndWrittenByItsOwnCommandPair) {
  StartServer();
  const std::string file = m_run.Path("config/RadSecClients.cfg");
  const std::string key = "00112233445566778899aabbccddeeff";
  EXPECT_EQ(RawPairs(Exchange("SEND_RADSEC_CLIENTS"), PairForm::Ampersand),
            (StringTable{{"_Version", "none"}}));
  const std::string data =
      "ap1&cert-name=ap1.example.net nas=10.0.0.7;ap2&psk=two:" + key + ";_Version&none;";
  const StringTable written =
      RawPairs(Exchange("WRITE_RADSEC_CLIENTS", data, Data::Separate, true));
  EXPECT_TRUE(written.count("SUCCESS")) << Exchange("SEND_RADSEC_CLIENTS");
  EXPECT_EQ(ReadFile(file),
            "ap1\tcert-name=ap1.example.net nas=10.0.0.7\r\nap2\tpsk=two:" + key + "\r\n");
  const StringTable sent = RawPairs(Exchange("SEND_RADSEC_CLIENTS"), PairForm::Ampersand);
  EXPECT_EQ(
      Pairs(Exchange("SEND_RADSEC_CLIENTS"), PairForm::Ampersand),
      (StringTable{{"ap1", "cert-name=ap1.example.net nas=10.0.0.7"}, {"ap2", "psk=two:" + key}}));
  const std::string before = ReadFile(file);
  EXPECT_EQ(
      Exchange("WRITE_RADSEC_CLIENTS", "ap1&psk=one:00;_Version&" + Lookup(sent, "_Version") + ";",
               Data::Separate, true),
      "Error Updating RadSecClients.cfg File - Value Cannot Be Stored: ap1");
  EXPECT_EQ(
      Exchange("WRITE_RADSEC_CLIENTS", "ap3&cert-name=x;_Version&none;", Data::Separate, true),
      "Error Writing RadSecClients.cfg - Changed Since Read");
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_EQ(CommandLog(),
            (std::vector<LogLine>{
                {kPeer, "RADSEC CLIENTS File Requested"},
                {kPeer, "RADSEC CLIENTS File Modified"},
                {kPeer, "RADSEC CLIENTS File Requested"},
                {kPeer, "RADSEC CLIENTS File Requested"},
                {kPeer, "Error Updating RadSecClients.cfg File - Value Cannot Be Stored: ap1"},
                {kPeer, "Error Writing RadSecClients.cfg - Changed Since Read"}}));
}

// A value that held ";" or "=" arrives cut or split into other keys, and one the file
// cannot hold (a line end, a blank inside a clients field) would come back changed: the
// table is refused whole and the file stays as it was.
TEST_F(AdminServerTest, ValuesTheFilesCannotHoldAsSentAreRefusedWhole) {
  StartServer();
  const std::string config = ReadFile(m_run.Path("config/VyrRadius.cfg"));
  const std::string clients = ReadFile(m_run.Path("config/Clients.cfg"));
  const std::string configError = "Error Updating VyrRadius.cfg File";
  const std::string clientsError = "Error Updating Clients.cfg File";
  // The first value would split into "DSNPass=se" and a stray "cret", the second has two "=" in
  // one pair, and the third would put a UserPath line of its own into the file. The clients cases
  // do the same with ";" and with a blank inside the secret.
  const struct {
    const char* word;
    std::string data;
    std::string log;
  } cases[] = {
      {"WRITE_CONFIG", "Auth=1645;DSNPass=se;cret;", configError + " - Separator In A Value"},
      {"WRITE_CONFIG", "Auth=1645;DSNPass=se=cret;", configError + " - Separator In A Value"},
      {"WRITE_CONFIG", "Auth=1645;DSNPass=x\nUserPath = /etc;",
       configError + " - Value Cannot Be Stored: DSNPass"},
      {"WRITE_CLIENTS", "127.0.0.1=loopback-secret;10.0.0.1=a;b;",
       clientsError + " - Separator In A Value"},
      {"WRITE_CLIENTS", "127.0.0.1=loopback-secret;10.0.0.1=two words;",
       clientsError + " - Value Cannot Be Stored: 10.0.0.1"},
  };
  std::vector<LogLine> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    // Each table also holds a pair that could be stored, so the file comparison after the loop
    // would show a table written in part.
    EXPECT_EQ(Exchange(c.word, c.data, Data::Separate, true), "");
    expected.emplace_back(kPeer, c.log);
  }
  EXPECT_EQ(ReadFile(m_run.Path("config/VyrRadius.cfg")), config);
  EXPECT_EQ(ReadFile(m_run.Path("config/Clients.cfg")), clients);
  EXPECT_EQ(CommandLog(), expected);
}

// The server writes the users' files and its logs with its own rights in the folders the
// configuration names. A changed UserPath or LogFilePath is taken only when it leads to a
// folder of the server's own user that nobody else can write or swap on the way; anything
// else is refused, logged, and the file stays as it was. An unchanged value is written back.
TEST_F(AdminServerTest, WriteConfigTakesOnlyFoldersOfTheServersOwnForUsersAndLogs) {
  StartServer();
  const std::string home = m_run.Home();
  for (const auto& [name, mode] :
       std::vector<std::pair<std::string, fs::perms>>{{"safe", fs::perms(0750)},
                                                      {"group", fs::perms(0770)},
                                                      {"open", fs::perms(0777)},
                                                      {"open/inner", fs::perms(0700)}}) {
    fs::create_directory(home + "/" + name);
    fs::permissions(home + "/" + name, mode);
  }
  fs::create_symlink(home + "/group", home + "/to-group");
  // A folder and a link a local user without rights has planted in a folder open to all.
  testing::CTempDir outside;
  fs::permissions(outside.Path(), fs::perms(0755));
  const std::string drop = outside / "drop";
  fs::create_directory(drop);
  fs::permissions(drop, fs::perms(01777));
  const bool asNobody = ::geteuid() == 0;
  if (asNobody) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-u", "nobody", "--", "mkdir", "-m", "0755", drop + "/planted"},
          std::vector<std::string>{"-u", "nobody", "--", "ln", "-s", home + "/safe",
                                   drop + "/link"}}) {
      ASSERT_EQ(testing::RunProgram("/usr/sbin/runuser", args).exitCode, 0);
    }
  }
  const std::string config = ReadFile(m_run.Path("config/VyrRadius.cfg"));
  const std::string refused = "Error Updating VyrRadius.cfg File - Folder Refused For ";
  struct Case {
    std::string key, value, reason;
  };
  std::vector<Case> cases = {
      {"UserPath", "/tmp", "/tmp may be written by its group or others"},
      {"LogFilePath", "/tmp", "/tmp may be written by its group or others"},
      {"UserPath", "./group", home + "/group may be written by its group or others"},
      {"UserPath", "./to-group", home + "/group may be written by its group or others"},
      {"UserPath", "./safe/../group", home + "/group may be written by its group or others"},
      {"LogFilePath", home + "/open/inner",
       home + "/open on the way to it belongs to another user or may be written by others"},
      {"UserPath", "./missing", home + "/missing does not exist"},
      {"UserPath", "./config/VyrRadius.cfg", home + "/config/VyrRadius.cfg is not a folder"},
  };
  if (asNobody) {
    cases.push_back({"UserPath", drop + "/planted", drop + "/planted belongs to another user"});
    cases.push_back({"LogFilePath", drop + "/planted", drop + "/planted belongs to another user"});
    cases.push_back({"UserPath", drop + "/link",
                     drop + "/link on the way to it belongs to another user or may be written "
                            "by others"});
  }
  std::vector<LogLine> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    EXPECT_EQ(
        Exchange("WRITE_CONFIG", "Auth=1645;" + c.key + "=" + c.value + ";", Data::Separate, true),
        "");
    EXPECT_EQ(ReadFile(m_run.Path("config/VyrRadius.cfg")), config);
    expected.emplace_back(kPeer, refused + c.key + ": " + c.value + " - " + c.reason);
  }
  EXPECT_EQ(CommandLog(), expected);

  // The folders in force are taken back as they are, whatever became of them.
  fs::permissions(m_run.Path("users"), fs::perms(0777));
  EXPECT_EQ(Exchange("WRITE_CONFIG", "Auth=1812;UserPath=./users;LogFilePath=./logs;",
                     Data::Separate, true),
            "");
  EXPECT_EQ(m_run.ConfigFile()["Auth"], "1812");
  // A folder of the server's own, closed to others, named either way.
  for (const std::string& value : {std::string("./safe"), home + "/safe"}) {
    EXPECT_EQ(Exchange("WRITE_CONFIG", "UserPath=" + value + ";LogFilePath=" + value + ";",
                       Data::Separate, true),
              "");
    EXPECT_EQ(m_run.ConfigFile()["UserPath"], value);
    EXPECT_EQ(m_run.ConfigFile()["LogFilePath"], value);
  }
}

TEST_F(AdminServerTest, AConfigurationFileThatCannotBeWrittenIsLoggedAndKept) {
  StartServer();
  // A folder in the file's place cannot be opened for writing, whoever runs the test.
  const std::string file = m_run.Path("config/VyrRadius.cfg");
  // The real file is moved aside first because a folder cannot be created under a name already
  // taken.
  fs::rename(file, file + ".kept");
  fs::create_directory(file);
  EXPECT_EQ(Exchange("WRITE_CONFIG", "a=1;", Data::Joined, true), "");
  EXPECT_TRUE(fs::is_directory(file));
  // The line about the modification follows even when the file could not be opened, so the error
  // line before it is the one that tells the outcome. A table refused for its contents leaves the
  // error line alone.
  EXPECT_EQ(CommandLog(), (std::vector<LogLine>{{kPeer, "Error Updating VyrRadius.cfg File"},
                                                {kPeer, "VyrRadius Configuration Modified"}}));
}

TEST_F(AdminServerTest, UsersAreAddedReadAndRemovedInTheUsersFolder) {
  StartServer();
  const StringTable record = {{"username", "bob"},
                              {"password", "Se cret"},
                              {"attributes", "framed-protocol=ppp\nservice-type=framed-user\n"}};
  std::string data;
  ASSERT_TRUE(PairsToText(record, PairForm::Ampersand, &data));
  EXPECT_EQ(Exchange("ADD_USER", data), "SUCCESS");
  const std::string file = m_run.Path("users/bob");
  const std::vector<std::string> lines = ReadLines(file);
  ASSERT_EQ(lines.size(), 6u) << ReadFile(file);
  EXPECT_EQ(lines[0].substr(0, 19), "Updated=07/08/1999 ");
  // The pair key username becomes user-name in the file.
  EXPECT_EQ(lines[1], "user-name=bob\r");
  EXPECT_EQ(lines[2], "password=Se cret\r");
  EXPECT_EQ(lines[3], "framed-protocol=ppp");
  EXPECT_EQ(lines[4], "service-type=framed-user");
  EXPECT_EQ(lines[5], "\r");

  // The request may use "=" although the reply uses "&". The attributes come back exactly as sent,
  // and the Updated line of the file is not part of the reply.
  EXPECT_EQ(Pairs(Exchange("EDIT_USER", "username=bob;"), PairForm::Ampersand),
            (StringTable{{"status", "SUCCESS"},
                         {"username", "bob"},
                         {"password", "Se cret"},
                         {"attributes", "framed-protocol=ppp\nservice-type=framed-user\n"}}));
  EXPECT_EQ(Exchange("REMOVE_USER", "username=bob;"), "SUCCESS");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(CommandLog(),
            (std::vector<LogLine>{
                {kPeer, "ADD_USER: bob"}, {kPeer, "EDIT_USER: bob"}, {kPeer, "REMOVE_USER: bob"}}));
}

// A password or attribute that a user file would give back changed, or a value that held
// the pair text's ";" or "&", is refused with its reason, and nothing is stored.
TEST_F(AdminServerTest, AddUserRefusesValuesTheUserFileOrThePairTextCannotCarry) {
  StartServer();
  const std::string original = "password=kept\r\n";
  // The user exists beforehand, so a refused command that replaced or emptied the file would be
  // seen as a change and not only as a missing user.
  m_run.WriteUser("bob", original);
  // A ";" in a value ends its pair early: "password&se;cret;" reads as the password "se" and a
  // stray "cret". An "&" gives the pair a second separator, as in "reply-message=a&b". Both are
  // refused with the same text.
  const std::string separator = "Error Storing User - A value holds \";\" or \"&\".";
  const struct {
    std::string data;
    std::string reply;
  } cases[] = {
      {"username&bob;password&Se=cret;attributes&framed-protocol=ppp\n;",
       "Error Storing User - The password cannot hold \"=\", a line end or a blank at its end."},
      {"username&bob;password&trailing ;attributes& ;",
       "Error Storing User - The password cannot hold \"=\", a line end or a blank at its end."},
      {"username&bob;password&pw;attributes&filter-id=a=b\n;",
       "Error Storing User - An attribute value cannot hold \"=\"."},
      {"username&bob;password&pw;attributes&password=other\n;",
       "Error Storing User - An attribute cannot set the password, the user name or Updated."},
      {"username&bob;password&se;cret;attributes&framed-protocol=ppp\n;", separator},
      {"username&bob;password&pw;attributes&reply-message=hi;there\n;", separator},
      {"username&bob;password&pw;attributes&reply-message=a&b\n;", separator},
  };
  std::vector<LogLine> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(Exchange("ADD_USER", c.data, Data::Separate, true), c.reply);
    EXPECT_EQ(ReadFile(m_run.Path("users/bob")), original);
    // The log line is the same whatever the reason; only the reply tells the peer which value was
    // refused.
    expected.emplace_back(kPeer, "ADD_USER Error! - Value Cannot Be Stored: bob");
  }
  EXPECT_EQ(CommandLog(), expected);
}

// A line of the attributes that sets no attribute would be stored as it came: a key of an
// SSH authorized_keys file or a cron line in a file named after the user. Such a record is
// refused whole, for a new user and an existing one alike, and nothing is written.
TEST_F(AdminServerTest, AddUserRefusesAttributeLinesThatSetNoAttribute) {
  StartServer();
  const std::string original = "password=kept\r\nframed-protocol=ppp\r\n";
  m_run.WriteUser("bob", original);
  const std::string refused =
      "Error Storing User - Each attribute line must be a name without blanks, \"=\" and a "
      "value.";
  const char* lines[] = {
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHZ5cnJhZGl1cy10ZXN0LWtleS1ub3QtYS1rZXk attacker@host",
      "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQDx== attacker@host",
      "* * * * * root /tmp/x",
      "=x",
      "# a comment",
      "service type=framed-user",
      "service-type =framed-user",
      "\tframed\tprotocol=ppp",
  };
  std::vector<LogLine> expected;
  for (const char* line : lines) {
    for (const char* name : {"bob", "mallory"}) {
      SCOPED_TRACE(std::string(name) + ": " + line);
      std::string data;
      ASSERT_TRUE(
          PairsToText({{"username", name},
                       {"password", "pw"},
                       {"attributes", std::string("framed-protocol=ppp\r\n") + line + "\r\n"}},
                      PairForm::Ampersand, &data));
      EXPECT_EQ(Exchange("ADD_USER", data), refused);
      expected.emplace_back(kPeer,
                            std::string("ADD_USER Error! - Value Cannot Be Stored: ") + name);
    }
    EXPECT_EQ(ReadFile(m_run.Path("users/bob")), original);
    EXPECT_FALSE(fs::exists(m_run.Path("users/mallory")));
  }
  // Blank lines, and blanks around a line, set nothing and are stored as they came.
  std::string data;
  ASSERT_TRUE(
      PairsToText({{"username", "mallory"},
                   {"password", "pw"},
                   {"attributes", "framed-protocol=ppp\r\n\r\n  service-type=framed-user \r\n"}},
                  PairForm::Ampersand, &data));
  EXPECT_EQ(Exchange("ADD_USER", data), "SUCCESS");
  expected.emplace_back(kPeer, "ADD_USER: mallory");
  EXPECT_EQ(CommandLog(), expected);
}

TEST_F(AdminServerTest, UserCommandsForAMissingUserAnswerTheErrorText) {
  StartServer();
  EXPECT_EQ(Pairs(Exchange("EDIT_USER", "username=ghost;"), PairForm::Ampersand),
            (StringTable{{"status", kUserError}}));
  EXPECT_EQ(Exchange("REMOVE_USER", "username=ghost;"), kUserError);
  // For a missing user EDIT_USER logs an error line without the name and then its usual line with
  // it. REMOVE_USER puts both into one line.
  EXPECT_EQ(CommandLog(), (std::vector<LogLine>{{kPeer, "EDIT_USER Error!"},
                                                {kPeer, "EDIT_USER: ghost"},
                                                {kPeer, "REMOVE_USER Error! - ghost"}}));
}

TEST_F(AdminServerTest, UserDataArrivesWholeJoinedWithTheCommandOrInSmallPieces) {
  StartServer();
  // With its name and line end the attribute text is 14 + 900 + 1 = 915 octets, long enough to be
  // spread over many small pieces.
  const std::string attributes = "reply-message=" + std::string(900, 'x') + "\n";
  std::string data;
  ASSERT_TRUE(PairsToText({{"username", "carol"}, {"password", "pw"}, {"attributes", attributes}},
                          PairForm::Ampersand, &data));
  // Each pass removes the user at its end, so the second one adds it anew and does not merely find
  // what the first one stored.
  for (Data how : {Data::Joined, Data::Pieces}) {
    SCOPED_TRACE(static_cast<int>(how));
    EXPECT_EQ(Exchange("ADD_USER", data, how), "SUCCESS");
    EXPECT_EQ(Lookup(Pairs(Exchange("EDIT_USER", "username=carol;", how), PairForm::Ampersand),
                     "attributes"),
              attributes);
    EXPECT_EQ(Exchange("REMOVE_USER", "username=carol;", how), "SUCCESS");
  }
}

TEST_F(AdminServerTest, BadUserNamesAndPairTextTouchNothingOutsideTheUsersFolder) {
  StartServer();
  m_run.WriteUser("ok", "password=x\n");
  const std::string config = ReadFile(m_run.Path("config/VyrRadius.cfg"));
  const std::string clients = ReadFile(m_run.Path("config/Clients.cfg"));
  const auto homeBefore = ListDir(m_run.Home());
  const auto usersBefore = ListDir(m_run.Path("users"));
  for (const std::string name : {"../config/VyrRadius.cfg", "..", ".", "a/b", "/tmp/vyr-x",
                                 "..\\config\\Clients.cfg", "c:x", "a\nb\tc"}) {
    SCOPED_TRACE(name);
    std::string add;
    ASSERT_TRUE(
        PairsToText({{"username", name}, {"password", "p"}, {"attributes", "filter-id=b\n"}},
                    PairForm::Ampersand, &add));
    EXPECT_EQ(Exchange("ADD_USER", add), kUserError);
    EXPECT_EQ(Pairs(Exchange("EDIT_USER", "username=" + name + ";"), PairForm::Ampersand),
              (StringTable{{"status", kUserError}}));
    EXPECT_EQ(Exchange("REMOVE_USER", "username=" + name + ";"), kUserError);
  }
  // Pair text with missing values: the peer ends its data, the keys have no values.
  EXPECT_EQ(Exchange("ADD_USER", "password&x;username&;", Data::Separate, true), kUserError);
  EXPECT_EQ(Exchange("EDIT_USER", "username=", Data::Separate, true),
            "status&Error Accessing User - User may not exist.;");
  EXPECT_EQ(Exchange("REMOVE_USER", ";;=;", Data::Separate, true), kUserError);
  EXPECT_EQ(Exchange("REMOVE_USER", "", Data::Separate, true), kUserError);
  EXPECT_EQ(ReadFile(m_run.Path("config/VyrRadius.cfg")), config);
  EXPECT_EQ(ReadFile(m_run.Path("config/Clients.cfg")), clients);
  EXPECT_EQ(ListDir(m_run.Home()), homeBefore);
  EXPECT_EQ(ListDir(m_run.Path("users")), usersBefore);
  EXPECT_FALSE(fs::exists("/tmp/vyr-x"));
  const std::vector<LogLine> log = CommandLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), LogLine(kPeer, "ADD_USER Error!")), 9);
  EXPECT_EQ(std::count(log.begin(), log.end(), LogLine(kPeer, "EDIT_USER Error!")), 9);
  // A line end or tab in a logged name cannot split or forge a record.
  EXPECT_EQ(std::count(log.begin(), log.end(), LogLine(kPeer, "EDIT_USER: a?b?c")), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), LogLine(kPeer, "REMOVE_USER Error! - a?b?c")), 1);
  EXPECT_EQ(
      std::count(log.begin(), log.end(), LogLine(kPeer, "EDIT_USER: ../config/VyrRadius.cfg")), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), LogLine(kPeer, "REMOVE_USER Error! - ")), 2);
}

TEST_F(AdminServerTest, UserSummaryAnswersReadyThenTheUsersLinesOfThatMonth) {
  StartServer();
  // Hour, address, port, session and counts differ between the lines, so a wrong choice shows.
  // "Bob" in the first line is found by a request for "bob" and comes back in small letters.
  WriteFile(m_run.Path("logs/AcctSum.07.1999.log"),
            "07/08/1999 22:18:12;10.0.0.1;7;Bob;abc;3725;100;200\n"
            "07/08/1999 22:19:00;10.0.0.1;8;alice;def;1;2;3\n"
            "07/08/1999 22:20:00;10.0.0.2;9;bob;ghi;4;5;6\n");
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {"bob;July;1999",
       "READY07/08/1999 22:18:12;10.0.0.1;7;bob;abc;3725;100;200\n"
       "07/08/1999 22:20:00;10.0.0.2;9;bob;ghi;4;5;6\n"},
      {"nobody;July;1999", "READY"},
      {"bob;june;1999", "READYERROR"},
      {"bob;August;1999", "READYERROR"},
      {"bob;July;../logs/AcctSum.07.1999", "READYERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    CAdminPeer peer(m_run.AdminPort());
    peer.Send(LinkCipher("USER_SUMMARY", m_run.Secret()));
    // The server answers the command with READY before it has the request, so this read must come
    // first; sending at once is tried after the loop. The reply goes on in the same connection,
    // and a failure appends ERROR, while a user without lines gets READY alone.
    std::string reply = peer.ReceiveOnce();
    EXPECT_EQ(reply.substr(0, 5), "READY");
    // The request goes in plain text; only the command word is enciphered.
    peer.Send(c.request);
    reply += peer.ReceiveUntilClosed();
    EXPECT_EQ(reply, c.reply);
  }
  // A peer that sends its request without waiting for "READY" is served alike.
  EXPECT_EQ(Exchange("USER_SUMMARY", "alice;July;1999", Data::Joined),
            "READY07/08/1999 22:19:00;10.0.0.1;8;alice;def;1;2;3\n");
  const std::vector<LogLine> log = CommandLog();
  // Five cases and the joined exchange make six queries with two log lines each, one for the
  // command and one for the request. Index 11 is therefore the last request.
  ASSERT_EQ(log.size(), 12u);
  EXPECT_EQ(log[0], LogLine(kPeer, "USER_SUMMARY Requested"));
  EXPECT_EQ(log[1], LogLine(kPeer, "SEND USER_SUMMARY: bob;July;1999"));
  EXPECT_EQ(log[11], LogLine(kPeer, "SEND USER_SUMMARY: alice;July;1999"));
}

TEST_F(AdminServerTest, UserSummaryFindsTheStopsTheAccountingListenerRecorded) {
  StartServer();
  // StartServer does not wait for accounting, and a datagram sent before the listener is bound
  // would be lost.
  ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Accounting Service Started."))
      << m_server->Output();
  // Octet counts past 2^31 are unsigned, and a session past 4 GiB carries its gigawords
  // (Acct-Input-Gigawords 52, Acct-Output-Gigawords 53): the line holds the whole count.
  struct Record {
    const char* user;
    uint32_t status;  // 1 Start, 2 Stop
    uint32_t port;
    const char* session;
    uint32_t input = 100, output = 200;
    // The sign marks an absent attribute, because 0 is a value that could be sent.
    int inputGigawords = -1, outputGigawords = -1;  // -1: not sent
  } records[] = {{"Bob", 1, 7, "s-1"},
                 {"Bob", 2, 7, "s-1"},
                 {"alice", 2, 8, "s-2"},
                 {"bob", 2, 9, "s-3"},
                 {"carol", 2, 10, "s-4", 2147483648u, 4294967295u},
                 {"carol", 2, 11, "s-5", 5, 4294967295u, 1, 2}};
  unsigned char id = 1;
  for (const Record& r : records) {
    using ::vyr::testing::IntegerAttribute;
    // The standard RADIUS numbers: 1 User-Name, 4 NAS-IP-Address, 5 NAS-Port, 40 Acct-Status-Type,
    // 44 Acct-Session-Id, 46 Acct-Session-Time, 42 and 43 the input and output octets. The summary
    // line gives address, port, user, session, time, input and output in that order after the
    // date.
    std::string attributes =
        ::vyr::testing::RadiusAttribute(1, r.user) +
        ::vyr::testing::AddressAttribute(4, "10.0.0.1") + IntegerAttribute(5, r.port) +
        IntegerAttribute(40, r.status) + ::vyr::testing::RadiusAttribute(44, r.session) +
        IntegerAttribute(46, 3725) + IntegerAttribute(42, r.input) + IntegerAttribute(43, r.output);
    if (r.inputGigawords >= 0)
      attributes += IntegerAttribute(52, static_cast<uint32_t>(r.inputGigawords));
    if (r.outputGigawords >= 0)
      attributes += IntegerAttribute(53, static_cast<uint32_t>(r.outputGigawords));
    // The identifier moves on with every record, so no request can pass for a repeat of the one
    // before.
    const std::string request = ::vyr::testing::AccountingRequest(id++, attributes, m_run.Secret());
    ::vyr::testing::CUdpPeer nas;
    nas.Send(m_run.AcctPort(), request);
    ASSERT_TRUE(::vyr::testing::IsAccountingResponse(nas.Receive(), request, m_run.Secret()))
        << r.user << " " << r.status << "\n"
        << m_server->Output();
  }
  // The lines after "READY", each without its time of day (the clock runs on from its start).
  auto summary = [this](const std::string& request) {
    const std::string reply = Exchange("USER_SUMMARY", request);
    EXPECT_EQ(reply.substr(0, 5), "READY");
    std::vector<std::string> lines;
    for (const std::string& line : SplitTokens(reply.substr(5), "\n")) {
      EXPECT_EQ(line.substr(0, 11), "07/08/1999 ") << line;
      // Cuts from the first ";" and keeps it, which is why the expected lines begin with one.
      lines.push_back(line.substr(line.find(';')));
    }
    return lines;
  };
  // The Start left no summary line; the user name matches whatever its case.
  EXPECT_EQ(summary("bob;July;1999"),
            (std::vector<std::string>{";10.0.0.1;7;bob;s-1;3725;100;200",
                                      ";10.0.0.1;9;bob;s-3;3725;100;200"}));
  EXPECT_EQ(summary("alice;July;1999"),
            std::vector<std::string>{";10.0.0.1;8;alice;s-2;3725;100;200"});
  // A gigaword counts 4294967296 octets. Session s-5 thus has 1 * 4294967296 + 5 = 4294967301
  // octets in and 2 * 4294967296 + 4294967295 = 12884901887 out. In s-4 the count 2147483648 would
  // turn negative if it were held in a signed 32-bit number.
  EXPECT_EQ(summary("carol;July;1999"),
            (std::vector<std::string>{";10.0.0.1;10;carol;s-4;3725;2147483648;4294967295",
                                      ";10.0.0.1;11;carol;s-5;3725;4294967301;12884901887"}));
}

// The peak resident memory of a process in KiB (VmHWM), 0 when it cannot be read.
long PeakMemoryKiB(pid_t pid) {
  for (const std::string& line : ReadLines("/proc/" + std::to_string(pid) + "/status")) {
    // The search at position 0 makes this a test of the line's beginning. The number follows the 6
    // characters of the label; atol skips the blanks before it and stops at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// A month's summary log of 200 MB is searched without taking its size in memory: the
// server's peak memory stays within a few MB, and the lines that name the user anywhere
// in the file come back.
TEST_F(AdminServerTest, UserSummaryOfAHugeFileKeepsTheServersMemoryFlat) {
  // One lane per listener: under ThreadSanitizer the peak grows by several MB more while
  // the file is read with the listeners' further lanes alive (not so in the plain build),
  // which is none of the search's.
  StartServer({{"Lanes", "1"}});
  const auto bobLine = [](int session) {
    return "07/08/1999 22:18:12;10.0.0.1;7;bob;s-" + std::to_string(session) + ";3725;100;200\n";
  };
  std::string block;
  while (block.size() < (1u << 20)) block += "07/08/1999 22:19:00;10.0.0.1;8;alice;def;1;2;3\n";
  {
    std::FILE* f = std::fopen(m_run.Path("logs/AcctSum.07.1999.log").c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int mib = 0; mib < 200; ++mib) {
      if (mib % 100 == 0) std::fputs(bobLine(mib).c_str(), f);
      ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
    }
    std::fputs(bobLine(200).c_str(), f);
    ASSERT_EQ(std::fclose(f), 0);
  }
  EXPECT_EQ(Exchange("READY"), "SUCCESS");
  const long before = PeakMemoryKiB(m_server->Pid());
  ASSERT_GT(before, 0);
  // The whole file is read, which takes a while on a loaded machine.
  CAdminPeer peer(m_run.AdminPort());
  peer.Send(LinkCipher("USER_SUMMARY", m_run.Secret()) + "bob;July;1999");
  EXPECT_EQ(peer.ReceiveUntilClosed(nullptr, std::chrono::minutes(3)),
            "READY" + bobLine(0) + bobLine(100) + bobLine(200));
  EXPECT_LT(PeakMemoryKiB(m_server->Pid()) - before, 8 * 1024);
}

TEST_F(AdminServerTest, UnlistedPeersAndWrongSecretsGetNoReplyAndLeaveNoLogLine) {
  StartServer();
  {
    CAdminPeer peer(m_run.AdminPort(), "127.0.0.2");
    ASSERT_TRUE(peer.Connected());
    // The secret is right here, so it is the address alone that the server turns away.
    peer.Send(LinkCipher("READY", m_run.Secret()));
    bool closed = false;
    EXPECT_EQ(peer.ReceiveUntilClosed(&closed), "");
    EXPECT_TRUE(closed);
  }
  for (const char* word : {"READY", "SHUTDOWN", "SEND_CLIENTS"}) {
    SCOPED_TRACE(word);
    // SHUTDOWN is among the words so that a command accepted by mistake would end the server and
    // fail the checks below.
    EXPECT_EQ(Exchange(word, "", Data::Separate, false, "wrong-secret"), "");
  }
  EXPECT_EQ(Exchange("READY"), "SUCCESS");
  // No INVALID_CLIENT line either: that event belongs to a listed peer that sends no command.
  EXPECT_EQ(CommandLog(), std::vector<LogLine>{});
  EXPECT_TRUE(m_server->Running());
}

TEST_F(AdminServerTest, AListedPeerThatSendsNothingIsAnInvalidClient) {
  StartServer();
  {
    CAdminPeer peer(m_run.AdminPort());
    // Closes the sending side without an octet, so the server learns at once that no command will
    // come and need not wait for the time limit.
    peer.CloseSending();
    bool closed = false;
    EXPECT_EQ(peer.ReceiveUntilClosed(&closed), "");
    EXPECT_TRUE(closed);
  }
  {
    // Connected and silent: the next peer is served meanwhile, and the time limit ends
    // the silent connection.
    CAdminPeer silent(m_run.AdminPort());
    ASSERT_TRUE(silent.Connected());
    // Runs while the silent connection is still open, so a server that waited for one peer at a
    // time would answer only after the limit.
    EXPECT_EQ(Exchange("READY"), "SUCCESS");
    bool closed = false;
    // Ten seconds leave ample room for the server's own limit of 2 seconds set in StartServer.
    EXPECT_EQ(silent.ReceiveUntilClosed(&closed, std::chrono::seconds(10)), "");
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(CommandLog(),
            (std::vector<LogLine>{{kPeer, "INVALID_CLIENT"}, {kPeer, "INVALID_CLIENT"}}));
}

TEST_F(AdminServerTest, BadCommandMessagesAreIgnoredAndTheServiceGoesOn) {
  StartServer();
  // A fixed seed gives the same octets in each run, so a failure can be repeated.
  std::mt19937 random(20240601);
  std::string noise(16 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  // The same noise without zero octets, so a reader that stops at a zero has to go through the
  // whole message as well.
  std::string nonZero = noise;
  for (char& c : nonZero) c = c == 0 ? 'x' : c;
  // A command word made long: its enciphered message deciphers to no command.
  const std::string longWord = LinkCipher("SHUTDOWN" + std::string(200, 'S'), m_run.Secret());
  // The messages are longer than a command, hide a plain READY behind 127 other octets, or are a
  // single octet. READY in plain text is ignored too, unlike the plain STOP_ADMIN tested further
  // down.
  for (const std::string& message :
       {std::string(200, 'A'), std::string(127, 'B') + "READY", noise, nonZero, longWord,
        std::string("READY"), std::string("\x80", 1)}) {
    SCOPED_TRACE(message.size());
    CAdminPeer peer(m_run.AdminPort());
    peer.Send(message);
    peer.CloseSending();
    bool closed = false;
    EXPECT_EQ(peer.ReceiveUntilClosed(&closed), "");
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(Exchange("READY"), "SUCCESS");
  EXPECT_TRUE(m_server->Running());
  // The random octets begin with a zero octet or not; either way nothing was carried out.
  for (const LogLine& line : CommandLog()) EXPECT_EQ(line, LogLine(kPeer, "INVALID_CLIENT"));
}

TEST_F(AdminServerTest, ACommandMessageCutByTheNetworkIsStillRecognised) {
  StartServer();
  const std::string command = LinkCipher("SEND_CLIENTS", m_run.Secret());
  CAdminPeer peer(m_run.AdminPort());
  peer.Send(command.substr(0, 3));
  // The pause lets the first three octets arrive alone, so the server has to go on collecting
  // instead of judging what the first read brought. The sending side stays open, so it must also
  // recognise the command without an end of data.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  peer.Send(command.substr(3));
  EXPECT_EQ(Pairs(peer.ReceiveUntilClosed()), (StringTable{{"127.0.0.1", "loopback-secret"}}));
}

// Anyone can send the plain word: it is no command. The enciphered one only logs.
TEST_F(AdminServerTest, APlainStopAdminIsNoCommandAndNeitherStopsTheService) {
  StartServer();
  for (const std::string& word :
       {std::string("STOP_ADMIN"), LinkCipher("STOP_ADMIN", m_run.Secret())}) {
    CAdminPeer peer(m_run.AdminPort());
    peer.Send(word);
    bool closed = false;
    EXPECT_EQ(peer.ReceiveUntilClosed(&closed), "");
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(Exchange("READY"), "SUCCESS");
  EXPECT_EQ(CommandLog(), (std::vector<LogLine>{{kPeer, "SHUTDOWN_ADMIN"}}));
}

TEST_F(AdminServerTest, RestartAllIsAnsweredFirstAndThenRestartsTheAdministrationService) {
  StartServer();
  EXPECT_EQ(Exchange("RESTART_ALL"), "SUCCESS");
  ASSERT_TRUE(WaitForLog({kServer, "START_ADMIN"}, 2));
  EXPECT_TRUE(m_server->WaitForOutput("VyrRadius Administration Service Terminated."));
  // The peer's request comes before everything it causes, and STOP_ADMIN before the new
  // START_ADMIN shows that the old service ended first. SHUTDOWN_ADMIN carries the loopback
  // address, just as a STOP_ADMIN message from there is logged.
  EXPECT_EQ(AdminLog(), (std::vector<LogLine>{{kServer, "START_ADMIN"},
                                              {kPeer, "VYRRADIUS_RESTART"},
                                              {kPeer, "SHUTDOWN_ADMIN"},
                                              {kServer, "STOP_ADMIN"},
                                              {kServer, "START_ADMIN"}}));
  ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Administration Service Started."));
  EXPECT_EQ(Exchange("READY"), "SUCCESS");
}

TEST_F(AdminServerTest, StopAuthThenRestartAuthLeavesAuthenticationStopped) {
  StartServer();
  EXPECT_EQ(Exchange("STOP_AUTH"), "SUCCESS");
  // SUCCESS only says that the stop was taken on. The service ends after that, so its own message
  // has to be awaited before the restart is sent.
  ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Authentication Service Terminated."));
  EXPECT_EQ(Exchange("RESTART_AUTH"), "SUCCESS");
  // The run control has acted on the restart once a later command is answered and the
  // pause of a stop has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Exchange("READY"), "SUCCESS");
  const std::string out = m_server->Output();
  const std::string listening = "VyrRadius Listening on Port " + std::to_string(m_run.AuthPort());
  // The first and the last place are the same only while the text occurs no more than once; a
  // second start would move the last one.
  EXPECT_EQ(out.find(listening), out.rfind(listening));
  EXPECT_EQ(out.find("VyrRadius Authentication Service Started."),
            out.rfind("VyrRadius Authentication Service Started."));
  // Nobody holds the authentication port any more.
  CSocket probe;
  OpenUdpSocket(&probe);
  // A successful bind shows that the socket was released, which the missing output alone would not
  // prove.
  EXPECT_EQ(BindSocket(probe, "127.0.0.1", m_run.AuthPort()), 0);
  EXPECT_EQ(CommandLog(), (std::vector<LogLine>{{kPeer, "AUTH_STOP"}, {kPeer, "AUTH_RESTART"}}));
  EXPECT_TRUE(m_server->Running());
}

// SERVICE_STATUS answers what the run control knows, without a log line: a stop or restart
// shows as pending from its reply on (or as done, on a slow machine), and a restart of a
// stopped service leaves it stopped.
TEST_F(AdminServerTest, ServiceStatusFollowsStopAndRestartAsTheRunControlActs) {
  StartServer();
  const auto states = [&] { return Pairs(Exchange("SERVICE_STATUS")); };
  const auto waitFor = [&](const StringTable& expected) {
    // At most 250 tries with 20 ms between them, 5 seconds of pauses plus the exchanges. Each try
    // asks the server anew, which leaves no trace in the log compared at the end.
    for (int i = 0; i < 250; ++i) {
      if (states() == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  const StringTable running = {{"Auth", "running"}, {"Acct", "running"}, {"Admin", "running"}};
  const StringTable acctStopped = {{"Auth", "running"}, {"Acct", "stopped"}, {"Admin", "running"}};
  EXPECT_EQ(states(), running);
  EXPECT_EQ(Exchange("STOP_ACCT"), "SUCCESS");
  const std::string stopping = Lookup(states(), "Acct");
  EXPECT_TRUE(stopping == "stop pending" || stopping == "stopped") << stopping;
  EXPECT_TRUE(waitFor(acctStopped));
  EXPECT_EQ(Exchange("RESTART_ACCT"), "SUCCESS");
  EXPECT_EQ(Exchange("RESTART_AUTH"), "SUCCESS");
  // Taken once and used for both services, so the two states belong to the same moment.
  const StringTable restarting = states();
  EXPECT_TRUE(Lookup(restarting, "Auth") == "restart pending" ||
              Lookup(restarting, "Auth") == "running")
      << Lookup(restarting, "Auth");
  // No "restart pending" is allowed here: a restart asked for a stopped service must not show even
  // for a moment.
  EXPECT_EQ(Lookup(restarting, "Acct"), "stopped");
  EXPECT_TRUE(waitFor(acctStopped));
  // Both restarts have been served by now: the stopped service has stayed stopped.
  const std::string out = m_server->Output();
  // A restart that started accounting after all and stopped it again would leave a second start
  // line, although the state looks right.
  EXPECT_EQ(out.find("VyrRadius Accounting Service Started."),
            out.rfind("VyrRadius Accounting Service Started."));
  EXPECT_EQ(CommandLog(),
            (std::vector<LogLine>{
                {kPeer, "ACCT_STOP"}, {kPeer, "ACCT_RESTART"}, {kPeer, "AUTH_RESTART"}}));
}

TEST_F(AdminServerTest, ShutdownEndsTheConsoleProgramWithExitCodeZero) {
  StartServer();
  EXPECT_EQ(Exchange("SHUTDOWN"), "SUCCESS");
  EXPECT_EQ(m_server->WaitExit(std::chrono::seconds(20)), 0) << m_server->Output();
  // The process has ended, so the log is complete and can be compared as a whole.
  EXPECT_EQ(CommandLog(), (std::vector<LogLine>{{kPeer, "VYRRADIUS_SHUTDOWN"},
                                                {kPeer, "SHUTDOWN_ADMIN"},
                                                {kServer, "STOP_ADMIN"}}));
}

TEST_F(AdminServerTest, StoppingTheThreeServicesOneByOneEndsTheProgram) {
  StartServer();
  // The administration service has to come last, since after it nobody takes a command.
  for (const char* word : {"STOP_ACCT", "STOP_AUTH", "STOP_ADMINSVC"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(Exchange(word), "SUCCESS");
  }
  EXPECT_EQ(m_server->WaitExit(std::chrono::seconds(20)), 0) << m_server->Output();
  const std::vector<LogLine> log = CommandLog();
  ASSERT_GE(log.size(), 3u);
  // Only the first three lines have a fixed place. The services end on their own time, so of the
  // lines after them just the last one is checked.
  EXPECT_EQ(
      std::vector<LogLine>(log.begin(), log.begin() + 3),
      (std::vector<LogLine>{{kPeer, "ACCT_STOP"}, {kPeer, "AUTH_STOP"}, {kPeer, "ADMIN_STOP"}}));
  EXPECT_EQ(log.back(), LogLine(kServer, "STOP_ADMIN"));
}

TEST_F(AdminServerTest, WriteConfigThenRestartAllPutsAChangedPortIntoForce) {
  StartServer();
  // The write replaces every key of the file, so the whole configuration is fetched, changed in
  // one place and sent back. Sending the changed key alone would lose the others.
  StringTable config = Pairs(Exchange("SEND_CONFIG"));
  const uint16_t port = FreePort();
  config["Auth"] = std::to_string(port);
  std::string data;
  ASSERT_TRUE(PairsToText(config, PairForm::Equals, &data));
  EXPECT_EQ(Exchange("WRITE_CONFIG", data, Data::Separate, true), "");
  EXPECT_EQ(Exchange("RESTART_ALL"), "SUCCESS");
  EXPECT_TRUE(m_server->WaitForOutput("VyrRadius Listening on Port " + std::to_string(port),
                                      std::chrono::seconds(20)))
      << m_server->Output();
  // SEND_CONFIG can be answered from the new table only once the administration service is back,
  // which the second start line tells.
  ASSERT_TRUE(WaitForLog({kServer, "START_ADMIN"}, 2));
  EXPECT_EQ(Lookup(Pairs(Exchange("SEND_CONFIG")), "Auth"), std::to_string(port));
}

// The first restart reloads the new ports before the other workers stop; each must still be
// woken on the port it listens on, so none ends through a failed accept.
TEST_F(AdminServerTest, RestartAllAfterAllThreePortsChangedWakesEachWorkerOnItsOldPort) {
  StartServer();
  StringTable config = Pairs(Exchange("SEND_CONFIG"));
  const std::vector<uint16_t> ports = ::vyr::testing::FreePorts(3);
  config["Auth"] = std::to_string(ports[0]);
  config["Acct"] = std::to_string(ports[1]);
  config["AdminPort"] = std::to_string(ports[2]);
  std::string data;
  ASSERT_TRUE(PairsToText(config, PairForm::Equals, &data));
  EXPECT_EQ(Exchange("WRITE_CONFIG", data, Data::Separate, true), "");
  EXPECT_EQ(Exchange("RESTART_ALL"), "SUCCESS");
  // The administration service must be listening on its new port before the connection below is
  // tried.
  ASSERT_TRUE(m_server->WaitForOutput("Admin Server Listening on Port " + std::to_string(ports[2]),
                                      std::chrono::seconds(20)))
      << m_server->Output();
  EXPECT_TRUE(m_server->WaitForOutput("Accounting Listening on Port " + std::to_string(ports[1])));
  const auto lines = AdminLog();
  // A worker that was woken on the wrong port, or whose socket failed under it, would leave this
  // event; the count covers the log from the first start on.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), LogLine(kServer, "SOCKET_ERROR")), 0);
  // Exchange connects to the port the run was set up with, which the server has left by now, so
  // this exchange is made by hand on the new one.
  CAdminPeer peer(ports[2]);
  ASSERT_TRUE(peer.Connected());
  peer.Send(LinkCipher("READY", m_run.Secret()));
  bool closed = false;
  EXPECT_EQ(peer.ReceiveUntilClosed(&closed), "SUCCESS");
}

// A table with the version it was sent with, as pair text for its write.
std::string Based(StringTable table, const std::string& version) {
  table["_Version"] = version;
  std::string text;
  EXPECT_TRUE(PairsToText(table, PairForm::Equals, &text));
  return text;
}

// Two clients that change a table one after the other without a restart both keep their
// change: each reads what the file holds, and writes from that.
TEST_F(AdminServerTest, TwoClientsChangingATableOneAfterTheOtherBothKeepTheirChange) {
  StartServer();
  struct Case {
    const char* send;
    const char* write;
    const char* file;
    std::pair<std::string, std::string> first, second;
  } cases[] = {
      {"SEND_CONFIG", "WRITE_CONFIG", "config/VyrRadius.cfg", {"NoteA", "one"}, {"NoteB", "two"}},
      {"SEND_CLIENTS",
       "WRITE_CLIENTS",
       "config/Clients.cfg",
       {"10.0.0.1", "s1"},
       {"10.0.0.2", "s2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write);
    for (const auto& change : {c.first, c.second}) {
      const StringTable fetched = RawPairs(Exchange(c.send));
      const std::string version = Lookup(fetched, "_Version");
      ASSERT_EQ(version.size(), 64u);
      StringTable table = Pairs(Exchange(c.send));
      table[change.first] = change.second;
      const std::string reply = Exchange(c.write, Based(table, version), Data::Separate, true);
      EXPECT_EQ(reply.rfind("SUCCESS;_Version=", 0), 0u) << reply;
      // The reply names the new file's version, which a fetch now gives.
      EXPECT_EQ(Lookup(RawPairs(reply.substr(8)), "_Version"),
                Lookup(RawPairs(Exchange(c.send)), "_Version"));
    }
    const std::string file = ReadFile(m_run.Path(c.file));
    EXPECT_NE(file.find(c.first.first), std::string::npos) << file;
    EXPECT_NE(file.find(c.second.first), std::string::npos) << file;
    EXPECT_EQ(file.find("_Version"), std::string::npos) << file;
    EXPECT_EQ(Lookup(Pairs(Exchange(c.send)), c.first.first), c.first.second);
  }
}

// A write based on a version the file no longer has (another client wrote, or the file was
// edited by hand) is refused, logged and answered; nothing is written.
TEST_F(AdminServerTest, AWriteFromAnOldVersionIsRefusedAndNothingIsWritten) {
  StartServer();
  struct Case {
    const char* send;
    const char* write;
    const char* file;
    const char* refusal;
    const char* key;
  } cases[] = {
      {"SEND_CONFIG", "WRITE_CONFIG", "config/VyrRadius.cfg",
       "Error Writing VyrRadius.cfg - Changed Since Read", "NoteC"},
      {"SEND_CLIENTS", "WRITE_CLIENTS", "config/Clients.cfg",
       "Error Writing Clients.cfg - Changed Since Read", "10.0.0.3"},
  };
  for (const Case& c : cases) {
    for (const bool byHand : {false, true}) {
      SCOPED_TRACE(std::string(c.write) + (byHand ? " after an edit by hand" : " after a write"));
      const std::string old = Lookup(RawPairs(Exchange(c.send)), "_Version");
      StringTable table = Pairs(Exchange(c.send));
      if (byHand) {
        WriteFile(m_run.Path(c.file), ReadFile(m_run.Path(c.file)) + "# noted by hand\r\n");
      } else {
        StringTable other = table;
        other["10.9.9.9"] = "x";
        ASSERT_EQ(Exchange(c.write, Based(other, old), Data::Separate, true).rfind("SUCCESS", 0),
                  0u);
      }
      const std::string before = ReadFile(m_run.Path(c.file));
      const size_t logged = AdminLog().size();
      table[c.key] = "late";
      EXPECT_EQ(Exchange(c.write, Based(table, old), Data::Separate, true), c.refusal);
      EXPECT_EQ(ReadFile(m_run.Path(c.file)), before);
      const std::vector<LogLine> log = AdminLog();
      EXPECT_EQ(std::vector<LogLine>(log.begin() + static_cast<long>(logged), log.end()),
                (std::vector<LogLine>{{kPeer, c.refusal}}));
    }
  }
}

// A user record is written from the version EDIT_USER gave; a change made since by another
// client is not overwritten.
TEST_F(AdminServerTest, AUserRecordChangedSinceItWasReadIsNotOverwritten) {
  StartServer();
  m_run.WriteUser("bob", "password=Old-1\r\nfilter-id=first\r\n");
  const StringTable read = RawPairs(Exchange("EDIT_USER", "username=bob;"), PairForm::Ampersand);
  const std::string version = Lookup(read, "_Version");
  ASSERT_EQ(version.size(), 64u);
  EXPECT_EQ(
      Lookup(RawPairs(Exchange("EDIT_USER", "username=bob;"), PairForm::Ampersand), "_Version"),
      version);
  const auto add = [&](const std::string& password) {
    return Exchange("ADD_USER", "_Version&" + version + ";username&bob;password&" + password +
                                    ";attributes&filter-id=second\n;");
  };
  EXPECT_EQ(add("New-2"), "SUCCESS");
  const std::string written = ReadFile(m_run.Path("users/bob"));
  EXPECT_NE(written.find("password=New-2"), std::string::npos) << written;
  EXPECT_EQ(written.find("_Version"), std::string::npos) << written;
  // Based on the record before that write: refused.
  EXPECT_EQ(add("Late-3"), "Error Storing User - Changed Since Read");
  EXPECT_EQ(ReadFile(m_run.Path("users/bob")), written);
  EXPECT_EQ(CommandLog().back(), LogLine(kPeer, "ADD_USER Error! - Changed Since Read: bob"));
}

// An attribute name the dictionary does not know, or an IPv6 value that is none of its
// attribute's type, would be stored and then left out of every Access-Accept: the record
// is refused. The check items of a record are no attributes and are kept; values of the
// other types are stored as before.
TEST_F(AdminServerTest, AddUserRefusesAnAttributeTheDictionaryDoesNotKnow) {
  StartServer();
  struct Case {
    const char* attributes;
    std::string reply;
  } cases[] = {
      {"Framed-IP-Adress=10.0.0.1\n", "Error Storing User - Unknown Attribute: Framed-IP-Adress"},
      {"framed-ip-address=10.0.0.1\nsesion-timeout=60\n",
       "Error Storing User - Unknown Attribute: sesion-timeout"},
      {"Framed-IP-Address=10.0.0.1\n27=60\n", "SUCCESS"},
      {"vyrradius-active=1\nvyrradius-time-intervals=1\nvyrradius-start-time1=08:00\n"
       "vyrradius-stop-time1=17:00\ncalling-station-id=555\n",
       "SUCCESS"},
      {"vyrradius-start-timex=08:00\n",
       "Error Storing User - Unknown Attribute: vyrradius-start-timex"},
      // IPv6 values in their forms are stored; one that is none is refused with its line.
      {"framed-ipv6-prefix=2001:db8:1::/48\nframed-ipv6-address=2001:DB8::1\n"
       "framed-interface-id=0211:22ff:fe33:4455\ndelegated-ipv6-prefix=::/0\n"
       "framed-ipv6-route=2001:db8:2::/64 :: 1\n",
       "SUCCESS"},
      {"Framed-IPv6-Prefix=2001:db8::/129\n",
       "Error Storing User - Invalid Value: Framed-IPv6-Prefix=2001:db8::/129"},
      {"session-timeout=60\nframed-ipv6-prefix=2001:db8::1/64\n",
       "Error Storing User - Invalid Value: framed-ipv6-prefix=2001:db8::1/64"},
      {"framed-ipv6-address=10.0.0.1\n",
       "Error Storing User - Invalid Value: framed-ipv6-address=10.0.0.1"},
      {"169=not-an-address\n", "Error Storing User - Invalid Value: 169=not-an-address"},
      {"framed-interface-id=::1\n", "Error Storing User - Invalid Value: framed-interface-id=::1"},
      {"login-ipv6-host=2001:db8::1%eth0\n",
       "Error Storing User - Invalid Value: login-ipv6-host=2001:db8::1%eth0"},
      // An empty value sets no attribute; the other types take any text.
      {"login-ipv6-host=\nframed-ip-address=10.0.0\nsession-timeout=soon\n", "SUCCESS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    fs::remove(m_run.Path("users/carol"));
    EXPECT_EQ(Exchange("ADD_USER",
                       std::string("username&carol;password&pw;attributes&") + c.attributes + ";"),
              c.reply);
    EXPECT_EQ(fs::exists(m_run.Path("users/carol")), c.reply == "SUCCESS");
  }
  EXPECT_EQ(CommandLog().back(), LogLine(kPeer, "ADD_USER: carol"));
  EXPECT_EQ(CommandLog().end()[-2],
            LogLine(kPeer, "ADD_USER Error! - Value Cannot Be Stored: carol"));
}

// LIST_USERS lists the users folder by a prefix, within a limit, and says when it cut.
TEST_F(AdminServerTest, ListUsersGivesTheNamesWithThePrefixUpToTheLimit) {
  StartServer();
  for (const char* name : {"alice", "alfred", "albert", "bob", "al%x"}) {
    m_run.WriteUser(name, "password=x\r\n");
  }
  fs::create_directory(m_run.Path("users/alfolder"));
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {"prefix=al;limit=10;", "SUCCESS\nal%x\nalbert\nalfred\nalice\n"},
      {"prefix=al;limit=2;", "MORE\nal%x\nalbert\n"},
      {"prefix=al%;limit=10;", "SUCCESS\nal%x\n"},
      {"prefix= ;limit=3;", "MORE\nal%x\nalbert\nalfred\n"},
      {"prefix=b;limit=0;", "SUCCESS\nbob\n"},
      {"prefix=zed;limit=5;", "SUCCESS\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Exchange("LIST_USERS", c.request), c.reply);
  }
  EXPECT_EQ(CommandLog().front(), LogLine(kPeer, "LIST_USERS: al"));
}

// A list longer than one message is cut at a whole name and said to be cut.
TEST_F(AdminServerTest, ListUsersCutsAListLongerThanOneMessage) {
  StartServer();
  for (int i = 0; i < 700; ++i)
    m_run.WriteUser("user-with-a-long-name-" + std::to_string(1000 + i), "password=x\r\n");
  const std::string reply = Exchange("LIST_USERS", "prefix=user;limit=100000;");
  ASSERT_EQ(reply.rfind("MORE\n", 0), 0u);
  EXPECT_LE(reply.size(), kLinkMaxMessage);
  EXPECT_EQ(reply.back(), '\n');
}

// Each start of the administration service has its generation: GENERATION and
// SERVICE_STATUS name it, READY stays as it was. The worker still answering after
// RESTART_ALL names the old one, the restarted worker the new one.
TEST_F(AdminServerTest, TheGenerationTellsTheRestartedWorkerFromTheOldOne) {
  StartServer();
  EXPECT_EQ(Exchange("READY"), "SUCCESS");
  EXPECT_EQ(Exchange("GENERATION"), "SUCCESS;_Generation=1;");
  EXPECT_EQ(Lookup(RawPairs(Exchange("SERVICE_STATUS")), "_Generation"), "1");
  EXPECT_EQ(Exchange("RESTART_ALL"), "SUCCESS");
  std::vector<std::string> seen;
  for (int i = 0; i < 1000 && (seen.empty() || seen.back() != "SUCCESS;_Generation=2;"); ++i) {
    CAdminPeer peer(m_run.AdminPort());
    // Not connected between the two workers.
    if (peer.Connected()) {
      peer.Send(LinkCipher("GENERATION", m_run.Secret()));
      const std::string reply = peer.ReceiveUntilClosed();
      if (!reply.empty() && (seen.empty() || seen.back() != reply)) seen.push_back(reply);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "SUCCESS;_Generation=2;");
  // Never back to the old one once the new one answered.
  EXPECT_TRUE(seen.size() == 1 || seen == (std::vector<std::string>{"SUCCESS;_Generation=1;",
                                                                    "SUCCESS;_Generation=2;"}))
      << seen.size();
  EXPECT_EQ(Lookup(RawPairs(Exchange("SERVICE_STATUS")), "_Generation"), "2");
  EXPECT_EQ(Exchange("READY"), "SUCCESS");
}

// IPAddress as a list: the link listens on each address, and a workstation is known by
// its address in either family.
TEST_F(AdminServerTest, EachAddressOfTheListServesTheLinkToItsWorkstationsOverEitherFamily) {
  m_run.WriteConfigFile("Clients.cfg", "127.0.0.1\t" + m_run.Secret() + "\n::1\tsix-secret\n");
  StartServer({{"IPAddress", "127.0.0.1, ::1"}});
  struct Case {
    const char* from;
    std::string secret;
    const char* word;
    const char* reply;
  };
  const Case cases[] = {
      {"127.0.0.1", m_run.Secret(), "READY", "SUCCESS"},
      {"::1", "six-secret", "READY", "SUCCESS"},
      // Each address has its own secret.
      {"::1", m_run.Secret(), "READY", ""},
      // The log names the workstation in its usual text.
      {"::1", "six-secret", "RESTART_ACCT", "SUCCESS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.secret + " " + c.word);
    CAdminPeer peer(m_run.AdminPort(), c.from);
    ASSERT_TRUE(peer.Connected());
    peer.Send(LinkCipher(c.word, c.secret));
    EXPECT_EQ(peer.ReceiveUntilClosed(), c.reply);
  }
  EXPECT_TRUE(WaitForLog({"::1", "ACCT_RESTART"}));
  EXPECT_NE(m_server->Output().find("Admin Server Listening on Port"), std::string::npos);
}

// A service whose worker could not bind is reported stopped, with the reason.
TEST_F(AdminServerTest, AServiceThatCannotBindIsReportedStoppedWithItsReason) {
  StartServer();
  CSocket taken;
  ASSERT_EQ(OpenUdpSocket(&taken), 0);
  const uint16_t port = FreePort();
  ASSERT_EQ(BindSocket(taken, "127.0.0.1", port), 0);
  m_run.SetConfig({{"Auth", std::to_string(port)}});
  EXPECT_EQ(Exchange("RESTART_AUTH"), "SUCCESS");
  StringTable states;
  for (int i = 0; i < 250; ++i) {
    states = RawPairs(Exchange("SERVICE_STATUS"));
    if (Lookup(states, "Auth") == "stopped") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Lookup(states, "Auth"), "stopped");
  EXPECT_EQ(Lookup(states, "_AuthReason"),
            "Error Binding 127.0.0.1:" + std::to_string(port) + " (Address already in use)");
  EXPECT_EQ(Lookup(states, "Acct"), "running");
  EXPECT_EQ(states.count("_AcctReason"), 0u);
}

}  // namespace
}  // namespace vyr
