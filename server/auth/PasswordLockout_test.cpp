#include "server/auth/PasswordLockout.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "server/core/Output.h"

namespace vyr {
namespace {

using Clock = CPasswordLockout::Clock;
using std::chrono::seconds;

const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1000);

CPasswordLockout::Limits LimitsOf(long long user, long long client, long long window = 60,
                                  long long lockout = 300) {
  CPasswordLockout::Limits limits;
  limits.user = user;
  limits.client = client;
  limits.windowSeconds = window;
  limits.lockoutSeconds = lockout;
  return limits;
}

bool Locked(CPasswordLockout& lockout, std::string_view user, Clock::time_point at) {
  bool hasFailures = false;
  return lockout.IsLocked(user, at, &hasFailures);
}

// Failures of one user from one client, each a second after the one before; the time of
// the last.
Clock::time_point Fail(CPasswordLockout& lockout, std::string_view user, int times,
                       Clock::time_point from, std::string_view client = "192.0.2.1") {
  Clock::time_point at = from;
  for (int i = 0; i < times; ++i) {
    at = from + seconds(i);
    lockout.CountFailure(user, client, at);
  }
  return at;
}

TEST(PasswordLockout, TheLimitWithinTheWindowLocksTheUserUntilTheLockoutEnds) {
  CPasswordLockout lockout(LimitsOf(10, 0));
  Clock::time_point last = Fail(lockout, "alice", 9, kStart);
  EXPECT_FALSE(Locked(lockout, "alice", last));
  lockout.CountFailure("alice", "192.0.2.1", last + seconds(1));
  const Clock::time_point lockedAt = last + seconds(1);
  EXPECT_TRUE(Locked(lockout, "alice", lockedAt));
  EXPECT_TRUE(Locked(lockout, "alice", lockedAt + seconds(299)));
  // Another user, and the same user spelt in other case, as a database may find it.
  EXPECT_FALSE(Locked(lockout, "bob", lockedAt));
  EXPECT_TRUE(Locked(lockout, "ALICE", lockedAt));
  EXPECT_FALSE(Locked(lockout, "alice", lockedAt + seconds(300)));
  // Counting starts afresh after the lockout: one more failure does not lock again.
  lockout.CountFailure("alice", "192.0.2.1", lockedAt + seconds(301));
  EXPECT_FALSE(Locked(lockout, "alice", lockedAt + seconds(301)));
}

TEST(PasswordLockout, FailuresFurtherApartThanTheWindowNeverLock) {
  CPasswordLockout lockout(LimitsOf(3, 0, 10));
  Clock::time_point at = kStart;
  for (int i = 0; i < 10; ++i) {
    // Two in each window of ten seconds.
    lockout.CountFailure("alice", "192.0.2.1", at);
    lockout.CountFailure("alice", "192.0.2.1", at + seconds(1));
    at += seconds(10);
    EXPECT_FALSE(Locked(lockout, "alice", at));
  }
}

TEST(PasswordLockout, ARightPasswordForgetsTheFailuresButDoesNotEndALockout) {
  CPasswordLockout lockout(LimitsOf(3, 0));
  Clock::time_point at = Fail(lockout, "alice", 2, kStart);
  bool hasFailures = false;
  EXPECT_FALSE(lockout.IsLocked("alice", at, &hasFailures));
  EXPECT_TRUE(hasFailures);
  lockout.Forget("alice", at);
  EXPECT_FALSE(lockout.IsLocked("alice", at, &hasFailures));
  EXPECT_FALSE(hasFailures);
  EXPECT_EQ(lockout.Users(), 0u);
  at = Fail(lockout, "alice", 2, at + seconds(1));
  EXPECT_FALSE(Locked(lockout, "alice", at));

  at = Fail(lockout, "alice", 1, at + seconds(1));
  ASSERT_TRUE(Locked(lockout, "alice", at));
  lockout.Forget("alice", at);
  EXPECT_TRUE(Locked(lockout, "alice", at));
}

TEST(PasswordLockout, AClientOverItsLimitLocksEachUserThatFailsFromItAtOnce) {
  CPasswordLockout lockout(LimitsOf(10, 20));
  Clock::time_point at = kStart;
  // Unknown names count against the client and hold no entry of their own.
  for (int i = 0; i < 19; ++i) lockout.CountFailure("", "192.0.2.1", at);
  EXPECT_EQ(lockout.Users(), 0u);
  EXPECT_EQ(lockout.Clients(), 1u);
  lockout.CountFailure("carol", "192.0.2.1", at);
  // The client's limit reached: each user failing from it now is locked at its first.
  EXPECT_TRUE(Locked(lockout, "carol", at));
  lockout.CountFailure("alice", "192.0.2.1", at + seconds(1));
  EXPECT_TRUE(Locked(lockout, "alice", at + seconds(1)));
  // A user who does not fail is not locked, nor one failing from another client.
  EXPECT_FALSE(Locked(lockout, "bob", at + seconds(1)));
  lockout.CountFailure("dave", "192.0.2.2", at + seconds(1));
  EXPECT_FALSE(Locked(lockout, "dave", at + seconds(1)));
  // Once the client's lockout ends a failure counts one again.
  lockout.CountFailure("erin", "192.0.2.1", at + seconds(300));
  EXPECT_FALSE(Locked(lockout, "erin", at + seconds(300)));
}

TEST(PasswordLockout, ALimitOfZeroIsOff) {
  struct Case {
    const char* label;
    long long user;
    long long client;
    bool enabled;
    bool userLocked;
  };
  const Case cases[] = {
      {"both off", 0, 0, false, false},
      {"only the client's", 0, 5, true, true},
      {"only the user's", 5, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CPasswordLockout lockout(LimitsOf(c.user, c.client));
    EXPECT_EQ(lockout.Enabled(), c.enabled);
    // Five failures of one user lock it by either limit: by the client's, the user failing
    // from the locked client.
    const Clock::time_point at = Fail(lockout, "alice", 5, kStart);
    EXPECT_EQ(Locked(lockout, "alice", at), c.userLocked);
    if (c.user == 0 && c.client > 0) {
      EXPECT_EQ(lockout.Users(), 1u);
    }
  }
}

TEST(PasswordLockout, EntriesAreBoundedAndTheOldestOrExpiredMakeRoom) {
  CPasswordLockout lockout(LimitsOf(2, 0, 10, 20), 3, 3);
  // Three locked users fill the table; a fourth failing evicts the one that failed first.
  Fail(lockout, "u1", 2, kStart);
  Fail(lockout, "u2", 2, kStart + seconds(2));
  Fail(lockout, "u3", 2, kStart + seconds(4));
  Clock::time_point at = kStart + seconds(6);
  lockout.CountFailure("u4", "192.0.2.1", at);
  EXPECT_EQ(lockout.Users(), 3u);
  EXPECT_FALSE(Locked(lockout, "u1", at));
  EXPECT_TRUE(Locked(lockout, "u2", at));
  EXPECT_TRUE(Locked(lockout, "u3", at));

  // After every lockout and window ended, new failures take the places of the expired
  // entries.
  at += seconds(100);
  for (int i = 0; i < 50; ++i) {
    lockout.CountFailure("n" + std::to_string(i), "192.0.2." + std::to_string(i), at);
  }
  EXPECT_EQ(lockout.Users(), 3u);
  EXPECT_EQ(lockout.Clients(), 0u);

  CPasswordLockout clients(LimitsOf(0, 2), 3, 3);
  for (int i = 0; i < 50; ++i) clients.CountFailure("", "192.0.2." + std::to_string(i), at);
  EXPECT_EQ(clients.Clients(), 3u);
}

// The lanes of a listener share one count: failures counted side by side are none of them
// lost, and lookups, forgetting and eviction on other threads meanwhile leave it whole.
TEST(PasswordLockout, ThreadsSideBySideLoseNoFailure) {
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  for (const long long limit : {kThreads * kEach, kThreads * kEach + 1}) {
    SCOPED_TRACE(limit);
    CPasswordLockout lockout(LimitsOf(limit, 0), 16, 16);
    std::vector<std::thread> lanes;
    for (int t = 0; t < kThreads; ++t) {
      lanes.emplace_back([&lockout, t] {
        for (int i = 0; i < kEach; ++i) {
          lockout.CountFailure("alice", "192.0.2.1", kStart);
          // Other users coming and going, more of them than the table holds.
          const std::string other = "u" + std::to_string(t * kEach + i);
          lockout.CountFailure(other, "192.0.2.1", kStart);
          bool hasFailures = false;
          lockout.IsLocked(other, kStart, &hasFailures);
          if (hasFailures) lockout.Forget(other, kStart);
        }
      });
    }
    for (std::thread& lane : lanes) lane.join();
    EXPECT_EQ(Locked(lockout, "alice", kStart), limit == kThreads * kEach);
    EXPECT_LE(lockout.Users(), 16u);
  }
}

TEST(PasswordLockout, SettingsOutOfRangeAreReportedAndTheDefaultUsed) {
  struct Case {
    const char* label;
    StringTable config;
    CPasswordLockout::Limits expected;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"none set", {}, LimitsOf(10, 100, 60, 300), ""},
      {"all set",
       {{"BadPasswordLimit", "3"},
        {"BadPasswordClientLimit", "0"},
        {"BadPasswordWindow", "2"},
        {"BadPasswordLockout", "86400"}},
       LimitsOf(3, 0, 2, 86400),
       ""},
      {"no number",
       {{"BadPasswordLimit", "ten"}},
       LimitsOf(10, 100, 60, 300),
       "Invalid BadPasswordLimit in VyrRadius.cfg.  Using 10.\n"},
      {"digits and more",
       {{"BadPasswordClientLimit", "50x"}},
       LimitsOf(10, 100, 60, 300),
       "Invalid BadPasswordClientLimit in VyrRadius.cfg.  Using 100.\n"},
      {"a window of none",
       {{"BadPasswordWindow", "0"}},
       LimitsOf(10, 100, 60, 300),
       "Invalid BadPasswordWindow in VyrRadius.cfg.  Using 60.\n"},
      {"a lockout over a day",
       {{"BadPasswordLockout", "86401"}},
       LimitsOf(10, 100, 60, 300),
       "Invalid BadPasswordLockout in VyrRadius.cfg.  Using 300.\n"},
      {"a negative limit",
       {{"BadPasswordLimit", "-1"}},
       LimitsOf(10, 100, 60, 300),
       "Invalid BadPasswordLimit in VyrRadius.cfg.  Using 10.\n"},
      {"a limit too long to be a number",
       {{"BadPasswordLimit", "99999999999999999999"}},
       LimitsOf(10, 100, 60, 300),
       "Invalid BadPasswordLimit in VyrRadius.cfg.  Using 10.\n"},
  };
  ShowAuth = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ::testing::internal::CaptureStdout();
    const CPasswordLockout::Limits limits = CPasswordLockout::Read(c.config);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(limits.user, c.expected.user);
    EXPECT_EQ(limits.client, c.expected.client);
    EXPECT_EQ(limits.windowSeconds, c.expected.windowSeconds);
    EXPECT_EQ(limits.lockoutSeconds, c.expected.lockoutSeconds);
  }
  ShowAuth = false;
}

}  // namespace
}  // namespace vyr
