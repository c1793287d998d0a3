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

void Store(CDuplicateTable& table, uint32_t address, uint16_t port, const Octets& request,
           const Octets& reply, Clock::time_point now) {
  table.Store(address, port, request.data(), reply.data(), reply.size(), now);
}

// A reply taken back before it went out is forgotten: its repeat is no repeat, while the
// other entries, also those of the same probe run, are still found; a request of another
// authenticator forgets nothing.
TEST(DuplicateTable, AForgottenRequestIsNoRepeatAndTheOthersStay) {
  const Clock::time_point t0 = Clock::now();
  CDuplicateTable table(5s, 64);
  for (unsigned char id = 0; id < 40; ++id) {
    Store(table, 0x7f000001, 5000, Header(id, 0xa1), Reply(id, 20), t0);
  }
  table.Forget(0x7f000001, 5000, Header(7, 0xb2).data());
  EXPECT_NE(table.Find(0x7f000001, 5000, Header(7, 0xa1).data(), t0), nullptr);
  table.Forget(0x7f000001, 5000, Header(7, 0xa1).data());
  table.Forget(0x7f000001, 5001, Header(8, 0xa1).data());
  EXPECT_EQ(table.Find(0x7f000001, 5000, Header(7, 0xa1).data(), t0), nullptr);
  for (unsigned char id = 0; id < 40; ++id) {
    if (id == 7) continue;
    EXPECT_NE(table.Find(0x7f000001, 5000, Header(id, 0xa1).data(), t0), nullptr) << int(id);
  }
  // Stored again, it is found again.
  Store(table, 0x7f000001, 5000, Header(7, 0xa1), Reply(7, 20), t0);
  EXPECT_NE(table.Find(0x7f000001, 5000, Header(7, 0xa1).data(), t0), nullptr);
}

// A request kept without a reply while it is handled: its repeat finds the empty reply,
// its own reply then fills the same entry (a full table of claims and replies keeps as
// many requests as one of replies), and a claim forgotten leaves no repeat.
TEST(DuplicateTable, AClaimIsFoundEmptyAndFilledInPlaceByItsReply) {
  const Clock::time_point t0 = Clock::now();
  CDuplicateTable table(5s, 4);
  for (unsigned char id = 0; id < 4; ++id) {
    Store(table, 0x7f000001, 5000, Header(id, 0xa1), {}, t0);
    const Octets* claim = table.Find(0x7f000001, 5000, Header(id, 0xa1).data(), t0);
    ASSERT_NE(claim, nullptr);
    EXPECT_TRUE(claim->empty());
    Store(table, 0x7f000001, 5000, Header(id, 0xa1), Reply(id, 20), t0);
  }
  for (unsigned char id = 0; id < 4; ++id) {
    const Octets* first = table.Find(0x7f000001, 5000, Header(id, 0xa1).data(), t0);
    ASSERT_NE(first, nullptr) << int(id);
    EXPECT_EQ(*first, Reply(id, 20));
  }
  // A claim under an Identifier whose entry holds another request's reply replaces it.
  Store(table, 0x7f000001, 5000, Header(0, 0xb2), {}, t0);
  EXPECT_EQ(table.Find(0x7f000001, 5000, Header(0, 0xa1).data(), t0), nullptr);
  table.Forget(0x7f000001, 5000, Header(0, 0xb2).data());
  EXPECT_EQ(table.Find(0x7f000001, 5000, Header(0, 0xb2).data(), t0), nullptr);
}

