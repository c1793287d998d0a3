// The real program's RADIUS over TLS listener, driven by a client of our own and by
// openssl s_client over loopback: who may connect, the stream, the limits, RADIUS/1.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "platform/Tls.h"
#include "testing/AccountingClient.h"
#include "testing/AuthTestSupport.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"
#include "testing/TlsNas.h"

namespace vyr {
namespace {

using ::vyr::testing::Attr;
using ::vyr::testing::CountOf;
using ::vyr::testing::CRunLayout;
using ::vyr::testing::CServerProcess;
using ::vyr::testing::CTestPki;
using ::vyr::testing::CTlsNas;
using ::vyr::testing::FreePort;
using ::vyr::testing::PapRequest;
using ::vyr::testing::ParseReply;
using ::vyr::testing::ReadFile;
using ::vyr::testing::SignedAt;
using ::vyr::testing::WaitUntil;

constexpr const char* kSecret = "radsec";
constexpr const char* kPskHex = "6b1f0e4c9d2a7388e1c05b9a4f6d3e21";

std::string PskOctets() {
  std::string octets;
  ParseHexOctets(kPskHex, &octets);
  return octets;
}

// The layout with a CA, the server's certificate and the clients' ones, and the clients
// file: "ap1" by name (NAS entry 127.0.0.1), "pinned" by fingerprint, "ap-psk" by PSK.
class RadSecTest : public ::testing::Test {
 protected:
  RadSecTest() : m_pki(MakePkiFolder()) {}

  std::string MakePkiFolder() {
    std::filesystem::create_directory(m_run.Path("pki"));
    return m_run.Path("pki");
  }

  void SetUp() override {
    ASSERT_TRUE(m_pki.Made());
    ASSERT_TRUE(m_pki.Make("server", "localhost", 30));
    ASSERT_TRUE(m_pki.Make("ap1", "ap1.example.net", 30, false, "ap1-alt.example.net"));
    ASSERT_TRUE(m_pki.Make("stranger", "stranger.example.net", 30));
    ASSERT_TRUE(m_pki.Make("expired", "ap1.example.net", -1));
    ASSERT_TRUE(m_pki.Make("selfnamed", "ap1.example.net", 30, true));
    ASSERT_TRUE(m_pki.Make("pinned", "pinned.example.net", 30, true));
    std::string pin;
    for (char c : CertificateFileFingerprint(m_pki.Certificate("pinned"))) {
      if (c != ':') pin += c;
    }
    m_run.WriteConfigFile("RadSecClients.cfg",
                          "# test clients\nap1 cert-name=ap1.example.net nas=127.0.0.1\n"
                          "pinned cert-sha256=" +
                              pin + "\nap-psk psk=ap-psk:" + kPskHex + "\n");
    m_run.WriteUser("alice", "password=Alice-Secret1\n");
  }

  // Starts the program with RadSec on and the settings given; false when the listener did
  // not report its port.
  bool Start(const StringTable& more = {}) {
    Launch(more);
    return m_server->WaitForOutput("RADIUS over TLS Port") &&
           m_server->WaitForOutput("VyrRadius Accounting Service Started.");
  }
  void Launch(const StringTable& more = {}) {
    StringTable config = {{"RadSec", "Yes"},
                          {"RadSecPort", std::to_string(m_port)},
                          {"RadSecCertificate", m_pki.Certificate("server")},
                          {"RadSecKey", m_pki.Key("server")},
                          {"RadSecCA", m_pki.Ca()},
                          {"RadSecThreads", "2"}};
    for (const auto& [key, value] : more) config[key] = value;
    m_run.SetConfig(config);
    m_server = std::make_unique<CServerProcess>(
        m_run.Program(), std::vector<std::string>{"-debug"},
        std::map<std::string, std::string>{{"TZ", "UTC"},
                                           {"VYRRADIUS_CLOCK", testing::kNoonClock}});
  }

  CTlsClientOptions Certificate(const std::string& file, std::vector<std::string> alpn = {}) {
    CTlsClientOptions options;
    options.strCertificate = m_pki.Certificate(file);
    options.strKey = m_pki.Key(file);
    options.arrProtocols = std::move(alpn);
    return options;
  }
  static CTlsClientOptions Psk(const std::string& identity, std::string key = PskOctets()) {
    CTlsClientOptions options;
    options.strPskIdentity = identity;
    options.strPskKey = std::move(key);
    return options;
  }

