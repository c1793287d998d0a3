#include "server/run/RunControl.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/TestSupport.h"

namespace vyr {
namespace {

// A UDP socket on a free loopback port standing in for a worker's listener, and tables
// that name the loopback address as the server's own.
class RunControl : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenUdpSocket(&m_sock);
    ASSERT_EQ(BindSocket(m_sock, "127.0.0.1", 0), 0);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(m_sock.Fd(), reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
  }

  // Publishes the configuration "IPAddress = 127.0.0.1" and the further keys.
  static void PublishConfig(const StringTable& more = {}) {
    auto tables = std::make_shared<CServerTables>();
    tables->ConfigTable = more;
    tables->ConfigTable["IPAddress"] = "127.0.0.1";
    PublishTables(tables);
  }

  CSocket m_sock;
  uint16_t m_port = 0;
};

TEST_F(RunControl, WakeDatagramIsExactlyTwentyOctetsToTheServersOwnAddress) {
  PublishConfig();

  SendWakeDatagram("127.0.0.1", m_port);
  SetReceiveTimeout(m_sock, 2000);
  unsigned char buf[64];
  sockaddr_in from{};
  long n = ReceiveDatagram(m_sock, buf, sizeof buf, &from);
  ASSERT_EQ(n, 20);
  const unsigned char expected[20] = {0x4B, 0x58, 0x00, 0x14, 1, 1, 1, 1, 1, 1,
                                      1,    1,    1,    1,    1, 1, 1, 1, 1, 1};
  EXPECT_EQ(std::memcmp(buf, expected, 20), 0);
  EXPECT_EQ(FormatIPv4(from.sin_addr), "127.0.0.1");
}

TEST_F(RunControl, StoppingAnEmptySlotSendsNothing) {
  PublishConfig({{"Auth", std::to_string(m_port)}, {"Acct", std::to_string(m_port)}});
  StopAuth();
  StopAcct();
  SetReceiveTimeout(m_sock, 300);
  unsigned char buf[64];
  sockaddr_in from{};
  EXPECT_EQ(ReceiveDatagram(m_sock, buf, sizeof buf, &from), -1);
}

}  // namespace
}  // namespace vyr
