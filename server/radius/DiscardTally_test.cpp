#include "server/radius/DiscardTally.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

using Reason = CDiscardTally::Reason;

// An IPv4 sender numbered n.
CNetAddress Sender(uint32_t n) {
  CNetAddress address;
  address.family = 4;
  for (int i = 0; i < 4; ++i) address.octets[i] = static_cast<unsigned char>(n >> (24 - 8 * i));
  return address;
}

// Counts per sender and reason; past the senders counted one by one, one count each
// reason; a new minute hands over the last one's counts.
TEST(DiscardTally, CountsPerSenderAndMinuteWithinABound) {
  CDiscardTally tally;
  CDiscardTally::Lines lines;
  size_t taken = 99;
  EXPECT_FALSE(tally.Pending());
  for (int i = 0; i < 3; ++i) tally.Count(Reason::InvalidClient, Sender(7), 100, &lines, &taken);
  EXPECT_EQ(taken, 0u);
  tally.Count(Reason::Malformed, Sender(7), 100, &lines, &taken);
  for (uint32_t sender = 1000; sender < 1000 + 40; ++sender) {
    tally.Count(Reason::InvalidClient, Sender(sender), 100, &lines, &taken);
    EXPECT_EQ(taken, 0u);
  }
  tally.Count(Reason::Malformed, Sender(5000), 100, &lines, &taken);
  EXPECT_TRUE(tally.Pending());
  EXPECT_FALSE(tally.Due(100));
  EXPECT_TRUE(tally.Due(101));

  tally.Count(Reason::Malformed, Sender(8), 101, &lines, &taken);
  ASSERT_EQ(taken, CDiscardTally::kTrackedSenders + 2);
  EXPECT_EQ(lines[0].address, Sender(7));
  EXPECT_EQ(lines[0].reason, Reason::InvalidClient);
  EXPECT_EQ(lines[0].count, 3u);
  EXPECT_EQ(lines[1].reason, Reason::Malformed);
  EXPECT_EQ(lines[1].count, 1u);
  EXPECT_EQ(lines[2].address, Sender(1000));
  // 16 senders counted one by one: 7 twice, 1000 to 1013; the rest of each reason together.
  EXPECT_TRUE(lines[16].others);
  EXPECT_EQ(lines[16].reason, Reason::InvalidClient);
  EXPECT_EQ(lines[16].count, 40u - 14u);
  EXPECT_TRUE(lines[17].others);
  EXPECT_EQ(lines[17].reason, Reason::Malformed);
  EXPECT_EQ(lines[17].count, 1u);

  EXPECT_EQ(tally.Take(&lines), 1u);
  EXPECT_EQ(lines[0].address, Sender(8));
  EXPECT_FALSE(tally.Pending());
  EXPECT_EQ(tally.Take(&lines), 0u);
}

// An IPv6 sender is counted apart from the IPv4 one that shares its last octets.
TEST(DiscardTally, SendersOfEitherFamilyAreCountedApart) {
  CDiscardTally tally;
  CDiscardTally::Lines lines;
  size_t taken = 0;
  CNetAddress six;
  ASSERT_TRUE(ParseNetAddress("::7", &six));
  tally.Count(Reason::InvalidClient, Sender(7), 100, &lines, &taken);
  tally.Count(Reason::InvalidClient, six, 100, &lines, &taken);
  tally.Count(Reason::InvalidClient, six, 100, &lines, &taken);
  ASSERT_EQ(tally.Take(&lines), 2u);
  EXPECT_EQ(lines[0].address, Sender(7));
  EXPECT_EQ(lines[0].count, 1u);
  EXPECT_EQ(FormatNetAddress(lines[1].address), "::7");
  EXPECT_EQ(lines[1].count, 2u);
}

}  // namespace
}  // namespace vyr
