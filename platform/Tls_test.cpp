#include "platform/Tls.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testing/TestPki.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using testing::CTempDir;

unsigned FileMode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// What a shell command printed on its standard output, and its exit status.
std::string RunShell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  int rc = ::pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// A key and self-signed certificate in a temporary folder, and a server context on them.
struct CServerFiles {
  CServerFiles() {
    std::string error;
    made = MakeSelfSignedCertificate(cert, key, "vyrradius.test", 30, &error);
    EXPECT_EQ(made, 0) << error;
  }
  CTempDir dir;
  std::string cert = dir / "admin.crt";
  std::string key = dir / "admin.key";
  int made = 1;
};

// A listening loopback socket and its port.
struct CListener {
  CSocket sock;
  uint16_t port = testing::ListenOnLoopback(&sock);
};

// Both ends' contexts on fresh server files, and a listener to meet on.
struct CEnds {
  CServerFiles files;
  std::string error;
  std::unique_ptr<CTlsContext> server = CTlsContext::MakeServer(files.cert, files.key, &error);
  std::unique_ptr<CTlsContext> client = CTlsContext::MakeClient(&error);
  CListener listener;
};

TEST(Tls, MadeCertificateIsPrivateAndItsFingerprintIsWhatOpensslPrints) {
  CServerFiles files;
  ASSERT_EQ(files.made, 0);
  EXPECT_EQ(FileMode(files.key), 0600u);
  EXPECT_EQ(FileMode(files.cert), 0600u);
  std::string printed = RunShell("openssl x509 -noout -fingerprint -sha256 -in " + files.cert);
  std::string fingerprint = CertificateFileFingerprint(files.cert);
  ASSERT_EQ(fingerprint.size(), 95u);
  EXPECT_NE(printed.find(fingerprint), std::string::npos) << printed;
  EXPECT_EQ(CertificateFingerprint(testing::ReadFile(files.cert)), fingerprint);
  std::string text = RunShell("openssl x509 -noout -text -in " + files.cert);
  EXPECT_NE(text.find("prime256v1"), std::string::npos) << text;
  EXPECT_NE(text.find("CN = vyrradius.test"), std::string::npos) << text;

  // Made again over files others could read: a new key, and the files private again.
  ASSERT_EQ(::chmod(files.key.c_str(), 0644), 0);
  std::string error;
  ASSERT_EQ(MakeSelfSignedCertificate(files.cert, files.key, "vyrradius.test", 30, &error), 0);
  EXPECT_EQ(FileMode(files.key), 0600u);
  EXPECT_NE(CertificateFileFingerprint(files.cert), fingerprint);
}

