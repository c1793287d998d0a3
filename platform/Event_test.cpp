#include "platform/Event.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vyr
