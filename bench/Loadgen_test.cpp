// The load generator against the real program: every request answered, accepted or
// rejected as sent, and every Response Authenticator right. Counts only, no timings.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/Tls.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"

#ifndef VYR_LOADGEN
#error "VYR_LOADGEN must name the load generator"
#endif
#ifndef VYR_TRIVIAL_RESPONDER
#error "VYR_TRIVIAL_RESPONDER must name the trivial responder"
#endif

namespace vyr {
namespace {

using namespace ::vyr::testing;

long Count(const std::string& output, const std::string& name) {
  const size_t at = output.find(name + " ");
  return at == std::string::npos ? -1 : std::atol(output.c_str() + at + name.size() + 1);
}

// The load generator's first 40 users, user00000 to user00039.
void WriteUsers(CRunLayout& run) {
  for (int i = 0; i < 40; ++i) {
    char name[32], password[32];
    std::snprintf(name, sizeof name, "user%05d", i);
    std::snprintf(password, sizeof password, "pass%05d", i);
    run.WriteUser(name, std::string("password=") + password + "\n");
  }
}

TEST(Loadgen, CountsEveryAnswerOfAWindowOverSeveralSockets) {
  CRunLayout run;
  WriteUsers(run);
  CServerProcess server(run.Program(), {"-xacct"});
  ASSERT_TRUE(server.WaitForOutput("VyrRadius Authentication Service Started.")) << server.Output();
  // 1200 requests over 3 sockets with identifiers wrapping past 255 on each.
  CRunResult r = RunProgram(
      VYR_LOADGEN,
      {"--port=" + std::to_string(run.AuthPort()), "--secret=" + run.Secret(), "--users=40",
       "--requests=1200", "--window=48", "--sockets=3", "--reject-every=4", "--timeout-ms=10000"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Count(r.output, "sent"), 1200) << r.output;
  EXPECT_EQ(Count(r.output, "answered"), 1200) << r.output;
  EXPECT_EQ(Count(r.output, "accepted"), 900) << r.output;
  EXPECT_EQ(Count(r.output, "rejected"), 300) << r.output;
  EXPECT_EQ(Count(r.output, "lost"), 0) << r.output;
  EXPECT_EQ(Count(r.output, "bad authenticators"), 0) << r.output;
  EXPECT_EQ(Count(r.output, "unexpected outcomes"), 0) << r.output;
  EXPECT_NE(r.output.find("requests per second "), std::string::npos);
  EXPECT_NE(r.output.find("p99 latency ms "), std::string::npos);
}

// Over TLS to the server's RADIUS over TLS listener: the window over three connections,
// requests one record each or a batch to a record (the stream then carries several packets
// in one record, and replies come back to back), by certificate and by PSK, of either
// kind; and a server that is not the trusted one is refused before anything is sent.
TEST(Loadgen, CountsEveryAnswerOverTlsConnections) {
  CRunLayout run;
  WriteUsers(run);
  std::filesystem::create_directory(run.Path("pki"));
  CTestPki pki(run.Path("pki"));
  ASSERT_TRUE(pki.Made());
  ASSERT_TRUE(pki.Make("server", "localhost", 30));
  ASSERT_TRUE(pki.Make("bench", "bench.example.net", 30));
  const char* psk = "6b1f0e4c9d2a7388e1c05b9a4f6d3e21";
  run.WriteConfigFile("RadSecClients.cfg", std::string("bench cert-name=bench.example.net\n"
                                                       "bench-psk psk=bench-psk:") +
                                               psk + "\n");
  const uint16_t port = FreePort();
  run.SetConfig({{"RadSec", "Yes"},
                 {"RadSecPort", std::to_string(port)},
                 {"RadSecCertificate", pki.Certificate("server")},
                 {"RadSecKey", pki.Key("server")},
                 {"RadSecCA", pki.Ca()}});
  CServerProcess server(run.Program(), {"-xacct"});
  ASSERT_TRUE(server.WaitForOutput("RADIUS over TLS Port")) << server.Output();
  ASSERT_TRUE(server.WaitForOutput("VyrRadius Accounting Service Started.")) << server.Output();
  const std::string trust = "--trust=" + CertificateFileFingerprint(pki.Certificate("server"));
  const std::string certificate = "--certificate=" + pki.Certificate("bench");
  const std::string key = "--key=" + pki.Key("bench");
  const std::string pskOption = std::string("--psk=bench-psk:") + psk;

  struct Case {
    const char* what;
    std::vector<std::string> options;
    long accepted;
    long responded;
  };
  for (const Case& c :
       {Case{"certificate, a record per packet", {certificate, key, "--records=packet"}, 900, 0},
        Case{"certificate, a batch per record", {certificate, key, "--records=batch"}, 900, 0},
        Case{"psk, a batch per record", {pskOption, "--records=batch"}, 900, 0},
        Case{"psk, accounting", {pskOption, "--mode=acct"}, 0, 1200}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--port=" + std::to_string(port),
                                     "--transport=tls",
                                     "--secret=radsec",
                                     trust,
                                     "--users=40",
                                     "--requests=1200",
                                     "--window=48",
                                     "--sockets=3",
                                     "--threads=2",
                                     "--reject-every=4",
                                     "--timeout-ms=10000"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    CRunResult r = RunProgram(VYR_LOADGEN, args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Count(r.output, "answered"), 1200) << r.output;
    EXPECT_EQ(Count(r.output, "accepted"), c.accepted) << r.output;
    EXPECT_EQ(Count(r.output, "rejected"), c.accepted == 0 ? 0 : 1200 - c.accepted) << r.output;
    EXPECT_EQ(Count(r.output, "responded"), c.responded) << r.output;
    EXPECT_EQ(Count(r.output, "lost"), 0) << r.output;
    EXPECT_EQ(Count(r.output, "bad authenticators"), 0) << r.output;
    EXPECT_EQ(Count(r.output, "unexpected outcomes"), 0) << r.output;
  }

  // Another certificate than the one trusted: nothing is sent.
  ASSERT_TRUE(pki.Make("other", "localhost", 30));
  CRunResult r = RunProgram(
      VYR_LOADGEN,
      {"--port=" + std::to_string(port), "--transport=tls", certificate, key,
       "--trust=" + CertificateFileFingerprint(pki.Certificate("other")), "--requests=10"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("not the trusted one"), std::string::npos) << r.output;
}

// The responders the benchmark measures the machine's ceiling with: one datagram per call,
// batches, and batches on several threads sharing the socket. Every request of either kind
// is answered with a right Response Authenticator by each.
TEST(Loadgen, TheTrivialResponderAnswersEveryRequestOnEachOfItsThreads) {
  struct Case {
    const char* threads;
    const char* batch;
  };
  for (const Case& c : {Case{"1", "1"}, Case{"1", "64"}, Case{"8", "64"}}) {
    SCOPED_TRACE(std::string("threads ") + c.threads + ", batch " + c.batch);
    CServerProcess responder(VYR_TRIVIAL_RESPONDER, {"--port", "0", "--secret", "loopback-secret",
                                                     "--batch", c.batch, "--threads", c.threads});
    ASSERT_TRUE(responder.WaitForOutput("\n")) << responder.Output();
    const std::string out = responder.Output();
    const size_t colon = out.rfind(':');
    ASSERT_NE(colon, std::string::npos) << out;
    const std::string port = std::to_string(std::atol(out.c_str() + colon + 1));
    for (const char* mode : {"auth", "acct"}) {
      SCOPED_TRACE(mode);
      CRunResult r =
          RunProgram(VYR_LOADGEN, {"--port=" + port, "--secret=loopback-secret",
                                   std::string("--mode=") + mode, "--requests=3000", "--window=96",
                                   "--sockets=6", "--threads=3", "--timeout-ms=10000"});
      ASSERT_EQ(r.exitCode, 0) << r.output;
      EXPECT_EQ(Count(r.output, "answered"), 3000) << r.output;
      EXPECT_EQ(Count(r.output, "lost"), 0) << r.output;
      EXPECT_EQ(Count(r.output, "bad authenticators"), 0) << r.output;
      EXPECT_EQ(Count(r.output, "unexpected outcomes"), 0) << r.output;
    }
  }
}

}  // namespace
}  // namespace vyr
