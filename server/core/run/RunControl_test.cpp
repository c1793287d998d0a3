/*
 * Tests the wake datagram and the stop of an empty slot over real loopback sockets. Each test
 * binds a receiver, publishes tables that point the server's address at it, and then looks at what
 * arrives.
 */
#include "server/core/run/RunControl.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/TestSupport.h"

namespace vyr {
namespace {

TEST(RunControl, WakeDatagramIsExactlyTwentyOctetsToTheServersOwnAddress) {
  CSocket sock;
  OpenUdpSocket(&sock);
  // Port 0 lets the system pick a free port, which getsockname then reads back.
  ASSERT_EQ(BindSocket(sock, "127.0.0.1", 0), 0);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  getsockname(sock.Fd(), reinterpret_cast<sockaddr*>(&sa), &len);
  auto tables = std::make_shared<CServerTables>();
  tables->ConfigTable["IPAddress"] = "127.0.0.1";
  PublishTables(tables);

  SendWakeDatagram("127.0.0.1", ntohs(sa.sin_port));
  SetReceiveTimeout(sock, 2000);
  unsigned char buf[64];
  sockaddr_in from{};
  long n = ReceiveDatagram(sock, buf, sizeof buf, &from);
  ASSERT_EQ(n, 20);
  // The third and fourth octets, 0x00 0x14, give the length 20.
  const unsigned char expected[20] = {0x4B, 0x58, 0x00, 0x14, 1, 1, 1, 1, 1, 1,
                                      1,    1,    1,    1,    1, 1, 1, 1, 1, 1};
  EXPECT_EQ(std::memcmp(buf, expected, 20), 0);
  EXPECT_EQ(FormatIPv4(from.sin_addr), "127.0.0.1");
}

TEST(RunControl, StoppingAnEmptySlotSendsNothing) {
  CSocket sock;
  OpenUdpSocket(&sock);
  ASSERT_EQ(BindSocket(sock, "127.0.0.1", 0), 0);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  getsockname(sock.Fd(), reinterpret_cast<sockaddr*>(&sa), &len);
  auto tables = std::make_shared<CServerTables>();
  tables->ConfigTable["IPAddress"] = "127.0.0.1";
  // Both ports lead to the test's own socket, so a wake sent by mistake would be received here.
  tables->ConfigTable["Auth"] = std::to_string(ntohs(sa.sin_port));
  tables->ConfigTable["Acct"] = std::to_string(ntohs(sa.sin_port));
  PublishTables(tables);
  // No worker was started in this test, so both slots are null.
  StopAuth();
  StopAcct();
  SetReceiveTimeout(sock, 300);
  unsigned char buf[64];
  sockaddr_in from{};
  // The -1 comes from the 300 ms receive timeout running out.
  EXPECT_EQ(ReceiveDatagram(sock, buf, sizeof buf, &from), -1);
}

}  // namespace
}  // namespace vyr
