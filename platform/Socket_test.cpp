#include "platform/Socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace vyr {
namespace {

TEST(Socket, AddressTextIsWhatInetNtopGivesAndParsesBack) {
  for (const char* text : {"0.0.0.0", "255.255.255.255", "127.0.0.1", "10.0.0.1", "1.22.100.9",
                           "192.168.1.16", "9.99.199.200", "100.10.1.0"}) {
    SCOPED_TRACE(text);
    in_addr addr{};
    ASSERT_TRUE(ParseIPv4(text, &addr));
    char expected[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr, expected, sizeof expected);
    EXPECT_EQ(FormatIPv4(addr), expected);
    EXPECT_EQ(FormatIPv4(addr), text);
  }
}

}  // namespace
}  // namespace vyr
