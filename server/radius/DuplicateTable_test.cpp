#include "server/radius/DuplicateTable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace vyr {
namespace {

using namespace std::chrono_literals;
using Octets = std::vector<unsigned char>;
using Clock = CDuplicateTable::Clock;
using Outcome = CDuplicateTable::Outcome;

// A request header: Identifier and a Request Authenticator made of one repeated octet.
Octets Header(unsigned char id, unsigned char authenticator) {
  Octets h(20, authenticator);
  h[0] = 1;
  h[1] = id;
  return h;
}

Octets Reply(unsigned char id, size_t length) {
  Octets r(length, static_cast<unsigned char>(length));
  r[0] = 2;
  r[1] = id;
  return r;
}

// One request from 127.0.0.1 (or `address`) at port 5000 claimed alone; its identity is
// `identity` (none when empty).
struct CAsk {
  CDuplicateTable::Claim claim;
  Outcome Ask(CDuplicateTable& table, const Octets& request, Clock::time_point now,
              const Octets& identity = {}, uint32_t address = 0x7f000001, uint16_t port = 5000) {
    claim.address = address;
    claim.port = port;
    claim.packet = request.data();
    claim.identity = identity.data();
    claim.identityLength = identity.size();
    table.ClaimAll(&claim, 1, now);
    return claim.outcome;
  }
  // Settles the claim with the reply (none when empty) at `now`.
  void Answer(CDuplicateTable& table, const Octets& reply, Clock::time_point now) {
    claim.answer = reply.empty() ? nullptr : reply.data();
    claim.answerLength = reply.size();
    table.SettleAll(&claim, 1, now);
  }
};

// Claims and answers the request at once; false when it was not New.
bool Answered(CDuplicateTable& table, const Octets& request, const Octets& reply,
              Clock::time_point now, uint32_t address = 0x7f000001, uint16_t port = 5000) {
  CAsk ask;
  if (ask.Ask(table, request, now, {}, address, port) != Outcome::New) return false;
  ask.Answer(table, reply, now);
  return true;
}

// The window runs from the answer: a request answered long after it came is found for the
// whole window after that; a repeat gets the first reply octet for octet, and only the
// same sender, Identifier and Request Authenticator make a repeat.
TEST(DuplicateTable, RepeatWithinTheWindowOfTheAnswerFindsTheFirstReply) {
  const Clock::time_point t0 = Clock::now();
  CDuplicateTable table(5s, 64, 64);
  const Octets request = Header(42, 0xa1);
  const Octets reply = Reply(42, 38);
  CAsk first;
  ASSERT_EQ(first.Ask(table, request, t0), Outcome::New);
  // Handled for ten seconds, twice the window: its copies meanwhile get nothing.
  CAsk copy;
  EXPECT_EQ(copy.Ask(table, request, t0 + 9s), Outcome::Drop);
  first.Answer(table, reply, t0 + 10s);
  const Clock::time_point answered = t0 + 10s;

  const struct {
    const char* label;
    uint32_t address;
    uint16_t port;
    Octets request;
    Clock::duration after;
    Outcome outcome;
  } cases[] = {
      {"the same request at once", 0x7f000001, 5000, request, 0s, Outcome::Repeat},
      {"just inside the window", 0x7f000001, 5000, request, 4999ms, Outcome::Repeat},
      {"another Request Authenticator", 0x7f000001, 5000, Header(42, 0xa2), 0s, Outcome::New},
      {"another Identifier", 0x7f000001, 5000, Header(43, 0xa1), 0s, Outcome::New},
      {"another port", 0x7f000001, 5001, request, 0s, Outcome::New},
      {"another address", 0x7f000002, 5000, request, 0s, Outcome::New},
      {"the same request at the end of the window", 0x7f000001, 5000, request, 5s, Outcome::New},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CAsk ask;
    ASSERT_EQ(ask.Ask(table, c.request, answered + c.after, {}, c.address, c.port), c.outcome);
    if (c.outcome == Outcome::Repeat) {
      EXPECT_EQ(ask.claim.reply, reply);
    }
    // Released unanswered, so the next case finds the table as it was.
    if (c.outcome == Outcome::New) ask.Answer(table, {}, answered + c.after);
  }
}

// A claim stays until it is answered or released, however long that takes; a released
// claim leaves no repeat, and its request is new again.
TEST(DuplicateTable, AClaimStaysUntilItIsAnsweredOrReleased) {
  const Clock::time_point t0 = Clock::now();
  CDuplicateTable table(5s, 4, 4);
  CAsk first;
  ASSERT_EQ(first.Ask(table, Header(7, 0xa1), t0), Outcome::New);
  // Far past the window, and with the other places of the table coming and going.
  for (unsigned char id = 0; id < 40; ++id) {
    ASSERT_TRUE(
        Answered(table, Header(id, 0xb2), Reply(id, 20), t0 + std::chrono::seconds(id * 6)));
  }
  CAsk copy;
  EXPECT_EQ(copy.Ask(table, Header(7, 0xa1), t0 + 300s), Outcome::Drop);
  first.Answer(table, {}, t0 + 300s);
  EXPECT_EQ(first.claim.outcome, Outcome::Unkept);
  CAsk again;
  EXPECT_EQ(again.Ask(table, Header(7, 0xa1), t0 + 300s), Outcome::New);
}

// A copy with the key of a request but other octets where they are its identity gets
// nothing, whether the request is still handled or answered, and takes nothing away: the
// request's own repeat still finds its reply. Without an identity, the key decides.
TEST(DuplicateTable, ACopyThatDiffersGetsNothingAndReplacesNothing) {
  const Clock::time_point t0 = Clock::now();
  CDuplicateTable table(5s, 64, 64);
  const Octets request = Header(9, 0xa1);
  Octets genuine = request;
  genuine.insert(genuine.end(), {1, 6, 0, 0, 0, 1});
  Octets forged = genuine;
  forged.back() = 2;
  CAsk first;
  ASSERT_EQ(first.Ask(table, request, t0, genuine), Outcome::New);
  const struct {
    const char* label;
    Octets identity;
  } cases[] = {
      {"other octets", forged},
      {"shorter", Octets(genuine.begin(), genuine.end() - 1)},
      {"none", {}},
  };
  for (bool answered : {false, true}) {
    if (answered) first.Answer(table, Reply(9, 20), t0);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (answered ? ", answered" : ", handled"));
      CAsk copy;
      EXPECT_EQ(copy.Ask(table, request, t0 + 1s, c.identity), Outcome::Drop);
    }
  }
  CAsk repeat;
  ASSERT_EQ(repeat.Ask(table, request, t0 + 1s, genuine), Outcome::Repeat);
  EXPECT_EQ(repeat.claim.reply, Reply(9, 20));
}

