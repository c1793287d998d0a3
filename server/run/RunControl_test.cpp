#include "server/run/RunControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "server/config/Tables.h"
#include "server/core/ControlEvents.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

// A UDP socket on a free loopback port standing in for a worker's listener, and tables
// that name the loopback address as the server's own.
class RunControl : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenUdpSocket(&m_sock);
    // Port 0 lets the system pick a free port; getsockname then tells which one, in network byte
    // order.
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
    // Set after the copy, so the loopback address wins over an IPAddress entry in `more`.
    tables->ConfigTable["IPAddress"] = "127.0.0.1";
    PublishTables(tables);
  }

  CSocket m_sock;
  uint16_t m_port = 0;
};

TEST_F(RunControl, StoppingAnEmptySlotSendsNothing) {
  // Both ports name the test's own socket, so a wake-up sent to a configured port would arrive
  // here. With no worker in the slot StopWorker returns at once, and the receive ends with -1
  // after 300 ms.
  PublishConfig({{"Auth", std::to_string(m_port)}, {"Acct", std::to_string(m_port)}});
  StopAuth();
  StopAcct();
  SetReceiveTimeout(m_sock, 300);
  unsigned char buf[64];
  sockaddr_in from{};
  EXPECT_EQ(ReceiveDatagram(m_sock, buf, sizeof buf, &from), -1);
}

// The real workers in this process on free loopback ports, logging to a temporary folder.
class WorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_ports = ::vyr::testing::FreePorts(3);
    auto tables = std::make_shared<CServerTables>();
    tables->ConfigTable = {{"IPAddress", "127.0.0.1"},
                           {"Auth", std::to_string(m_ports[0])},
                           {"Acct", std::to_string(m_ports[1])},
                           {"AdminPort", std::to_string(m_ports[2])},
                           {"LogFilePath", m_dir.Path()},
                           {"LogExtension", ".log"},
                           {"UserOption", "Text"},
                           {"UserPath", m_dir.Path()}};
    PublishTables(tables);
    ResetControlEvents();
  }
  // Runs before the members are destroyed, so the log folder outlives the workers. Stopping a
  // worker that was never started does nothing.
  void TearDown() override {
    for (const Worker& w : kWorkers) w.stop();
    ResetControlEvents();
  }

  ::vyr::testing::CCapturedEventLog m_events;  // a failed bind's records stay here
  ::vyr::testing::CTempDir m_dir;
  // In the order of kWorkers: 0 and 1 are UDP, 2 is TCP.
  std::vector<uint16_t> m_ports;
};

TEST_F(WorkersTest, AServingWorkerHoldsItsPortAndTheAdministrationWorkerTakesAConnection) {
  for (const Worker& w : kWorkers) w.start();
  for (const Worker& w : kWorkers) {
    SCOPED_TRACE(w.name);
    EXPECT_TRUE(WaitUntilServing(w, 10000));
  }
  // WaitUntilServing is also true for a worker that has ended, so the ports are probed as well: a
  // second bind must be refused.
  for (uint16_t port : {m_ports[0], m_ports[1]}) {
    CSocket probe;
    ASSERT_EQ(OpenUdpSocket(&probe), 0);
    EXPECT_NE(BindSocket(probe, "127.0.0.1", port), 0) << "port " << port << " is free";
  }
  CSocket conn;
  ASSERT_EQ(OpenTcpSocket(&conn), 0);
  EXPECT_EQ(ConnectSocket(conn, "127.0.0.1", m_ports[2]), 0);
}

TEST_F(WorkersTest, AWorkerWhoseBindFailsIsNotWaitedFor) {
  CSocket held[3];
  for (int i = 0; i < 3; ++i) {
    // UDP and TCP ports are separate, so each port is held with the protocol its worker binds.
    ASSERT_EQ(i < 2 ? OpenUdpSocket(&held[i]) : OpenTcpSocket(&held[i]), 0);
    ASSERT_EQ(BindSocket(held[i], "127.0.0.1", m_ports[i]), 0);
  }
  // On Linux, sockets that allow address reuse can share a TCP port until one listens; listening
  // makes the clash certain.
  ASSERT_EQ(ListenOnSocket(held[2], 1), 0);
  for (const Worker& w : kWorkers) {
    SCOPED_TRACE(w.name);
    w.start();
    // True here comes from the worker no longer running; a wait for a bound port alone would last
    // 10000 ms and give false.
    EXPECT_TRUE(WaitUntilServing(w, 10000));
  }
}

