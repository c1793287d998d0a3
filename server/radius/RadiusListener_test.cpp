// The listener shell alone: a stub handler behind the real socket object and lanes, fed
// over loopback. What the shell owes every protocol: a request handled once however many
// lanes its copies reach, a withdrawn reply not sent and its repeat handled again, and a
// stop that ends every lane in time while the replies owed still go out.
#include "server/radius/RadiusListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "server/config/DictionaryFile.h"
#include "server/config/Tables.h"
#include "testing/AuthTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;
using namespace std::chrono_literals;

constexpr const char* kSecret = "lane-secret";

// What the stub handlers of one listener saw, shared with the test (a lane left running
// holds it as long as it needs it).
struct CStubLog {
  std::mutex lock;
  std::map<int, int> handled;  // by Identifier
  std::set<std::thread::id> threads;
  std::set<int> withdrawOnce;  // Identifiers whose first reply is withdrawn
  std::atomic<int> delayMs{0};
  // More of it for the handlers of the further lanes alone.
  std::atomic<int> furtherDelayMs{0};
  std::atomic<int> inHandle{0};
  std::atomic<int> stopsHanded{0};
  std::atomic<int> handlersStopped{0};
  std::atomic<int> factoryStops{0};
  std::atomic<int> handlersMade{0};  // for the lanes beside the first
  // The datagrams the lanes' receives brought, and the receives still being handled.
  std::atomic<int> datagrams{0};
  std::atomic<int> openBatches{0};

  int Handled(int id) {
    std::lock_guard<std::mutex> hold(lock);
    return handled[id];
  }
};

class CStubHandler : public CRadiusHandler {
 public:
  CStubHandler(std::shared_ptr<CStubLog> log, bool further)
      : m_log(std::move(log)), m_bFurther(further) {}
  void UseTables(const CTableView&) override {}
  bool Authenticate(const CRadiusRequest& request) override {
    return request.Secret() &&
           request.CheckMessageAuthenticator() != MessageAuthenticatorState::Invalid;
  }
  void BeginBatch(const CRadiusBatch& batch) override {
    m_withdraw.clear();
    ++m_log->openBatches;
    for (size_t i = 0; i < batch.Count(); ++i) m_log->datagrams += batch.Length(i) > 0 ? 1 : 0;
  }
  bool Handle(CRadiusRequest& request) override {
    if (request.IsStop()) {
      ++m_log->stopsHanded;
      return false;
    }
    if (!request.Authentic()) return true;
    const int id = request.Packet()[1];
    bool withdraw = false;
    {
      std::lock_guard<std::mutex> hold(m_log->lock);
      ++m_log->handled[id];
      m_log->threads.insert(std::this_thread::get_id());
      withdraw = m_log->withdrawOnce.erase(id) > 0;
    }
    ++m_log->inHandle;
    std::this_thread::sleep_for(std::chrono::milliseconds(
        m_log->delayMs.load() + (m_bFurther ? m_log->furtherDelayMs.load() : 0)));
    --m_log->inHandle;
    if (withdraw) m_withdraw.push_back(request.Position());
    request.Reply(kAccessAccept, 0);
    return true;
  }
  void EndBatch(CRadiusBatch& batch) override {
    for (size_t position : m_withdraw) batch.WithdrawReply(position);
    --m_log->openBatches;
  }
  void LogDiscarded(const char*, const std::string&, uint64_t) override {}
  void Stop() override { ++m_log->handlersStopped; }

 private:
  std::shared_ptr<CStubLog> m_log;
  const bool m_bFurther;
  std::vector<size_t> m_withdraw;
};

class CStubFactory : public CRadiusHandlerFactory {
 public:
  CStubFactory(std::shared_ptr<CStubLog> log, size_t lanes)
      : m_log(std::move(log)), m_nLanes(lanes) {}
  const char* PortKey() const override { return "StubPort"; }
  uint16_t DefaultPort() const override { return 1; }
  const char* Banner() const override { return "Stub Listening on Port "; }
  unsigned char RequestCode() const override { return kAccessRequest; }
  unsigned char StatusReplyCode() const override { return kAccessAccept; }
  std::unique_ptr<CRadiusHandler> Start(const CTableView&, bool bound, bool* serve) override {
    *serve = bound;
    return std::make_unique<CStubHandler>(m_log, false);
  }
  size_t Lanes() const override { return m_nLanes; }
  std::unique_ptr<CRadiusHandler> MakeHandler(const CTableView&) override {
    ++m_log->handlersMade;
    return std::make_unique<CStubHandler>(m_log, true);
  }
  void Stop() override { ++m_log->factoryStops; }

 private:
  std::shared_ptr<CStubLog> m_log;
  size_t m_nLanes;
};

class LanesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    m_listener.reset();
    PublishTables(std::make_shared<CServerTables>());
  }

  // A listener of `lanes` lanes serving on its own thread.
  void Start(size_t lanes) {
    auto tables = std::make_shared<CServerTables>();
    ASSERT_EQ(ReadDictionaryFile(&tables->Dictionary, VYR_SOURCE_DIR "/config/Dictionary.cfg"), 0);
    m_port = FreePort();
    tables->ConfigTable = {{"IPAddress", "127.0.0.1"}, {"StubPort", std::to_string(m_port)}};
    tables->ClientSecrets = {{"127.0.0.1", kSecret}};
    PublishTables(tables);
    m_listener = std::make_unique<CRadiusListener>(std::make_unique<CStubFactory>(m_log, lanes));
    ASSERT_TRUE(m_listener->Start(1));
    for (int i = 0; i < 500 && m_listener->BoundPort() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(m_listener->BoundPort(), m_port);
    // The socket serves once bound, while the worker still starts the further lanes, one
    // thread after the other; under ThreadSanitizer on a busy machine a lane already
    // serving can take every datagram sent before the others are there.
    ASSERT_TRUE(WaitUntil([&] { return m_log->handlersMade == static_cast<int>(lanes) - 1; }, 30s));
  }

  // Every reply that comes within the limit, by Identifier.
  std::map<int, std::vector<std::string>> Replies(CUdpPeer& nas, std::chrono::milliseconds limit) {
    std::map<int, std::vector<std::string>> replies;
    for (std::string r = nas.Receive(limit); !r.empty(); r = nas.Receive(limit)) {
      replies[static_cast<unsigned char>(r[1])].push_back(r);
    }
    return replies;
  }

  // The replies to the `datagrams` sent since the lanes had brought `before`: gathered
  // until each of the `requests` Identifiers has one and every datagram was handled (a
  // lane answers its receive once it handled all of it, which on a busy machine takes far
  // longer than any pause between replies), then until a pause.
  std::map<int, std::vector<std::string>> AllReplies(CUdpPeer& nas, int requests, int before,
                                                     int datagrams) {
    std::map<int, std::vector<std::string>> replies;
    const auto done = [&] {
      return static_cast<int>(replies.size()) == requests &&
             m_log->datagrams == before + datagrams && m_log->openBatches == 0;
    };
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < until) {
      const std::string r = nas.Receive(20ms);
      if (!r.empty()) replies[static_cast<unsigned char>(r[1])].push_back(r);
    }
    for (auto& [id, more] : Replies(nas, 500ms)) {
      replies[id].insert(replies[id].end(), more.begin(), more.end());
    }
    return replies;
  }

  static std::string Request(int id) {
    return PapRequest(static_cast<unsigned char>(id), "user", "pass", kSecret);
  }

  CCapturedEventLog m_events;
  std::shared_ptr<CStubLog> m_log = std::make_shared<CStubLog>();
  std::unique_ptr<CRadiusListener> m_listener;
  uint16_t m_port = 0;
};

// Copies sent at once reach different lanes while the first is still handled; copies sent
// after the answer get the first reply again, whichever lane takes them.
TEST_F(LanesTest, ARequestIsHandledOnceWhicheverLanesItsCopiesReach) {
  m_log->delayMs = 5;
  ASSERT_NO_FATAL_FAILURE(Start(4));
  constexpr int kRequests = 64;
  CUdpPeer nas;
  for (int id = 0; id < kRequests; ++id) {
    nas.Send(m_port, Request(id));
    nas.Send(m_port, Request(id));
  }
  std::map<int, std::vector<std::string>> first = AllReplies(nas, kRequests, 0, 2 * kRequests);
  for (int id = 0; id < kRequests; ++id) {
    SCOPED_TRACE("Identifier " + std::to_string(id));
    ASSERT_FALSE(first[id].empty());
    for (const std::string& r : first[id]) {
      EXPECT_EQ(r, first[id][0]);
      EXPECT_TRUE(ParseReply(r, Request(id), kSecret).authenticatorOk);
    }
  }
  for (int id = 0; id < kRequests; ++id) nas.Send(m_port, Request(id));
  std::map<int, std::vector<std::string>> again =
      AllReplies(nas, kRequests, 2 * kRequests, kRequests);
  for (int id = 0; id < kRequests; ++id) {
    SCOPED_TRACE("Identifier " + std::to_string(id));
    EXPECT_EQ(again[id], std::vector<std::string>{first[id][0]});
    EXPECT_EQ(m_log->Handled(id), 1);
  }
  std::lock_guard<std::mutex> hold(m_log->lock);
  EXPECT_GT(m_log->threads.size(), 1u) << "one lane took every request";
}