// A NAS that uses an Identifier again for a new request is never answered from the old
// one, and the new one replaces nothing: both are found.
TEST(DuplicateTable, ANewRequestUnderAnIdentifierLeavesTheOldOne) {
  const Clock::time_point t0 = Clock::now();
  CDuplicateTable table(5s, 64, 64);
  ASSERT_TRUE(Answered(table, Header(7, 0x01), Reply(7, 20), t0));
  ASSERT_TRUE(Answered(table, Header(7, 0x02), Reply(7, 26), t0 + 1s));
  for (const auto& [request, reply] :
       {std::pair{Header(7, 0x01), Reply(7, 20)}, std::pair{Header(7, 0x02), Reply(7, 26)}}) {
    CAsk ask;
    ASSERT_EQ(ask.Ask(table, request, t0 + 2s), Outcome::Repeat);
    EXPECT_EQ(ask.claim.reply, reply);
  }
}

TEST(DuplicateTable, ZeroWindowKeepsNothing) {
  CDuplicateTable table(0s);
  EXPECT_FALSE(table.Enabled());
  CAsk ask;
  EXPECT_EQ(ask.Ask(table, Header(1, 1), Clock::now()), Outcome::Unkept);
  EXPECT_EQ(table.Size(), 0u);
}

// The size follows the window at the rate a listener answers, within the bound.
TEST(DuplicateTable, SizedFromTheWindow) {
  EXPECT_EQ(CDuplicateTable(5s).Capacity(), 5 * CDuplicateTable::kAnswerRate);
  EXPECT_EQ(CDuplicateTable(86400s).Capacity(), CDuplicateTable::kMaxEntries);
  EXPECT_EQ(CDuplicateTable(0s).Capacity(), 0u);
}

