// The administration service of the real program beside peers that hold their connection
// without a command, and after a restart into a configuration it cannot listen on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/LinkCodec.h"
#include "server/admin/AdminThread.h"
#include "testing/AdminTestPeer.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CAdminPeer;
using ::vyr::testing::CRunLayout;
using ::vyr::testing::CServerProcess;
using ::vyr::testing::FreePort;
using ::vyr::testing::ReadLines;

class AdminPeersTest : public ::testing::Test {
 protected:
  // The clock stands at 07/08/1999 22:18:12 UTC, so the log is Admin.07.1999.log.
  void StartServer() {
    m_server = std::make_unique<CServerProcess>(
        m_run.Program(), std::vector<std::string>{"-debug"},
        std::map<std::string, std::string>{{"TZ", "UTC"}, {"VYRRADIUS_CLOCK", "931472292"}});
    ASSERT_TRUE(m_server->WaitForOutput("VyrRadius Administration Service Started."))
        << m_server->Output();
  }

  std::string Exchange(const std::string& word, const std::string& data = "",
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    CAdminPeer peer(m_run.AdminPort());
    EXPECT_TRUE(peer.Connected());
    peer.Send(LinkCipher(word, m_run.Secret()));
    if (!data.empty()) {
      peer.Send(data);
      peer.CloseSending();
    }
    return peer.ReceiveUntilClosed(nullptr, limit);
  }

  // The events of the administration log, without date and source.
  std::vector<std::string> Events() const {
    std::vector<std::string> events;
    for (const std::string& line : ReadLines(m_run.Path("logs/Admin.07.1999.log"))) {
      events.push_back(line.substr(line.rfind('\t') + 1));
    }
    return events;
  }

  size_t CountEvents(const std::string& event) const {
    const std::vector<std::string> events = Events();
    return static_cast<size_t>(std::count(events.begin(), events.end(), event));
  }

  bool WaitForEvents(const std::string& event, size_t count) const {
    return ::vyr::testing::WaitUntil([&] { return CountEvents(event) >= count; },
                                     std::chrono::seconds(20));
  }

  CRunLayout m_run;
  std::unique_ptr<CServerProcess> m_server;
};