  std::string AuthLog() const { return ReadFile(m_run.Path("logs/") + testing::kNoonLogName); }
  std::string DetailLog() const { return ReadFile(m_run.Path("logs/Acct.07.2026.log")); }
  // Waits until the authentication log holds the text n times.
  bool WaitForAuthLog(const std::string& text, int n = 1) const {
    return WaitUntil([&] { return CountOf(AuthLog(), text) >= n; }, std::chrono::seconds(5));
  }

  CRunLayout m_run;
  CTestPki m_pki;
  uint16_t m_port = FreePort();
  std::unique_ptr<CServerProcess> m_server;
};

// An Access-Request signed with a Message-Authenticator under the shared secret.
std::string SignedPap(unsigned char id, const std::string& user, const std::string& password) {
  const std::string request =
      PapRequest(id, user, password, kSecret, Attr(80, std::string(16, '\0')));
  return SignedAt(request, request.size() - 18, kSecret);
}

// Each way a client proves itself: the same decisions and records as over UDP, under the
// shared secret "radsec", the connection logged with the client's name (or its NAS
// entry); the Status-Server watchdog answered.
TEST_F(RadSecTest, EachKindOfClientIsDecidedAsOverUdp) {
  ASSERT_TRUE(Start()) << m_server->Output();
  struct Case {
    const char* name;
    CTlsClientOptions options;
    const char* shownAs;
  } cases[] = {
      {"cert-name", Certificate("ap1"), "ap1\t\tRADSEC-CONNECTED name=ap1 "},
      {"cert-sha256", Certificate("pinned"), "pinned\t\tRADSEC-CONNECTED name=pinned "},
      {"psk", Psk("ap-psk"), "ap-psk\t\tRADSEC-CONNECTED name=ap-psk "},
  };
  unsigned char id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTlsNas nas(m_port, c.options);
    ASSERT_TRUE(nas.Connected()) << nas.Error();
    const std::string accept = SignedPap(id++, "alice", "Alice-Secret1");
    const auto yes = ParseReply(nas.Ask(accept), accept, kSecret);
    EXPECT_EQ(yes.code, 2);
    EXPECT_TRUE(yes.authenticatorOk);
    EXPECT_TRUE(yes.signedFirst);
    const std::string reject = SignedPap(id++, "alice", "wrong");
    // Two requests in one write: both answered, each on its own.
    const std::string status =
        SignedAt(testing::Packet(12, id++, Attr(80, std::string(16, '\0')), std::string(16, 's')),
                 20, kSecret);
    ASSERT_TRUE(nas.Send(reject + status));
    const auto no = ParseReply(nas.Receive(), reject, kSecret);
    EXPECT_EQ(no.code, 3);
    EXPECT_TRUE(no.authenticatorOk);
    const auto watchdog = ParseReply(nas.Receive(), status, kSecret);
    EXPECT_EQ(watchdog.code, 2);
    EXPECT_TRUE(watchdog.signedFirst);
    EXPECT_TRUE(WaitForAuthLog(std::string("\t") + c.shownAs)) << AuthLog();
  }
  EXPECT_TRUE(WaitForAuthLog("\t\t\tBAD-PASSWORD\talice\t", 3)) << AuthLog();
  EXPECT_EQ(CountOf(AuthLog(), "\t\t\tACCESS-ACCEPT\talice\t"), 3) << AuthLog();
}

// Accounting over the tunnel: Start and Stop each recorded once and answered under the
// shared secret; a copy sent again on the connection is answered but not recorded again.
TEST_F(RadSecTest, AccountingStartAndStopAreRecordedOnce) {
  ASSERT_TRUE(Start()) << m_server->Output();
  CTlsNas nas(m_port, Psk("ap-psk"));
  ASSERT_TRUE(nas.Connected()) << nas.Error();
  const std::string common = testing::RadiusAttribute(1, "alice") +
                             testing::RadiusAttribute(44, "tls-session-1") +
                             testing::AddressAttribute(4, "10.0.0.9");
  const std::string start =
      testing::AccountingRequest(1, testing::IntegerAttribute(40, 1) + common, kSecret);
  const std::string stop = testing::AccountingRequest(
      2, testing::IntegerAttribute(40, 2) + common + testing::IntegerAttribute(46, 60), kSecret);
  for (const std::string& request : {start, stop, stop}) {
    EXPECT_TRUE(testing::IsAccountingResponse(nas.Ask(request), request, kSecret));
  }
  const std::string detail = DetailLog();
  EXPECT_EQ(CountOf(detail, "ACCT-SESSION-ID=tls-session-1\n"), 2) << detail;
  EXPECT_EQ(CountOf(detail, "\t10.0.0.9\t\tSTART\talice\n"), 1) << detail;
  EXPECT_EQ(CountOf(detail, "\t10.0.0.9\t\tSTOP\talice\n"), 1) << detail;
}

// Who may not connect: a certificate not listed, one the CA did not sign or that expired
// (its name listed), no certificate, a PSK identity not listed or the wrong key. Each is
// refused before a request is read, and the log says why.
TEST_F(RadSecTest, PeersNotListedAreRefused) {
  ASSERT_TRUE(Start()) << m_server->Output();
  struct Case {
    const char* name;
    CTlsClientOptions options;
    const char* logged;
  } cases[] = {
      {"listed CA, name not listed", Certificate("stranger"), "RADSEC-UNKNOWN-CLIENT"},
      {"expired", Certificate("expired"), "(not signed by RadSecCA)"},
      {"self-signed, name listed", Certificate("selfnamed"), "(not signed by RadSecCA)"},
      {"no certificate", CTlsClientOptions{}, "RADSEC-HANDSHAKE-FAILED"},
      {"psk identity not listed", Psk("ap-other"), "RADSEC-HANDSHAKE-FAILED"},
      {"psk with another key", Psk("ap-psk", std::string(16, 'k')), "RADSEC-HANDSHAKE-FAILED"},
  };
  int failures = 0;
  int unknown = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string logged = c.logged;
    const int before = CountOf(AuthLog(), logged);
    CTlsNas nas(m_port, c.options);
    const std::string request = SignedPap(7, "alice", "Alice-Secret1");
    EXPECT_EQ(nas.Ask(request, std::chrono::seconds(2)), "");
    EXPECT_TRUE(!nas.Connected() || nas.Closed());
    EXPECT_TRUE(WaitForAuthLog(logged, before + 1)) << AuthLog();
    failures += logged == "RADSEC-HANDSHAKE-FAILED";
    unknown += logged != "RADSEC-HANDSHAKE-FAILED";
  }
  EXPECT_EQ(CountOf(AuthLog(), "RADSEC-UNKNOWN-CLIENT"), unknown);
  EXPECT_EQ(CountOf(AuthLog(), "ACCESS-ACCEPT"), 0);
  // openssl s_client: TLS 1.1 and 1.0 refused, 1.2 and 1.3 taken with a listed certificate.
  struct Version {
    const char* option;
    bool taken;
  } versions[] = {{"-tls1_3", true}, {"-tls1_2", true}, {"-tls1_1", false}, {"-tls1", false}};
  for (const Version& v : versions) {
    SCOPED_TRACE(v.option);
    const testing::CRunResult run = testing::RunProgram(
        "/bin/sh",
        {"-c", std::string("openssl s_client -connect 127.0.0.1:") + std::to_string(m_port) + " " +
                   v.option + " -cipher DEFAULT@SECLEVEL=0 -cert " + m_pki.Certificate("ap1") +
                   " -key " + m_pki.Key("ap1") + " </dev/null 2>&1"});
    EXPECT_EQ(run.output.find("Cipher is (NONE)") == std::string::npos, v.taken) << run.output;
  }
}

