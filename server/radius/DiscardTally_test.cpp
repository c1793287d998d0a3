#include "server/radius/DiscardTally.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

using Reason = CDiscardTally::Reason;

// Counts per sender and reason; past the senders counted one by one, one count each
// reason; a new minute hands over the last one's counts.
TEST(DiscardTally, CountsPerSenderAndMinuteWithinABound) {
  CDiscardTally tally;
  CDiscardTally::Lines lines;
  size_t taken = 99;
  EXPECT_FALSE(tally.Pending());
  for (int i = 0; i < 3; ++i) tally.Count(Reason::InvalidClient, 7, 100, &lines, &taken);
  EXPECT_EQ(taken, 0u);
  tally.Count(Reason::Malformed, 7, 100, &lines, &taken);
  for (uint32_t sender = 1000; sender < 1000 + 40; ++sender) {
    tally.Count(Reason::InvalidClient, sender, 100, &lines, &taken);
    EXPECT_EQ(taken, 0u);
  }
  tally.Count(Reason::Malformed, 5000, 100, &lines, &taken);
  EXPECT_TRUE(tally.Pending());
  EXPECT_FALSE(tally.Due(100));
  EXPECT_TRUE(tally.Due(101));

  tally.Count(Reason::Malformed, 8, 101, &lines, &taken);
  ASSERT_EQ(taken, CDiscardTally::kTrackedSenders + 2);
  EXPECT_EQ(lines[0].address, 7u);
  EXPECT_EQ(lines[0].reason, Reason::InvalidClient);
  EXPECT_EQ(lines[0].count, 3u);
  EXPECT_EQ(lines[1].reason, Reason::Malformed);
  EXPECT_EQ(lines[1].count, 1u);
  EXPECT_EQ(lines[2].address, 1000u);
  // 16 senders counted one by one: 7 twice, 1000 to 1013; the rest of each reason together.
  EXPECT_TRUE(lines[16].others);
  EXPECT_EQ(lines[16].reason, Reason::InvalidClient);
  EXPECT_EQ(lines[16].count, 40u - 14u);
  EXPECT_TRUE(lines[17].others);
  EXPECT_EQ(lines[17].reason, Reason::Malformed);
  EXPECT_EQ(lines[17].count, 1u);

  EXPECT_EQ(tally.Take(&lines), 1u);
  EXPECT_EQ(lines[0].address, 8u);
  EXPECT_FALSE(tally.Pending());
  EXPECT_EQ(tally.Take(&lines), 0u);
}

}  // namespace
}  // namespace vyr
