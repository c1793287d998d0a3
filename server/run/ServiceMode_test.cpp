// The real program as systemd runs it: started without options in a temporary home with
// a notify socket, its notifications read and signals sent, and the installer's unit file.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/LinkCodec.h"
#include "common/Md5.h"
#include "platform/Process.h"
#include "platform/ServiceAccount.h"
#include "platform/Socket.h"
#include "platform/UnitFile.h"
#include "testing/AccountingClient.h"
#include "testing/AdminTestPeer.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CNotifyListener;
using ::vyr::testing::CRunLayout;
using ::vyr::testing::CServerProcess;
using ::vyr::testing::CTempDir;
using ::vyr::testing::CUdpPeer;
using ::vyr::testing::ReadFile;
using ::vyr::testing::RunProgram;
using ::vyr::testing::ServiceState;
using ::vyr::testing::WriteFile;

const char* const kServices[] = {"Auth", "Acct", "Admin"};

bool HasKey(const StringTable& notice, const char* key) { return notice.count(key) > 0; }

// The program in a run layout, hosted as systemd hosts it.
class ServiceModeTest : public ::testing::Test {
 protected:
  void Start() {
    m_server = std::make_unique<CServerProcess>(
        m_run.Program(), std::vector<std::string>{},
        std::map<std::string, std::string>{{"NOTIFY_SOCKET", m_manager.Path()},
                                           {"VYRRADIUS_EVENTLOG", m_run.Path("events")}});
  }
  void StartAndWaitReady() {
    Start();
    ASSERT_TRUE(m_manager.WaitFor([](const StringTable& n) { return HasKey(n, "READY"); }))
        << m_server->Output();
  }
  bool WaitForStopping() {
    return m_manager.WaitFor([](const StringTable& n) { return HasKey(n, "STOPPING"); },
                             std::chrono::seconds(40));
  }
  bool WaitForReport(const std::string& service, const std::string& state) {
    return m_manager.WaitFor(
        [&](const StringTable& n) {
          return Lookup(n, "X_VYRRADIUS_SERVICE") == service &&
                 ServiceState(Lookup(n, "STATUS"), service) == state;
        },
        std::chrono::seconds(30));
  }
  // What the service reported about itself, in order, among the datagrams so far.
  std::vector<std::string> Reports(const std::string& service) const {
    std::vector<std::string> states;
    for (const StringTable& n : m_manager.Received()) {
      if (Lookup(n, "X_VYRRADIUS_SERVICE") == service) {
        states.push_back(ServiceState(Lookup(n, "STATUS"), service));
      }
    }
    return states;
  }
  // One command over the administration link; the reply, or empty text. A refused
  // connection is tried again, up to `attempts` times in all.
  std::string AdminCommand(const std::string& word, int attempts = 50) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      CSocket sock;
      if (OpenTcpSocket(&sock) != 0) return {};
      if (ConnectSocket(sock, "127.0.0.1", m_run.AdminPort()) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      if (SendText(LinkCipher(word, m_run.Secret()), sock) != 0) return {};
      SetReceiveTimeout(sock, 5000);
      char buf[256] = {};
      long n = ReceiveBytes(sock, buf, sizeof buf - 1);
      return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    return {};
  }
  // An Access-Request for the shipped example user; true when the server answered it. It is
  // sent again, as a NAS does, up to `attempts` times in all.
  bool AuthenticationAnswers(int attempts = 50) {
    std::string request = {1, 42, 0, 0};
    for (char i = 0; i < 16; ++i) request += static_cast<char>(0x30 + i);
    std::string user = "example", password = "example-password";
    request += std::string{1, static_cast<char>(2 + user.size())} + user;
    std::string keyed = m_run.Secret() + request.substr(4, 16);
    unsigned char b[16];
    MD5Digest(b, reinterpret_cast<const unsigned char*>(keyed.data()),
              static_cast<uint32_t>(keyed.size()));
    std::string hidden(16, '\0');
    for (size_t i = 0; i < 16; ++i) {
      hidden[i] = static_cast<char>((i < password.size() ? password[i] : 0) ^ b[i]);
    }
    request += std::string{2, 18} + hidden;
    request[3] = static_cast<char>(request.size());
    CUdpPeer nas;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      nas.Send(m_run.AuthPort(), request);
      std::string reply = nas.Receive(std::chrono::seconds(2));
      if (!reply.empty())
        return reply.size() >= 20 && (reply[0] == 2 || reply[0] == 3) && reply[1] == 42;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The services' states as SERVICE_STATUS reports them.
  StringTable States() {
    StringTable states;
    TextToPairs(AdminCommand("SERVICE_STATUS"), PairForm::Equals, &states);
    return ::vyr::testing::WithoutLinkPairs(states);
  }
  // True when the UDP port is free again on 127.0.0.1 (its listener has closed it).
  bool UdpPortFree(uint16_t port) {
    CSocket sock;
    return OpenUdpSocket(&sock) == 0 && BindSocket(sock, "127.0.0.1", port) == 0;
  }

  // Members are destroyed in reverse order, so the process object goes before the notify socket
  // and the run layout that its environment refers to.
  CRunLayout m_run;
  CNotifyListener m_manager;
  std::unique_ptr<CServerProcess> m_server;
};

// The reports of one service over a whole run that SIGTERM ends. Stopped over the administration
// link, a service is expected to skip the stop pending report with checkpoint 1.
const std::vector<std::string> kStopSequence = {
    "start pending (checkpoint 1, wait hint 5000 ms)", "running",
    "stop pending (checkpoint 1, wait hint 2000 ms)",
    "stop pending (checkpoint 2, wait hint 5000 ms)", "stopped (exit code 0)"};

TEST_F(ServiceModeTest, AStopRequestTakesEachServiceThroughStopPendingToStopped) {
  StartAndWaitReady();
  const StringTable& ready = m_manager.Received().back();
  EXPECT_EQ(Lookup(ready, "STATUS"), "Auth: running; Acct: running; Admin: running");
  EXPECT_TRUE(AuthenticationAnswers());

  m_server->Signal(SIGTERM);
  ASSERT_TRUE(WaitForStopping()) << m_server->Output();
  EXPECT_EQ(m_server->WaitExit(std::chrono::seconds(20)), 0);
  for (const char* service : kServices) {
    SCOPED_TRACE(service);
    EXPECT_EQ(Reports(service), kStopSequence);
  }
  const StringTable& last = m_manager.Received().back();
  EXPECT_EQ(
      Lookup(last, "STATUS"),
      "Auth: stopped (exit code 0); Acct: stopped (exit code 0); Admin: stopped (exit code 0)");
  // READY once, and a pending report asks systemd for its wait hint.
  int readies = 0;
  for (const StringTable& n : m_manager.Received()) {
    readies += HasKey(n, "READY");
    std::string state = ServiceState(Lookup(n, "STATUS"), Lookup(n, "X_VYRRADIUS_SERVICE"));
    if (state.find("wait hint 2000 ms") != std::string::npos) {
      EXPECT_EQ(Lookup(n, "EXTEND_TIMEOUT_USEC"), "2000000");
    }
  }
  EXPECT_EQ(readies, 1);
  // Service mode prints nothing; the banner went to the system log.
  EXPECT_EQ(m_server->Output(), "");
  EXPECT_EQ(ReadFile(m_run.Path("events"))
                .rfind("VyrRadius\tinformation\t0x60000001\t"
                       "VyrRadius Version 99 - 07.08.1999\\r\\n---",
                       0),
            0u);
  // As root, once, with the way to the service's own user.
  const std::string notice =
      "\tinformation\t0x60000001\tRunning as root; as its own user the "
      "service runs after \"" +
      m_run.Program() + " -remove\" and \"" + m_run.Program() + " -install\"\n";
  EXPECT_EQ(::vyr::testing::CountOf(ReadFile(m_run.Path("events")), notice),
            ProcessUserId() == 0 ? 1 : 0);
}

// Units ordered after the service start once it is ready: by then every socket answers.
TEST_F(ServiceModeTest, OnceReadyEachSocketAnswersTheFirstRequest) {
  StartAndWaitReady();
  // A single attempt, here and for authentication below: a retry would hide a socket that opens
  // only after READY.
  EXPECT_EQ(AdminCommand("READY", 1), "SUCCESS");
  EXPECT_EQ(States(),
            (StringTable{{"Auth", "running"}, {"Acct", "running"}, {"Admin", "running"}}));
  EXPECT_TRUE(AuthenticationAnswers(1));
  // Attribute 1 is User-Name, 40 is Acct-Status-Type with value 1 (Start), and 44 is
  // Acct-Session-Id.
  const std::string request = ::vyr::testing::AccountingRequest(
      7,
      ::vyr::testing::RadiusAttribute(1, "example") + ::vyr::testing::IntegerAttribute(40, 1) +
          ::vyr::testing::RadiusAttribute(44, "abc"),
      m_run.Secret());
  CUdpPeer nas;
  nas.Send(m_run.AcctPort(), request);
  EXPECT_TRUE(::vyr::testing::IsAccountingResponse(nas.Receive(std::chrono::seconds(5)), request,
                                                   m_run.Secret()));
  m_server->Signal(SIGTERM);
  ASSERT_TRUE(WaitForStopping());
  EXPECT_EQ(m_server->WaitExit(), 0);
}

TEST_F(ServiceModeTest, ASecondStopRequestWhileStoppingIsIgnored) {
  StartAndWaitReady();
  m_server->Signal(SIGTERM);
  // Waiting for this report makes sure that the first signal has been acted on. Two SIGTERMs sent
  // back to back could merge into one, since a pending standard signal is not queued twice.
  ASSERT_TRUE(WaitForReport("Auth", "stop pending (checkpoint 1, wait hint 2000 ms)"));
  m_server->Signal(SIGTERM);
  ASSERT_TRUE(WaitForStopping()) << m_server->Output();
  EXPECT_EQ(m_server->WaitExit(std::chrono::seconds(20)), 0);
  for (const char* service : kServices) {
    SCOPED_TRACE(service);
    // A second request that was acted on would show up as an extra stop pending report.
    EXPECT_EQ(Reports(service), kStopSequence);
  }
}

TEST_F(ServiceModeTest, InterrogateHasEachServiceReportItsStatusAgain) {
  StartAndWaitReady();
  size_t before = m_manager.Received().size();
  m_server->Signal(SIGUSR1);
  // Each of the three services sends one notice, so the count is awaited. With 6 notices so far, a
  // start pending and a running from each service, the wait ends at 9.
  ASSERT_TRUE(m_manager.WaitFor(
      [&](const StringTable&) { return m_manager.Received().size() == before + 3; }));
  std::vector<std::string> from;
  for (size_t i = before; i < before + 3; ++i) {
    const StringTable& n = m_manager.Received()[i];
    EXPECT_EQ(Lookup(n, "STATUS"), "Auth: running; Acct: running; Admin: running");
    // All services are running here too, but the dispatcher remembers that READY was sent and does
    // not repeat it.
    EXPECT_FALSE(HasKey(n, "READY"));
    from.push_back(Lookup(n, "X_VYRRADIUS_SERVICE"));
  }
  // Sorting makes the check independent of the order in which the services answer.
  std::sort(from.begin(), from.end());
  EXPECT_EQ(from, (std::vector<std::string>{"Acct", "Admin", "Auth"}));
  EXPECT_TRUE(AuthenticationAnswers());
  m_server->Signal(SIGTERM);
  ASSERT_TRUE(WaitForStopping());
  EXPECT_EQ(m_server->WaitExit(), 0);
}

TEST_F(ServiceModeTest, StopAcctStopsOnlyAccountingWhileAuthenticationKeepsAnswering) {
  StartAndWaitReady();
  std::string reply = AdminCommand("STOP_ACCT");
  ASSERT_EQ(reply, "SUCCESS");
  // By the time of this report the accounting socket must be closed, which the bind in UdpPortFree
  // then confirms.
  ASSERT_TRUE(WaitForReport("Acct", "stop pending (checkpoint 2, wait hint 5000 ms)"));
  EXPECT_TRUE(UdpPortFree(m_run.AcctPort()));
  EXPECT_TRUE(AuthenticationAnswers());
  // The worker is gone before the service's last reports; a restart does not bring it back.
  const StringTable acctStopped = {{"Auth", "running"}, {"Acct", "stopped"}, {"Admin", "running"}};
  EXPECT_EQ(States(), acctStopped);
  // SUCCESS here tells only that the command was answered; the unchanged states below show that it
  // started nothing.
  ASSERT_EQ(AdminCommand("RESTART_ACCT"), "SUCCESS");
  EXPECT_EQ(States(), acctStopped);
  // Its control thread still waits for a stop request that never comes: the stopped
  // report follows the 10 s wait for it.
  ASSERT_TRUE(WaitForReport("Acct", "stopped (exit code 0)"));
  EXPECT_EQ(Lookup(m_manager.Received().back(), "STATUS"),
            "Auth: running; Acct: stopped (exit code 0); Admin: running");
  EXPECT_EQ(Reports("Acct"),
            (std::vector<std::string>{"start pending (checkpoint 1, wait hint 5000 ms)", "running",
                                      "stop pending (checkpoint 2, wait hint 5000 ms)",
                                      "stopped (exit code 0)"}));
  EXPECT_TRUE(AuthenticationAnswers());
  // One stopped service does not take readiness away from the rest of the host.
  EXPECT_EQ(AdminCommand("READY"), "SUCCESS");
  EXPECT_TRUE(m_server->Running());

  // The stop request reaches the two that still run.
  m_server->Signal(SIGTERM);
  ASSERT_TRUE(WaitForStopping());
  EXPECT_EQ(m_server->WaitExit(), 0);
  EXPECT_EQ(Reports("Auth"), kStopSequence);
  EXPECT_EQ(Reports("Admin"), kStopSequence);
  // Still the four reports from before the signal: SendServiceControl passes over a service that
  // last reported stopped.
  EXPECT_EQ(Reports("Acct").size(), 4u);
}

TEST_F(ServiceModeTest, ShutdownStopsAllThreeAndTheHostEndsWithExitCodeZero) {
  StartAndWaitReady();
  std::string reply = AdminCommand("SHUTDOWN");
  // The reply has to reach the client before the shutdown closes the administration link.
  ASSERT_EQ(reply, "SUCCESS");
  ASSERT_TRUE(WaitForStopping()) << m_server->Output();
  EXPECT_EQ(m_server->WaitExit(std::chrono::seconds(20)), 0);
  for (const char* service : kServices) {
    SCOPED_TRACE(service);
    // The same four reports as after STOP_ACCT, here for all three services, the one that took the
    // command included.
    EXPECT_EQ(Reports(service),
              (std::vector<std::string>{"start pending (checkpoint 1, wait hint 5000 ms)",
                                        "running", "stop pending (checkpoint 2, wait hint 5000 ms)",
                                        "stopped (exit code 0)"}));
  }
}

// The installer, with the unit folder in a temporary place. As root the services are
// installed for a test user of their own, which the first "-install" makes and the test
// removes again; as another user, for that user (who cannot make one).
class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest() {
    if (ProcessUserId() == 0) {
      m_account = "vyrt" + std::to_string(::getpid());
    } else {
      m_account = UserNameOf(ProcessUserId());
    }
  }
  ~InstallerTest() override {
    if (ProcessUserId() != 0 || ::getpwnam(m_account.c_str()) == nullptr) return;
    // userdel takes the group of the same name with the user.
    RunProgram("/usr/sbin/userdel", {m_account});
  }
  // The installer with "-user" and the test's account after the given words.
  ::vyr::testing::CRunResult Run(const std::vector<std::string>& args,
                                 const std::string& unitDir = "") {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-user", m_account});
    return RunBare(all, unitDir);
  }
  ::vyr::testing::CRunResult RunBare(const std::vector<std::string>& args,
                                     const std::string& unitDir = "") {
    return RunProgram(m_run.Program(), args,
                      {{"VYRRADIUS_UNIT_DIR", unitDir.empty() ? m_units.Path() : unitDir},
                       {"VYRRADIUS_EVENTLOG", m_run.Path("events")}});
  }
  // What the first "-install" printed: the user it made, then the services.
  std::string Created(const std::string& services) const {
    return (ProcessUserId() == 0 ? "User " + m_account + " Created\n" : std::string()) + services;
  }
  std::string UnitFile() const { return m_units / "vyrradius.service"; }
  // The unit "-install" writes for this run layout and account, listing the given services.
  std::string ExpectedUnit(const std::string& description, const std::string& services) const {
    Account account;
    EXPECT_EQ(FindAccount(m_account, &account), 0);
    const std::string home = m_run.Home();
    std::string text;
    EXPECT_EQ(FormatUnitFile({m_run.Program(),
                              home,
                              {{"Auth", "VyrRadius"}},
                              account.name,
                              account.group,
                              {home + "/config", home + "/users", home + "/logs"}},
                             &text),
              0);
    text.replace(text.find("Description="),
                 text.find('\n', text.find("Description=")) - text.find("Description="),
                 "Description=" + description);
    return text.substr(0, text.find("[X-VyrRadius]\n") + 14) + services;
  }
  unsigned Owner(const std::string& path) const {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_uid;
  }
  unsigned Mode(const std::string& path) const {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  CRunLayout m_run;
  CTempDir m_units;
  std::string m_account;
};

const char kAllServices[] =
    "Service=Auth VyrRadius\n"
    "Service=Acct VyrRadius Accounting\n"
    "Service=Admin VyrRadius Administrator\n";
const char kAllCreated[] = "Auth Created\nAcct Created\nAdmin Created\n";
const char kAllNames[] = "VyrRadius, VyrRadius Accounting, VyrRadius Administrator";
const char kInstalledRecord[] = "VyrRadius\tinformation\t0x60000001\tVyrRadius Installed.\n";

TEST_F(InstallerTest, InstallWritesTheUnitOnceAndASecondInstallPrintsNothing) {
  auto first = Run({"-install"});
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.output, Created(kAllCreated));
  EXPECT_EQ(ReadFile(UnitFile()), ExpectedUnit(kAllNames, kAllServices));

