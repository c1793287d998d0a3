// The administration link over TLS, against the real VyrRadius in a temporary home: the
// link client of the tools, a relay that records what crosses the wire, and recorded
// sessions sent again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/LinkCodec.h"
#include "platform/Socket.h"
#include "platform/Tls.h"
#include "testing/TestSupport.h"
#include "tool/core/AdminLink.h"

namespace vyr {
namespace {

using ::vyr::testing::CountOf;
using ::vyr::testing::CRunLayout;
using ::vyr::testing::CServerProcess;
using ::vyr::testing::ReadFile;
using ::vyr::testing::WaitUntil;

// Bounds each whole exchange of these tests, and the wait for the relay's record, so a server that
// stops answering fails a test instead of hanging it.
constexpr auto kLimit = std::chrono::seconds(5);

// A TCP relay on a loopback port of its own to the server's TLS port: it records every
// octet each way, one connection at a time.
class CRelay {
 public:
  // The port is bound and known before the thread starts, so Port() is valid as soon as the relay
  // exists. Serve starts in the body, when the other members are already initialised.
  explicit CRelay(uint16_t target) : m_target(target) {
    m_port = ::vyr::testing::ListenOnLoopback(&m_listen);
    m_thread = std::thread([this] { Serve(); });
  }
  // The flag goes first, so that Serve does not go round again after a connection it is still
  // relaying. Shutting the listening socket ends an accept that is waiting, and only then can the
  // join return. A relayed connection still open delays it until one side closes or nothing moves
  // for five seconds.
  ~CRelay() {
    m_stop = true;
    m_listen.Shutdown();
    m_thread.join();
  }
  uint16_t Port() const { return m_port; }
  // Returns a copy made under the lock, because Serve may be appending meanwhile. The record is
  // not cleared between connections: it holds their octets one after another.
  std::string FromClient() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fromClient;
  }
  std::string FromServer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fromServer;
  }

 private:
  void Serve() {
    while (!m_stop) {
      CSocket client;
      sockaddr_in peer{};
      if (AcceptConnection(m_listen, &client, &peer) != 0) return;
      CSocket server;
      OpenTcpSocket(&server);
      if (ConnectSocket(server, "127.0.0.1", m_target) != 0) continue;
      std::vector<CSocket*> both{&client, &server};
      std::vector<bool> ready;
      for (;;) {
        // Zero (nothing from either side for 5 s) and an error both end this connection; the outer
        // loop then accepts the next.
        if (WaitForAnyReadable(both, 5000, &ready) <= 0) break;
        char buf[16384];
        bool ended = false;
        // Index 0 is the client and 1 the server, in `both` as in `ready`, so 1 - i is the side
        // the octets go to.
        for (int i = 0; i < 2 && !ended; ++i) {
          if (!ready[i]) continue;
          const long n = ReceiveBytes(*both[i], buf, sizeof buf);
          if (n <= 0) {
            ended = true;
            break;
          }
          {
            // Recorded before being passed on: when the client has read a reply, the record
            // already holds it. The lock ends before the send, so a slow peer does not hold up a
            // test reading the record.
            std::lock_guard<std::mutex> lock(m_mutex);
            (i == 0 ? m_fromClient : m_fromServer).append(buf, static_cast<size_t>(n));
          }
          SendAll(*both[1 - i], buf, static_cast<size_t>(n));
        }
        if (ended) break;
      }
    }
  }

  uint16_t m_target;
  uint16_t m_port = 0;
  CSocket m_listen;
  // Set by the destructor's thread and read by Serve's, hence atomic.
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::string m_fromClient, m_fromServer;
  std::thread m_thread;
};

// Each test gets its own running server with the TLS link switched on, and the fingerprint read
// from that server's certificate file, which Tls() gives to the links as the one to trust.
class TlsLink : public ::testing::Test {
 protected:
  void SetUp() override {
    m_run.SetConfig({{"AdminTLS", "Yes"}});
    Start();
  }
  // Also called by a test that has stopped its server: the run directory stays, so certificate
  // files still there are found again. A failed assertion leaves only this function; after SetUp,
  // GoogleTest then skips the test body.
  void Start() {
    m_server =
        std::make_unique<CServerProcess>(m_run.Program(), std::vector<std::string>{"-debug"});
    ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Administration Service Started."))
        << m_server->Output();
    // Read only after the server reports its start, since on a first start it is the server that
    // makes the file.
    m_fingerprint = CertificateFileFingerprint(m_run.Path("config/AdminTLS.crt"));
    ASSERT_FALSE(m_fingerprint.empty()) << m_server->Output();
  }
  // Port 0 stands for the server's own TLS port; a test passes the relay's port instead. The
  // fingerprint stays the same, as the relay hands on the handshake unchanged.
  LinkTarget Tls(uint16_t port = 0) const {
    return {"127.0.0.1", port ? port : m_run.AdminTlsPort(), m_run.Secret(), true, m_fingerprint};
  }
  // An empty reply can mean a failed exchange or a server that closed without answering; `result`
  // tells them apart, -1 for the first and 0 for the second.
  std::string Ask(const LinkTarget& target, const std::string& word, int* result = nullptr) {
    CAdminLink link(target, kLimit);
    std::string reply;
    const int r = link.Request(word, &reply);
    if (result) *result = r;
    return reply;
  }

