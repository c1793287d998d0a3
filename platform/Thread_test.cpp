/*
 * Checks that a body's result reaches ExitCode, that a running thread blocks a second start, and
 * that Cancel ends a body that never returns.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

namespace vyr {
namespace {

TEST(PlatformThread, ReturnsTheBodyResultAndRefusesASecondStartWhileRunning) {
  CPlatformThread t;
  CEvent release;
  // Waiting on the event keeps the body running while the second Start is tried.
  ASSERT_TRUE(t.Start([&] { return release.Wait(5000) ? 7 : 0; }));
  EXPECT_TRUE(t.IsRunning());
  EXPECT_FALSE(t.Start([] { return 1; }));
  release.Set();
  EXPECT_TRUE(t.Join(5000));
  EXPECT_EQ(t.ExitCode(), 7u);
}

TEST(PlatformThread, ForcedEndFreesAThreadBlockedInASystemCall) {
  CPlatformThread t;
  ASSERT_TRUE(t.Start([] {
    for (;;) ::pause();
    return 0;
  }));
  EXPECT_FALSE(t.Join(50));
  t.Cancel(2000);
  EXPECT_FALSE(t.HasThread());
  EXPECT_EQ(t.ExitCode(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vyr