// What a connection sent before it broke off, or before a Length field no packet can
// have, is decided and recorded; then the connection is closed.
TEST_F(RadSecTest, AStreamCutOrMalformedLosesNothingSentBefore) {
  ASSERT_TRUE(Start()) << m_server->Output();
  const std::string account = testing::AccountingRequest(
      3,
      testing::IntegerAttribute(40, 1) + testing::RadiusAttribute(1, "alice") +
          testing::RadiusAttribute(44, "cut-session"),
      kSecret);
  {
    CTlsNas nas(m_port, Certificate("ap1"));
    ASSERT_TRUE(nas.Connected()) << nas.Error();
    // A whole request and half of the next, then the end of the connection.
    ASSERT_TRUE(nas.Send(account + account.substr(0, 11)));
  }
  EXPECT_TRUE(WaitForAuthLog("RADSEC-CUT")) << AuthLog();
  EXPECT_EQ(CountOf(DetailLog(), "ACCT-SESSION-ID=cut-session\n"), 1) << DetailLog();

  CTlsNas nas(m_port, Certificate("ap1"));
  ASSERT_TRUE(nas.Connected()) << nas.Error();
  const std::string request = SignedPap(4, "alice", "Alice-Secret1");
  ASSERT_TRUE(nas.Send(request + std::string("\x01\x05\x00\x05", 4) + request));
  EXPECT_EQ(ParseReply(nas.Receive(), request, kSecret).code, 2);
  EXPECT_TRUE(nas.WaitClosed(std::chrono::seconds(3)));
  EXPECT_TRUE(WaitForAuthLog("RADSEC-MALFORMED")) << AuthLog();
  EXPECT_EQ(CountOf(AuthLog(), "\tACCESS-ACCEPT\talice"), 1) << AuthLog();
}