  // The console flags change nothing for the installer.
  auto second = Run({"-debug", "-install"});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.output, "");
  EXPECT_EQ(ReadFile(UnitFile()), ExpectedUnit(kAllNames, kAllServices));
  EXPECT_EQ(ReadFile(m_run.Path("events")), std::string(kInstalledRecord) + kInstalledRecord);
}

// The service's own account, made when missing: a system user without a login or a home,
// with a group of its name, owning the folders the server writes, closed to everyone else.
TEST_F(InstallerTest, TheAccountIsMadeWhenMissingAndGetsTheServedFoldersClosedToOthers) {
  if (ProcessUserId() != 0) GTEST_SKIP() << "making a system user needs root";
  ASSERT_EQ(::getpwnam(m_account.c_str()), nullptr);
  WriteFile(m_run.Path("logs/Auth.01.02.2027.log"), "a line\n");
  ASSERT_EQ(::chmod(m_run.Path("logs/Auth.01.02.2027.log").c_str(), 0666), 0);

  auto r = Run({"-install"});
  EXPECT_EQ(r.output, Created(kAllCreated));
  const struct passwd* pw = ::getpwnam(m_account.c_str());
  ASSERT_NE(pw, nullptr);
  EXPECT_LT(pw->pw_uid, 1000u) << "no system user";
  EXPECT_EQ(std::string(pw->pw_shell).find("nologin"), std::string(pw->pw_shell).size() - 7)
      << pw->pw_shell;
  EXPECT_NE(::access(pw->pw_dir, F_OK), 0) << "a home was made: " << pw->pw_dir;
  const struct group* gr = ::getgrgid(pw->pw_gid);
  ASSERT_NE(gr, nullptr);
  EXPECT_EQ(std::string(gr->gr_name), m_account);

  struct Expected {
    const char* path;
    unsigned mode;
  };
  for (const Expected& e : {Expected{"config", 0700}, Expected{"config/Clients.cfg", 0600},
                            Expected{"config/VyrRadius.cfg", 0600}, Expected{"config/sql", 0700},
                            Expected{"users", 0700}, Expected{"users/default", 0600},
                            Expected{"logs", 0750}, Expected{"logs/Auth.01.02.2027.log", 0640}}) {
    SCOPED_TRACE(e.path);
    EXPECT_EQ(Owner(m_run.Path(e.path)), pw->pw_uid);
    EXPECT_EQ(Mode(m_run.Path(e.path)), e.mode);
  }
  // The program and its home stay root's: the service cannot change what root starts.
  EXPECT_EQ(Owner(m_run.Program()), 0u);
  EXPECT_EQ(Owner(m_run.Home()), 0u);
  EXPECT_NE(ReadFile(UnitFile()).find("\nUser=" + m_account + "\nGroup=" + m_account + "\n"),
            std::string::npos);
}

