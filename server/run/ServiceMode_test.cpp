// The real program as systemd runs it: started without options in a temporary home with
// a notify socket, its notifications read and signals sent, and the installer's unit file.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/LinkCodec.h"
#include "common/Md5.h"
#include "platform/Socket.h"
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

  CRunLayout m_run;
  CNotifyListener m_manager;
  std::unique_ptr<CServerProcess> m_server;
};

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
}

// Units ordered after the service start once it is ready: by then every socket answers.
TEST_F(ServiceModeTest, OnceReadyEachSocketAnswersTheFirstRequest) {
  StartAndWaitReady();
  EXPECT_EQ(AdminCommand("READY", 1), "SUCCESS");
  EXPECT_EQ(States(),
            (StringTable{{"Auth", "running"}, {"Acct", "running"}, {"Admin", "running"}}));
  EXPECT_TRUE(AuthenticationAnswers(1));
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
  ASSERT_TRUE(WaitForReport("Auth", "stop pending (checkpoint 1, wait hint 2000 ms)"));
  m_server->Signal(SIGTERM);
  ASSERT_TRUE(WaitForStopping()) << m_server->Output();
  EXPECT_EQ(m_server->WaitExit(std::chrono::seconds(20)), 0);
  for (const char* service : kServices) {
    SCOPED_TRACE(service);
    EXPECT_EQ(Reports(service), kStopSequence);
  }
}

TEST_F(ServiceModeTest, InterrogateHasEachServiceReportItsStatusAgain) {
  StartAndWaitReady();
  size_t before = m_manager.Received().size();
  m_server->Signal(SIGUSR1);
  ASSERT_TRUE(m_manager.WaitFor(
      [&](const StringTable&) { return m_manager.Received().size() == before + 3; }));
  std::vector<std::string> from;
  for (size_t i = before; i < before + 3; ++i) {
    const StringTable& n = m_manager.Received()[i];
    EXPECT_EQ(Lookup(n, "STATUS"), "Auth: running; Acct: running; Admin: running");
    EXPECT_FALSE(HasKey(n, "READY"));
    from.push_back(Lookup(n, "X_VYRRADIUS_SERVICE"));
  }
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
  ASSERT_TRUE(WaitForReport("Acct", "stop pending (checkpoint 2, wait hint 5000 ms)"));
  EXPECT_TRUE(UdpPortFree(m_run.AcctPort()));
  EXPECT_TRUE(AuthenticationAnswers());
  // The worker is gone before the service's last reports; a restart does not bring it back.
  const StringTable acctStopped = {{"Auth", "running"}, {"Acct", "stopped"}, {"Admin", "running"}};
  EXPECT_EQ(States(), acctStopped);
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
  EXPECT_EQ(AdminCommand("READY"), "SUCCESS");
  EXPECT_TRUE(m_server->Running());

  // The stop request reaches the two that still run.
  m_server->Signal(SIGTERM);
  ASSERT_TRUE(WaitForStopping());
  EXPECT_EQ(m_server->WaitExit(), 0);
  EXPECT_EQ(Reports("Auth"), kStopSequence);
  EXPECT_EQ(Reports("Admin"), kStopSequence);
  EXPECT_EQ(Reports("Acct").size(), 4u);
}

TEST_F(ServiceModeTest, ShutdownStopsAllThreeAndTheHostEndsWithExitCodeZero) {
  StartAndWaitReady();
  std::string reply = AdminCommand("SHUTDOWN");
  ASSERT_EQ(reply, "SUCCESS");
  ASSERT_TRUE(WaitForStopping()) << m_server->Output();
  EXPECT_EQ(m_server->WaitExit(std::chrono::seconds(20)), 0);
  for (const char* service : kServices) {
    SCOPED_TRACE(service);
    EXPECT_EQ(Reports(service),
              (std::vector<std::string>{"start pending (checkpoint 1, wait hint 5000 ms)",
                                        "running", "stop pending (checkpoint 2, wait hint 5000 ms)",
                                        "stopped (exit code 0)"}));
  }
}

