// The real program behind proxies that speak RADIUS over TLS: Debian's radsecproxy, and
// FreeRADIUS with the server as a TLS home server. radclient asks the proxy over UDP, which
// forwards over TLS with a client certificate, as a NAS behind such a proxy would.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Tls.h"
#include "testing/FreeradiusProxy.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;

const char kRadsecproxy[] = "/usr/sbin/radsecproxy";
// Handed to /usr/bin/timeout as the command to run, so Radclient does not start it directly.
const char kRadclient[] = "/usr/bin/radclient";
// 07/08/1999 22:18:12 UTC, the month of the detail log below.
const char kClock[] = "931472292";
// Guards the UDP hop between radclient and radsecproxy and goes into the proxy's client block; the
// TLS hop has its own secret, radsec, in the server block.
const char kNasSecret[] = "nas-to-proxy-secret";

// Runs the server with RadSec on and leaves the choice of proxy to the test. StartServer has to
// come first: it makes the certificates both proxies are configured with and writes the user both
// tests log in as. gtest builds a new fixture for each test, so the tests share no process held
// here.
class RadSecProxyTest : public ::testing::Test {
 protected:
  // The server with RadSec on, its clients radsecproxy by its certificate's name and
  // FreeRADIUS by its certificate's fingerprint; false when it did not start.
  bool StartServer() {
    std::filesystem::create_directory(m_run.Path("pki"));
    m_pki = std::make_unique<CTestPki>(m_run.Path("pki"));
    // The names given here matter later: proxy1.example.net is what the cert-name entry in
    // RadSecClients.cfg asks for, while the freeradius certificate is listed by fingerprint
    // instead.
    if (!m_pki->Made() || !m_pki->Make("server", "localhost", 30) ||
        !m_pki->Make("proxy", "proxy1.example.net", 30) ||
        !m_pki->Make("freeradius", "freeradius.example.net", 30)) {
      return false;
    }
    // The fingerprint goes into the client file as bare digits, so its colons are dropped: AB:CD
    // becomes ABCD.
    std::string pin;
    for (char c : CertificateFileFingerprint(m_pki->Certificate("freeradius"))) {
      if (c != ':') pin += c;
    }
    // The first word of each entry is the client's name, which the server's log repeats in
    // RADSEC-CONNECTED name=proxy1 and name=freeradius; the tests search for those.
    m_run.WriteConfigFile("RadSecClients.cfg",
                          "proxy1 cert-name=proxy1.example.net\n"
                          "freeradius cert-sha256=" +
                              pin + "\n");
    m_run.WriteUser("alice", "password=Alice-Secret1\nframed-ip-address=10.1.2.3\n");
    m_run.SetConfig({{"RadSec", "Yes"},
                     {"RadSecPort", std::to_string(m_tlsPort)},
                     {"RadSecCertificate", m_pki->Certificate("server")},
                     {"RadSecKey", m_pki->Key("server")},
                     {"RadSecCA", m_pki->Ca()}});
    // Zone and clock together settle the dates in the log file names. At 22:18 UTC a zone two
    // hours ahead would already be on 9 July, and AuthLog would look for a file of the wrong day.
    m_server = std::make_unique<CServerProcess>(
        m_run.Program(), std::vector<std::string>{"-debug"},
        std::map<std::string, std::string>{{"TZ", "UTC"}, {"VYRRADIUS_CLOCK", kClock}});
    // Both lines are needed, as the tests send authentication and accounting through the tunnel.
    // When the first does not come, the second is not waited for.
    const bool started = m_server->WaitForOutput("RADIUS over TLS Port") &&
                         m_server->WaitForOutput("VyrRadius Accounting Service Started.");
    // EXPECT and not ASSERT, because an ASSERT macro returns nothing and cannot stand in a
    // function returning bool; the caller asserts on the result.
    EXPECT_TRUE(started) << m_server->Output();
    return started;
  }