// What the service's account could have placed in its folders before an install: links to
// others' files and folders, and a second name of another file. None of those is handed
// over, and the install says which it left.
TEST_F(InstallerTest, PlantedLinksAndSecondNamesAreLeftAsTheyAre) {
  CTempDir elsewhere;
  const std::string victim = elsewhere / "shadow";
  const std::string victimFolder = elsewhere / "ssh";
  const std::string linked = elsewhere / "linked";
  WriteFile(victim, "root:secret\n");
  WriteFile(linked, "other\n");
  ASSERT_EQ(::chmod(victim.c_str(), 0640), 0);
  ASSERT_EQ(::chmod(linked.c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(victimFolder.c_str(), 0755), 0);
  WriteFile(victimFolder + "/authorized_keys", "key\n");
  ASSERT_EQ(::chmod((victimFolder + "/authorized_keys").c_str(), 0644), 0);
  ASSERT_EQ(::unlink(m_run.Path("config/NAS.cfg").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), m_run.Path("config/NAS.cfg").c_str()), 0);
  ASSERT_EQ(::symlink(victimFolder.c_str(), m_run.Path("users/keys").c_str()), 0);
  ASSERT_EQ(::link(linked.c_str(), m_run.Path("users/bob").c_str()), 0);
  // Opened to be changed, a pipe would hold the install up.
  ASSERT_EQ(::mkfifo(m_run.Path("users/pipe").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(m_run.Path("users/pipe").c_str(), 0666), 0);
  ASSERT_EQ(::rmdir(m_run.Path("logs").c_str()), 0);
  ASSERT_EQ(::symlink(victimFolder.c_str(), m_run.Path("logs").c_str()), 0);
  const unsigned owner = Owner(victim);

  auto r = Run({"-install"});
  EXPECT_EQ(r.output, Created("Left as it is: " + m_run.Path("config/NAS.cfg") +
                              " (a symbolic link)\n"
                              "Left as it is: " +
                              m_run.Path("users/bob") +
                              " (a file with another name elsewhere)\n"
                              "Left as it is: " +
                              m_run.Path("users/keys") +
                              " (a symbolic link)\n"
                              "Left as it is: " +
                              m_run.Path("users/pipe") +
                              " (neither a file nor a folder)\n"
                              "Left as it is: " +
                              m_run.Path("logs") + " (a symbolic link)\n" + kAllCreated));
  struct Expected {
    std::string path;
    unsigned mode;
  };
  for (const Expected& e :
       {Expected{victim, 0640}, Expected{linked, 0644}, Expected{victimFolder, 0755},
        Expected{victimFolder + "/authorized_keys", 0644}}) {
    SCOPED_TRACE(e.path);
    EXPECT_EQ(Owner(e.path), owner);
    EXPECT_EQ(Mode(e.path), e.mode);
  }
  // The rest was handed over all the same.
  EXPECT_EQ(Mode(m_run.Path("config/Clients.cfg")), 0600u);
  EXPECT_EQ(Mode(m_run.Path("users/default")), 0600u);
  EXPECT_EQ(Mode(m_run.Path("users/pipe")), 0666u);
}

// Running as root is a choice made with "-user root": the unit says so and keeps root's
// capabilities, the folders are closed to others all the same.
TEST_F(InstallerTest, UserRootInstallsTheServicesToRunAsRoot) {
  if (ProcessUserId() != 0) GTEST_SKIP() << "needs root";
  auto r = RunBare({"-install", "-USER", "root"});
  EXPECT_EQ(r.output, kAllCreated);
  const std::string unit = ReadFile(UnitFile());
  EXPECT_NE(unit.find("\nUser=root\nGroup=root\n"), std::string::npos) << unit;
  EXPECT_EQ(unit.find("CapabilityBoundingSet="), std::string::npos) << unit;
  EXPECT_EQ(Mode(m_run.Path("config/Clients.cfg")), 0600u);
  EXPECT_EQ(Owner(m_run.Path("config/Clients.cfg")), 0u);
}

TEST_F(InstallerTest, AnUnusableAccountNameInstallsNothing) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-install", "-user"},
                                               {"-install", "-user", "a/b"},
                                               {"-install", "-user", "-rf"},
                                               {"-install", "-user", "bob\nUser=root"}}) {
    SCOPED_TRACE(args.back());
    auto r = RunBare(args);
    std::string line = "LookupAccountName failed: Invalid argument\n";
    EXPECT_EQ(r.output, line + line + line);
    EXPECT_EQ(::vyr::testing::ListDir(m_units.Path()), std::vector<std::string>{});
  }
}

