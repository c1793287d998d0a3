// The load generator alone, against a socket of the test that only listens.
#include "bench/LoadGenerator.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <set>
#include <string>

#include "platform/Socket.h"

namespace vyr {
namespace {

// Runs one after the other, as the segments of a load test or two benchmark runs: not one
// Request Authenticator comes again, or a server would drop the second run's requests
// sent from a source port it saw before.
TEST(LoadGenerator, RunsNeverRepeatARequestAuthenticator) {
  CSocket server;
  ASSERT_EQ(OpenUdpSocket(&server), 0);
  ASSERT_EQ(BindSocket(server, "127.0.0.1", 0), 0);
  SetReceiveTimeout(server, 1000);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(::getsockname(server.Fd(), reinterpret_cast<sockaddr*>(&bound), &length), 0);

  bench::CLoadOptions options;
  options.port = ntohs(bound.sin_port);
  options.users = 10;
  options.requests = 16;
  options.window = 16;
  options.sockets = 2;
  options.timeoutMs = 20;
  std::set<std::string> seen;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    bench::CLoadResult result;
    std::string error;
    ASSERT_TRUE(bench::RunLoad(options, &result, &error)) << error;
    EXPECT_EQ(result.lost, options.requests);
    for (long i = 0; i < options.requests; ++i) {
      unsigned char request[4096];
      sockaddr_in from{};
      const long n = ReceiveDatagram(server, request, sizeof request, &from);
      ASSERT_GE(n, 20);
      EXPECT_TRUE(seen.insert(std::string(reinterpret_cast<char*>(request) + 4, 16)).second)
          << "request " << i << " repeats an authenticator";
    }
  }
}

}  // namespace
}  // namespace vyr