TEST(DuplicateTable, RepeatWithinTheWindowFindsTheFirstReply) {
  const Clock::time_point t0 = Clock::now();
  CDuplicateTable table(5s);
  const Octets request = Header(42, 0xa1);
  const Octets reply = Reply(42, 38);
  EXPECT_EQ(table.Find(0x7f000001, 5000, request.data(), t0), nullptr);
  Store(table, 0x7f000001, 5000, request, reply, t0);

  const struct {
    const char* label;
    uint32_t address;
    uint16_t port;
    Octets request;
    Clock::duration after;
    bool found;
  } cases[] = {
      {"the same request at once", 0x7f000001, 5000, request, 0s, true},
      {"the same request just inside the window", 0x7f000001, 5000, request, 4999ms, true},
      {"the same request at the end of the window", 0x7f000001, 5000, request, 5s, false},
      {"another Request Authenticator", 0x7f000001, 5000, Header(42, 0xa2), 0s, false},
      {"another Identifier", 0x7f000001, 5000, Header(43, 0xa1), 0s, false},
      {"another port", 0x7f000001, 5001, request, 0s, false},
      {"another address", 0x7f000002, 5000, request, 0s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Octets* found = table.Find(c.address, c.port, c.request.data(), t0 + c.after);
    ASSERT_EQ(found != nullptr, c.found);
    if (found) {
      EXPECT_EQ(*found, reply);
    }
  }
}

TEST(DuplicateTable, NewRequestUnderAnIdentifierReplacesTheOld) {
  const Clock::time_point t0 = Clock::now();
  CDuplicateTable table(5s);
  const Octets first = Header(7, 0x01);
  const Octets second = Header(7, 0x02);
  Store(table, 1, 1, first, Reply(7, 20), t0);
  Store(table, 1, 1, second, Reply(7, 26), t0 + 1s);
  EXPECT_EQ(table.Find(1, 1, first.data(), t0 + 1s), nullptr);
  ASSERT_NE(table.Find(1, 1, second.data(), t0 + 1s), nullptr);
  EXPECT_EQ(*table.Find(1, 1, second.data(), t0 + 1s), Reply(7, 26));
  // The replaced entry ages out without taking the new one with it.
  Store(table, 2, 2, Header(1, 0x03), Reply(1, 20), t0 + 5s);
  ASSERT_NE(table.Find(1, 1, second.data(), t0 + 5s), nullptr);
}

TEST(DuplicateTable, ZeroWindowKeepsNothing) {
  CDuplicateTable table(0s);
  EXPECT_FALSE(table.Enabled());
  const Octets request = Header(1, 1);
  Store(table, 1, 1, request, Reply(1, 20), Clock::now());
  EXPECT_EQ(table.Find(1, 1, request.data(), Clock::now()), nullptr);
}

TEST(DuplicateTable, FullTableDropsTheOldestFirst) {
  const Clock::time_point t0 = Clock::now();
  CDuplicateTable table(30s, 4);
  // Ten times the capacity, none aging out: only the newest four stay.
  for (unsigned char id = 0; id < 40; ++id) {
    Store(table, 1, 1, Header(id, id), Reply(id, 20 + id), t0);
  }
  for (unsigned char id = 0; id < 40; ++id) {
    SCOPED_TRACE("Identifier " + std::to_string(id));
    const Octets* found = table.Find(1, 1, Header(id, id).data(), t0);
    ASSERT_EQ(found != nullptr, id >= 36);
    if (found) {
      EXPECT_EQ(*found, Reply(id, 20 + id));
    }
  }
}

// Many senders storing, repeating and aging out against a plain map of what must be found:
// the index stays right through every replacement and removal.
TEST(DuplicateTable, AgreesWithAPlainMapUnderChurn) {
  constexpr size_t kCapacity = 64;
  const Clock::time_point t0 = Clock::now();
  CDuplicateTable table(3s, kCapacity);
  // key -> authenticator octet, time stored, order stored
  std::map<std::tuple<uint32_t, uint16_t, unsigned char>, std::tuple<unsigned char, int, int>>
      model;
  std::mt19937 random(12345);
  int order = 0;
  for (int step = 0; step < 20000; ++step) {
    const int second = step / 20;
    const Clock::time_point now = t0 + std::chrono::seconds(second);
    const uint32_t address = random() % 3;
    const uint16_t port = static_cast<uint16_t>(random() % 4);
    const unsigned char id = static_cast<unsigned char>(random() % 16);
    const unsigned char authenticator = static_cast<unsigned char>(random() % 2);
    const Octets request = Header(id, authenticator);
    const auto key = std::make_tuple(address, port, id);

    auto it = model.find(key);
    bool expected = it != model.end() && std::get<0>(it->second) == authenticator &&
                    second - std::get<1>(it->second) < 3;
    // Entries beyond the newest kCapacity stored have been dropped.
    if (expected && order - std::get<2>(it->second) >= static_cast<int>(kCapacity)) {
      expected = false;
    }
    const Octets* found = table.Find(address, port, request.data(), now);
    ASSERT_EQ(found != nullptr, expected) << "step " << step;
    if (found) {
      ASSERT_EQ(*found, Reply(id, 20 + authenticator)) << "step " << step;
    } else {
      Store(table, address, port, request, Reply(id, 20 + authenticator), now);
      model[key] = std::make_tuple(authenticator, second, ++order);
    }
  }
}

}  // namespace
}  // namespace vyr
