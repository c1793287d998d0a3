#include "platform/Tls.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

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
    CListener listener;
    int handshake = 1;
    std::thread serving([&] {
      CSocket conn;
      sockaddr_in peer{};
      if (AcceptConnection(listener.sock, &conn, &peer) != 0) return;
      CTlsSession session(*server);
      handshake = session.Accept(conn, 5000);
      if (handshake == 0) session.Close();
    });
    int status = -1;
    std::string out =
        RunShell("openssl s_client -connect 127.0.0.1:" + std::to_string(listener.port) + " " +
                     c.options + " </dev/null 2>&1",
                 &status);
    serving.join();
    EXPECT_EQ(handshake == 0, c.taken) << out;
    EXPECT_EQ(status == 0, c.taken) << out;
  }
}

}  // namespace
}  // namespace vyr