// The handler takes back one reply of a receive: only that one stays unsent, and its
// repeat is handled again, by any lane, and then answered like any other.
TEST_F(LanesTest, AWithdrawnReplyIsNotSentAndItsRepeatIsHandledAgain) {
  m_log->withdrawOnce = {7};
  ASSERT_NO_FATAL_FAILURE(Start(4));
  CUdpPeer nas;
  for (int id : {6, 7, 8}) nas.Send(m_port, Request(id));
  std::map<int, std::vector<std::string>> replies = Replies(nas, 300ms);
  EXPECT_EQ(replies[6].size(), 1u);
  EXPECT_EQ(replies[8].size(), 1u);
  EXPECT_TRUE(replies[7].empty());

  nas.Send(m_port, Request(7));
  const std::string answer = nas.Receive(2s);
  EXPECT_TRUE(ParseReply(answer, Request(7), kSecret).authenticatorOk);
  EXPECT_EQ(m_log->Handled(7), 2);
  nas.Send(m_port, Request(7));
  EXPECT_EQ(nas.Receive(2s), answer);
  EXPECT_EQ(m_log->Handled(7), 2);
}

// Only the requests of listed clients, with their authenticators right, are kept as
// answered: those of an unlisted sender, made long by a Proxy-State, and one whose
// Message-Authenticator is wrong leave nothing in the table.
TEST_F(LanesTest, OnlyTheRequestsOfListedClientsAreKeptAsAnswered) {
  ASSERT_NO_FATAL_FAILURE(Start(2));
  CUdpPeer stranger("127.0.0.2");
  for (int id = 0; id < 32; ++id) {
    stranger.Send(m_port, PapRequest(static_cast<unsigned char>(id), "user", "pass", "guessed",
                                     Attr(33, std::string(250, 'p'))));
  }
  EXPECT_EQ(stranger.Receive(300ms), "");
  EXPECT_EQ(m_listener->KeptRequests(), 0u);

  CUdpPeer nas;
  nas.Send(m_port, PapRequest(40, "user", "pass", kSecret, Attr(80, std::string(16, 'x'))));
  nas.Send(m_port, Request(1));
  nas.Send(m_port, Request(2));
  std::map<int, std::vector<std::string>> replies = Replies(nas, 300ms);
  EXPECT_TRUE(replies[40].empty());
  EXPECT_EQ(replies[1].size(), 1u);
  EXPECT_EQ(replies[2].size(), 1u);
  EXPECT_EQ(m_listener->KeptRequests(), 2u);
}

// A stop finds the lanes waiting for datagrams, or one of them inside its handler: the
// listener ends by itself within its limit, the reply owed still goes out, the stop is
// handed once, every lane's handler is closed, and the socket is kept for a successor.
TEST_F(LanesTest, AStopEndsEveryLaneInTimeAndSendsTheRepliesOwed) {
  struct Case {
    const char* what;
    int delayMs;
    bool inFlight;
  };
  for (const Case& c : {Case{"all waiting", 0, false}, Case{"one inside its handler", 400, true}}) {
    SCOPED_TRACE(c.what);
    m_log = std::make_shared<CStubLog>();
    m_log->delayMs = c.delayMs;
    ASSERT_NO_FATAL_FAILURE(Start(4));
    CUdpPeer nas;
    if (c.inFlight) {
      nas.Send(m_port, Request(3));
      for (int i = 0; i < 200 && m_log->inHandle == 0; ++i) std::this_thread::sleep_for(5ms);
      ASSERT_EQ(m_log->inHandle, 1);
    }
    m_listener->AskStop();
    EXPECT_TRUE(m_listener->Stop()) << "the listener was ended by force";
    if (c.inFlight) {
      EXPECT_TRUE(ParseReply(nas.Receive(1s), Request(3), kSecret).authenticatorOk);
    }
    EXPECT_EQ(m_log->stopsHanded, 1);
    EXPECT_EQ(m_log->handlersStopped, 4);
    EXPECT_EQ(m_log->factoryStops, 1);
    std::vector<CBoundSocket> held = m_listener->ReleaseSockets();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(held[0].socket.IsOpen());
    EXPECT_EQ(held[0].port, m_port);
    m_listener.reset();
  }
}

// A further lane stuck in its handler far past the stop limit: the other lanes end, the
// stuck one is ended by force within a share of the worker's limit, and the worker itself
// ends by itself in time, with the stop's records written.
TEST_F(LanesTest, ForcedEndOfALaneStuckInItsHandlerKeepsTheListenersStopLimit) {
  m_log->furtherDelayMs = 6000;
  ASSERT_NO_FATAL_FAILURE(Start(4));
  CUdpPeer nas;
  // Requests the first lane takes are answered; the first that is not is stuck in another.
  for (int id = 0; id < 50 && m_log->inHandle == 0; ++id) {
    nas.Send(m_port, Request(id));
    if (!nas.Receive(100ms).empty()) continue;
  }
  ASSERT_EQ(m_log->inHandle, 1);
  const auto start = std::chrono::steady_clock::now();
  m_listener->AskStop();
  EXPECT_TRUE(m_listener->Stop()) << "the worker was ended by force";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(m_log->stopsHanded, 1);
  EXPECT_EQ(m_log->factoryStops, 1);
}

}  // namespace
}  // namespace vyr
