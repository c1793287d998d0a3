// The load generator against the real program: every request answered, accepted or
// rejected as sent, and every Response Authenticator right. Counts only, no timings.
#include <gtest/gtest.h>

#include <cstdio>

#include "testing/TestSupport.h"

#ifndef VYR_LOADGEN
#error "VYR_LOADGEN must name the load generator"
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

}  // namespace
}  // namespace vyr