// More silent connections than the service keeps, and connections that send a command one
// octet a second, do not delay a workstation that sends its command at once: it is served
// well within the time a waiting connection is given. Each silent one is ended as an
// invalid client; a slow one ends at the limit without carrying anything out.
TEST_F(AdminPeersTest, SilentAndSlowPeersHoldNobodyUp) {
  StartServer();
  std::vector<std::unique_ptr<CAdminPeer>> silent;
  for (size_t i = 0; i < kAdminMaxWaiting + 44; ++i) {
    silent.push_back(std::make_unique<CAdminPeer>(m_run.AdminPort()));
    ASSERT_TRUE(silent.back()->Connected()) << i;
    // Faster than the service accepts, connections would overflow its listen queue of
    // five, and each one dropped waits a second before its next try.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string slowCommand = LinkCipher("SHUTDOWN", m_run.Secret());
  std::vector<std::unique_ptr<CAdminPeer>> slow;
  for (int i = 0; i < 5; ++i) slow.push_back(std::make_unique<CAdminPeer>(m_run.AdminPort()));
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (size_t at = 0; at + 1 < slowCommand.size() && !done; ++at) {
      for (auto& peer : slow) peer->Send(slowCommand.substr(at, 1));
      for (int tick = 0; tick < 10 && !done; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  });

  const auto served = std::chrono::milliseconds(kAdminCommandTimeout * 1000 / 2);
  EXPECT_EQ(Exchange("READY", "", served), "SUCCESS");
  StringTable clients;
  TextToPairs(Exchange("SEND_CLIENTS", "", served), PairForm::Equals, &clients);
  EXPECT_EQ(::vyr::testing::WithoutLinkPairs(clients),
            (StringTable{{"127.0.0.1", "loopback-secret"}}));

  for (auto& peer : silent) {
    bool closed = false;
    EXPECT_EQ(peer->ReceiveUntilClosed(&closed), "");
    EXPECT_TRUE(closed);
  }
  for (auto& peer : slow) {
    bool closed = false;
    EXPECT_EQ(peer->ReceiveUntilClosed(&closed), "");
    EXPECT_TRUE(closed);
  }
  done = true;
  trickle.join();
  EXPECT_TRUE(WaitForEvents("INVALID_CLIENT", silent.size()));
  EXPECT_EQ(CountEvents("INVALID_CLIENT"), silent.size());
  EXPECT_EQ(CountEvents("VYRRADIUS_SHUTDOWN"), 0u);
  EXPECT_EQ(Exchange("READY", "", served), "SUCCESS");
  EXPECT_TRUE(m_server->Running());
}

// A configuration the administration service cannot listen on, written and put into force
// over the link, leaves the link where it was, so the configuration can be mended over it.
TEST_F(AdminPeersTest, ARestartThatCannotBindListensWhereTheServiceWasBefore) {
  CSocket busy;
  const uint16_t busyPort = FreePort();
  ASSERT_EQ(OpenTcpSocket(&busy), 0);
  ASSERT_EQ(BindSocket(busy, "127.0.0.1", busyPort), 0);
  ASSERT_EQ(ListenOnSocket(busy, 1), 0);
  const std::string before = "127.0.0.1:" + std::to_string(m_run.AdminPort());
  struct Case {
    const char* key;
    std::string value;
    std::string failed;
  } cases[] = {
      {"IPAddress", "127.0.0.l", "127.0.0.l:" + std::to_string(m_run.AdminPort())},
      {"AdminPort", std::to_string(busyPort), "127.0.0.1:" + std::to_string(busyPort)},
      // One address of a list that this host does not have: none of the list is kept.
      {"IPAddress", "127.0.0.1, 2001:db8::7",
       "127.0.0.1:" + std::to_string(m_run.AdminPort()) +
           ",[2001:db8::7]:" + std::to_string(m_run.AdminPort())},
  };
  StartServer();
  // Written back as a client that sends no version does.
  StringTable fetched;
  TextToPairs(Exchange("SEND_CONFIG"), PairForm::Equals, &fetched);
  std::string config;
  ASSERT_TRUE(PairsToText(::vyr::testing::WithoutLinkPairs(fetched), PairForm::Equals, &config));
  size_t restarts = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    StringTable broken;
    TextToPairs(config, PairForm::Equals, &broken);
    broken[c.key] = c.value;
    std::string data;
    ASSERT_TRUE(PairsToText(broken, PairForm::Equals, &data));
    EXPECT_EQ(Exchange("WRITE_CONFIG", data), "");
    EXPECT_EQ(Exchange("RESTART_ALL"), "SUCCESS");
    ASSERT_TRUE(WaitForEvents("START_ADMIN", ++restarts));
    std::vector<std::string> events = Events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"BIND_ERROR",
                                        "BIND_PREVIOUS: " + before + " (" + c.failed + " failed)",
                                        "START_ADMIN"}));
    EXPECT_EQ(Exchange("READY"), "SUCCESS");

    // Mended over the link, the next restart listens as configured again.
    EXPECT_EQ(Exchange("WRITE_CONFIG", config), "");
    EXPECT_EQ(Exchange("RESTART_ALL"), "SUCCESS");
    ASSERT_TRUE(WaitForEvents("START_ADMIN", ++restarts));
    events = Events();
    EXPECT_EQ(events[events.size() - 2], "STOP_ADMIN");
    EXPECT_EQ(Exchange("READY"), "SUCCESS");
  }
  const std::string output = m_server->Output();
  EXPECT_NE(output.find("Error Binding Administration Service to 127.0.0.l:" +
                        std::to_string(m_run.AdminPort()) + " (Invalid argument), Listening on"),
            std::string::npos)
      << output;
  // The failed address of a list, and why.
  EXPECT_NE(output.find("([2001:db8::7]:" + std::to_string(m_run.AdminPort()) +
                        " (Cannot assign requested address)), Listening on " + before),
            std::string::npos)
      << output;
}

}  // namespace
}  // namespace vyr
