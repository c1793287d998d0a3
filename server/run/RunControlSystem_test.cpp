// The stops and restarts of the real program, tried by a local user without rights who
// sends what once woke the workers and who tries to take their ports while they restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "common/LinkCodec.h"
#include "common/StringTable.h"
#include "testing/AccountingClient.h"
#include "testing/AdminTestPeer.h"
#include "testing/AuthTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;  // NOLINT: the helpers of these tests

// The octets a local user sends: the old wake-up datagram to both listeners and the plain
// "STOP_ADMIN" to the administration port.
constexpr const char* kWakeAttack = R"(
import socket, sys
auth, acct, admin = (int(p) for p in sys.argv[1:4])
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for port in (auth, acct):
    udp.sendto(bytes([0x4B, 0x58, 0, 20]) + bytes([1] * 16), ("127.0.0.1", port))
tcp = socket.create_connection(("127.0.0.1", admin))
tcp.sendall(b"STOP_ADMIN")
tcp.close()
print("sent")
)";

// Binds the four ports (authentication, accounting, the administration links' plain and
// TLS) over and over for the seconds given, plainly and with each reuse option (and
// listens on the TCP ones); prints how many binds got through, and of how many.
constexpr const char* kBindAttack = R"(
import socket, sys, time
ports = [int(p) for p in sys.argv[1:5]]
end = time.time() + float(sys.argv[5])
got = tries = 0
while time.time() < end:
    for i, port in enumerate(ports):
        for option in (None, socket.SO_REUSEADDR, socket.SO_REUSEPORT):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM if i >= 2 else socket.SOCK_DGRAM)
            try:
                if option:
                    s.setsockopt(socket.SOL_SOCKET, option, 1)
                s.bind(("127.0.0.1", port))
                if i >= 2:
                    s.listen(1)
                got += 1
            except OSError:
                pass
            finally:
                s.close()
            tries += 1
print(got, tries)
)";

class RunControlSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the attacks run as nobody, which needs root";
    m_run.WriteUser("bob", "password=Bob-Pw\n");
  }

  void Start(const StringTable& config = {}) {
    if (!config.empty()) m_run.SetConfig(config);
    m_server = std::make_unique<CServerProcess>(
        m_run.Program(), std::vector<std::string>{"-debug"},
        std::map<std::string, std::string>{{"TZ", "UTC"}, {"VYRRADIUS_CLOCK", kNoonClock}});
    ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Administration Service Started."))
        << m_server->Output();
    ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Authentication Service Started."));
    ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Accounting Service Started."));
  }

  CRunResult AsNobody(const char* script, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"-u",
                                     "nobody",
                                     "--",
                                     "/usr/bin/python3",
                                     "-c",
                                     script,
                                     std::to_string(m_run.AuthPort()),
                                     std::to_string(m_run.AcctPort()),
                                     std::to_string(m_run.AdminPort())};
    args.insert(args.end(), more.begin(), more.end());
    return RunProgram("/usr/sbin/runuser", args);
  }

  std::string Admin(const std::string& word) {
    CAdminPeer peer(m_run.AdminPort());
    peer.Send(LinkCipher(word, m_run.Secret()));
    return peer.ReceiveUntilClosed();
  }

  // Every service answers: the administration link, bob's password, an accounting Start.
  void ExpectServing(unsigned char id) {
    EXPECT_EQ(Admin("READY"), "SUCCESS");
    CNas nas(m_run.AuthPort());
    EXPECT_EQ(nas.Ask(PapRequest(id, "bob", "Bob-Pw", m_run.Secret()), m_run.Secret()).code,
              kAccessAccept);
    const std::string request = AccountingRequest(
        id, RadiusAttribute(1, "bob") + IntegerAttribute(40, 1) + RadiusAttribute(44, "s"),
        m_run.Secret());
    CUdpPeer acct;
    acct.Send(m_run.AcctPort(), request);
    EXPECT_TRUE(IsAccountingResponse(acct.Receive(), request, m_run.Secret()));
  }

  // How often the word stands in the logs of the run.
  int LogCount(const std::string& word) const {
    int n = 0;
    for (const auto& file : std::filesystem::directory_iterator(m_run.Path("logs"))) {
      n += CountOf(ReadFile(file.path().string()), word);
    }
    return n;
  }

  bool WaitForLogCount(const std::string& word, int n) const {
    for (int i = 0; i < 500; ++i) {
      if (LogCount(word) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  CRunLayout m_run;
  std::unique_ptr<CServerProcess> m_server;
};

TEST_F(RunControlSystem, TheOldWakeUpsFromALocalUserStopNothingAndARealRestartStillDoes) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const CRunResult sent = AsNobody(kWakeAttack);
  ASSERT_EQ(sent.output, "sent\n") << sent.output;
  ExpectServing(1);
  for (const char* word : {"AUTH_SHUTDOWN", "ACCT_SHUTDOWN", "SHUTDOWN_ADMIN", "STOP_ADMIN"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(LogCount(word), 0);
  }
  EXPECT_TRUE(m_server->Running());

  // A real restart writes what a stop writes, and the services answer at once after it.
  EXPECT_EQ(Admin("RESTART_ALL"), "SUCCESS");
  for (const char* word : {"AUTH_SHUTDOWN", "ACCT_SHUTDOWN", "SHUTDOWN_ADMIN", "STOP_ADMIN"}) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(WaitForLogCount(word, 1)) << m_server->Output();
  }
  ASSERT_TRUE(WaitForLogCount("START_ADMIN", 2));
  ExpectServing(2);
  EXPECT_EQ(Admin("SHUTDOWN"), "SUCCESS");
  EXPECT_EQ(m_server->WaitExit(std::chrono::seconds(20)), 0) << m_server->Output();
}

TEST_F(RunControlSystem, ALocalUserNeverGetsAPortWhileTheServicesRestart) {
  // The TLS link listens too.
  ASSERT_NO_FATAL_FAILURE(Start({{"AdminTLS", "Yes"}}));
  CRunResult bound;
  std::atomic<bool> done{false};
  std::thread attacker([&] {
    bound = AsNobody(kBindAttack, {std::to_string(m_run.AdminTlsPort()), "5"});
    done = true;
  });
  // Restarts one after another for as long as the attacker binds.
  for (size_t i = 0; i < 40 && (i < 2 || !done); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Admin("RESTART_ALL"), "SUCCESS");
    if (!WaitForLogCount("START_ADMIN", static_cast<int>(i) + 2)) {
      ADD_FAILURE() << m_server->Output();
      break;
    }
    ExpectServing(static_cast<unsigned char>(10 + i));
  }
  attacker.join();
  std::istringstream counts(bound.output);
  long got = -1, tries = 0;
  counts >> got >> tries;
  EXPECT_EQ(got, 0) << bound.output;
  EXPECT_GT(tries, 0) << bound.output;
}

}  // namespace
}  // namespace vyr