  // radsecproxy in front, connected to the server.
  void StartRadsecproxy() {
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
    // The option -f keeps radsecproxy in the foreground, so the process held in m_proxy is the
    // proxy itself and not a parent that has already exited.
    m_proxy = std::make_unique<CServerProcess>(
        kRadsecproxy, std::vector<std::string>{"-f", "-c", config, "-i", m_run.Path("rsp.pid")});
    // radsecproxy connects to the server once it runs; the server logs the connection.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(AuthLog(), "RADSEC-CONNECTED name=proxy1") > 0; },
                          std::chrono::seconds(10)))
        << m_proxy->Output() << AuthLog();
  }

  // The names in AuthLog and DetailLog are written out for the date in kClock and have to change
  // with it. The file is read anew at each call, which lets WaitUntil see lines added meanwhile.
  std::string AuthLog() const { return ReadFile(m_run.Path("logs/Auth.07.08.1999.log")); }
  std::string DetailLog() const { return ReadFile(m_run.Path("logs/Acct.07.1999.log")); }

  // radclient asking the proxy on `port` (radsecproxy's by default) with its secret.
  std::string Radclient(const std::string& command, const std::string& attributes,
                        uint16_t port = 0, const std::string& secret = kNasSecret) {
    // The counter gives each request a file of its own: radclient-1, then radclient-2.
    const std::string file = m_run.Path("radclient-" + std::to_string(++m_files));
    WriteFile(file, attributes);
    // With 5 seconds a try and 2 retries radclient gives up by itself before timeout ends it at
    // 20. The option -x prints the reply's attributes, which the tests search for. Only the output
    // is returned, so a failed run shows up as missing text. Port 0 stands for m_udpPort.
    return RunProgram("/usr/bin/timeout",
                      {"20", kRadclient, "-x", "-t", "5", "-r", "2", "-f", file,
                       "127.0.0.1:" + std::to_string(port ? port : m_udpPort), command, secret})
        .output;
  }

  // Members are destroyed in reverse order: the proxy goes before the server it is connected to,
  // and the run layout, whose paths both were given, goes last.
  CRunLayout m_run;
  std::unique_ptr<CTestPki> m_pki;
  // Picked once per fixture, because the server's configuration and the proxy's must name the same
  // port.
  uint16_t m_tlsPort = FreePort();
  uint16_t m_udpPort = FreePort();
  std::unique_ptr<CServerProcess> m_server;
  std::unique_ptr<CServerProcess> m_proxy;
  int m_files = 0;
};

// Accept and reject through the tunnel, with the user's reply attributes; accounting
// Start and Stop recorded once each, however often radclient asks.
TEST_F(RadSecProxyTest, ANasBehindRadsecproxyAuthenticatesAndAccountsAsOverUdp) {
  const std::string missing = MissingPackages({"radsecproxy", "freeradius-utils"});
  if (!missing.empty()) {
    GTEST_SKIP() << "needs the Debian packages" << missing << "; run scripts/ensure-packages";
  }
  ASSERT_TRUE(StartServer());
  StartRadsecproxy();
  // An ASSERT that fails inside StartRadsecproxy leaves only that function, so the test has to
  // stop itself here.
  if (HasFatalFailure()) return;
  // One right and one wrong password; the log counts at the end expect exactly one accept and one
  // reject, so another row here changes them.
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
  // Start and Stop share this session id, which is why the detail log must hold it twice. A
  // retransmission recorded as a new request would make it three.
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

namespace vyr {
namespace {

// FreeRADIUS with the server as its TLS home server, a certificate known by its
// fingerprint: the NAS behind it gets the server's decisions, its accounting is recorded.
TEST_F(RadSecProxyTest, FreeradiusProxiesToTheServerAsATlsHomeServer) {
  const std::string missing = MissingPackages({"freeradius", "freeradius-utils"});
  if (!missing.empty()) {
    GTEST_SKIP() << "needs the Debian packages" << missing
                 << "; run bench/freeradius/install-freeradius (and scripts/ensure-packages)";
  }
  ASSERT_TRUE(StartServer());
  // This must be the freeradius certificate, the one whose fingerprint StartServer listed. The
  // proxy certificate would match the entry proxy1 instead.
  const CTlsHome home{m_tlsPort, m_pki->Certificate("freeradius"), m_pki->Key("freeradius"),
                      m_pki->Ca()};
  // Being a local declared after home, the proxy is destroyed before home and before the fixture's
  // server.
  CFreeradiusProxy proxy(0, 0, "radsec", &home);
  ASSERT_TRUE(proxy.Started()) << proxy.Output();
  const std::string accept = Radclient(
      "auth", "User-Name = alice\nUser-Password = Alice-Secret1\nNAS-IP-Address = 10.0.0.2\n",
      proxy.AuthPort(), CFreeradiusProxy::Secret());
  EXPECT_NE(accept.find("Received Access-Accept"), std::string::npos) << accept << proxy.Output();
  EXPECT_NE(accept.find("Framed-IP-Address = 10.1.2.3"), std::string::npos) << accept;
  const std::string reject =
      Radclient("auth", "User-Name = alice\nUser-Password = not-hers\nNAS-IP-Address = 10.0.0.2\n",
                proxy.AuthPort(), CFreeradiusProxy::Secret());
  EXPECT_NE(reject.find("Received Access-Reject"), std::string::npos) << reject;
  const std::string account =
      Radclient("acct",
                "User-Name = alice\nAcct-Session-Id = \"fr-tls-1\"\nAcct-Status-Type = Start\n"
                "NAS-IP-Address = 10.0.0.2\n",
                proxy.AcctPort(), CFreeradiusProxy::Secret());
  EXPECT_NE(account.find("Received Accounting-Response"), std::string::npos) << account;
  EXPECT_EQ(CountOf(DetailLog(), "ACCT-SESSION-ID=fr-tls-1\n"), 1) << DetailLog();
  // At least one and not exactly one, since FreeRADIUS decides how many TLS connections it opens.
  // No wait is needed: the replies above have already come through the tunnel.
  EXPECT_GE(CountOf(AuthLog(), "RADSEC-CONNECTED name=freeradius"), 1) << AuthLog();
}

}  // namespace
}  // namespace vyr