// Binds the port on 127.0.0.1 with each of the reuse options in turn (and listens, for
// TCP); true when any of them got it.
bool TakeOverPort(bool tcp, uint16_t port) {
  for (int option : {0, SO_REUSEADDR, SO_REUSEPORT}) {
    CSocket probe;
    if ((tcp ? OpenTcpSocket(&probe) : OpenUdpSocket(&probe)) != 0) continue;
    const int one = 1;
    if (option != 0) setsockopt(probe.Fd(), SOL_SOCKET, option, &one, sizeof one);
    if (BindSocket(probe, "127.0.0.1", port) == 0 && (!tcp || ListenOnSocket(probe, 1) == 0)) {
      return true;
    }
  }
  return false;
}

// Restarts keep each worker's bound socket: nobody binds a port in between, with or
// without the reuse options, and the workers serve after each restart.
TEST_F(WorkersTest, RestartsKeepEveryPortBoundAndTheWorkersServeAfterEach) {
  for (const Worker& w : kWorkers) w.start();
  for (const Worker& w : kWorkers) ASSERT_TRUE(WaitUntilServing(w, 10000)) << w.name;
  std::atomic<bool> done{false};
  std::atomic<int> taken{0};
  std::thread prober([&] {
    while (!done) {
      for (int i = 0; i < 3; ++i) taken += TakeOverPort(i == 2, m_ports[i]) ? 1 : 0;
    }
  });
  for (int round = 0; round < 3; ++round) {
    for (const Worker& w : kWorkers) {
      SCOPED_TRACE(w.name);
      RestartWorker(w);
      EXPECT_TRUE(WaitUntilServing(w, 10000));
    }
  }
  done = true;
  prober.join();
  EXPECT_EQ(taken.load(), 0);
  CSocket conn;
  ASSERT_EQ(OpenTcpSocket(&conn), 0);
  EXPECT_EQ(ConnectSocket(conn, "127.0.0.1", m_ports[2]), 0);
}

// A restart onto other ports binds them and lets the old ones go; one onto an overlapping
// address with the same port (the wildcard) gets it too.
TEST_F(WorkersTest, ARestartOntoOtherPortsOrAddressesBindsThemAndLetsTheOldGo) {
  for (const Worker& w : kWorkers) w.start();
  for (const Worker& w : kWorkers) ASSERT_TRUE(WaitUntilServing(w, 10000)) << w.name;
  const std::vector<uint16_t> next = ::vyr::testing::FreePorts(3);
  struct Case {
    const char* address;
    std::vector<uint16_t> ports;
  };
  for (const Case& c : {Case{"127.0.0.1", next}, Case{"0.0.0.0", next}}) {
    SCOPED_TRACE(c.address);
    auto tables = std::make_shared<CServerTables>(*CurrentTables());
    tables->ConfigTable["IPAddress"] = c.address;
    tables->ConfigTable["Auth"] = std::to_string(c.ports[0]);
    tables->ConfigTable["Acct"] = std::to_string(c.ports[1]);
    tables->ConfigTable["AdminPort"] = std::to_string(c.ports[2]);
    PublishTables(tables);
    for (const Worker& w : kWorkers) {
      // The restart's reload reads no file here: the tables stay as published.
      RestartWorker(w);
      EXPECT_TRUE(WaitUntilServing(w, 10000)) << w.name;
    }
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(TakeOverPort(i == 2, m_ports[i]));
      EXPECT_FALSE(TakeOverPort(i == 2, c.ports[i]));
    }
  }
}

}  // namespace
}  // namespace vyr
