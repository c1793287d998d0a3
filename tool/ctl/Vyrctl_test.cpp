// vyrctl against the real VyrRadius, started in a temporary home on free loopback ports:
// every command, the server's files and administration log read back, the JSON parsed.
#include "tool/ctl/Vyrctl.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/LinkCodec.h"
#include "common/Text.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Tls.h"
#include "testing/TestSupport.h"
#include "testing/tool/LinkPeer.h"
#include "tool/core/HostSettings.h"
#include "tool/core/UserCommands.h"

namespace vyr {
namespace {

using ::vyr::testing::CountOf;
using ::vyr::testing::CRunLayout;
using ::vyr::testing::CServerProcess;
using ::vyr::testing::CTempDir;
using ::vyr::testing::ReadFile;
using ::vyr::testing::WriteFile;

// What one run left behind. The two streams are kept apart, so a test can ask that results went to
// one and messages to the other.
struct CtlResult {
  int code;
  std::string out;
  std::string err;
};

// The test servers speak the plain link unless the environment names another.
CtlResult RunCtl(const std::vector<std::string>& args, StringTable env = {},
                 const std::string& input = {}, bool terminal = false) {
  // emplace adds the key only where it is missing, so a test that passes its own VYRCTL_LINK, as
  // the TLS test does, keeps it.
  env.emplace("VYRCTL_LINK", "plain");
  std::istringstream in(input);
  std::ostringstream out, err;
  // CCtlStreams holds references: the three streams have to be declared before it and outlive the
  // call. The command runs inside the test process, with `env` in place of the real environment.
  CCtlStreams io{in, out, err, terminal};
  const int code = RunVyrctl(args, env, io);
  return {code, out.str(), err.str()};
}

// Failure messages show JSON as text.
std::string Text(const QJsonObject& object) {
  // Qt keeps the keys of an object sorted, so expected texts have to list them in that order:
  // "attributes", then "name", then "password".
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Uses EXPECT and not ASSERT, because an ASSERT cannot leave a function that returns a value. Bad
// text is recorded as a failure and gives an empty object, on which the caller's checks then fail
// as well.
QJsonObject ParseJson(const std::string& text) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
  EXPECT_TRUE(doc.isObject()) << text;
  return doc.object();
}

// A file that only its owner may read, holding the text.
std::string PrivateFile(const CTempDir& dir, const std::string& name, const std::string& text,
                        unsigned mode = 0600) {
  // The mode is set after writing and replaces the old one, so it is exact whatever the umask was.
  // Modes other than 0600 serve the tests that expect a refusal.
  const std::string path = dir / name;
  WriteFile(path, text);
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
  return path;
}

// The state letter of /proc/PID/stat ('T' for stopped).
char ProcessState(long pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The second field is the program's name in parentheses and may itself hold blanks or
  // parentheses, so the search starts from the last ")". In "12 (a) T 1" that is at 5, and the
  // state letter stands at 7.
  const size_t close = stat.rfind(')');
  // '?' stands for a process that is gone or a text cut short. It equals no state letter, so a
  // wait for 'T' simply goes on.
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

TEST(VyrctlUsage, WrongUsageExitsWithTwoBeforeAnythingIsSent) {
  // A peer that records every command: none of these may reach it.
  CLinkPeer peer("testing123");
  // The address, port and secret are right, so a line that was not refused would reach the peer
  // and show in its record.
  const StringTable env{{"VYRCTL_HOST", "127.0.0.1"},
                        {"VYRCTL_PORT", std::to_string(peer.Port())},
                        {"VYRCTL_SECRET", "testing123"}};
  // One mistake to a line as far as possible, so that a check that goes missing shows as one
  // failing case. Numbers are taken from just outside the range: 0 and 65536 for a port, 0 and
  // 100001 for a limit.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"ready", "now"},
      {"ready", "--frob"},
      {"ready", "--port"},
      {"ready", "--port", "0"},
      {"ready", "--port", "65536"},
      {"ready", "--timeout", "0"},
      {"ready", "--json=yes"},
      {"ready", "--attribute", "a=b"},
      {"restart"},
      {"restart", "admin"},
      {"restart", "everything"},
      {"stop", "auth", "acct"},
      {"config"},
      {"config", "drop"},
      {"config", "set"},
      {"config", "set", "noequals"},
      {"config", "set", "DSNPass=a;b"},
      {"config", "set", "DSNPass=a=b"},
      {"config", "set", "DSNPass=db-secret"},
      {"config", "set", "Auth=1645", "AcctDSNPass=db-secret"},
      {"config", "set", "DSNPass", "AcctDSNPass"},
      {"config", "set", "DSNPass", "DSNPass="},
      {"config", "set", "Auth=1645", "--password-file", "-"},
      {"config", "set", "#Auth=1"},
      {"config", "set", "LogExtension=.log "},
      {"config", "set", "IPAddress=127.0.0.l"},
      {"config", "set", "AdminPort=70000"},
      {"config", "set", "Auth=1812", "Auth=1645"},
      {"clients", "add", "nas.pop.one.x", "/dev/null"},
      {"clients", "add", "010.0.0.1", "/dev/null"},
      {"clients", "remove"},
      {"user", "show", "../etc"},
      {"user", "show", "a=b"},
      {"user", "add", "bob", "--attribute", "Reply-Message=Hi; welcome"},
      {"user", "add", "bob", "--attribute", "password=x"},
      {"user", "add", "bob", "--attribute", "noequals"},
      {"user", "add", "bob", "--remove-attribute", "x"},
      {"user", "show", "bob", "--restart"},
      {"user", "list", "a;b"},
      {"user", "list", "a", "b"},
      {"user", "list", "--limit", "0"},
      {"user", "list", "--limit", "100001"},
      {"user", "show", "bob", "--limit", "5"},
      {"summary", "bob", "Jul", "1999"},
      {"summary", "bob", "13", "1999"},
      {"summary", "bob", "July", "99"},
      {"summary", "b;ob", "July", "1999"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // "pw" is an acceptable password. A command that reads one therefore gets past that step, and
    // the refusal has to come from its arguments.
    const CtlResult r = RunCtl(args, env, "pw\n");
    EXPECT_EQ(r.code, kCtlUsage) << r.err;
    // rfind with position 0 can match only at the start, so this asks that the message begins with
    // the program's name.
    EXPECT_EQ(r.err.rfind("vyrctl: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
  }
  // Passwords that the link or the user file would change.
  for (const char* password : {"S3cret=pw", "pa;ss&x", "trailing ", ""}) {
    // One password for each thing refused: an "=", the separators ";" and "&", a blank at the end,
    // and no password at all.
    SCOPED_TRACE(password);
    const CtlResult r = RunCtl({"user", "add", "bob"}, env, std::string(password) + "\n");
    EXPECT_EQ(r.code, kCtlUsage) << r.err;
  }
  // A password on the command line is refused with the way to give it.
  const CtlResult argv = RunCtl({"config", "set", "DSNPass=db-secret"}, env);
  // The message has to name the key and the option to use, so that the refused command can be
  // repeated in the right form.
  EXPECT_NE(argv.err.find("config set DSNPass --password-file FILE"), std::string::npos)
      << argv.err;
  // Here neither the environment nor an option gives a secret, and the message has to name the
  // variable that would.
  const CtlResult noSecret = RunCtl({"--host", "127.0.0.1", "ready"});
  EXPECT_EQ(noSecret.code, kCtlUsage);
  EXPECT_NE(noSecret.err.find("VYRCTL_SECRET"), std::string::npos) << noSecret.err;
  // Checked once at the end for all the runs above that were given the peer's port: a single
  // command sent by one of them fails the test.
  EXPECT_TRUE(peer.Commands().empty());
}

TEST(VyrctlUsage, HelpOfTheProgramAndOfEveryCommand) {
  const CtlResult program = RunCtl({"--help"});
  EXPECT_EQ(program.code, kCtlSuccess);
  // The list holds commands, options, environment variables and the heading for exit codes. A new
  // command does not fail here by itself; its words have to be added.
  for (const char* word :
       {"ready",       "status",      "restart",      "stop",          "shutdown",
        "config show", "config set",  "clients show", "clients add",   "clients remove",
        "user add",    "user show",   "user change",  "user remove",   "user list",
        "summary",     "--host",      "--port",       "--secret-file", "--timeout",
        "--json",      "VYRCTL_HOST", "VYRCTL_PORT",  "VYRCTL_SECRET", "Exit status",
        "--link",      "--trust",     "--version",    "VYRCTL_LINK"}) {
    SCOPED_TRACE(word);
    EXPECT_NE(program.out.find(word), std::string::npos);
  }
  // Both spellings, "--help" and "-h", and the form "help COMMAND". "config" and "user" have
  // subcommands, and "clients --help" is asked without one.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"ready", "--help"},
                                             {"status", "--help"},
                                             {"restart", "--help"},
                                             {"stop", "-h"},
                                             {"shutdown", "--help"},
                                             {"config", "set", "--help"},
                                             {"clients", "--help"},
                                             {"user", "change", "--help"},
                                             {"help", "summary"}}) {
    SCOPED_TRACE(args[0]);
    const CtlResult r = RunCtl(args);
    EXPECT_EQ(r.code, kCtlSuccess);
    // Help belongs to the first word: "config set --help" shows the text of "config". For "help
    // summary" the expected word is the second, because "help" is taken away before the lookup.
    EXPECT_EQ(
        r.out.rfind("Usage: vyrctl [OPTION]... " + (args[0] == "help" ? args[1] : args[0]), 0), 0u)
        << r.out;
  }
}

TEST(VyrctlUsage, TheProgramExitsWithTheCodeOfItsCommand) {
  // Runs the built program, since the other usage tests call RunVyrctl directly and would not
  // notice an exit code lost on the way out of main.
  EXPECT_EQ(testing::RunProgram(VYR_VYRCTL_BINARY, {"--help"}).exitCode, 0);
  EXPECT_EQ(testing::RunProgram(VYR_VYRCTL_BINARY, {"config"}).exitCode, 2);
  CSocket holder;
  const uint16_t closed = ClosedLoopbackPort(&holder);
  // No VYRCTL_LINK is set, so the program uses its default link. The refusal comes from the
  // connection itself and reads the same as on the plain link.
  const testing::CRunResult refused = testing::RunProgram(
      VYR_VYRCTL_BINARY, {"--host", "127.0.0.1", "--port", std::to_string(closed), "ready"},
      {{"VYRCTL_SECRET", "x"}});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.output.find("refused the connection"), std::string::npos) << refused.output;
}

// An impostor streaming a summary without end: vyrctl stops at the bound of a reply or at
// --timeout, whichever comes first, and fails saying why.
TEST(VyrctlStatus, ASummaryWithoutEndIsCutOff) {
  CLinkPeer peer("testing123");
  // A block of about 8000 bytes of well-formed rows. The peer sends it without end, so the reply
  // is wrong by its length and not by its contents.
  std::string rows;
  while (rows.size() < 8000) rows += "07/08/1999 22:18:12;10.0.0.1;7;bob;abc;3725;100;200\n";
  peer.SetEndless("USER_SUMMARY", rows);
  const auto start = std::chrono::steady_clock::now();
  const CtlResult summary =
      RunCtl({"summary", "bob", "July", "1999", "--timeout", "3"},
             {{"VYRCTL_PORT", std::to_string(peer.Port())}, {"VYRCTL_SECRET", "testing123"}});
  EXPECT_EQ(summary.code, kCtlFailure);
  // Which limit comes first depends on the machine: a fast one takes in 64 MiB before the 3
  // seconds are over, a slow one does not. Either message is right.
  EXPECT_TRUE(summary.err.find("more than 64 MiB") != std::string::npos ||
              summary.err.find("within 3 s") != std::string::npos)
      << summary.err;
  // Far above the 3 seconds asked for, so a loaded machine does not fail the test, while a run
  // that ignores both bounds does.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The rows received before the cut are not shown, so a partial table cannot pass for a full one.
  EXPECT_TRUE(summary.out.empty());
}

// What the program wrote to its terminal until `text` came (bounded) or it closed.
std::string ReadTerminalUntil(int master, const std::string& text, std::string* seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Searches everything seen so far and not just the new bytes, so a text split over two reads is
  // found. A text that came with an earlier call ends the wait at once.
  while (seen->find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{master, POLLIN, 0};
    // After 100 ms without output the loop goes round, which is where the deadline is looked at
    // again.
    if (::poll(&pfd, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(master, buf, sizeof buf);
    // On Linux a read from the master side fails once the program has closed its side. That is the
    // usual end here, so it is treated like 0 bytes.
    if (n <= 0) break;
    seen->append(buf, static_cast<size_t>(n));
  }
  return *seen;
}

// At a terminal the password is typed twice, unseen; two that differ send nothing.
TEST(VyrctlTerminal, APasswordTypedTwiceMustMatch) {
  CLinkPeer peer("testing123");
  // Set so that a password wrongly sent would be accepted: the test would then see exit code 0 and
  // a recorded command.
  peer.SetReply("ADD_USER", {"bob - Successfully Added!"});
  int master = -1;
  // The child gets the new terminal as its standard input, output and error, and the test reads
  // and types at the master side.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  // The child becomes vyrctl. Only if execl fails does it reach _exit, which leaves the test's own
  // cleanup to the parent; the code 127 then fails the check of the exit code below.
  if (pid == 0) {
    ::setenv("VYRCTL_SECRET", "testing123", 1);
    ::setenv("VYRCTL_LINK", "plain", 1);
    const std::string port = std::to_string(peer.Port());
    ::execl(VYR_VYRCTL_BINARY, "vyrctl", "--host", "127.0.0.1", "--port", port.c_str(), "user",
            "add", "bob", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  // Waits for the prompt before typing. Sent earlier, the password could meet a terminal that
  // still echoes, and the checks at the end would fail.
  ReadTerminalUntil(master, "Password for bob: ", &seen);
  ASSERT_NE(::write(master, "one\n", 4), -1);
  ReadTerminalUntil(master, "Retype the password: ", &seen);
  ASSERT_NE(::write(master, "two\n", 4), -1);
  ReadTerminalUntil(master, "nothing was sent", &seen);
  int status = 0;
  // The exit status is fetched while the master side is open. Closing it first would hang up the
  // terminal, and the signal could end vyrctl before it returns its own code.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status));
  // Two passwords that differ count as wrong usage, like the other mistakes found before anything
  // is sent.
  EXPECT_EQ(WEXITSTATUS(status), kCtlUsage) << seen;
  EXPECT_NE(seen.find("the password typed the second time differs"), std::string::npos) << seen;
  // Typed unseen: neither password shows on the terminal.
  EXPECT_EQ(seen.find("one"), std::string::npos) << seen;
  EXPECT_TRUE(peer.Commands().empty());
}

// Passes the connections it takes on to the real server, one after the other; before the
// n-th (from 0) goes on, before(n) runs: another client acting between vyrctl's read and
// its write.
class CForwarder {
 public:
  // The thread starts in the constructor's body, when all members exist and the port is listening.
  // Port() is therefore valid as soon as the object is, and a client that connects at once is not
  // refused.
  CForwarder(uint16_t target, std::function<void(size_t)> before)
      : m_nTarget(target), m_fnBefore(std::move(before)) {
    m_nPort = ::vyr::testing::ListenOnLoopback(&m_listen);
    m_thread = std::thread([this] { Serve(); });
  }
  ~CForwarder() {
    // Shutting the listening socket down makes the waiting accept return, which ends Serve.
    // Without it the join would wait without end, and destroying a thread that was not joined
    // would end the whole program.
    m_listen.Shutdown();
    m_thread.join();
  }
  uint16_t Port() const { return m_nPort; }

 private:
  void Serve() {
    for (size_t n = 0;; ++n) {
      CSocket client;
      sockaddr_in from{};
      // Whatever the error, no further connection is taken. After the destructor's Shutdown this
      // is the normal way out.
      if (AcceptConnection(m_listen, &client, &from) != 0) return;
      // Runs after the client has connected but before the server hears of it. What before(n) does
      // at the server is therefore finished when the bytes of this connection arrive there.
      m_fnBefore(n);
      CSocket server;
      if (OpenTcpSocket(&server) != 0 || ConnectSocket(server, "127.0.0.1", m_nTarget) != 0) {
        // The connection is given up, but n still goes up, so later connections keep their
        // numbers.
        continue;
      }
      // Returns when this connection is over, and only then is the next one accepted. The calls of
      // m_fnBefore therefore do not overlap.
      Pump(client, server);
    }
  }
  // Both ways until both have ended, each end passed on as a shut sending direction.
  static void Pump(CSocket& a, CSocket& b) {
    CSocket* ends[2] = {&a, &b};
    bool open[2] = {true, true};
    // A bound for a connection that does not end, since the destructor has to wait for this
    // thread.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((open[0] || open[1]) && std::chrono::steady_clock::now() < until) {
      std::vector<CSocket*> socks;
      for (int i = 0; i < 2; ++i) {
        // A side that has ended is left out: it would be reported readable again and again, and
        // the loop would spin until the time is up.
        if (open[i]) socks.push_back(ends[i]);
      }
      std::vector<bool> ready;
      if (WaitForAnyReadable(socks, 200, &ready) < 0) return;
      for (size_t k = 0; k < socks.size(); ++k) {
        if (!ready[k]) continue;
        // Finds the side again from the socket, because the positions in `socks` shift: with only
        // b still open, socks[0] is b and i has to be 1.
        const int i = socks[k] == ends[0] ? 0 : 1;
        char buf[4096];
        const long got = ReceiveBytes(*ends[i], buf, sizeof buf);
        // An end and an error are treated alike. The end is passed on by shutting the sending
        // direction only, so the other side learns that the request is complete and can still send
        // its answer back.
        if (got <= 0) {
          open[i] = false;
          ShutdownSending(*ends[1 - i]);
        } else if (SendAll(*ends[1 - i], buf, static_cast<size_t>(got)) < 0) {
          return;
        }
      }
    }
  }

  uint16_t m_nTarget;
  std::function<void(size_t)> m_fnBefore;
  CSocket m_listen;
  uint16_t m_nPort = 0;
  // Joined in the destructor's body, before any member is destroyed, so the thread does not
  // outlive the socket and the function it uses.
  std::thread m_thread;
};

class Vyrctl : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives the configuration a password of known text, so that the tests of "config show" can
    // look for it both masked and plain.
    m_run.SetConfig({{"DSNPass", "db-password"}});
    m_server =
        std::make_unique<CServerProcess>(m_run.Program(), std::vector<std::string>{"-debug"});
    // The port takes connections only from here on; without the wait the first command of a test
    // could be refused. A failed ASSERT in SetUp also keeps the test's body from running.
    ASSERT_TRUE(m_server->WaitForOutput("Admin Server Listening on Port")) << m_server->Output();
    m_secretFile = PrivateFile(m_files, "secret", m_run.Secret() + "\n");
  }
  void TearDown() override {
    // A test that stops the process and then fails would leave it frozen, unable to react to being
    // ended. For a process that is not stopped the signal changes nothing.
    if (m_server->Running()) m_server->Signal(SIGCONT);
  }

  // vyrctl with the server's address and port and the secret file.
  CtlResult Ctl(std::vector<std::string> args, const std::string& input = {}) {
    // The connection options go in front, and the test's own words and options follow. The secret
    // is named by its file, so a test changes it by giving m_secretFile another path.
    args.insert(args.begin(), {"--host", "127.0.0.1", "--port", std::to_string(m_run.AdminPort()),
                               "--secret-file", m_secretFile});
    return RunCtl(args, {}, input);
  }
  // Another client adding or replacing a record, through the server.
  void StoreAsAnotherClient(const char* name, const char* password, const char* attributes) {
    CAdminLink link({"127.0.0.1", m_run.AdminPort(), m_run.Secret()}, std::chrono::seconds(5));
    // This object has read no record, so its store is not tied to one and replaces whatever is
    // there, as a client that knows nothing of vyrctl's read would.
    CUserCommands user;
    user.m_strUserName = name;
    user.m_strPassword = password;
    user.m_strAttributes = attributes;
    user.AddUpdate(link);
    // Expected and not just assumed: without this write a test of a change in between would prove
    // nothing.
    EXPECT_EQ(user.m_strStatus, std::string(name) + " - Successfully Added!");
  }

  // Declared before the server object and therefore destroyed after it: the directory is still
  // there while the server process ends.
  CRunLayout m_run;
  std::unique_ptr<CServerProcess> m_server;
  CTempDir m_files;
  std::string m_secretFile;
};

TEST_F(Vyrctl, ReadyWithOptionsOrEnvironmentAndAsJson) {
  const CtlResult text = Ctl({"ready"});
  EXPECT_EQ(text.code, kCtlSuccess) << text.err;
  const std::string server = "127.0.0.1:" + std::to_string(m_run.AdminPort());
  // The port belongs to the name of the server in the output, so with several servers the line
  // tells which one answered.
  EXPECT_EQ(text.out, server + " is ready.\n");
  // Without a host: the server on this machine.
  const CtlResult json = RunCtl(
      {"ready", "--json"},
      {{"VYRCTL_PORT", std::to_string(m_run.AdminPort())}, {"VYRCTL_SECRET", m_run.Secret()}});
  EXPECT_EQ(json.code, kCtlSuccess) << json.err;
  const QJsonObject object = ParseJson(json.out);
  EXPECT_TRUE(object["ready"].toBool());
  // No host was given in this run, and the address that was used in its place has to be in the
  // result.
  EXPECT_EQ(object["server"].toString().toStdString(), server);
}

TEST_F(Vyrctl, WrongSecretAndSecretFilesOthersMayRead) {
  // Readable by its owner alone, so it is accepted as a file; only its contents are wrong.
  const std::string wrong = PrivateFile(m_files, "wrong", "not-the-secret\n");
  // A question, two reads and a change, since the server's silence has to be explained in the same
  // way whichever command meets it.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"ready"}, {"config", "show"}, {"user", "show", "bob"}, {"restart", "auth"}}) {
    SCOPED_TRACE(args[0]);
    std::vector<std::string> full = {
        "--host", "127.0.0.1", "--port", std::to_string(m_run.AdminPort()), "--secret-file", wrong};
    full.insert(full.end(), args.begin(), args.end());
    const CtlResult r = RunCtl(full);
    EXPECT_EQ(r.code, kCtlFailure);
    EXPECT_NE(r.err.find("without an answer: the secret may be wrong"), std::string::npos) << r.err;
  }
  // The restart sent under the wrong secret must not have reached the service, whatever vyrctl
  // said about it.
  EXPECT_EQ(CountOf(m_run.AdminLog(), "AUTH_RESTART"), 0);
  // Each mode opens the file to someone else: 0640 to the group for reading, 0604 to others for
  // reading, 0660 to the group for reading and writing. The secret inside is right, so the refusal
  // is due to the mode alone.
  for (unsigned mode : {0640u, 0604u, 0660u}) {
    SCOPED_TRACE(mode);
    m_secretFile = PrivateFile(m_files, "shared", m_run.Secret() + "\n", mode);
    const CtlResult r = Ctl({"ready"});
    EXPECT_EQ(r.code, kCtlFailure);
    // The message has to contain the command that puts it right.
    EXPECT_NE(r.err.find("chmod 600"), std::string::npos) << r.err;
  }
  m_secretFile = m_files / "missing";
  EXPECT_EQ(Ctl({"ready"}).code, kCtlFailure);
}

TEST_F(Vyrctl, StoppedServerRefusesOrLetsTheTimeLimitRunOut) {
  CSocket holder;
  // Nothing listens at this port, so the connection is refused at once. That is the first of the
  // two ways in which a server can be away.
  const uint16_t closed = ClosedLoopbackPort(&holder);
  const CtlResult refused = RunCtl({"--host", "127.0.0.1", "--port", std::to_string(closed),
                                    "--secret-file", m_secretFile, "ready"});
  EXPECT_EQ(refused.code, kCtlFailure);
  EXPECT_NE(refused.err.find("refused the connection"), std::string::npos) << refused.err;

  // A stopped process still has its listening socket, and the system completes connections for it.
  // The client therefore gets through and then hears nothing, which is the second way.
  m_server->Signal(SIGSTOP);
  // The stop reaches every thread a moment later: wait until the process shows it.
  ASSERT_TRUE(testing::WaitUntil([&] { return ProcessState(m_server->Pid()) == 'T'; },
                                 std::chrono::seconds(5)));
  const auto start = std::chrono::steady_clock::now();
  const CtlResult silent = Ctl({"--timeout", "1", "config", "show"});
  // Taken before the restart command, so that it measures the one silent run.
  const auto took = std::chrono::steady_clock::now() - start;
  // A service command the frozen server got is not said to be undone.
  const CtlResult restart = Ctl({"--timeout", "1", "restart", "auth"});
  EXPECT_EQ(restart.code, kCtlFailure);
  // For a read it is enough to say that no answer came. For a command that changes something the
  // message also has to say that it may still happen, and name it.
  EXPECT_EQ(restart.err,
            "vyrctl: No answer within 1 s: the server may still carry out RESTART_AUTH.\n");
  m_server->Signal(SIGCONT);
  // Once it goes on, the server takes up the connection that was waiting and does carry out the
  // restart, which is why the message above must not call it undone.
  EXPECT_TRUE(m_run.WaitForAdminLog("AUTH_RESTART")) << m_run.AdminLog();
  EXPECT_EQ(silent.code, kCtlFailure);
  EXPECT_EQ(silent.err, "vyrctl: No answer from 127.0.0.1:" + std::to_string(m_run.AdminPort()) +
                            " within 1 s.\n");
  // Well above the 1 second asked for, to allow for a slow machine, but low enough to notice a
  // time limit that is not kept.
  EXPECT_LT(took, std::chrono::seconds(8));
}

TEST_F(Vyrctl, RestartAndStopEachServiceThenTheServerEnds) {
  struct Case {
    std::vector<std::string> args;
    const char* pszLogged;
    const char* pszWord;
  };
  // The order matters. The restarts need running services, so they come before the stops, and
  // "stop admin" is last because no command is answered after it.
  const Case cases[] = {
      {{"restart", "auth"}, "AUTH_RESTART", "RESTART_AUTH"},
      {{"restart", "acct"}, "ACCT_RESTART", "RESTART_ACCT"},
      {{"restart", "all"}, "VYRRADIUS_RESTART", "RESTART_ALL"},
      {{"stop", "auth"}, "AUTH_STOP", "STOP_AUTH"},
      {{"stop", "acct"}, "ACCT_STOP", "STOP_ACCT"},
      {{"stop", "admin"}, "ADMIN_STOP", "STOP_ADMINSVC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszWord);
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const CtlResult r = Ctl(args);
    // ASSERT, because the cases build on one another: after one that failed, the later ones would
    // report errors that are not their own.
    ASSERT_EQ(r.code, kCtlSuccess) << r.err;
    EXPECT_EQ(ParseJson(r.out)["command"].toString().toStdString(), c.pszWord);
    ASSERT_TRUE(m_run.WaitForAdminLog(c.pszLogged)) << m_run.AdminLog();
    // After a restart of all, wait for the new administration worker.
    if (std::string(c.pszWord) == "RESTART_ALL") {
      // The first START_ADMIN is from the server's own start, so the second one is the worker that
      // came with the restart. Going on earlier could meet a closed port.
      ASSERT_TRUE(m_run.WaitForAdminLog("START_ADMIN", 2));
    }
  }
  // With all three services stopped one by one the process ends by itself, and with exit code 0.
  EXPECT_EQ(m_server->WaitExit(), 0) << m_server->Output();
  const CtlResult gone = Ctl({"ready"});
  EXPECT_EQ(gone.code, kCtlFailure);
  EXPECT_NE(gone.err.find("is VyrRadius running?"), std::string::npos) << gone.err;
}

// "status" and the states after a stop and a restart, as the server reports them; a restart
// that leaves its service stopped is a failure that says why.
TEST_F(Vyrctl, StatusAndTheStatesAfterAStopAndARestart) {
  const CtlResult first = Ctl({"status"});
  EXPECT_EQ(first.code, kCtlSuccess) << first.err;
  EXPECT_EQ(first.out, "Authentication: running\nAccounting: running\nAdministration: running\n");
  const CtlResult stop = Ctl({"stop", "acct"});
  EXPECT_EQ(stop.code, kCtlSuccess) << stop.err;
  // The states are printed after the stop has taken effect: accounting already reads "stopped",
  // and the other two are untouched.
  EXPECT_EQ(stop.out,
            "The accounting service stops; it comes back when the server is started again.\n"
            "Authentication: running\nAccounting: stopped\nAdministration: running\n");
  const CtlResult restart = Ctl({"restart", "acct", "--json"});
  // The server took the command but the service is still stopped, so the exit code has to say
  // failure. The JSON is printed nevertheless, with the states in it.
  EXPECT_EQ(restart.code, kCtlFailure);
  EXPECT_EQ(ParseJson(restart.out)["services"].toObject()["acct"].toString(), "stopped");
  EXPECT_NE(restart.err.find("reports acct stopped: a restart does not start a stopped service"),
            std::string::npos)
      << restart.err;
  // A monitoring check sees a stopped service in the exit code, as from systemctl is-active.
  const CtlResult json = Ctl({"status", "--json"});
  // The command itself worked, so the code is neither 0 nor 1: a script can tell a stopped service
  // from a server that gave no answer.
  EXPECT_EQ(json.code, kCtlStopped) << json.err;
  const QJsonObject services = ParseJson(json.out)["services"].toObject();
  EXPECT_EQ(services["auth"].toString(), "running");
  EXPECT_EQ(services["acct"].toString(), "stopped");
  EXPECT_EQ(services["admin"].toString(), "running");
  // A restart of all waits for the new administration worker and says what stays stopped.
  const CtlResult all = Ctl({"restart", "all"});
  EXPECT_EQ(all.code, kCtlFailure);
  // The authentication and administration services do come back. The command fails on account of
  // the one that was stopped before.
  EXPECT_NE(all.err.find("The Accounting service stays stopped: it was stopped before the "
                         "restart"),
            std::string::npos)
      << all.err;
}

// Only the restarted worker's report counts: a service that could not bind its port makes
// the restart fail, with the server's reason.
TEST_F(Vyrctl, RestartAllSaysWhichServiceDidNotComeBackAndWhy) {
  CSocket taken;
  ASSERT_EQ(OpenUdpSocket(&taken), 0);
  const uint16_t port = testing::FreePort();
  // The test holds this UDP port itself until it ends, so the authentication service cannot bind
  // it after the restart.
  ASSERT_EQ(BindSocket(taken, "127.0.0.1", port), 0);
  const CtlResult set = Ctl({"config", "set", "Auth=" + std::to_string(port), "--restart"});
  EXPECT_EQ(set.code, kCtlFailure);
  // The server's own reason, with address and port, has to reach the user; "did not start" alone
  // would not say what to change.
  const std::string why =
      "The Authentication service did not start: Error Binding 127.0.0.1:" + std::to_string(port);
  EXPECT_NE(set.err.find(why), std::string::npos) << set.err;
}

// This workstation's own secret rotated with a restart: the restarted server is asked with
// the new secret, which works.
TEST_F(Vyrctl, RotatingThisWorkstationsOwnSecretWithARestartSucceeds) {
  const std::string rotated = PrivateFile(m_files, "rotated", "rotated-secret-16\n");
  // Ctl still passes the old secret here, which is needed for the write. vyrctl then has to change
  // to the new one by itself to ask the restarted server.
  const CtlResult r = Ctl({"clients", "add", "127.0.0.1", rotated, "--restart"});
  ASSERT_EQ(r.code, kCtlSuccess) << r.err;
  EXPECT_NE(r.out.find("restarted with it"), std::string::npos) << r.out;
  // From here on the old secret is no longer accepted, so the runs that follow have to use the new
  // file.
  m_secretFile = rotated;
  const CtlResult q = Ctl({"ready"});
  EXPECT_EQ(q.code, kCtlSuccess) << q.err;
  // With a clients file of the administration link's own, the RADIUS secret changes alone
  // and the administration secret still holds after the restart.
  WriteFile(m_run.Path("config/AdminClients.cfg"), "127.0.0.1\trotated-secret-16\n");
  // Restarted so that the server reads the new AdminClients.cfg. It names the rotated secret, so
  // m_secretFile stays valid.
  ASSERT_EQ(Ctl({"restart", "all"}).code, kCtlSuccess);
  const std::string radius = PrivateFile(m_files, "radius", "radius-secret-16\n");
  // The opposite of the first case: now vyrctl must stay with its old secret after the restart.
  // Changing to the one just written would leave it without an answer.
  const CtlResult own = Ctl({"clients", "add", "127.0.0.1", radius, "--restart"});
  EXPECT_EQ(own.code, kCtlSuccess) << own.err;
  EXPECT_EQ(Ctl({"ready"}).code, kCtlSuccess);
}

// A write refused because the file changed since it was read: exit 1 with the server's
// text, and the table fetched again (this stand-in sends the same one).
TEST(VyrctlWrites, AFileChangedSinceItWasReadIsNotOverwritten) {
  CLinkPeer peer("testing123");
  // The version stands first in the table, and a write refers to it. The peer sends the same reply
  // each time, so the table fetched after the refusal equals the first.
  peer.SetReply("SEND_CONFIG", {"_Version=0a;Auth=1645;"});
  peer.SetReply("WRITE_CONFIG", {"Error Writing VyrRadius.cfg - Changed Since Read"});
  peer.SetReply("SEND_CLIENTS", {"_Version=0b;127.0.0.1=testing123;10.0.0.5=abc;"});
  peer.SetReply("WRITE_CLIENTS", {"Error Writing Clients.cfg - Changed Since Read"});
  const std::string key = "00112233445566778899aabbccddeeff";
  // This table puts "&" between name and value where the others use "=", since a value such as
  // "psk=ap1:..." holds an "=" itself.
  peer.SetReply("SEND_RADSEC_CLIENTS", {"_Version&0c;ap1&psk=ap1:" + key + ";"});
  peer.SetReply("WRITE_RADSEC_CLIENTS", {"Error Writing RadSecClients.cfg - Changed Since Read"});
  const StringTable env{{"VYRCTL_HOST", "127.0.0.1"},
                        {"VYRCTL_PORT", std::to_string(peer.Port())},
                        {"VYRCTL_SECRET", "testing123"}};
  const struct {
    std::vector<std::string> args;
    const char* refusal;
  } cases[] = {
      {{"config", "set", "Auth=1812"}, "Error Writing VyrRadius.cfg - Changed Since Read"},
      {{"clients", "remove", "10.0.0.5"}, "Error Writing Clients.cfg - Changed Since Read"},
      {{"radsec-clients", "add", "ap2", "cert-name=ap2.example.net"},
       "Error Writing RadSecClients.cfg - Changed Since Read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    const CtlResult r = RunCtl(c.args, env);
    EXPECT_EQ(r.code, kCtlFailure);
    // The server's text and the statement that nothing was written belong together, with a line
    // break between them.
    EXPECT_NE(r.err.find(std::string(c.refusal) + "\nNothing was written."), std::string::npos)
        << r.err;
    // The stored key passes through vyrctl in two of the cases' replies, and no message may show
    // it.
    EXPECT_EQ(r.err.find(key), std::string::npos) << r.err;
  }
  std::vector<std::string> words;
  // Three cases with three commands each: a read, the write based on it, and the second read after
  // the refusal. Comparing the whole list also shows a write sent twice.
  for (const auto& received : peer.WaitForCommands(9)) words.push_back(received.strWord);
  EXPECT_EQ(words,
            (std::vector<std::string>{"SEND_CONFIG", "WRITE_CONFIG", "SEND_CONFIG", "SEND_CLIENTS",
                                      "WRITE_CLIENTS", "SEND_CLIENTS", "SEND_RADSEC_CLIENTS",
                                      "WRITE_RADSEC_CLIENTS", "SEND_RADSEC_CLIENTS"}));
}

// A write based on a version is always answered; one closed without a word is checked
// against the table the server sends after it, not reported written.
TEST(VyrctlWrites, AnUnansweredWriteIsNotReportedWritten) {
  CLinkPeer peer("testing123");
  // There is no reply for WRITE_CONFIG, so the peer ends that connection without a word.
  peer.SetReply("SEND_CONFIG", {"_Version=0a;Auth=1645;"});
  const StringTable env{{"VYRCTL_HOST", "127.0.0.1"},
                        {"VYRCTL_PORT", std::to_string(peer.Port())},
                        {"VYRCTL_SECRET", "testing123"}};
  const CtlResult r = RunCtl({"config", "set", "Auth=1812"}, env);
  EXPECT_EQ(r.code, kCtlFailure) << r.out;
  EXPECT_NE(r.err.find("closed the connection without confirming the write"), std::string::npos)
      << r.err;
  // The second read still gives Auth=1645 and not the 1812 asked for. From that vyrctl can say
  // that the write was not made.
  EXPECT_NE(r.err.find("it was not written"), std::string::npos) << r.err;
  std::vector<std::string> words;
  for (const auto& received : peer.WaitForCommands(3)) words.push_back(received.strWord);
  // The last SEND_CONFIG is the check. Without it, silence would be all there is to judge by.
  EXPECT_EQ(words, (std::vector<std::string>{"SEND_CONFIG", "WRITE_CONFIG", "SEND_CONFIG"}));
}

// Removing the address this machine connects from is refused without a terminal to ask
// at, and done with --force.
TEST_F(Vyrctl, RemovingThisWorkstationsOwnAddressNeedsForce) {
  const std::string path = m_run.Path("config/Clients.cfg");
  const CtlResult refused = Ctl({"clients", "remove", "127.0.0.1"});
  // A failure and not wrong usage: the same line would be right from another machine.
  EXPECT_EQ(refused.code, kCtlFailure);
  EXPECT_NE(refused.err.find("is the address this machine connects from"), std::string::npos)
      << refused.err;
  EXPECT_NE(ReadFile(path).find("127.0.0.1\t"), std::string::npos);
  // Another client first: the server writes no empty list.
  const std::string nas = PrivateFile(m_files, "nas", "nas-secret\n");
  // A write of its own, which makes the removal below the second change of the clients file in the
  // log.
  ASSERT_EQ(Ctl({"clients", "add", "192.0.2.15", nas}).code, kCtlSuccess);
  const CtlResult forced = Ctl({"clients", "remove", "127.0.0.1", "--force"});
  ASSERT_EQ(forced.code, kCtlSuccess) << forced.err;
  // Counts to 2, for the client added and the one removed. Waiting for one would end at the add,
  // and the file might be read too early.
  ASSERT_TRUE(m_run.WaitForAdminLog("CLIENTS File Modified", 2)) << m_run.AdminLog();
  EXPECT_EQ(ReadFile(path).find("127.0.0.1\t"), std::string::npos);
}

// A server that predates SERVICE_STATUS answers nothing to it, but answers READY.
TEST(VyrctlStatus, AServerWithoutTheCommandIsSaidSo) {
  CLinkPeer peer("testing123");
  // Replies are set for READY and RESTART_AUTH only. The answer to READY is what lets vyrctl tell
  // an old server from a wrong secret, since both meet SERVICE_STATUS with silence.
  peer.SetReply("READY", {"SUCCESS"});
  peer.SetReply("RESTART_AUTH", {"SUCCESS"});
  const StringTable env{{"VYRCTL_HOST", "127.0.0.1"},
                        {"VYRCTL_PORT", std::to_string(peer.Port())},
                        {"VYRCTL_SECRET", "testing123"}};
  const CtlResult status = RunCtl({"status"}, env);
  EXPECT_EQ(status.code, kCtlFailure);
  EXPECT_NE(status.err.find("is older than the command SERVICE_STATUS"), std::string::npos)
      << status.err;
  const CtlResult restart = RunCtl({"restart", "auth"}, env);
  // A restart must not fail just because its outcome cannot be asked for. The output then has its
  // first line alone, without the states.
  EXPECT_EQ(restart.code, kCtlSuccess) << restart.err;
  EXPECT_EQ(restart.out, "The authentication service restarts.\n");
}

TEST_F(Vyrctl, ShutdownEndsTheServer) {
  const CtlResult r = Ctl({"shutdown"});
  EXPECT_EQ(r.code, kCtlSuccess) << r.err;
  EXPECT_EQ(r.out, "All three services stop; the server ends.\n");
  // Once the process has ended nothing more is written, and the log must hold the shutdown.
  EXPECT_EQ(m_server->WaitExit(), 0);
  EXPECT_TRUE(m_run.WaitForAdminLog("VYRRADIUS_SHUTDOWN"));
}

TEST_F(Vyrctl, ConfigShowMasksPasswordsUnlessAsked) {
  const CtlResult text = Ctl({"config", "show"});
  ASSERT_EQ(text.code, kCtlSuccess) << text.err;
  EXPECT_NE(text.out.find("AdminPort = " + std::to_string(m_run.AdminPort()) + "\n"),
            std::string::npos)
      << text.out;
  // The key is shown with a fixed mask, so the reader learns that there is a password but not its
  // text.
  EXPECT_NE(text.out.find("DSNPass = ********\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("db-password"), std::string::npos);
  // The same command with --show-secrets, to show that the mask belongs to the display and that
  // the stored value is unharmed.
  const CtlResult json = Ctl({"config", "show", "--json", "--show-secrets"});
  ASSERT_EQ(json.code, kCtlSuccess) << json.err;
  const QJsonObject object = ParseJson(json.out);
  EXPECT_EQ(object["DSNPass"].toString(), "db-password");
  EXPECT_EQ(object["LogExtension"].toString(), ".log");
  EXPECT_EQ(object["AdminPort"].toString().toStdString(), std::to_string(m_run.AdminPort()));
}

TEST_F(Vyrctl, ConfigSetChangesOnlyTheKeysGiven) {
  const StringTable before = m_run.ConfigFile();
  // One key of each kind: LogAttributes gets another value, AcctLogging is set to what it already
  // is, and NewKey does not exist yet.
  const CtlResult r =
      Ctl({"config", "set", "LogAttributes=4,6", "AcctLogging=Text", "NewKey=x y", "--json"});
  ASSERT_EQ(r.code, kCtlSuccess) << r.err;
  const QJsonObject json = ParseJson(r.out);
  EXPECT_TRUE(json["written"].toBool());
  EXPECT_FALSE(json["restarted"].toBool());
  EXPECT_EQ(json["changed"].toObject()["LogAttributes"].toObject()["old"].toString(), "4,6,7,8");
  // null and not empty text, so that a key that was not there can be told from one that was empty.
  EXPECT_TRUE(json["changed"].toObject()["NewKey"].toObject()["old"].isNull());
  EXPECT_EQ(json["unchanged"].toArray(), QJsonArray{"AcctLogging"});
  ASSERT_TRUE(m_run.WaitForAdminLog("VyrRadius Configuration Modified")) << m_run.AdminLog();
  StringTable after = m_run.ConfigFile();
  EXPECT_EQ(after["LogAttributes"], "4,6");
  EXPECT_EQ(after["NewKey"], "x y");
  // The server takes a whole table and not single keys. A key that vyrctl dropped or altered on
  // the way would show here and nowhere else in this test.
  for (const auto& [key, value] : before) {
    SCOPED_TRACE(key);
    if (key != "LogAttributes") {
      EXPECT_EQ(Lookup(after, key), value);
    }
  }

  // Nothing to change: nothing is written.
  const CtlResult same = Ctl({"config", "set", "AcctLogging=Text"});
  EXPECT_EQ(same.code, kCtlSuccess) << same.err;
  EXPECT_NE(same.out.find("nothing was written"), std::string::npos) << same.out;
  // Waits for the read of the second run to be in the log. Only then does a count of 1 for the
  // writes prove that this run wrote nothing.
  ASSERT_TRUE(m_run.WaitForAdminLog("Configuration Requested", 2));
  EXPECT_EQ(CountOf(m_run.AdminLog(), "VyrRadius Configuration Modified"), 1);
}

// Writes without a restart build on each other: the server sends what its files hold, not
// the tables it loaded, so a second change keeps the first, and a value the file no longer
// holds (only the loaded table does) is written again instead of "nothing to change".
TEST_F(Vyrctl, ChangesWithoutARestartKeepEachOther) {
  // The value the server started with. No restart follows in this test, so it stays in the loaded
  // table while the file changes.
  const std::string loaded = Lookup(m_run.ConfigFile(), "LogAttributes");
  ASSERT_FALSE(loaded.empty());
  const std::string nas = PrivateFile(m_files, "nas", "nas-secret\n");
  // Two changes to the configuration and two to the clients, none with a restart. If the server
  // sent its loaded tables, the second of each pair would undo the first.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"config", "set", "LogAttributes=1"},
        std::vector<std::string>{"config", "set", "AcctLogging=Text", "NewKey=two"},
        std::vector<std::string>{"clients", "add", "192.0.2.21", nas},
        std::vector<std::string>{"clients", "add", "192.0.2.22", nas}}) {
    const CtlResult r = Ctl(args);
    EXPECT_EQ(r.code, kCtlSuccess) << r.err;
  }
  StringTable config = m_run.ConfigFile();
  EXPECT_EQ(config["LogAttributes"], "1");
  EXPECT_EQ(config["NewKey"], "two");
  const std::string clients = ReadFile(m_run.Path("config/Clients.cfg"));
  EXPECT_NE(clients.find("192.0.2.21"), std::string::npos) << clients;
  EXPECT_NE(clients.find("192.0.2.22"), std::string::npos) << clients;
  // The file says "1" and the loaded table still has the old value. Compared with the loaded table
  // this would look like no change; compared with the file it has to be written.
  const CtlResult back = Ctl({"config", "set", "LogAttributes=" + loaded});
  EXPECT_EQ(back.code, kCtlSuccess) << back.err;
  EXPECT_EQ(back.out.find("nothing was written"), std::string::npos) << back.out;
  EXPECT_EQ(m_run.ConfigFile()["LogAttributes"], loaded);
}

// The value of a password key comes from a file that only its owner may read, or from
// standard input, never from the command line that every local user can read.
TEST_F(Vyrctl, ConfigSetTakesPasswordsFromAFileOrStandardInputOnly) {
  const CtlResult argv = Ctl({"config", "set", "DSNPass=in-argv"});
  EXPECT_EQ(argv.code, kCtlUsage);
  // Three ways to give a password: a file, of which the first line counts; standard input named by
  // "-", with CR LF at the end; and a key without a value, for which standard input is read as
  // well.
  const struct {
    std::vector<std::string> args;
    std::string input;
    const char* key;
    const char* stored;
  } cases[] = {
      {{"config", "set", "DSNPass", "--password-file",
        PrivateFile(m_files, "dsnpass", "from-file\nsecond line\n")},
       "",
       "DSNPass",
       "from-file"},
      {{"config", "set", "AcctDSNPass", "--password-file", "-"},
       "from-input\r\n",
       "AcctDSNPass",
       "from-input"},
      {{"config", "set", "LogExtension=.txt", "DSNPass"}, "asked-for\n", "DSNPass", "asked-for"},
  };
  int written = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const CtlResult r = Ctl(c.args, c.input);
    ASSERT_EQ(r.code, kCtlSuccess) << r.err;
    // The result lists what was changed, and the new password must not be in it.
    EXPECT_EQ(r.out.find(c.stored), std::string::npos) << r.out;
    // The log count rises by one with each case, so each round waits for its own write before it
    // reads the file.
    ASSERT_TRUE(m_run.WaitForAdminLog("VyrRadius Configuration Modified", ++written));
    EXPECT_EQ(m_run.ConfigFile()[c.key], c.stored);
  }
  EXPECT_EQ(m_run.ConfigFile()["LogExtension"], ".txt");
  EXPECT_EQ(m_run.AdminLog().find("in-argv"), std::string::npos);
  // Three reads for four runs: the one with the password on the command line ended before it asked
  // the server for anything.
  EXPECT_EQ(CountOf(m_run.AdminLog(), "Configuration Requested"), 3);
}

TEST_F(Vyrctl, ConfigSetWithRestartWaitsForTheServerAtItsNewPort) {
  const uint16_t newPort = testing::FreePort();
  // vyrctl writes over the old port and has to look for the restarted server at the new one;
  // asking the old port again would only run into the time limit.
  const CtlResult r = Ctl({"config", "set", "AdminPort=" + std::to_string(newPort), "--restart"});
  ASSERT_EQ(r.code, kCtlSuccess) << r.err;
  EXPECT_NE(r.out.find("restarted with it"), std::string::npos) << r.out;
  // Calls RunCtl and not Ctl, because Ctl adds the port the server had when the test began.
  const CtlResult ready = RunCtl({"--host", "127.0.0.1", "--port", std::to_string(newPort),
                                  "--secret-file", m_secretFile, "ready"});
  EXPECT_EQ(ready.code, kCtlSuccess) << ready.err;
}

TEST_F(Vyrctl, ConfigSetWithRestartToAPortTakenSaysWhereTheServerListens) {
  CSocket holder;
  // The port is in use for as long as `holder` lives, so the restarted server cannot listen there.
  const uint16_t taken = SilentLoopbackPort(&holder);
  const CtlResult r =
      Ctl({"--timeout", "8", "config", "set", "AdminPort=" + std::to_string(taken), "--restart"});
  EXPECT_EQ(r.code, kCtlFailure);
  // The message names both addresses. Without the second one the user would not know where to
  // reach the server to set it right.
  EXPECT_NE(r.err.find("could not listen at 127.0.0.1:" + std::to_string(taken) +
                       ", so it listens at 127.0.0.1:" + std::to_string(m_run.AdminPort()) +
                       " as before"),
            std::string::npos)
      << r.err;
  // Ctl goes to the old port, so this confirms what the message said.
  EXPECT_EQ(Ctl({"ready"}).code, kCtlSuccess);
}

TEST_F(Vyrctl, ClientsShowAddChangeAndRemove) {
  const CtlResult shown = Ctl({"clients", "show"});
  ASSERT_EQ(shown.code, kCtlSuccess) << shown.err;
  EXPECT_EQ(shown.out, "127.0.0.1\t********\n");
  const CtlResult json = Ctl({"clients", "show", "--json", "--show-secrets"});
  // With one client the JSON is a single pair. Compared as text, it also shows that nothing else
  // was put in.
  EXPECT_EQ(Text(ParseJson(json.out)), R"({"127.0.0.1":"loopback-secret"})");

  const std::string nasSecret = PrivateFile(m_files, "nas", "nas-secret\n");
  const CtlResult added = Ctl({"clients", "add", "192.0.2.15", nasSecret, "--restart"});
  ASSERT_EQ(added.code, kCtlSuccess) << added.err;
  EXPECT_NE(added.out.find("192.0.2.15: added\n"), std::string::npos) << added.out;
  const std::string file = ReadFile(m_run.Path("config/Clients.cfg"));
  EXPECT_NE(file.find("192.0.2.15\tnas-secret"), std::string::npos) << file;
  // A new client must not cost the one already there, whose secret this test is itself using.
  EXPECT_NE(file.find("127.0.0.1\tloopback-secret"), std::string::npos) << file;

  const std::string newSecret = PrivateFile(m_files, "nas2", "new-secret\n");
  const CtlResult changed = Ctl({"clients", "add", "192.0.2.15", newSecret, "--restart", "--json"});
  ASSERT_EQ(changed.code, kCtlSuccess) << changed.err;
  // "add" on an address that is already listed replaces its secret and calls it "changed", so one
  // command serves both cases.
  EXPECT_EQ(ParseJson(changed.out)["change"].toString().toStdString(), "changed");
  EXPECT_NE(ReadFile(m_run.Path("config/Clients.cfg")).find("192.0.2.15\tnew-secret"),
            std::string::npos);

  const CtlResult removed = Ctl({"clients", "remove", "192.0.2.15"});
  ASSERT_EQ(removed.code, kCtlSuccess) << removed.err;
  // The server writes the file after the connection: its log tells when.
  ASSERT_TRUE(m_run.WaitForAdminLog("CLIENTS File Modified", 3)) << m_run.AdminLog();
  EXPECT_EQ(ReadFile(m_run.Path("config/Clients.cfg")).find("192.0.2.15"), std::string::npos);
  EXPECT_EQ(Ctl({"clients", "remove", "192.0.2.99"}).code, kCtlFailure);

  // Secrets the clients file or the link cannot carry, and files others may read.
  for (const char* secret : {"two words", "a;b", "a=b"}) {
    SCOPED_TRACE(secret);
    const std::string path = PrivateFile(m_files, "bad", std::string(secret) + "\n");
    // The secret is unusable as it stands, which counts as wrong usage. The file that others may
    // read, further down, holds a good secret and is a failure instead.
    EXPECT_EQ(Ctl({"clients", "add", "192.0.2.16", path}).code, kCtlUsage);
  }
  const std::string open = PrivateFile(m_files, "open", "nas-secret\n", 0644);
  EXPECT_EQ(Ctl({"clients", "add", "192.0.2.16", open}).code, kCtlFailure);
  // Covers all the refused attempts: the address must not have come into the file with any secret.
  EXPECT_EQ(ReadFile(m_run.Path("config/Clients.cfg")).find("192.0.2.16"), std::string::npos);
}

// The clients over TLS: the file as the server holds it, PSK keys masked and never taken
// from the command line, each change written on the version read, the last client removable.
TEST_F(Vyrctl, RadSecClientsListAddChangeAndRemove) {
  const std::string file = m_run.Path("config/RadSecClients.cfg");
  const CtlResult none = Ctl({"radsec-clients", "list"});
  ASSERT_EQ(none.code, kCtlSuccess) << none.err;
  // No clients is an empty list and a success, not an error.
  EXPECT_EQ(none.out, "");

  const CtlResult named = Ctl(
      {"radsec-clients", "add", "ap1", "cert-name=ap1.example.net", "nas=10.0.0.7", "--restart"});
  ASSERT_EQ(named.code, kCtlSuccess) << named.err;
  EXPECT_NE(named.out.find("ap1: added\n"), std::string::npos) << named.out;
  const std::string key = "00112233445566778899aabbccddeeff";
  const std::string keyFile = PrivateFile(m_files, "psk", key + "\n");
  // The command line names the identity and the file brings the key, so the key does not show
  // among the program's arguments.
  const CtlResult psk = Ctl({"radsec-clients", "add", "ap2", "psk=ap2", "--psk-file", keyFile});
  ASSERT_EQ(psk.code, kCtlSuccess) << psk.err;
  // The identity and the key are joined with ":" and the lines end in CR LF. The first client is
  // still there although the second was added without a restart.
  EXPECT_EQ(ReadFile(file),
            "ap1\tcert-name=ap1.example.net nas=10.0.0.7\r\nap2\tpsk=ap2:" + key + "\r\n");
  // Of the psk entry only the part after the ":" is masked; the identity stays readable, since it
  // is needed to tell clients apart.
  EXPECT_EQ(Ctl({"radsec-clients", "list"}).out,
            "ap1\tcert-name=ap1.example.net nas=10.0.0.7\nap2\tpsk=ap2:********\n");
  EXPECT_EQ(Text(ParseJson(Ctl({"radsec-clients", "list", "--json"}).out)),
            R"({"ap1":"cert-name=ap1.example.net nas=10.0.0.7","ap2":"psk=ap2:********"})");
  EXPECT_NE(Ctl({"radsec-clients", "list", "--show-secrets"}).out.find("\tpsk=ap2:" + key + "\n"),
            std::string::npos);

  // Refused before anything is sent, or by the server for a line its listener would not
  // take: the file stays as it was.
  const std::string before = ReadFile(file);
  const std::string shortKey = PrivateFile(m_files, "short", "00112233\n");
  const std::string notHex = PrivateFile(m_files, "nothex", "not-hex-at-all\n");
  const std::string openKey = PrivateFile(m_files, "open", key + "\n", 0644);
  // The codes divide the cases: kCtlUsage where the command line is wrong by itself, kCtlFailure
  // where a file or the server's check stands in the way.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"key on the command line", {"ap3", "psk=ap3:" + key}, kCtlUsage},
      {"psk without its file", {"ap3", "psk=ap3"}, kCtlUsage},
      {"psk file without psk", {"ap3", "cert-name=x", "--psk-file", keyFile}, kCtlUsage},
      {"no proof", {"ap3", "nas=10.0.0.8"}, kCtlUsage},
      {"two proofs", {"ap3", "cert-name=x", "psk=ap3", "--psk-file", keyFile}, kCtlUsage},
      {"separator", {"ap3", "cert-name=a;b"}, kCtlUsage},
      {"key not in hex", {"ap3", "psk=ap3", "--psk-file", notHex}, kCtlFailure},
      {"key file others may read", {"ap3", "psk=ap3", "--psk-file", openKey}, kCtlFailure},
      {"key too short", {"ap3", "psk=ap3", "--psk-file", shortKey}, kCtlFailure},
      {"identity of another", {"ap3", "psk=ap2", "--psk-file", keyFile}, kCtlFailure},
      {"fingerprint not 64 digits", {"ap3", "cert-sha256=abcd"}, kCtlFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"radsec-clients", "add"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CtlResult refused = Ctl(args);
    EXPECT_EQ(refused.code, c.code) << refused.out << refused.err;
    // One case has the key on the command line and others read it from a file. Neither stream may
    // repeat it in any of them.
    EXPECT_EQ(refused.out.find(key), std::string::npos) << refused.out;
    EXPECT_EQ(refused.err.find(key), std::string::npos) << refused.err;
  }
  EXPECT_EQ(ReadFile(file), before);

  // 64 digits, the length a cert-sha256 value needs; the case above with "abcd" failed on that.
  const std::string pin(64, 'a');
  const CtlResult changed = Ctl({"radsec-clients", "add", "ap1", "cert-sha256=" + pin, "--json"});
  ASSERT_EQ(changed.code, kCtlSuccess) << changed.err;
  EXPECT_EQ(ParseJson(changed.out)["change"].toString().toStdString(), "changed");
  // The same line a second time changes nothing, so "written" is false.
  EXPECT_EQ(
      ParseJson(
          Ctl({"radsec-clients", "add", "ap1", "cert-sha256=" + pin, "--json"}).out)["written"]
          .toBool(),
      false);
  for (const char* name : {"ap1", "ap2"}) {
    SCOPED_TRACE(name);
    const CtlResult removed = Ctl({"radsec-clients", "remove", name});
    ASSERT_EQ(removed.code, kCtlSuccess) << removed.err;
    EXPECT_NE(removed.out.find(std::string(name) + ": removed\n"), std::string::npos);
  }
  // Unlike Clients.cfg, this file may become empty: the last client can be removed without another
  // taking its place.
  EXPECT_EQ(ReadFile(file), "");
  EXPECT_EQ(Ctl({"radsec-clients", "list"}).out, "");
  EXPECT_EQ(Ctl({"radsec-clients", "remove", "ap1"}).code, kCtlFailure);
}

TEST_F(Vyrctl, UserAddShowChangeAndRemove) {
  const std::string password = PrivateFile(m_files, "pw", "Secret-1\n");
  const CtlResult added =
      Ctl({"user", "add", "Carol", "--password-file", password, "--attribute",
           "Framed-IP-Address=192.0.2.7", "--attribute", "Session-Timeout=3600"});
  ASSERT_EQ(added.code, kCtlSuccess) << added.err;
  EXPECT_EQ(added.out, "carol: added\n");
  const std::string file = ReadFile(m_run.Path("users/carol"));
  EXPECT_NE(file.find("password=Secret-1\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("Framed-IP-Address=192.0.2.7"), std::string::npos) << file;
  // The name exists now, so the second add is refused instead of replacing the record.
  EXPECT_EQ(Ctl({"user", "add", "carol", "--password-file", password}).code, kCtlFailure);

  const CtlResult shown = Ctl({"user", "show", "carol"});
  ASSERT_EQ(shown.code, kCtlSuccess) << shown.err;
  // The file holds "Framed-IP-Address" as it was typed, while the server sends the names in lower
  // case, and that is what is shown.
  EXPECT_EQ(shown.out,
            "name: carol\npassword: ********\nframed-ip-address=192.0.2.7\n"
            "session-timeout=3600\n");

  // The password from standard input; one attribute replaced, one removed, one added.
  const CtlResult changed =
      Ctl({"user", "change", "carol", "--password-file", "-", "--attribute", "Session-Timeout=60",
           "--remove-attribute", "Framed-IP-Address", "--attribute", "Idle-Timeout=30"},
          "Secret-2\n");
  ASSERT_EQ(changed.code, kCtlSuccess) << changed.err;
  const CtlResult json = Ctl({"user", "show", "carol", "--json", "--show-secrets"});
  ASSERT_EQ(json.code, kCtlSuccess) << json.err;
  // All three changes and the new password in one record: framed-ip-address is gone, idle-timeout
  // is new and session-timeout is 60. The keys come sorted, not in the record's order.
  EXPECT_EQ(Text(ParseJson(json.out)),
            R"({"attributes":{"idle-timeout":"30","session-timeout":"60"},)"
            R"("name":"carol","password":"Secret-2"})");
  // The value is already 60, so nothing is written.
  const CtlResult same = Ctl({"user", "change", "carol", "--attribute", "session-timeout=60"});
  EXPECT_EQ(same.out, "carol: unchanged\n");
  // A removal that finds nothing is an error, so that a misspelt name does not pass for done.
  EXPECT_EQ(Ctl({"user", "change", "carol", "--remove-attribute", "nas-port"}).code, kCtlFailure);

  const CtlResult removed = Ctl({"user", "remove", "carol"});
  ASSERT_EQ(removed.code, kCtlSuccess) << removed.err;
  EXPECT_FALSE(FileExists(m_run.Path("users/carol")));
  const CtlResult missing = Ctl({"user", "show", "carol"});
  EXPECT_EQ(missing.code, kCtlFailure);
  EXPECT_NE(missing.err.find("Error Accessing User - User may not exist."), std::string::npos);
  // Remove does not look for the user first, so this failure comes from the server's answer. The
  // change below fails at its fetch.
  EXPECT_EQ(Ctl({"user", "remove", "carol"}).code, kCtlFailure);
  EXPECT_EQ(Ctl({"user", "change", "carol", "--attribute", "a=b"}).code, kCtlFailure);
}

// "user list": every user or those a prefix begins, sorted, as lines or JSON; a list cut
// at --limit says so on standard error and still succeeds.
TEST_F(Vyrctl, UserListByPrefixAsJsonAndCutAtTheLimit) {
  // Written straight into the server's directory and in unsorted order, so the order in the output
  // is not that of the writes.
  for (const char* name : {"alice", "bob", "alfred"}) m_run.WriteUser(name, "password=pw\r\n");
  const CtlResult all = Ctl({"user", "list"});
  ASSERT_EQ(all.code, kCtlSuccess) << all.err;
  // Looks for the three lines together instead of comparing everything, so other users in the
  // layout would not matter as long as the three stand side by side.
  EXPECT_NE(all.out.find("alfred\nalice\nbob\n"), std::string::npos) << all.out;
  // The prefix is lower-cased like a user name, so "AL" finds both names with "al".
  const CtlResult some = Ctl({"user", "list", "AL"});
  EXPECT_EQ(some.out, "alfred\nalice\n");
  EXPECT_TRUE(some.err.empty()) << some.err;
  const CtlResult json = Ctl({"user", "list", "al", "--json"});
  ASSERT_EQ(json.code, kCtlSuccess) << json.err;
  EXPECT_EQ(Text(ParseJson(json.out)),
            R"({"more":false,"prefix":"al","users":["alfred","alice"]})");
  // Two names match and one is allowed. The output keeps to the limit, and the note on the other
  // stream is what tells that there are more.
  const CtlResult cut = Ctl({"user", "list", "al", "--limit", "1"});
  EXPECT_EQ(cut.code, kCtlSuccess) << cut.err;
  EXPECT_EQ(cut.out, "alfred\n");
  EXPECT_NE(cut.err.find("the list stops at 1 names; more users begin with \"al\""),
            std::string::npos)
      << cut.err;
}

// "user change" writes over the record it read: a record another client changed in
// between is left as that client wrote it, and what changed is said, the password masked.
TEST_F(Vyrctl, UserChangeRefusesARecordChangedSinceItWasRead) {
  // Put there as a file, without the link, so the connections counted below are those of vyrctl
  // alone.
  m_run.WriteUser("erin", "password=Old-1\r\nSession-Timeout=60\r\n");
  const auto other = [&](const char* password, const char* attributes) {
    StoreAsAnotherClient("erin", password, attributes);
  };
  const auto remove = [&] {
    CAdminLink link({"127.0.0.1", m_run.AdminPort(), m_run.Secret()}, std::chrono::seconds(5));
    CUserCommands user;
    user.m_strUserName = "erin";
    user.Remove(link);
    EXPECT_EQ(user.m_strStatus, "erin - Successfully Removed!");
  };
  // Each run's connections: EDIT_USER, then ADD_USER, then EDIT_USER again after a refusal.
  std::mutex mutex;
  size_t connections = 0;         // guarded by mutex
  std::function<void()> between;  // guarded by mutex
  CForwarder forwarder(m_run.AdminPort(), [&](size_t) {
    std::lock_guard<std::mutex> lock(mutex);
    // 1 is the second connection of a run, the one with the write. The action happens after vyrctl
    // has read the record and before its store reaches the server. The count is kept here because
    // the forwarder's own number goes on from run to run.
    if (connections++ == 1 && between) between();
  });
  // Called before each run: it starts the count anew and sets what happens in between.
  const auto next = [&](std::function<void()> action) {
    std::lock_guard<std::mutex> lock(mutex);
    connections = 0;
    between = std::move(action);
  };
  const auto change = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", std::to_string(forwarder.Port()), "--secret-file",
                               m_secretFile, "user", "change", "erin"});
    return RunCtl(args);
  };

  next([&] { other("Other-2", "Session-Timeout=30\r\nIdle-Timeout=5"); });
  const CtlResult refused = change({"--attribute", "Session-Timeout=90"});
  EXPECT_EQ(refused.code, kCtlFailure);
  // The whole message is compared. The password is listed because it did change, though both sides
  // are masked; session-timeout shows the other client's 30 and not the 90 asked for here.
  EXPECT_EQ(refused.err,
            "vyrctl: erin: Error Storing User - Changed Since Read\nNothing was written. Since "
            "it was read, the record of erin changed:\npassword: ******** -> ********\n"
            "session-timeout: 60 -> 30\nidle-timeout: added 5\n"
            "Run the command again to change it as it is now.\n");
  // The other client's record is complete, with its own password and value; nothing of the refused
  // change is mixed in.
  const std::string file = ReadFile(m_run.Path("users/erin"));
  EXPECT_NE(file.find("password=Other-2"), std::string::npos) << file;
  EXPECT_NE(file.find("Session-Timeout=30"), std::string::npos) << file;

  // The same moment, but now the record disappears. A plain store would bring the removed user
  // back.
  next(remove);
  const CtlResult gone = change({"--attribute", "Session-Timeout=90"});
  EXPECT_EQ(gone.code, kCtlFailure);
  EXPECT_NE(gone.err.find("Since it was read, the user erin was removed: add it again with "
                          "\"vyrctl user add erin\"."),
            std::string::npos)
      << gone.err;
  EXPECT_FALSE(FileExists(m_run.Path("users/erin")));

  // Nothing in between: the change is made.
  other("Other-2", "Session-Timeout=30");
  // A std::function made from nullptr is false when tested, so the forwarder only passes the bytes
  // on.
  next(nullptr);
  const CtlResult made = change({"--attribute", "Session-Timeout=90"});
  EXPECT_EQ(made.code, kCtlSuccess) << made.err;
  // In lower case, because the change took the names as the server sent them and replaced the
  // value alone.
  EXPECT_NE(ReadFile(m_run.Path("users/erin")).find("session-timeout=90"), std::string::npos);
}

// "user add" found no user, and another client adds it before the write: the record that
// client wrote is kept and shown (the password masked), and the add fails.
TEST_F(Vyrctl, UserAddKeepsAUserAddedMeanwhile) {
  CForwarder forwarder(m_run.AdminPort(), [&](size_t connection) {
    // A fresh forwarder, so its own numbers serve: connection 0 is the fetch that finds no user, 1
    // is the write.
    if (connection == 1) StoreAsAnotherClient("dave", "Theirs-1", "Session-Timeout=30");
  });
  const CtlResult added =
      RunCtl({"--port", std::to_string(forwarder.Port()), "--secret-file", m_secretFile, "user",
              "add", "dave", "--password-file", "-", "--attribute", "Idle-Timeout=5"},
             {}, "Mine-1\n");
  EXPECT_EQ(added.code, kCtlFailure);
  // "Changed Since Read" applies although there was no record to read: that there was none is what
  // vyrctl's write is based on.
  EXPECT_EQ(added.err,
            "vyrctl: dave: Error Storing User - Changed Since Read\nNothing was written. The user "
            "dave was added meanwhile:\npassword: ********\nsession-timeout=30\n"
            "Change it with \"vyrctl user change dave\".\n");
  const std::string file = ReadFile(m_run.Path("users/dave"));
  EXPECT_NE(file.find("password=Theirs-1"), std::string::npos) << file;
  // The attribute of the refused add must not have been merged into the other client's record.
  EXPECT_EQ(file.find("Idle-Timeout"), std::string::npos) << file;
}

// A misspelt attribute name, which the server would leave out of every reply, is refused
// by the server and said; a line without "=" is refused before anything is sent. Nothing
// is stored, and a record there stays as it was.
TEST_F(Vyrctl, AMisspeltAttributeIsRefusedAndNothingStored) {
  m_run.WriteUser("gina", "password=Gina-1\r\nSession-Timeout=60\r\n");
  const std::string before = ReadFile(m_run.Path("users/gina"));
  // A wrong name in a new record, an option without "=", and a wrong name in an existing record.
  // The first and the last need the server to know the attribute names, so they are failures; the
  // second is seen at once and is wrong usage.
  const struct Case {
    std::vector<std::string> args;
    int code;
    const char* said;
  } cases[] = {
      {{"user", "add", "hank", "--attribute", "Framed-IP-Adress=10.0.0.1"},
       kCtlFailure,
       "hank: Error Storing User - Unknown Attribute: Framed-IP-Adress"},
      {{"user", "add", "hank", "--attribute", "Framed-IP-Address"},
       kCtlUsage,
       "--attribute \"Framed-IP-Address\" is not NAME=VALUE."},
      {{"user", "change", "gina", "--attribute", "Sesion-Timeout=30"},
       kCtlFailure,
       "gina: Error Storing User - Unknown Attribute: Sesion-Timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    // The input is there for "user add", which reads a password. "user change" does not take one
    // without being asked to.
    const CtlResult r = Ctl(c.args, "Hank-1\n");
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(m_run.Path("users/hank")));
    // Compared after each case and not just at the end, so the case that wrote something is the
    // one that fails.
    EXPECT_EQ(ReadFile(m_run.Path("users/gina")), before);
  }
}

// A record or a table past one message of the link is refused with its length and the
// limit, before anything is sent: a record went empty, and the server waited for it until
// the time limit.
TEST_F(Vyrctl, ARecordOrATableTooLongForTheLinkIsRefusedWithItsLength) {
  // The value alone is as long as a whole message, so together with its name and the rest of the
  // record it is past the limit.
  const std::string value(kLinkMaxMessage, 'x');
  const CtlResult added =
      Ctl({"user", "add", "frank", "--attribute", "Reply-Message=" + value}, "Secret-1\n");
  EXPECT_EQ(added.code, kCtlFailure);
  EXPECT_NE(added.err.find("The record is too long to send: "), std::string::npos) << added.err;
  EXPECT_NE(added.err.find("at most " + std::to_string(kLinkMaxMessage)), std::string::npos)
      << added.err;
  // The refusal has to come from the length. "No answer" would mean that the record was sent
  // somehow and the time limit ran out.
  EXPECT_EQ(added.err.find("No answer"), std::string::npos) << added.err;
  EXPECT_FALSE(FileExists(m_run.Path("users/frank")));

  // A clients list that the server still sends whole, but that one more client takes past
  // the limit.
  const std::string file = WriteFullClientsFile(&m_run);
  const std::string one = PrivateFile(m_files, "one", "another-secret\n");
  const CtlResult over = Ctl({"clients", "add", "10.9.9.9", one});
  EXPECT_EQ(over.code, kCtlFailure) << over.out;
  EXPECT_NE(over.err.find("The clients list is too long to send: "), std::string::npos) << over.err;
  // The file is as it was, so not even the part that would have fitted was written.
  EXPECT_EQ(ReadFile(m_run.Path("config/Clients.cfg")), file);
}

TEST_F(Vyrctl, UserAddTakesThePasswordFromStandardInput) {
  // No --password-file is given, so the first line of the input is the password. Its CR is not
  // part of it, and the second line is ignored.
  const CtlResult added = Ctl({"user", "add", "dave"}, "from-stdin\r\nsecond line\n");
  ASSERT_EQ(added.code, kCtlSuccess) << added.err;
  EXPECT_NE(ReadFile(m_run.Path("users/dave")).find("password=from-stdin\r\n"), std::string::npos);
}

TEST_F(Vyrctl, SummaryListsTheSessionsWithTheTotals) {
  // The fields are date, server, port, user, session, seconds, octets in and octets out. The third
  // row belongs to another user and must appear neither in the list nor in the totals.
  WriteFile(m_run.Path("logs/AcctSum.07.1999.log"),
            "07/08/1999 22:18:12;10.0.0.1;7;bob;abc;3725;100;200\n"
            "07/09/1999 10:00:00;10.0.0.1;8;bob;abd;90061;5000000000;1\n"
            "07/09/1999 11:00:00;10.0.0.1;9;eve;abe;10;10;10\n");
  const CtlResult text = Ctl({"summary", "bob", "july", "1999"});
  ASSERT_EQ(text.code, kCtlSuccess) << text.err;
  // Elapsed is days:hours:minutes:seconds. 3725 s are 1 h 2 min 5 s; 90061 s are 1 day and 1 h 1
  // min 1 s; their sum of 93786 s gives 01:02:03:06.
  EXPECT_EQ(text.out,
            "Date                 Server    Port  Session ID  In          Out  Elapsed\n"
            "07/08/1999 22:18:12  10.0.0.1  7     abc         100         200  00:01:02:05\n"
            "07/09/1999 10:00:00  10.0.0.1  8     abd         5000000000  1    01:01:01:01\n"
            "Total:               --        --    --          5000000100  201  01:02:03:06\n");
  // The user in capitals and the month as a number lead to the same summary as "bob" and "july".
  const CtlResult json = Ctl({"summary", "BOB", "7", "1999", "--json"});
  ASSERT_EQ(json.code, kCtlSuccess) << json.err;
  const QJsonObject object = ParseJson(json.out);
  EXPECT_EQ(object["month"].toString(), "July");
  ASSERT_EQ(object["sessions"].toArray().size(), 2);
  EXPECT_EQ(object["sessions"].toArray()[0].toObject()["seconds"].toInteger(), 3725);
  // More than 32 bits can hold, in a single session as well as in the total. JSON gives the plain
  // number of seconds and not the text form.
  EXPECT_EQ(object["total"].toObject()["in"].toInteger(), 5000000100LL);
  EXPECT_EQ(object["total"].toObject()["seconds"].toInteger(), 3725 + 90061);

  // A month without a log is a failure that names the month, not an empty table.
  const CtlResult none = Ctl({"summary", "bob", "August", "1999"});
  EXPECT_EQ(none.code, kCtlFailure);
  EXPECT_NE(none.err.find("no accounting summary for August 1999"), std::string::npos) << none.err;
}

// The TLS link, the default: a certificate not trusted yet is shown and trusted only at the
// terminal's yes or with --trust naming it; what is trusted is remembered per host and port,
// and a certificate other than the one remembered is refused with how to accept it.
// Under some secrets a command word, enciphered, meets a zero octet and arrives cut, which
// the server takes for no command: a write sent so was reported written and nothing was.
// Such a word is not sent, and the message says why and what to do.
TEST(VyrctlWrites, AWordTheSecretCannotCarryIsNotSentAndSaidSo) {
  const auto carries = [](const char* word, const std::string& secret) {
    // The word has to survive the way to the server and back. If the cipher text holds a zero
    // octet it ends there, and what is deciphered is no longer the same word.
    return LinkDecipher(LinkCipher(word, secret), secret) == word;
  };
  std::string secret;
  // Tries secrets in turn until one has the property, so no particular one is written down here.
  // SEND_CONFIG has to pass with it, because "config set" reads the table first and would
  // otherwise fail before the write.
  for (int i = 0; secret.empty(); ++i) {
    const std::string candidate = "secret-" + std::to_string(i);
    if (!carries("WRITE_CONFIG", candidate) && carries("SEND_CONFIG", candidate)) {
      secret = candidate;
    }
  }
  CRunLayout run;
  // The server has to be given the secret that was found, before it starts and reads the file.
  run.WriteConfigFile("Clients.cfg", "127.0.0.1\t" + secret + "\n");
  CServerProcess server(run.Program(), {"-debug"});
  ASSERT_TRUE(server.WaitForOutput("Admin Server Listening on Port")) << server.Output();
  const std::string before = ReadFile(run.Path("config/VyrRadius.cfg"));
  const StringTable env{{"VYRCTL_HOST", "127.0.0.1"},
                        {"VYRCTL_PORT", std::to_string(run.AdminPort())},
                        {"VYRCTL_SECRET", secret}};
  const CtlResult r = RunCtl({"config", "set", "NoteA=1"}, env);
  EXPECT_EQ(r.code, kCtlFailure) << r.out;
  EXPECT_NE(r.err.find("cannot carry WRITE_CONFIG on the plain link"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("use the TLS link"), std::string::npos) << r.err;
  // The message says that the word was not sent, and the unchanged file confirms it from the
  // server's side.
  EXPECT_EQ(ReadFile(run.Path("config/VyrRadius.cfg")), before);
}

TEST(VyrctlTls, TheFingerprintIsAskedOnceAndAChangedOneIsRefused) {
  CTempDir home;
  // Moves the remembered certificates into the temporary directory before the first run. Without
  // it the test would read and change those of the user who runs it.
  CHostSettings::UseLocation(QString::fromStdString(home / "VyrAdmin/VyrAdmin.conf"),
                             CSecretStore::Backend::KeyFile);
  CRunLayout run;
  std::string fingerprint;
  const auto server = StartTlsServer(&run, &fingerprint);
  ASSERT_FALSE(fingerprint.empty());
  const StringTable env{{"VYRCTL_LINK", "tls"},
                        {"VYRCTL_PORT", std::to_string(run.AdminTlsPort())},
                        {"VYRCTL_SECRET", run.Secret()}};
  const std::string otherColons = [&] {
    std::string text = fingerprint;
    // Gives a fingerprint of the same form that differs in every digit: 'A' becomes 'B' and
    // everything else 'A', so "3A:F0" turns into "AB:AA". The colons stay, which keeps it
    // well-formed, so it is refused for its value and not for its form.
    for (char& c : text) c = c == ':' ? ':' : (c == 'A' ? 'B' : 'A');
    return text;
  }();
  // The cases share one store and run in order: the first four must leave nothing in it, the fifth
  // puts the certificate there, and the sixth works without a question because of that.
  struct Case {
    const char* pszName;
    std::vector<std::string> args;
    std::string input;
    bool bTerminal;
    int nCode;
    const char* pszSays;  // in the error text
    bool bTrustedAfter;
  } cases[] = {
      {"no terminal", {"ready"}, "", false, kCtlFailure, "--trust", false},
      {"no at the prompt", {"ready"}, "n\n", true, kCtlFailure, "not trusted", false},
      {"another --trust",
       {"ready", "--trust", otherColons},
       "",
       false,
       kCtlFailure,
       "not the one given with --trust",
       false},
      {"no fingerprint", {"ready", "--trust", "12:34"}, "", false, kCtlUsage, "fingerprint", false},
      {"yes at the prompt", {"ready"}, "yes\n", true, kCtlSuccess, "", true},
      {"remembered", {"ready"}, "", false, kCtlSuccess, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    const CtlResult result = RunCtl(c.args, env, c.input, c.bTerminal);
    EXPECT_EQ(result.code, c.nCode) << result.err;
    // Empty text is found in any text, so the cases that succeed pass here whatever was written.
    EXPECT_NE(result.err.find(c.pszSays), std::string::npos) << result.err;
    // A refusal shows the server's real fingerprint, so that the user can compare it and repeat
    // the command with it. The mistyped one ends as wrong usage and is left out here.
    if (c.nCode == kCtlFailure) {
      EXPECT_NE(result.err.find(fingerprint), std::string::npos);
    }
    // Looked up after every case, since an exit code alone would not show a certificate remembered
    // by mistake.
    EXPECT_EQ(CHostSettings().Trusted("127.0.0.1", run.AdminTlsPort()),
              c.bTrustedAfter ? fingerprint : "");
  }
  // A certificate other than the remembered one (as after the server made a new one).
  ASSERT_TRUE(CHostSettings().Trust("127.0.0.1", run.AdminTlsPort(), otherColons));
  const CtlResult changed = RunCtl({"status"}, env);
  // A remembered certificate that no longer fits is not asked about again but refused, because the
  // server may be another one.
  EXPECT_EQ(changed.code, kCtlFailure);
  EXPECT_NE(changed.err.find("another certificate than the one trusted"), std::string::npos);
  EXPECT_NE(changed.err.find("--trust " + fingerprint), std::string::npos) << changed.err;
  // Naming the new fingerprint is the way to accept it. It takes the place of the remembered one,
  // as the last check shows.
  const CtlResult accepted = RunCtl({"status", "--trust", fingerprint}, env);
  EXPECT_EQ(accepted.code, kCtlSuccess) << accepted.err;
  EXPECT_EQ(CHostSettings().Trusted("127.0.0.1", run.AdminTlsPort()), fingerprint);
}

// A server listening on both families: vyrctl reaches it at an IPv6 literal with the port
// in brackets' usual form, over the plain link and over TLS (whose certificate is trusted
// by that address), and lists clients of either family and networks.
TEST(VyrctlIPv6, TheServerOnLoopbackSixIsAdministeredByAnIPv6Literal) {
  CTempDir home;
  CHostSettings::UseLocation(QString::fromStdString(home / "VyrAdmin/VyrAdmin.conf"),
                             CSecretStore::Backend::KeyFile);
  CRunLayout run;
  run.SetConfig({{"IPAddress", "127.0.0.1,::1"}});
  // Clients are listed by the address they connect from, so a connection over ::1 needs a line of
  // its own beside the one for 127.0.0.1.
  run.WriteConfigFile("Clients.cfg",
                      "127.0.0.1\t" + run.Secret() + "\n::1\t" + run.Secret() + "\n");
  std::string fingerprint;
  const auto server = StartTlsServer(&run, &fingerprint);
  ASSERT_FALSE(fingerprint.empty());
  const StringTable env{{"VYRCTL_SECRET", run.Secret()}};
  // The brackets keep the colons of the address apart from the one before the port.
  const std::string plain = "[::1]:" + std::to_string(run.AdminPort());
  const std::string tls = "[::1]:" + std::to_string(run.AdminTlsPort());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // the start of the output
  };
  // The third case names the fingerprint and the fourth does without, so their order matters. In
  // the second case the port comes from its own option, and the output still shows the form with
  // brackets.
  const Case cases[] = {
      {"plain link, port in the host", {"ready", "--host", plain}, plain + " is ready.\n"},
      {"plain link, port apart",
       {"ready", "--host", "::1", "--port", std::to_string(run.AdminPort())},
       plain + " is ready.\n"},
      {"TLS link, trusted by its IPv6 address",
       {"ready", "--host", tls, "--link", "tls", "--trust", fingerprint},
       tls + " is ready.\n"},
      {"TLS link, remembered", {"ready", "--host", tls, "--link", "tls"}, tls + " is ready.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CtlResult result = RunCtl(c.args, env);
    EXPECT_EQ(result.code, kCtlSuccess) << result.err;
    EXPECT_EQ(result.out, c.out);
  }
  // Remembered under the bare address and the port, without brackets, so other ways of writing the
  // host lead to the same entry.
  EXPECT_EQ(CHostSettings().Trusted("::1", run.AdminTlsPort()), fingerprint);
  // A port in the host and another in --port contradict each other, and neither is preferred.
  EXPECT_EQ(RunCtl({"ready", "--host", plain, "--port", "1"}, env).code, kCtlUsage);

  CTempDir files;
  const std::string secret = PrivateFile(files, "nas", "nas-secret\n");
  // An IPv6 network, a single IPv6 address and an IPv4 network. Their own colons and slashes have
  // to pass through the link and the file unharmed.
  for (const char* client : {"2001:db8:1::/48", "2001:db8:1::5", "10.20.0.0/16"}) {
    SCOPED_TRACE(client);
    const CtlResult added = RunCtl({"clients", "add", client, secret, "--host", plain}, env);
    EXPECT_EQ(added.code, kCtlSuccess) << added.err;
  }
  // One entry for each of the three clients added, so the file is read when the last write is in
  // it.
  ASSERT_TRUE(run.WaitForAdminLog("CLIENTS File Modified", 3)) << run.AdminLog();
  const std::string file = ReadFile(run.Path("config/Clients.cfg"));
  // The last text is the line from the start of the test: the three additions must have kept it.
  for (const char* line : {"2001:db8:1::/48\tnas-secret", "2001:db8:1::5\tnas-secret",
                           "10.20.0.0/16\tnas-secret", "::1\t"}) {
    EXPECT_NE(file.find(line), std::string::npos) << line << "\n" << file;
  }
  const CtlResult refused =
      RunCtl({"clients", "add", "2001:db8::/129", secret, "--host", plain}, env);
  // An IPv6 prefix has at most 128 bits, so 129 is refused as wrong usage.
  EXPECT_EQ(refused.code, kCtlUsage) << refused.err;
}

// The version, the secret on standard input, and addresses mistyped as such.
TEST(VyrctlUsage, VersionSecretFromInputAndMistypedAddresses) {
  const CtlResult version = RunCtl({"--version"});
  EXPECT_EQ(version.code, kCtlSuccess);
  // Only the beginning is compared, so a new version number does not break the test.
  EXPECT_EQ(version.out.rfind("vyrctl ", 0), 0u) << version.out;
  CLinkPeer peer("testing123");
  peer.SetReply("READY", {"SUCCESS"});
  // "-" as the secret file means standard input, so a script can hand the secret over without a
  // file.
  const CtlResult fromInput = RunCtl(
      {"ready", "--host", "127.0.0.1", "--port", std::to_string(peer.Port()), "--secret-file", "-"},
      {}, "testing123\n");
  EXPECT_EQ(fromInput.code, kCtlSuccess) << fromInput.err;
  for (const char* host : {"127.0.0.l", "127.1", "0x7f.1", "1.2.3.0x4", "2001:db8::g"}) {
    SCOPED_TRACE(host);
    const CtlResult typo = RunCtl({"ready", "--host", host}, {{"VYRCTL_SECRET", "testing123"}});
    EXPECT_EQ(typo.code, kCtlUsage) << typo.err;
    EXPECT_NE(typo.err.find("no IPv4 or IPv6 address"), std::string::npos) << typo.err;
  }
  // A bracket that is not closed, a port 0, and brackets around an IPv4 address.
  for (const char* host : {"[::1", "[::1]:0", "[127.0.0.1]:7000"}) {
    SCOPED_TRACE(host);
    const CtlResult typo = RunCtl({"ready", "--host", host}, {{"VYRCTL_SECRET", "testing123"}});
    EXPECT_EQ(typo.code, kCtlUsage) << typo.err;
    EXPECT_NE(typo.err.find("is no address"), std::string::npos) << typo.err;
  }
  EXPECT_EQ(RunCtl({"ready", "--link", "carrier-pigeon"}, {{"VYRCTL_SECRET", "x"}}).code,
            kCtlUsage);
  // The one command is READY from the run with the secret on standard input; none of the mistyped
  // lines added another.
  EXPECT_EQ(peer.Commands().size(), 1u);
}

}  // namespace
}  // namespace vyr