TEST_F(InstallerTest, RemoveTakesTheServicesOutAndWithoutThemReportsOpenServiceForEach) {
  ASSERT_EQ(Run({"-install"}).exitCode, 0);
  auto removed = RunBare({"-REMOVE"});
  EXPECT_EQ(removed.exitCode, 0);
  EXPECT_EQ(removed.output, "Auth removed\nAcct removed\nAdmin removed\n");
  EXPECT_EQ(::vyr::testing::ListDir(m_units.Path()), std::vector<std::string>{});

  // No unit at all: the service cannot be opened, no such entry (ENOENT).
  auto again = RunBare({"-remove"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.output,
            "OpenService failed: No such file or directory\n"
            "OpenService failed: No such file or directory\n"
            "OpenService failed: No such file or directory\n");
}

TEST_F(InstallerTest, ServicesAreAddedToAndTakenFromAUnitThatListsOthers) {
  // A unit that lists only Acct, with an administrator's own line.
  ASSERT_EQ(Run({"-install"}).exitCode, 0);
  std::string unit = ExpectedUnit("VyrRadius Accounting", "Service=Acct VyrRadius Accounting\n");
  unit.insert(unit.find("\n[Install]"), "\nEnvironment=RADIUS=1");
  WriteFile(UnitFile(), unit);

  auto install = Run({"-install"});
  EXPECT_EQ(install.output, "Auth Created\nAdmin Created\n");
  std::string all = ExpectedUnit("VyrRadius Accounting, VyrRadius, VyrRadius Administrator",
                                 "Service=Acct VyrRadius Accounting\nService=Auth VyrRadius\n"
                                 "Service=Admin VyrRadius Administrator\n");
  all.insert(all.find("\n[Install]"), "\nEnvironment=RADIUS=1");
  EXPECT_EQ(ReadFile(UnitFile()), all);

  WriteFile(UnitFile(), unit);
  auto remove = RunBare({"-remove"});
  EXPECT_EQ(remove.output,
            "OpenService failed: No such file or directory\n"
            "Acct removed\n"
            "OpenService failed: No such file or directory\n");
  EXPECT_EQ(::vyr::testing::ListDir(m_units.Path()), std::vector<std::string>{});
}

TEST_F(InstallerTest, AnUnusableUnitFolderFailsAtOpenSCManager) {
  WriteFile(m_units / "file", "");
  struct Case {
    const char* name;
    std::string dir;
    std::string error;
  };
  for (const Case& c : {Case{"missing", m_units / "missing", "No such file or directory"},
                        Case{"not a folder", m_units / "file", "Not a directory"}}) {
    SCOPED_TRACE(c.name);
    std::string line = "OpenSCManager failed: " + c.error + "\n";
    EXPECT_EQ(Run({"-install"}, c.dir).output, line + line + line);
    EXPECT_EQ(RunBare({"-remove"}, c.dir).output, line + line + line);
  }
  // The record is written whatever became of the services.
  EXPECT_EQ(ReadFile(m_run.Path("events")), std::string(kInstalledRecord) + kInstalledRecord);
}

TEST_F(InstallerTest, InstallAndRemoveBothGivenInstalls) {
  auto r = Run({"-install", "-remove"});
  EXPECT_EQ(r.output, Created(kAllCreated));
  EXPECT_EQ(ReadFile(UnitFile()), ExpectedUnit(kAllNames, kAllServices));
}

}  // namespace
}  // namespace vyr