// Nothing inside its window is dropped for a newer request: when the table, or a client's
// share of it, is full, the newer request is handled without being kept; once the window
// of the older ones is over, there is room again.
TEST(DuplicateTable, AFullTableOrShareKeepsEveryRequestInsideItsWindow) {
  const Clock::time_point t0 = Clock::now();
  CDuplicateTable table(30s, 4, 3);
  for (unsigned char id = 0; id < 3; ++id) {
    ASSERT_TRUE(Answered(table, Header(id, id), Reply(id, 20), t0));
  }
  CAsk ask;
  EXPECT_EQ(ask.Ask(table, Header(3, 3), t0 + 1s), Outcome::Unkept) << "a client's share";
  ASSERT_TRUE(Answered(table, Header(3, 3), Reply(3, 20), t0 + 1s, 0x7f000002));
  EXPECT_EQ(ask.Ask(table, Header(4, 4), t0 + 1s, {}, 0x7f000003), Outcome::Unkept)
      << "the whole table";
  EXPECT_EQ(table.Size(), 4u);
  for (unsigned char id = 0; id < 3; ++id) {
    SCOPED_TRACE("Identifier " + std::to_string(id));
    CAsk repeat;
    ASSERT_EQ(repeat.Ask(table, Header(id, id), t0 + 29s), Outcome::Repeat);
    EXPECT_EQ(repeat.claim.reply, Reply(id, 20));
  }
  EXPECT_EQ(ask.Ask(table, Header(4, 4), t0 + 30s, {}, 0x7f000003), Outcome::New);
  EXPECT_EQ(table.Size(), 2u);
}

// A reply longer than kMaxReply goes out unkept; the octets the table holds stay within
// kMaxOctets however many long replies come.
TEST(DuplicateTable, LongRepliesAndManyOctetsAreBounded) {
  const Clock::time_point t0 = Clock::now();
  CDuplicateTable table(30s, 100000, 100000);
  CAsk ask;
  ASSERT_EQ(ask.Ask(table, Header(1, 1), t0), Outcome::New);
  ask.Answer(table, Octets(CDuplicateTable::kMaxReply + 1, 7), t0);
  EXPECT_EQ(ask.Ask(table, Header(1, 1), t0), Outcome::New);
  ask.Answer(table, Octets(CDuplicateTable::kMaxReply, 7), t0);
  EXPECT_EQ(ask.Ask(table, Header(1, 1), t0), Outcome::Repeat);
  size_t kept = 1;
  for (unsigned i = 0; i < 2 * CDuplicateTable::kMaxOctets / CDuplicateTable::kMaxReply; ++i) {
    Octets request = Header(static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8));
    request[2] = static_cast<unsigned char>(i >> 16);
    CAsk one;
    // Once the octets are spent, a request is handled without being kept.
    const Outcome outcome =
        one.Ask(table, request, t0, {}, 0x7f000001, static_cast<uint16_t>(i >> 16));
    ASSERT_TRUE(outcome == Outcome::New || outcome == Outcome::Unkept) << i;
    if (outcome == Outcome::New) one.Answer(table, Octets(CDuplicateTable::kMaxReply, 7), t0);
    kept = table.Size();
  }
  EXPECT_LE(table.Octets(), CDuplicateTable::kMaxOctets);
  EXPECT_GT(kept, CDuplicateTable::kMaxOctets / CDuplicateTable::kMaxReply / 2);
}

// Many senders claiming, repeating, releasing and aging out against a plain map of what
// must be found: the index stays right through every removal and growth.
TEST(DuplicateTable, AgreesWithAPlainMapUnderChurn) {
  const Clock::time_point t0 = Clock::now();
  CDuplicateTable table(3s, 4096, 4096);
  // key -> second answered
  std::map<std::tuple<uint32_t, uint16_t, unsigned char, unsigned char>, int> model;
  std::mt19937 random(12345);
  for (int step = 0; step < 20000; ++step) {
    const int second = step / 20;
    const Clock::time_point now = t0 + std::chrono::seconds(second);
    const uint32_t address = random() % 3;
    const uint16_t port = static_cast<uint16_t>(random() % 4);
    const unsigned char id = static_cast<unsigned char>(random() % 16);
    const unsigned char authenticator = static_cast<unsigned char>(random() % 4);
    const Octets request = Header(id, authenticator);
    const auto key = std::make_tuple(address, port, id, authenticator);

    auto it = model.find(key);
    const bool expected = it != model.end() && second - it->second < 3;
    CAsk ask;
    const Outcome outcome = ask.Ask(table, request, now, {}, address, port);
    ASSERT_EQ(outcome, expected ? Outcome::Repeat : Outcome::New) << "step " << step;
    if (expected) {
      ASSERT_EQ(ask.claim.reply, Reply(id, 20 + authenticator)) << "step " << step;
    } else if (random() % 5 == 0) {
      ask.Answer(table, {}, now);  // withdrawn
      model.erase(key);
    } else {
      ask.Answer(table, Reply(id, 20 + authenticator), now);
      model[key] = second;
    }
  }
}

}  // namespace
}  // namespace vyr