  // Declared before m_server, so destroyed after it: the process object goes before the layout it
  // runs in.
  CRunLayout m_run;
  std::unique_ptr<CServerProcess> m_server;
  std::string m_fingerprint;
};

TEST_F(TlsLink, FirstStartMakesAPrivateCertificateAndTellsItsFingerprint) {
  EXPECT_NE(m_server->Output().find(m_fingerprint), std::string::npos) << m_server->Output();
  EXPECT_TRUE(m_run.WaitForAdminLog("TLS_FINGERPRINT: SHA256 " + m_fingerprint));
  const std::string openssl =
      ::vyr::testing::RunProgram(
          "/usr/bin/openssl", {"x509", "-noout", "-text", "-in", m_run.Path("config/AdminTLS.crt")})
          .output;
  // The name openssl prints for the P-256 curve.
  EXPECT_NE(openssl.find("prime256v1"), std::string::npos) << openssl;
  for (const char* file : {"config/AdminTLS.crt", "config/AdminTLS.key"}) {
    SCOPED_TRACE(file);
    // Compared for equality, so the mode must be exactly 0600: one bit for group or others fails
    // the test.
    EXPECT_EQ(std::filesystem::status(m_run.Path(file)).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
}

TEST_F(TlsLink, CommandsDataAndRepliesTravelInsideTheSession) {
  EXPECT_EQ(Ask(Tls(), "READY"), "SUCCESS");
  CAdminLink link(Tls(), kLimit);
  std::string reply;
  ASSERT_EQ(
      link.Exchange("ADD_USER",
                    "username&tls-user;password&tls-password;attributes&framed-mtu=1500;", &reply),
      0)
      << FailureText(link);
  EXPECT_EQ(reply, "SUCCESS");
  EXPECT_TRUE(std::filesystem::exists(m_run.Path("users/tls-user")));
  ASSERT_EQ(link.Exchange("EDIT_USER", "username=tls-user;", &reply), 0);
  EXPECT_NE(reply.find("password&tls-password;"), std::string::npos) << reply;
  // The two-step exchange: the prompt, the request, the lines until the server closes.
  bool prompted = false;
  int lines = 0;
  // The callback returns false at the 100th block, which ends the exchange but still counts as
  // success, so a reply that does not stop cannot hold the test.
  ASSERT_EQ(link.Converse("USER_SUMMARY", "READY", "tls-user;01;2027;", &prompted,
                          [&](const std::string&) { return ++lines < 100; }),
            0);
  EXPECT_TRUE(prompted);
  EXPECT_EQ(Ask(Tls(), "SERVICE_STATUS").find("Admin=running;") != std::string::npos, true);
}

TEST_F(TlsLink, AWorkstationWithoutTheFingerprintOrAnotherOneSendsNothing) {
  const std::string before = m_run.AdminLog();
  // No fingerprint at all, then one of the right length that matches nothing: 32 octets print as
  // 64 hex digits and 31 colons, 95 characters.
  for (const std::string& pinned : {std::string(), std::string(95, 'A')}) {
    SCOPED_TRACE(pinned);
    LinkTarget target = Tls();
    target.strFingerprint = pinned;
    CAdminLink link(target, kLimit);
    std::string reply;
    // SHUTDOWN because its arrival would show: the checks after the loop look for its log line and
    // for a server no longer running.
    EXPECT_EQ(link.Request("SHUTDOWN", &reply), -1);
    EXPECT_EQ(link.LastFailure(), LinkFailure::Certificate);
    // The presented fingerprint is kept even though the exchange was refused; FailureText needs it
    // to name the certificate.
    EXPECT_EQ(link.PresentedFingerprint(), m_fingerprint);
    EXPECT_NE(FailureText(link).find(m_fingerprint), std::string::npos)
        << FailureText(link) << link.TlsError();
  }
  EXPECT_EQ(Ask(Tls(), "READY"), "SUCCESS") << m_run.AdminLog();
  EXPECT_EQ(CountOf(m_run.AdminLog(), "VYRRADIUS_SHUTDOWN"), 0);
  EXPECT_TRUE(m_server->Running());
}

TEST_F(TlsLink, ACertificateMadeAnewIsRefusedByTheWorkstationThatTrustedTheOld) {
  // Copied before Start() overwrites m_fingerprint, so it keeps the old certificate's.
  const LinkTarget trusted = Tls();
  EXPECT_EQ(Ask(trusted, "SHUTDOWN"), "SUCCESS");
  ASSERT_EQ(m_server->WaitExit(std::chrono::seconds(20)), 0) << m_server->Output();
  // Both files go, and only after the old process has exited, so that the next start has to make a
  // new pair. The ASSERT_NE below confirms it did; with the old pair the refusal would not be
  // tested.
  std::filesystem::remove(m_run.Path("config/AdminTLS.crt"));
  std::filesystem::remove(m_run.Path("config/AdminTLS.key"));
  Start();
  ASSERT_NE(m_fingerprint, trusted.strFingerprint);
  CAdminLink link(trusted, kLimit);
  std::string reply;
  EXPECT_EQ(link.Request("READY", &reply), -1);
  EXPECT_EQ(link.LastFailure(), LinkFailure::Certificate);
  EXPECT_NE(FailureText(link).find("another certificate"), std::string::npos) << FailureText(link);
}

TEST_F(TlsLink, AWrongSecretIsAnsweredWithNothingAndLogged) {
  LinkTarget target = Tls();
  target.strSecret = "not-the-secret";
  int result = 0;
  EXPECT_EQ(Ask(target, "SHUTDOWN", &result), "");
  // The certificate is the trusted one, so the link itself succeeds: the server judges the secret
  // and closes without a word, which is 0 with an empty reply, not -1.
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(m_run.WaitForAdminLog("INVALID_CLIENT"));
  EXPECT_EQ(CountOf(m_run.AdminLog(), "VYRRADIUS_SHUTDOWN"), 0);
  EXPECT_EQ(Ask(Tls(), "READY"), "SUCCESS");
}

TEST_F(TlsLink, TheWireShowsNoPasswordNoSecretAndARecordedSessionCannotBeSentAgain) {
  CRelay relay(m_run.AdminTlsPort());
  CAdminLink link(Tls(relay.Port()), kLimit);
  std::string reply;
  ASSERT_EQ(link.Exchange("ADD_USER", "username&wire-user;password&wire-password-42;attributes& ;",
                          &reply),
            0)
      << FailureText(link);
  ASSERT_EQ(reply, "SUCCESS");
  ASSERT_EQ(link.Request("SEND_CLIENTS", &reply), 0);
  // Shows that the secret really crossed in this session; otherwise its absence from the recorded
  // octets would prove nothing.
  ASSERT_NE(reply.find(m_run.Secret()), std::string::npos);
  ASSERT_EQ(link.Request("RESTART_ACCT", &reply), 0);
  ASSERT_EQ(reply, "SUCCESS");
  // The one genuine restart must be in the log before anything is sent again, as the count at the
  // end rests on it.
  ASSERT_TRUE(m_run.WaitForAdminLog("ACCT_RESTART"));
  ASSERT_TRUE(WaitUntil([&] { return !relay.FromServer().empty(); }, kLimit));
  const std::string wire = relay.FromClient() + relay.FromServer();
  for (const std::string& secret :
       {std::string("wire-password-42"), m_run.Secret(), std::string("wire-user"),
        std::string("RESTART_ACCT"), std::string("SEND_CLIENTS")}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(wire.find(secret), std::string::npos);
  }

  // The last session's octets from the workstation, sent again as a new connection: the
  // server's handshake differs, so nothing is carried out.
  const std::string recorded = relay.FromClient();
  CSocket replay;
  OpenTcpSocket(&replay);
  ASSERT_EQ(ConnectSocket(replay, "127.0.0.1", m_run.AdminTlsPort()), 0);
  SendAll(replay, recorded.data(), recorded.size());
  char buf[4096];
  SetReceiveTimeout(replay, 3000);
  // Reading until the server closes, or for 3 s without data, gives it time to act on the octets
  // before the log is counted.
  while (ReceiveBytes(replay, buf, sizeof buf) > 0) {
  }
  // The plain link's own command message for the same word, sent to the TLS port.
  CSocket plain;
  OpenTcpSocket(&plain);
  ASSERT_EQ(ConnectSocket(plain, "127.0.0.1", m_run.AdminTlsPort()), 0);
  SendText(LinkCipher("RESTART_ACCT", m_run.Secret()), plain);
  SetReceiveTimeout(plain, 3000);
  while (ReceiveBytes(plain, buf, sizeof buf) > 0) {
  }
  EXPECT_EQ(Ask(Tls(), "READY"), "SUCCESS");
  // One line is the restart asked for through the relay; a second would mean that the replay or
  // the plain message had been carried out.
  EXPECT_EQ(CountOf(m_run.AdminLog(), "ACCT_RESTART"), 1) << m_run.AdminLog();
}

// The administration clients file: where it exists only its entries administer, each with
// its own secret, and a NAS's secret opens nothing; without it the server says at start
// that every client may.
TEST(AdminClients, OnlyTheListedWorkstationsAdministerWithTheirOwnSecret) {
  // Outlives the inner block, so both servers use the same home; the block ends the first before
  // the second needs its ports.
  CRunLayout run;
  {
    CServerProcess server(run.Program(), {"-debug"});
    ASSERT_TRUE(server.WaitForOutput("VyrRadius Administration Service Started."));
    EXPECT_NE(server.Output().find("Every RADIUS Client May Administer This Server"),
              std::string::npos)
        << server.Output();
    CAdminLink link({"127.0.0.1", run.AdminPort(), run.Secret()}, kLimit);
    std::string reply;
    ASSERT_EQ(link.Request("READY", &reply), 0);
    EXPECT_EQ(reply, "SUCCESS");
    ASSERT_EQ(link.Request("SHUTDOWN", &reply), 0);
    ASSERT_EQ(server.WaitExit(std::chrono::seconds(20)), 0);
  }
  // Written while no server runs: address, tab, secret. The links below come from this same
  // address, so only their secrets differ.
  run.WriteConfigFile("AdminClients.cfg", "127.0.0.1\tadmin-only-secret\n");
  CServerProcess server(run.Program(), {"-debug"});
  ASSERT_TRUE(server.WaitForOutput("VyrRadius Administration Service Started."));
  EXPECT_EQ(server.Output().find("Every RADIUS Client May Administer This Server"),
            std::string::npos);
  std::string reply;
  CAdminLink nas({"127.0.0.1", run.AdminPort(), run.Secret()}, kLimit);
  // Refusal shows as an empty reply, not as a failed request: the connection is accepted and
  // closed unanswered.
  ASSERT_EQ(nas.Request("READY", &reply), 0);
  EXPECT_EQ(reply, "");
  CAdminLink admin({"127.0.0.1", run.AdminPort(), "admin-only-secret"}, kLimit);
  ASSERT_EQ(admin.Request("READY", &reply), 0);
  EXPECT_EQ(reply, "SUCCESS");
}

TEST(AdminPlainLink, NoClosesThePlainPortAndTheTlsLinkStillServes) {
  CRunLayout run;
  run.SetConfig({{"AdminTLS", "Yes"}, {"AdminPlainLink", "No"}});
  CServerProcess server(run.Program(), {"-debug"});
  ASSERT_TRUE(server.WaitForOutput("VyrRadius Administration Service Started.")) << server.Output();
  CAdminLink plain({"127.0.0.1", run.AdminPort(), run.Secret()}, kLimit);
  std::string reply;
  EXPECT_EQ(plain.Request("READY", &reply), -1);
  // The failure must be at the connect step: a port that is open but refuses the command would
  // give 0 and an empty reply.
  EXPECT_EQ(plain.LastFailure(), LinkFailure::Connect);
  CAdminLink tls({"127.0.0.1", run.AdminTlsPort(), run.Secret(), true,
                  CertificateFileFingerprint(run.Path("config/AdminTLS.crt"))},
                 kLimit);
  ASSERT_EQ(tls.Request("READY", &reply), 0) << FailureText(tls);
  EXPECT_EQ(reply, "SUCCESS");
  // The stop still ends the service without the plain port's wake-up.
  ASSERT_EQ(tls.Request("SHUTDOWN", &reply), 0);
  EXPECT_EQ(server.WaitExit(std::chrono::seconds(20)), 0) << server.Output();
}

}  // namespace
}  // namespace vyr
