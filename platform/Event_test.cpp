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

}  // namespace
}  // namespace vyr
