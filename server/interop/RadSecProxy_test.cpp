// The real program behind Debian's radsecproxy: radclient asks radsecproxy over UDP, which
// forwards over TLS with a client certificate (and keeps the server's status with
// Status-Server), as a NAS behind a RADIUS over TLS proxy would.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/TestPki.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;

const char kRadsecproxy[] = "/usr/sbin/radsecproxy";
const char kRadclient[] = "/usr/bin/radclient";
// 07/08/1999 22:18:12 UTC, the month of the detail log below.
const char kClock[] = "931472292";
const char kNasSecret[] = "nas-to-proxy-secret";

class RadSecProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = MissingPackages({"radsecproxy", "freeradius-utils"});
    if (!missing.empty()) {
      GTEST_SKIP() << "needs the Debian packages" << missing << "; run scripts/ensure-packages";
    }
    std::filesystem::create_directory(m_run.Path("pki"));
    m_pki = std::make_unique<CTestPki>(m_run.Path("pki"));
    ASSERT_TRUE(m_pki->Made());
    ASSERT_TRUE(m_pki->Make("server", "localhost", 30));
    ASSERT_TRUE(m_pki->Make("proxy", "proxy1.example.net", 30));
    m_run.WriteConfigFile("RadSecClients.cfg", "proxy1 cert-name=proxy1.example.net\n");
    m_run.WriteUser("alice", "password=Alice-Secret1\nframed-ip-address=10.1.2.3\n");
    m_run.SetConfig({{"RadSec", "Yes"},
                     {"RadSecPort", std::to_string(m_tlsPort)},
                     {"RadSecCertificate", m_pki->Certificate("server")},
                     {"RadSecKey", m_pki->Key("server")},
                     {"RadSecCA", m_pki->Ca()}});
    m_server = std::make_unique<CServerProcess>(
        m_run.Program(), std::vector<std::string>{"-debug"},
        std::map<std::string, std::string>{{"TZ", "UTC"}, {"VYRRADIUS_CLOCK", kClock}});
    ASSERT_TRUE(m_server->WaitForOutput("RADIUS over TLS Port") &&
                m_server->WaitForOutput("VyrRadius Accounting Service Started."))
        << m_server->Output();
    const std::string config = m_run.Path("radsecproxy.conf");
    WriteFile(config, "ListenUDP 127.0.0.1:" + std::to_string(m_udpPort) +
                          "\n"
                          "LogLevel 3\n"
                          "tls default {\n"
                          "  CACertificateFile " +
                          m_pki->Ca() +
                          "\n"
                          "  CertificateFile " +
                          m_pki->Certificate("proxy") +
                          "\n"
                          "  CertificateKeyFile " +
                          m_pki->Key("proxy") +
                          "\n"
                          "}\n"
                          "client nas {\n  host 127.0.0.1\n  type udp\n  secret " +
                          kNasSecret +
                          "\n}\n"
                          "server vyrradius {\n  host 127.0.0.1\n  port " +
                          std::to_string(m_tlsPort) +
                          "\n  type tls\n  secret radsec\n  StatusServer on\n"
                          "  CertificateNameCheck off\n}\n"
                          "realm * {\n  server vyrradius\n  accountingServer vyrradius\n}\n");
    m_proxy = std::make_unique<CServerProcess>(
        kRadsecproxy, std::vector<std::string>{"-f", "-c", config, "-i", m_run.Path("rsp.pid")});
    // radsecproxy connects to the server once it runs; the server logs the connection.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(AuthLog(), "RADSEC-CONNECTED name=proxy1") > 0; },
                          std::chrono::seconds(10)))
        << m_proxy->Output() << AuthLog();
  }

  std::string AuthLog() const { return ReadFile(m_run.Path("logs/Auth.07.08.1999.log")); }
  std::string DetailLog() const { return ReadFile(m_run.Path("logs/Acct.07.1999.log")); }

  std::string Radclient(const std::string& command, const std::string& attributes) {
    const std::string file = m_run.Path("radclient-" + std::to_string(++m_files));
    WriteFile(file, attributes);
    return RunProgram("/usr/bin/timeout",
                      {"20", kRadclient, "-x", "-t", "5", "-r", "2", "-f", file,
                       "127.0.0.1:" + std::to_string(m_udpPort), command, kNasSecret})
        .output;
  }

  CRunLayout m_run;
  std::unique_ptr<CTestPki> m_pki;
  uint16_t m_tlsPort = FreePort();
  uint16_t m_udpPort = FreePort();
  std::unique_ptr<CServerProcess> m_server;
  std::unique_ptr<CServerProcess> m_proxy;
  int m_files = 0;
};

// Accept and reject through the tunnel, with the user's reply attributes; accounting
// Start and Stop recorded once each, however often radclient asks.
TEST_F(RadSecProxyTest, ANasBehindRadsecproxyAuthenticatesAndAccountsAsOverUdp) {
  struct Case {
    const char* password;
    const char* reply;
  } cases[] = {{"Alice-Secret1", "Received Access-Accept"},
               {"wrong-one", "Received Access-Reject"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    const std::string out = Radclient("auth", std::string("User-Name = alice\nUser-Password = ") +
                                                  c.password + "\nNAS-IP-Address = 10.0.0.1\n");
    EXPECT_NE(out.find(c.reply), std::string::npos) << out << m_proxy->Output();
    if (std::string(c.password) == "Alice-Secret1") {
      EXPECT_NE(out.find("Framed-IP-Address = 10.1.2.3"), std::string::npos) << out;
    }
  }
  const std::string session =
      "User-Name = alice\nAcct-Session-Id = \"proxied-1\"\nNAS-IP-Address = 10.0.0.1\n";
  for (const char* status : {"Start", "Stop"}) {
    const std::string out = Radclient("acct", session + "Acct-Status-Type = " + status + "\n");
    EXPECT_NE(out.find("Received Accounting-Response"), std::string::npos) << out;
  }
  const std::string detail = DetailLog();
  EXPECT_EQ(CountOf(detail, "ACCT-SESSION-ID=proxied-1\n"), 2) << detail;
  EXPECT_EQ(CountOf(detail, "\t10.0.0.1\t\tSTART\talice\n"), 1) << detail;
  EXPECT_EQ(CountOf(detail, "\t10.0.0.1\t\tSTOP\talice\n"), 1) << detail;
  EXPECT_EQ(CountOf(AuthLog(), "\tACCESS-ACCEPT\talice"), 1) << AuthLog();
  EXPECT_EQ(CountOf(AuthLog(), "\tBAD-PASSWORD\talice"), 1) << AuthLog();
}

}  // namespace
}  // namespace vyr
