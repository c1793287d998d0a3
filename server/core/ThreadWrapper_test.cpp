#include "server/core/ThreadWrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/Socket.h"

namespace vyr {
namespace {

using Clock = std::chrono::steady_clock;

// Leaves Run when its stop event is set.
class CPolite : public CThreadWrapper {
 public:
  ~CPolite() override {
    m_hStopEvent.Set();
    Stop();
  }

 protected:
  int Run() override {
    while (!m_hStopEvent.Wait(10)) {
    }
    return 5;
  }
};

// Never looks at its stop event.
class CStubborn : public CThreadWrapper {
 public:
  ~CStubborn() override { Stop(); }

 protected:
  int Run() override {
    for (;;) ::pause();
  }
};

// Blocks in a receive until its socket is shut down; receives at least once, so that a stop
// event set after m_evReceiving cannot end it before its first receive.
class CReceiver : public CThreadWrapper {
 public:
  CReceiver() {
    OpenUdpSocket(&m_socket);
    BindSocket(m_socket, "127.0.0.1", 0);
  }
  ~CReceiver() override {
    m_socket.Shutdown();
    Stop();
  }
  CSocket m_socket;
  CEvent m_evReceiving;

 protected:
  int Run() override {
    char buf[64];
    sockaddr_in from{};
    m_evReceiving.Set();
    do {
      ReceiveDatagram(m_socket, buf, sizeof buf, &from);
    } while (!m_hStopEvent.IsSet());
    return 0;
  }
};

TEST(ThreadWrapper, StartOnARunningWorkerStartsNothing) {
  CPolite w;
  ASSERT_TRUE(w.Start(1));
  EXPECT_FALSE(w.Start(1));
  w.m_hStopEvent.Set();
  EXPECT_TRUE(w.Stop());
  EXPECT_EQ(w.ExitCode(), 5u);
  EXPECT_FALSE(w.IsRunning());
  EXPECT_TRUE(w.Start(1)) << "a stopped worker can be started again";
}

TEST(ThreadWrapper, ForcedEndOfAWorkerIgnoringItsStopEventAfterTheStopTimeout) {
  CStubborn w;
  ASSERT_TRUE(w.Start(1));
  w.m_hStopEvent.Set();
  auto t0 = Clock::now();
  EXPECT_FALSE(w.Stop());
  auto waited = Clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_EQ(w.ExitCode(), 0xFFFFFFFFu);
  EXPECT_FALSE(w.IsRunning());
}

// Spins without a cancellation point until released: a forced end cannot end it.
class CSpinner : public CThreadWrapper {
 public:
  ~CSpinner() override {
    m_bRelease = true;
    while (!HasEnded()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::atomic<bool> m_bRelease{false};

 protected:
  int Run() override {
    while (!m_bRelease) {
    }
    return 0;
  }
};

TEST(ThreadWrapper, ForcedEndThatCannotEndTheThreadSaysItStillRuns) {
  CSpinner w;
  ASSERT_TRUE(w.Start(1));
  EXPECT_FALSE(w.HasEnded());
  EXPECT_FALSE(w.Stop());
  EXPECT_FALSE(w.IsRunning()) << "the object holds no thread after the forced end";
  EXPECT_FALSE(w.HasEnded()) << "but the detached thread still runs its body";
  w.m_bRelease = true;
  for (int i = 0; i < 1000 && !w.HasEnded(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(w.HasEnded());
}

TEST(ThreadWrapper, WorkerBlockedInAReceiveEndsWhenItsSocketIsShutDown) {
  CReceiver w;
  ASSERT_TRUE(w.Start(1));
  ASSERT_TRUE(w.m_evReceiving.Wait(10000));
  w.m_hStopEvent.Set();
  EXPECT_TRUE(w.IsRunning()) << "the stop event alone does not free a blocked receive";
  w.m_socket.Shutdown();
  EXPECT_TRUE(w.Stop());
}

}  // namespace
}  // namespace vyr