// The installer, with the unit folder in a temporary place.
class InstallerTest : public ::testing::Test {
 protected:
  ::vyr::testing::CRunResult Run(const std::vector<std::string>& args,
                                 const std::string& unitDir = "") {
    return RunProgram(m_run.Program(), args,
                      {{"VYRRADIUS_UNIT_DIR", unitDir.empty() ? m_units.Path() : unitDir},
                       {"VYRRADIUS_EVENTLOG", m_run.Path("events")}});
  }
  std::string UnitFile() const { return m_units / "vyrradius.service"; }
  // The unit "-install" writes for this run layout, listing the given services.
  std::string ExpectedUnit(const std::string& description, const std::string& services) const {
    return "# VyrRadius: the services Auth, Acct and Admin in one process.\n"
           "# Written by \"VyrRadius -install\"; \"VyrRadius -remove\" takes the services out.\n"
           "[Unit]\n"
           "Description=" +
           description +
           "\n"
           "After=network-online.target\n"
           "Wants=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=notify\n"
           "ExecStart=\"" +
           m_run.Program() +
           "\"\n"
           "WorkingDirectory=" +
           m_run.Home() +
           "\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n"
           "\n"
           "# The services installed in this unit; systemd ignores this section.\n"
           "[X-VyrRadius]\n" +
           services;
  }

  CRunLayout m_run;
  CTempDir m_units;
};

const char kAllServices[] =
    "Service=Auth VyrRadius\n"
    "Service=Acct VyrRadius Accounting\n"
    "Service=Admin VyrRadius Administrator\n";
const char kAllNames[] = "VyrRadius, VyrRadius Accounting, VyrRadius Administrator";
const char kInstalledRecord[] = "VyrRadius\tinformation\t0x60000001\tVyrRadius Installed.\n";

TEST_F(InstallerTest, InstallWritesTheUnitOnceAndASecondInstallPrintsNothing) {
  auto first = Run({"-install"});
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_EQ(first.output, "Auth Created\nAcct Created\nAdmin Created\n");
  EXPECT_EQ(ReadFile(UnitFile()), ExpectedUnit(kAllNames, kAllServices));

  // The console flags change nothing for the installer.
  auto second = Run({"-debug", "-install"});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.output, "");
  EXPECT_EQ(ReadFile(UnitFile()), ExpectedUnit(kAllNames, kAllServices));
  EXPECT_EQ(ReadFile(m_run.Path("events")), std::string(kInstalledRecord) + kInstalledRecord);
}

TEST_F(InstallerTest, RemoveTakesTheServicesOutAndWithoutThemReportsOpenServiceForEach) {
  ASSERT_EQ(Run({"-install"}).exitCode, 0);
  auto removed = Run({"-REMOVE"});
  EXPECT_EQ(removed.exitCode, 0);
  EXPECT_EQ(removed.output, "Auth removed\nAcct removed\nAdmin removed\n");
  EXPECT_EQ(::vyr::testing::ListDir(m_units.Path()), std::vector<std::string>{});

  // No unit at all: the service cannot be opened, no such entry (ENOENT).
  auto again = Run({"-remove"});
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
  unit.insert(unit.find("\n[Install]"), "\nUser=radius");
  WriteFile(UnitFile(), unit);

  auto install = Run({"-install"});
  EXPECT_EQ(install.output, "Auth Created\nAdmin Created\n");
  std::string all = ExpectedUnit("VyrRadius Accounting, VyrRadius, VyrRadius Administrator",
                                 "Service=Acct VyrRadius Accounting\nService=Auth VyrRadius\n"
                                 "Service=Admin VyrRadius Administrator\n");
  all.insert(all.find("\n[Install]"), "\nUser=radius");
  EXPECT_EQ(ReadFile(UnitFile()), all);

  WriteFile(UnitFile(), unit);
  auto remove = Run({"-remove"});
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
    EXPECT_EQ(Run({"-remove"}, c.dir).output, line + line + line);
  }
  // The record is written whatever became of the services.
  EXPECT_EQ(ReadFile(m_run.Path("events")), std::string(kInstalledRecord) + kInstalledRecord);
}

TEST_F(InstallerTest, InstallAndRemoveBothGivenInstalls) {
  auto r = Run({"-install", "-remove"});
  EXPECT_EQ(r.output, "Auth Created\nAcct Created\nAdmin Created\n");
  EXPECT_EQ(ReadFile(UnitFile()), ExpectedUnit(kAllNames, kAllServices));
}

}  // namespace
}  // namespace vyr
