#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace vyr {
namespace {

TEST(Event, ManualStaysSetAutoResetsOnWake) {
  CEvent manual(CEvent::Reset::Manual), autoEvent(CEvent::Reset::Auto);
  manual.Set();
  autoEvent.Set();
  EXPECT_TRUE(manual.IsSet());
  EXPECT_TRUE(manual.IsSet());
  EXPECT_TRUE(autoEvent.IsSet());
  EXPECT_FALSE(autoEvent.IsSet());
  manual.ResetEvent();
  EXPECT_FALSE(manual.Wait(10));
}

TEST(Event, WaitForAnyReturnsTheSignalledOne) {
  CEvent a, b, c;
  std::thread t([&] { b.Set(); });
  EXPECT_EQ(CEvent::WaitForAny({&a, &b, &c}, 5000), 1);
  t.join();
  EXPECT_EQ(CEvent::WaitForAny({&a, &c}, 20), -1);
}

TEST(Event, ManualSetReleasesEveryWaiterEvenWhenResetAtOnce) {
  CEvent wake(CEvent::Reset::Manual);
  CEvent ready[3];
  std::thread waiters[3];
  bool released[3] = {};
  for (int i = 0; i < 3; ++i) {
    waiters[i] = std::thread([&, i] {
      ready[i].Set();
      released[i] = wake.Wait(10000);
    });
  }
  for (CEvent& r : ready) r.Wait();
  // The waiters may still be on their way into Wait; Set only when all are inside.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  wake.Set();
  wake.ResetEvent();
  for (std::thread& t : waiters) t.join();
  for (bool r : released) EXPECT_TRUE(r);
}

// A WaitForAny that returns through one event while another is being set: the setter must
// not touch the returned waiter, whose stack is scribbled over here at once.
TEST(Event, ASetRacingAReturningWaitForAnyTouchesNothingOfIt) {
  CEvent racing(CEvent::Reset::Auto), done;
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    while (!stop) racing.Set();
  });
  for (int i = 0; i < 20000; ++i) {
    if (i % 2 == 0)
      done.Set();
    else
      done.ResetEvent();
    CEvent::WaitForAny({&racing, &done}, 1);
    volatile unsigned char scribble[512];
    std::memset(const_cast<unsigned char*>(scribble), 0xFF, sizeof scribble);
  }
  stop = true;
  setter.join();
}

// Two threads waiting on one event are both told of its Set.
TEST(Event, WaitForAnyOnASharedEventWakesEveryWaiter) {
  CEvent shared, other[2];
  std::atomic<int> woken{0};
  std::thread waiters[2];
  for (int i = 0; i < 2; ++i) {
    waiters[i] = std::thread([&, i] {
      if (CEvent::WaitForAny({&other[i], &shared}, 10000) == 1) ++woken;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  shared.Set();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 2);
}

}  // namespace
}  // namespace vyr