// An idle connection is closed after RadSecIdleTimeout, a request keeping it open; a
// connection past RadSecMaxConnections is closed at once.
TEST_F(RadSecTest, IdleConnectionsAndThoseOverTheLimitAreClosed) {
  ASSERT_TRUE(Start({{"RadSecIdleTimeout", "1"}, {"RadSecMaxConnections", "2"}}))
      << m_server->Output();
  CTlsNas first(m_port, Psk("ap-psk"));
  CTlsNas second(m_port, Certificate("ap1"));
  ASSERT_TRUE(first.Connected() && second.Connected());
  CTlsNas third(m_port, Certificate("pinned"));
  EXPECT_TRUE(!third.Connected() || third.WaitClosed(std::chrono::seconds(2)));
  EXPECT_TRUE(WaitForAuthLog("RADSEC-CONNECTION-LIMIT")) << AuthLog();
  // The second keeps asking for a while; the first says nothing.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::string request = SignedPap(static_cast<unsigned char>(10 + i), "alice", "wrong");
    EXPECT_EQ(ParseReply(second.Ask(request), request, kSecret).code, 3) << i;
  }
  EXPECT_TRUE(first.WaitClosed(std::chrono::seconds(1)));
  EXPECT_FALSE(second.Closed());
  EXPECT_TRUE(WaitForAuthLog("\tap-psk\t\tRADSEC-IDLE idle 1 s")) << AuthLog();
  // Room again for a new connection.
  CTlsNas again(m_port, Certificate("pinned"));
  ASSERT_TRUE(again.Connected());
  const std::string request = SignedPap(20, "alice", "Alice-Secret1");
  EXPECT_EQ(ParseReply(again.Ask(request), request, kSecret).code, 2);
}

// The clients file is read whole at the start: a key shorter than 16 octets stops the
// listener there, naming the line.
TEST_F(RadSecTest, ATooShortPskIsRefusedAtTheStart) {
  m_run.WriteConfigFile("RadSecClients.cfg", "ap-psk psk=ap-psk:00112233445566778899aabbccddee\n");
  Launch();
  EXPECT_TRUE(m_server->WaitForOutput(
      "Error Loading RadSec Clients File: RadSecClients.cfg line 1: psk key shorter than 16 "
      "octets"))
      << m_server->Output();
  CTlsNas nas(m_port, Psk("ap-psk", std::string(15, 'k')));
  EXPECT_FALSE(nas.Connected());
}

