// The administration worker in this process, for what only the process itself can see:
// the run-control events a command sets, and how the worker stops under a silent peer.
#include "server/admin/AdminThread.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "common/LinkCodec.h"
#include "server/core/ControlEvents.h"
#include "testing/AdminTestPeer.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CAdminPeer;
using ::vyr::testing::CCapturedEventLog;
using ::vyr::testing::CTempDir;
using ::vyr::testing::FreePort;
using ::vyr::testing::ListDir;
using ::vyr::testing::ReadFile;

// Stands in the client table and enciphers the commands in Exchange. The two uses must agree, or
// the worker finds no command in what the tests send.
constexpr const char* kSecret = "in-process-secret";

// Gives each test its own worker on a free port, with its logs in a temporary directory. The
// published tables and the control events belong to the whole process, so SetUp puts both in place
// before the worker is created.
class AdminWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_nPort = FreePort();
    auto tables = std::make_shared<CServerTables>();
    tables->ConfigTable = {{"AdminPort", std::to_string(m_nPort)},
                           {"IPAddress", "127.0.0.1"},
                           {"LogFilePath", m_dir.Path()},
                           {"LogExtension", ".log"},
                           {"UserOption", "Text"},
                           {"UserPath", m_dir.Path()},
                           {"AdminTLS", "No"}};
    tables->ClientSecrets = {{"127.0.0.1", kSecret}};
    PublishTables(tables);
    ResetControlEvents();
    m_pWorker = std::make_unique<CAdminThread>();
    ASSERT_TRUE(m_pWorker->Start(3));
    // Waits at most 500 times 10 ms, about 5 seconds, for the start line. The loop also ends when
    // time runs out, so the assertion after it is what tells the two apart.
    for (int i = 0; i < 500 && Log().find("START_ADMIN") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(Log().find("START_ADMIN"), std::string::npos);
  }

  void TearDown() override {
    // A test that has stopped the worker itself leaves the pointer null, and nothing is left to
    // stop.
    if (!m_pWorker) return;
    // The event is set before the connection is made, so a worker woken by that connection already
    // finds the stop requested.
    m_pWorker->m_hStopEvent.Set();
    CAdminPeer wake(m_nPort);
    wake.Send("STOP_ADMIN");
    wake.ReceiveUntilClosed();
    EXPECT_TRUE(m_pWorker->Stop());
    m_pWorker.reset();
    ResetControlEvents();
  }

  // Empty while no log file exists yet, which the wait in SetUp relies on when it polls.
  std::string Log() const {
    for (const std::string& name : ListDir(m_dir.Path())) {
      if (name.rfind("Admin.", 0) == 0) return ReadFile(m_dir / name);
    }
    return {};
  }

  // Returns only once the worker has closed the connection. The command has been carried out by
  // then, so its events can be checked without a further wait.
  std::string Exchange(const std::string& word) {
    CAdminPeer peer(m_nPort);
    peer.Send(LinkCipher(word, kSecret));
    return peer.ReceiveUntilClosed();
  }

  CCapturedEventLog m_events;
  CTempDir m_dir;
  uint16_t m_nPort = 0;
  // Declared after m_dir and so destroyed before it: the worker is gone before the directory it
  // logs to.
  std::unique_ptr<CAdminThread> m_pWorker;
};

TEST_F(AdminWorkerTest, EachControlCommandSetsItsEventsAndTheWakeEvent) {
  // All seven events are compared in each case, so an event set without being listed fails as well
  // as a missing one.
  CEvent* const all[] = {&WakeEvent,     &RestartAuthEvent, &RestartAcctEvent, &RestartAdminEvent,
                         &StopAuthEvent, &StopAcctEvent,    &StopAdminEvent};
  struct Case {
    const char* word;
    std::vector<CEvent*> set;
  } cases[] = {
      {"RESTART_ALL", {&WakeEvent, &RestartAuthEvent, &RestartAcctEvent, &RestartAdminEvent}},
      {"SHUTDOWN", {&WakeEvent, &StopAuthEvent, &StopAcctEvent, &StopAdminEvent}},
      {"RESTART_AUTH", {&WakeEvent, &RestartAuthEvent}},
      {"STOP_AUTH", {&WakeEvent, &StopAuthEvent}},
      {"RESTART_ACCT", {&WakeEvent, &RestartAcctEvent}},
      {"STOP_ACCT", {&WakeEvent, &StopAcctEvent}},
      {"STOP_ADMINSVC", {&WakeEvent, &StopAdminEvent}},
      {"READY", {}},
      {"STOP_ADMIN", {}},
      {"SEND_CONFIG", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // Clears what the case before has set. One worker serves all the cases, so SHUTDOWN and
    // STOP_ADMINSVC must only set events: if they ended the worker, the cases after them would
    // fail.
    ResetControlEvents();
    Exchange(c.word);
    for (CEvent* event : all) {
      const bool expected = std::find(c.set.begin(), c.set.end(), event) != c.set.end();
      EXPECT_EQ(event->IsSet(), expected) << event - &WakeEvent;
    }
  }
}

TEST_F(AdminWorkerTest, AStopEndsTheWaitForASilentPeerWithinTheStopTimeout) {
  // The time limit is 30 seconds here; the stop must not wait for it.
  CAdminPeer silent(m_nPort);
  ASSERT_TRUE(silent.Connected());
  // Leaves the worker time to accept the peer, else no INVALID_CLIENT line would be due. It is far
  // less than kAdminCommandTimeout, so the peer is still waiting when the stop comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  m_pWorker->m_hStopEvent.Set();
  m_pWorker->ShutdownSocket();
  EXPECT_TRUE(m_pWorker->Stop());
  EXPECT_EQ(m_pWorker->ExitCode(), 0u);
  const std::string log = Log();
  // A peer cut off by the stop is still logged as one that sent no command.
  EXPECT_NE(log.find("127.0.0.1\tINVALID_CLIENT\n"), std::string::npos) << log;
  EXPECT_NE(log.find("VYRRADIUS\tSTOP_ADMIN\n"), std::string::npos) << log;
  // Keeps TearDown from stopping the worker a second time.
  m_pWorker.reset();
}

}  // namespace
}  // namespace vyr