TEST(Tls, FingerprintsCompareWithoutCaseOrColons) {
  const std::string a(
      "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:"
      "67:89");
  struct Case {
    std::string other;
    bool same;
  } cases[] = {
      {a, true},
      {"abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789", true},
      {"ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF012345678A", false},
      {"ABCDEF0123456789", false},
      {"", false},
      {"ZZCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other);
    EXPECT_EQ(SameFingerprint(a, c.other), c.same);
  }
  EXPECT_FALSE(SameFingerprint("", ""));
}

TEST(Tls, ServerContextRefusesMissingFilesAndAKeyOfAnotherCertificate) {
  CServerFiles one, two;
  std::string error;
  EXPECT_EQ(CTlsContext::MakeServer(one.dir / "missing.crt", one.key, &error), nullptr);
  EXPECT_NE(error.find("missing.crt"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(CTlsContext::MakeServer(one.cert, two.key, &error), nullptr);
  EXPECT_NE(error.find("does not match"), std::string::npos) << error;
  EXPECT_NE(CTlsContext::MakeServer(one.cert, one.key, &error), nullptr) << error;
}

TEST(Tls, SessionCarriesDataBothWaysAndBothEndsExportTheSameMaterial) {
  CServerFiles files;
  std::string error;
  auto server = CTlsContext::MakeServer(files.cert, files.key, &error);
  auto client = CTlsContext::MakeClient(&error);
  ASSERT_TRUE(server && client) << error;
  CListener listener;

  std::array<unsigned char, 32> serverMaterial{}, clientMaterial{};
  std::string serverGot;
  std::thread serving([&] {
    CSocket conn;
    sockaddr_in peer{};
    if (AcceptConnection(listener.sock, &conn, &peer) != 0) return;
    CTlsSession session(*server);
    if (session.Accept(conn, 5000) != 0) return;
    session.ExportKeyingMaterial("EXPORTER-test", serverMaterial.data(), serverMaterial.size());
    char buf[64];
    long n = session.Receive(buf, sizeof buf, 5000);
    if (n > 0) serverGot.assign(buf, static_cast<size_t>(n));
    session.Send("pong", 4, 5000);
    session.Close();
  });

  CSocket sock;
  OpenTcpSocket(&sock);
  ASSERT_EQ(ConnectSocket(sock, "127.0.0.1", listener.port), 0);
  CTlsSession session(*client);
  ASSERT_EQ(session.Connect(sock, 5000), 0) << session.Error();
  EXPECT_EQ(session.Version(), "TLSv1.3");
  EXPECT_EQ(session.PeerFingerprint(), CertificateFileFingerprint(files.cert));
  ASSERT_TRUE(
      session.ExportKeyingMaterial("EXPORTER-test", clientMaterial.data(), clientMaterial.size()));
  ASSERT_EQ(session.Send("ping", 4, 5000), 4);
  char buf[16];
  long n = session.Receive(buf, sizeof buf, 5000);
  ASSERT_EQ(n, 4) << session.Error();
  EXPECT_EQ(std::string(buf, 4), "pong");
  EXPECT_EQ(session.Receive(buf, sizeof buf, 5000), 0);  // the server's close_notify
  serving.join();
  EXPECT_EQ(serverGot, "ping");
  EXPECT_EQ(serverMaterial, clientMaterial);
  EXPECT_NE(clientMaterial, (std::array<unsigned char, 32>{}));
}

// Writing to a connection whose peer has gone raises SIGPIPE, which by default ends the
// process: a session's sends and its goodbye fail instead, with the default action in place.
TEST(Tls, SendingToAPeerThatWentAwayFailsWithoutEndingTheProcess) {
  CEnds ends;
  ASSERT_TRUE(ends.server && ends.client) << ends.error;
  std::thread serving([&] {
    CSocket conn;
    sockaddr_in peer{};
    if (AcceptConnection(ends.listener.sock, &conn, &peer) != 0) return;
    CTlsSession session(*ends.server);
    session.Accept(conn, 5000);
  });  // the connection closed without a word
  CSocket sock;
  OpenTcpSocket(&sock);
  ASSERT_EQ(ConnectSocket(sock, "127.0.0.1", ends.listener.port), 0);
  CTlsSession session(*ends.client);
  ASSERT_EQ(session.Connect(sock, 5000), 0) << session.Error();
  serving.join();

  auto oldHandler = std::signal(SIGPIPE, SIG_DFL);
  const std::string chunk(1000, 'x');
  long sent = 0;
  // The first write meets the closed socket's reset, a later one the broken pipe.
  for (int i = 0; i < 50 && sent >= 0; ++i) {
    sent = session.Send(chunk.data(), chunk.size(), 1000);
    if (sent >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  session.Close();
  std::signal(SIGPIPE, oldHandler);
  EXPECT_EQ(sent, -1);
  EXPECT_FALSE(session.Error().empty());
}

TEST(Tls, HandshakeWithAPeerThatNeverSpeaksEndsAtTheTimeLimit) {
  CServerFiles files;
  std::string error;
  auto server = CTlsContext::MakeServer(files.cert, files.key, &error);
  ASSERT_TRUE(server) << error;
  CListener listener;
  CSocket silent;
  OpenTcpSocket(&silent);
  ASSERT_EQ(ConnectSocket(silent, "127.0.0.1", listener.port), 0);
  CSocket conn;
  sockaddr_in peer{};
  ASSERT_EQ(AcceptConnection(listener.sock, &conn, &peer), 0);
  CTlsSession session(*server);
  EXPECT_EQ(session.Accept(conn, 200), -1);
  EXPECT_NE(session.Error().find("no answer in time"), std::string::npos) << session.Error();
  char buf[4];
  EXPECT_EQ(session.Receive(buf, sizeof buf, 100), -1);
}

// What the server side of one handshake on the listener came to: its outcome and what it
// learned of the peer, or why it failed.
struct CServed {
  int handshake = 1;
  std::string pskIdentity, protocol, fingerprint, why;
  std::vector<std::string> names;
  bool chainVerified = false;
};

std::thread ServeOnce(const CTlsContext& server, CListener& listener, CServed* served) {
  return std::thread([&server, &listener, served] {
    CSocket conn;
    sockaddr_in peer{};
    if (AcceptConnection(listener.sock, &conn, &peer) != 0) return;
    CTlsSession session(server);
    served->handshake = session.Accept(conn, 5000);
    served->pskIdentity = session.PskIdentity();
    served->protocol = session.Protocol();
    served->fingerprint = session.PeerFingerprint();
    served->names = session.PeerNames();
    served->chainVerified = session.PeerChainVerified();
    served->why = session.Error();
    if (served->handshake == 0) session.Close();
  });
}

// One handshake of the server context with openssl s_client and the options: the server's
// side, and the client's exit status and what it printed.
struct COpensslHandshake : CServed {
  std::string out;
  int status = -1;
};

COpensslHandshake OpensslHandshake(const CTlsContext& server, const std::string& options) {
  COpensslHandshake shook;
  CListener listener;
  std::thread serving = ServeOnce(server, listener, &shook);
  shook.out = RunShell("openssl s_client -connect 127.0.0.1:" + std::to_string(listener.port) +
                           " " + options + " </dev/null 2>&1",
                       &shook.status);
  serving.join();
  return shook;
}

// openssl s_client as the peer: TLS 1.2 and 1.3 are taken, anything older is refused.
TEST(Tls, OpensslClientIsTakenWithTls12And13AndRefusedWithOlder) {
  CServerFiles files;
  std::string error;
  auto server = CTlsContext::MakeServer(files.cert, files.key, &error);
  ASSERT_TRUE(server) << error;
  struct Case {
    const char* options;
    bool taken;
  } cases[] = {
      {"-tls1_3", true},
      {"-tls1_2", true},
      {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false},
      {"-tls1 -cipher DEFAULT@SECLEVEL=0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const COpensslHandshake shook = OpensslHandshake(*server, c.options);
    EXPECT_EQ(shook.handshake == 0, c.taken) << shook.out;
    EXPECT_EQ(shook.status == 0, c.taken) << shook.out;
  }
}

// One handshake between a server and a client context over loopback: the server's side
// and the client's outcome and protocol.
struct CHandshake : CServed {
  int client = -1;
  std::string clientProtocol;
};

CHandshake Shake(const CTlsContext& server, const CTlsContext& client) {
  CHandshake out;
  CListener listener;
  std::thread serving = ServeOnce(server, listener, &out);
  CSocket sock;
  OpenTcpSocket(&sock);
  if (ConnectSocket(sock, "127.0.0.1", listener.port) == 0) {
    CTlsSession session(client);
    out.client = session.Connect(sock, 5000);
    out.clientProtocol = session.Protocol();
    // A server that refuses the peer after its handshake (TLS 1.3 sends the client's
    // verdict last) has closed by now.
    char buf[4];
    if (out.client == 0 && session.Receive(buf, sizeof buf, 5000) < 0) out.client = -1;
  }
  serving.join();
  return out;
}

// Client certificates asked for and checked against the CA file: each presented one
// completes the handshake, and the session tells whether it chained to the CA.
TEST(Tls, ClientCertificatesAreCheckedAgainstTheCaFile) {
  CServerFiles files;
  CTempDir dir;
  testing::CTestPki pki(dir.Path());
  ASSERT_TRUE(pki.Made());
  ASSERT_TRUE(pki.Make("good", "ap1.example.net", 30, false, "ap1-alt.example.net"));
  ASSERT_TRUE(pki.Make("expired", "ap1.example.net", -1));
  ASSERT_TRUE(pki.Make("self", "ap1.example.net", 30, true));
  CTlsServerOptions options;
  options.strCertificate = files.cert;
  options.strKey = files.key;
  options.bAskCertificate = true;
  options.strCaFile = pki.Ca();
  std::string error;
  auto server = CTlsContext::MakeServer(options, &error);
  ASSERT_TRUE(server) << error;
  struct Case {
    const char* file;  // null: no certificate
    bool handshake, chained;
  } cases[] = {
      {"good", true, true},
      {"expired", true, false},
      {"self", true, false},
      {nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "none");
    CTlsClientOptions mine;
    if (c.file) {
      mine.strCertificate = pki.Certificate(c.file);
      mine.strKey = pki.Key(c.file);
    }
    auto client = CTlsContext::MakeClient(mine, &error);
    ASSERT_TRUE(client) << error;
    const CHandshake shook = Shake(*server, *client);
    EXPECT_EQ(shook.handshake == 0, c.handshake);
    EXPECT_EQ(shook.chainVerified, c.chained);
    if (!c.file) continue;
    EXPECT_EQ(shook.fingerprint, CertificateFileFingerprint(pki.Certificate(c.file)));
    EXPECT_EQ(shook.names.at(0), "ap1.example.net");
  }
  CTlsClientOptions good;
  good.strCertificate = pki.Certificate("good");
  good.strKey = pki.Key("good");
  EXPECT_EQ(Shake(*server, *CTlsContext::MakeClient(good, &error)).names,
            (std::vector<std::string>{"ap1.example.net", "ap1-alt.example.net"}));
  options.strCaFile = dir / "missing.crt";
  EXPECT_EQ(CTlsContext::MakeServer(options, &error), nullptr);
  EXPECT_NE(error.find("missing.crt"), std::string::npos) << error;
}

// TLS-PSK: openssl s_client with TLS 1.2 and 1.3, and our own client; an identity the
// server does not know, or the wrong key, ends the handshake.
TEST(Tls, PskIdentitiesAreTakenByTheirKeysOnly) {
  CServerFiles files;
  const std::string key = "0123456789abcdef0123456789abcdef";
  std::string octets(16, '\0');
  for (size_t i = 0; i < 16; ++i)
    octets[i] = static_cast<char>(std::stoi(key.substr(2 * i, 2), nullptr, 16));
  CTlsServerOptions options;
  options.strCertificate = files.cert;
  options.strKey = files.key;
  options.bAskCertificate = true;
  options.fnPskKey = [&octets](const std::string& identity) {
    return identity == "ap" ? octets : std::string();
  };
  std::string error;
  auto server = CTlsContext::MakeServer(options, &error);
  ASSERT_TRUE(server) << error;
  struct Case {
    const char* options;
    bool taken;
  } cases[] = {
      {"-tls1_3 -psk_identity ap -psk 0123456789abcdef0123456789abcdef", true},
      {"-tls1_2 -cipher ECDHE-PSK-CHACHA20-POLY1305 -psk_identity ap -psk "
       "0123456789abcdef0123456789abcdef",
       true},
      {"-tls1_3 -psk_identity other -psk 0123456789abcdef0123456789abcdef", false},
      {"-tls1_2 -cipher ECDHE-PSK-CHACHA20-POLY1305 -psk_identity ap -psk "
       "0123456789abcdef0123456789abcdee",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const COpensslHandshake shook = OpensslHandshake(*server, c.options);
    EXPECT_EQ(shook.handshake == 0, c.taken) << shook.why << "\n" << shook.out;
    EXPECT_EQ(shook.pskIdentity, c.taken ? "ap" : "");
  }
  CTlsClientOptions mine;
  mine.strPskIdentity = "ap";
  mine.strPskKey = octets;
  const CHandshake shook = Shake(*server, *CTlsContext::MakeClient(mine, &error));
  EXPECT_EQ(shook.handshake, 0);
  EXPECT_EQ(shook.pskIdentity, "ap");
  EXPECT_TRUE(shook.names.empty());
}

// ALPN: the server's most preferred protocol the client offers; a client offering only
// others is refused, one offering none is taken without.
TEST(Tls, AlpnAgreesOnTheServersFirstChoiceOrRefuses) {
  CServerFiles files;
  std::string error;
  struct Case {
    std::vector<std::string> server, client;
    const char* agreed;  // null: refused
  } cases[] = {
      {{"radius/1.1", "radius/1.0"}, {"radius/1.0", "radius/1.1"}, "radius/1.1"},
      {{"radius/1.1", "radius/1.0"}, {"radius/1.0"}, "radius/1.0"},
      {{"radius/1.1", "radius/1.0"}, {}, ""},
      {{"radius/1.1", "radius/1.0"}, {"radius/2.0"}, nullptr},
      {{"radius/1.0"}, {"radius/1.1"}, nullptr},
      {{}, {"radius/1.1"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agreed ? c.agreed : "refused");
    CTlsServerOptions options;
    options.strCertificate = files.cert;
    options.strKey = files.key;
    options.arrProtocols = c.server;
    CTlsClientOptions mine;
    mine.arrProtocols = c.client;
    auto server = CTlsContext::MakeServer(options, &error);
    auto client = CTlsContext::MakeClient(mine, &error);
    ASSERT_TRUE(server && client) << error;
    const CHandshake shook = Shake(*server, *client);
    EXPECT_EQ(shook.handshake == 0, c.agreed != nullptr);
    if (!c.agreed) continue;
    EXPECT_EQ(shook.protocol, c.agreed);
    EXPECT_EQ(shook.clientProtocol, c.agreed);
  }
}

}  // namespace
}  // namespace vyr