// RADIUS/1.1 by ALPN: the Token in place of the authenticators, the User-Password as it
// is, no Message-Authenticator; refused where RadSecVersion says 1.0, required where it
// says 1.1.
TEST_F(RadSecTest, Radius11IsNegotiatedByAlpnAndSpokenWithoutMd5) {
  ASSERT_TRUE(Start()) << m_server->Output();
  CTlsNas nas(m_port, Certificate("ap1", {"radius/1.0", "radius/1.1"}));
  ASSERT_TRUE(nas.Connected()) << nas.Error();
  EXPECT_EQ(nas.Protocol(), "radius/1.1");
  const std::string token = "\xA1\xB2\xC3\xD4";
  const auto request11 = [&](unsigned char code, const std::string& attributes) {
    return testing::Packet(code, 0, attributes, token + std::string(12, '\0'));
  };
  const std::string accept = request11(1, Attr(1, "alice") + Attr(2, "Alice-Secret1"));
  const std::string reject = request11(1, Attr(1, "alice") + Attr(2, "Alice-Wrong"));
  const std::string account =
      request11(4, testing::IntegerAttribute(40, 1) + Attr(1, "alice") + Attr(44, "tls11"));
  const std::string status = request11(12, "");
  struct Case {
    const char* name;
    std::string request;
    int code;
  } cases[] = {{"accept", accept, 2},
               {"reject", reject, 3},
               {"accounting", account, 5},
               {"status", status, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = nas.Ask(c.request);
    ASSERT_GE(reply.size(), 20u);
    EXPECT_EQ(static_cast<unsigned char>(reply[0]), c.code);
    EXPECT_EQ(reply[1], '\0');
    EXPECT_EQ(reply.substr(4, 4), token);
    EXPECT_EQ(reply.substr(8, 12), std::string(12, '\0'));
    // No Message-Authenticator (type 80) among the reply's attributes.
    for (size_t at = 20; at + 2 <= reply.size(); at += static_cast<unsigned char>(reply[at + 1])) {
      EXPECT_NE(reply[at], 80);
      if (reply[at + 1] < 2) break;
    }
  }
  EXPECT_EQ(CountOf(DetailLog(), "ACCT-SESSION-ID=tls11\n"), 1) << DetailLog();
  // A request whose record cannot be written gets a Protocol-Error, Error-Cause 506
  // (Resources Unavailable), with its Token: the client sends it elsewhere.
  std::filesystem::rename(m_run.Path("logs"), m_run.Path("logs.away"));
  const std::string lost = nas.Ask(
      request11(4, testing::IntegerAttribute(40, 1) + Attr(1, "alice") + Attr(44, "tls11-b")));
  std::filesystem::rename(m_run.Path("logs.away"), m_run.Path("logs"));
  EXPECT_EQ(lost, std::string("\x34\x00\x00\x1a", 4) + token + std::string(12, '\0') +
                      std::string("\x65\x06\x00\x00\x01\xfa", 6));
  // Without ALPN the same client speaks RADIUS over TLS as before.
  CTlsNas plain(m_port, Certificate("ap1"));
  EXPECT_EQ(plain.Protocol(), "");
  const std::string signed10 = SignedPap(5, "alice", "Alice-Secret1");
  EXPECT_EQ(ParseReply(plain.Ask(signed10), signed10, kSecret).code, 2);
}

// With an address list the listener takes connections on each address, and "::" is one
// socket for both families: a peer is named by its own address in its family's text (an
// IPv4 one on "::" as the IPv4 client it is, never ::ffff:), its requests decided and its
// accounting kept by that address where it has no NAS entry.
TEST_F(RadSecTest, ListensOnEachAddressOfTheListAndNamesPeersOfEitherFamily) {
  const std::string common = testing::RadiusAttribute(1, "alice") +
                             testing::AddressAttribute(4, "10.0.0.9") +
                             testing::IntegerAttribute(40, 2);
  struct Case {
    const char* listen;
    const char* connect;
    const char* shown;
  } cases[] = {
      {"127.0.0.1,::1", "127.0.0.1", "127.0.0.1"},
      {"127.0.0.1,::1", "::1", "::1"},
      {"::", "127.0.0.1", "127.0.0.1"},
      {"::", "::1", "::1"},
  };
  std::string listening;
  unsigned char id = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + " from " + c.connect);
    if (listening != c.listen) {
      if (m_server) {
        m_server->Signal(SIGTERM);
        m_server->WaitExit();
      }
      ASSERT_TRUE(Start({{"IPAddress", c.listen}})) << m_server->Output();
      listening = c.listen;
    }
    const int before = CountOf(DetailLog(), "\tSTOP\talice\n");
    CTlsNas nas(m_port, Certificate("pinned"), c.connect);
    ASSERT_TRUE(nas.Connected()) << nas.Error();
    const std::string request = SignedPap(id++, "alice", "Alice-Secret1");
    EXPECT_EQ(ParseReply(nas.Ask(request), request, kSecret).code, 2);
    EXPECT_TRUE(WaitForAuthLog(std::string("\tpinned\t\tRADSEC-CONNECTED name=pinned address=") +
                               c.shown + " "))
        << AuthLog();
    // A copy sent again is answered and not recorded again: it is known by its sender.
    const std::string stop = testing::AccountingRequest(
        id++, common + testing::RadiusAttribute(44, std::string("dual-") + c.connect), kSecret);
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(testing::IsAccountingResponse(nas.Ask(stop), stop, kSecret)) << i;
    }
    EXPECT_EQ(CountOf(DetailLog(), "\tSTOP\talice\n"), before + 1) << DetailLog();
  }
  EXPECT_EQ(CountOf(AuthLog(), "::ffff:"), 0) << AuthLog();
  // openssl s_client over [::1] with a listed certificate.
  const testing::CRunResult run = testing::RunProgram(
      "/bin/sh",
      {"-c", "openssl s_client -connect '[::1]:" + std::to_string(m_port) + "' -cert " +
                 m_pki.Certificate("ap1") + " -key " + m_pki.Key("ap1") + " </dev/null 2>&1"});
  EXPECT_EQ(run.output.find("Cipher is (NONE)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Cipher is "), std::string::npos) << run.output;
}

