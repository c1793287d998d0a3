// The load generator against the real program: every request answered, accepted or
// rejected as sent, and every Response Authenticator right. Counts only, no timings.
#include <gtest/gtest.h>

#include <cstdio>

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

TEST(Loadgen, CountsEveryAnswerOfAWindowOverSeveralSockets) {
  CRunLayout run;
  for (int i = 0; i < 40; ++i) {
    char name[32], password[32];
    std::snprintf(name, sizeof name, "user%05d", i);
    std::snprintf(password, sizeof password, "pass%05d", i);
    run.WriteUser(name, std::string("password=") + password + "\n");
  }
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