// An address of the list whose port is taken stops the listener, naming that address and
// the reason; it then listens on none of the others.
TEST_F(RadSecTest, ABindFailureOnOneAddressOfTheListIsNamed) {
  CSocket taken;
  ASSERT_EQ(OpenTcpSocket(&taken, AF_INET6), 0);
  ASSERT_EQ(BindSocket(taken, "::1", m_port), 0);
  ASSERT_EQ(ListenOnSocket(taken, 4), 0);
  Launch({{"IPAddress", "127.0.0.1,::1"}});
  EXPECT_TRUE(m_server->WaitForOutput("Error Binding RadSec Port [::1]:" + std::to_string(m_port) +
                                      " (Address already in use)."))
      << m_server->Output();
  CTlsNas nas(m_port, Certificate("pinned"), "127.0.0.1");
  EXPECT_FALSE(nas.Connected());
}

TEST_F(RadSecTest, RadSecVersionRefusesTheOtherProtocol) {
  struct Case {
    const char* version;
    std::vector<std::string> offered;
    bool served;
  } cases[] = {
      {"1.0", {"radius/1.1"}, false},
      {"1.0", {"radius/1.0", "radius/1.1"}, true},
      {"1.1", {}, false},
      {"1.1", {"radius/1.1"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " offered " + std::to_string(c.offered.size()));
    ASSERT_TRUE(Start({{"RadSecVersion", c.version}})) << m_server->Output();
    CTlsNas nas(m_port, Certificate("ap1", c.offered));
    const bool radius11 = nas.Protocol() == "radius/1.1";
    const std::string request =
        radius11 ? testing::Packet(1, 0, Attr(1, "alice") + Attr(2, "x"), std::string(16, '\0'))
                 : SignedPap(6, "alice", "x");
    const std::string reply = nas.Ask(request, std::chrono::seconds(2));
    EXPECT_EQ(!reply.empty(), c.served) << nas.Error();
    if (std::string(c.version) == "1.1" && !c.served) {
      EXPECT_TRUE(WaitForAuthLog("RADSEC-VERSION-REFUSED")) << AuthLog();
    }
    m_server->Signal(SIGTERM);
    m_server->WaitExit();
  }
}

}  // namespace
}  // namespace vyr
