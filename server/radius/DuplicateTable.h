// The requests a listener answered lately, so that a NAS that sends a request again (its
// reply was lost or late) gets the first reply once more instead of the request being
// processed twice: one decision, one log line, one accounting record.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/StringTable.h"

namespace vyr {

// DuplicateWindow in seconds: 5 when empty, 0 (no table) for 0 or less, and 5 for a value
// over a day, which sets *overADay where given (the table is sized from the window).
long long DuplicateWindowSeconds(const StringTable& config, bool* overADay = nullptr);

// Only requests whose sender and authenticators were checked come here. A request is
// known by its sender's address and port, its Identifier and its Request Authenticator
// (the key), and a repeat must also bring the same identity: the octets that its
// authenticators do not already bind to the key (the whole datagram where nothing signs
// it), so a copy that differs replaces nothing and gets nothing.
//
// A request is claimed before it is handled and stays claimed until it is answered or its
// answer withdrawn; a claim is never dropped to make room. The window runs from the answer.
// Answered requests leave in the order they were answered, once their window is over;
// none is dropped inside its window: when the table, or a client's share of it, is full, a
// new request is handled without being kept. The table is sized from the window and the
// rate a listener answers, bounded in entries and in octets.
//
// The lanes of a listener share one table: every operation takes its lock once for all the
// requests of a receive. Nothing is allocated once the table has held as many requests as
// it will at that rate.
class CDuplicateTable {
 public:
  using Clock = std::chrono::steady_clock;
  // Requests a second a listener answers at most, the figure the table is sized for.
  static constexpr size_t kAnswerRate = 50000;
  // At most this many requests, about 21 seconds at that rate.
  static constexpr size_t kMaxEntries = size_t{1} << 20;
  // At most this many octets of identities and replies held, kept or ready for reuse.
  static constexpr size_t kMaxOctets = size_t{32} << 20;
  // A longer reply is sent but not kept.
  static constexpr size_t kMaxReply = 4096;

  // The window (0: the table keeps nothing), the number of requests it holds at most and
  // a client's (an address's) share of them.
  CDuplicateTable(std::chrono::seconds window, size_t capacity, size_t perClient);
  // Sized for the window at kAnswerRate, at most kMaxEntries, and half of it a client's.
  explicit CDuplicateTable(std::chrono::seconds window);
  CDuplicateTable(const CDuplicateTable&) = delete;
  CDuplicateTable& operator=(const CDuplicateTable&) = delete;

  bool Enabled() const { return m_window.count() > 0; }
  size_t Capacity() const { return m_capacity; }

  enum class Outcome {
    New,     // claimed: handle it, then Settle
    Repeat,  // answered within the window: send `reply` again
    Drop,    // a copy of a request still being handled, or a copy that differs: nothing
    Unkept,  // no room (or no table): handle it without keeping it
  };

  // One request of a receive as its listener hands it to Claim and Settle.
  struct Claim {
    // The sender (IPv4 address in any fixed byte order, or an IPv6 one folded into 32 bits;
    // port), the datagram's header
    // (Identifier at octet 1, Request Authenticator at octets 4-19) and its identity.
    uint32_t address = 0;
    uint16_t port = 0;
    const unsigned char* packet = nullptr;
    const unsigned char* identity = nullptr;
    size_t identityLength = 0;
    // Set by Claim; a Repeat's first reply in `reply` (its capacity kept from use to use).
    Outcome outcome = Outcome::Unkept;
    std::vector<unsigned char> reply;
    // Set before Settle: the reply sent to a New request (null or 0: it was not answered,
    // or its answer was withdrawn).
    const unsigned char* answer = nullptr;
    size_t answerLength = 0;
    uint32_t entry = 0;
  };

  // Decides each of the `count` claims with one lock at `now`.
  void ClaimAll(Claim* claims, size_t count, Clock::time_point now);
  // Settles every New claim with one lock: kept with its answer from `now` on, or released
  // when it has none (a repeat is then handled again). A settled claim reads Unkept.
  void SettleAll(Claim* claims, size_t count, Clock::time_point now);

  // The requests held (claims and answered), and the octets their entries hold.
  size_t Size();
  size_t Octets();

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Entry {
    uint64_t key = 0;  // address, port and Identifier
    unsigned char authenticator[16] = {};
    Clock::time_point answered;
    // The next answered entry (oldest first), or the next free one.
    uint32_t next = kNone;
    uint32_t* clientCount = nullptr;
    bool kept = false;  // answered, not only claimed
    uint16_t identityLength = 0;
    // The identity, then the reply once answered.
    std::vector<unsigned char> octets;
  };

  size_t Home(uint64_t key, const unsigned char* authenticator) const;
  // The index slot that leads to the request's entry, or the empty slot where it would go.
  size_t Slot(uint64_t key, const unsigned char* authenticator) const;
  // Empties an index slot, moving later entries of its probe run back into the gap.
  void Unindex(size_t slot);
  // Doubles the index and places every entry again.
  void GrowIndex();
  // Takes a free entry, or a new one; kNone when the table is full.
  uint32_t TakeEntry();
  // Unindexes the entry and returns it to the free ones.
  void Release(uint32_t at);
  // Drops the answered entries whose window is over.
  void DropExpired(Clock::time_point now);
  // Makes room for `length` octets in the entry; false when that would pass kMaxOctets.
  bool Reserve(Entry& entry, size_t length, Clock::time_point now);
  void Claim1(Claim& claim, Clock::time_point now);

  const Clock::duration m_window;
  const size_t m_capacity;
  const size_t m_perClient;
  std::mutex m_lock;
  std::vector<Entry> m_entries;
  uint32_t m_free = kNone;
  size_t m_count = 0;
  // Answered entries in the order they were answered.
  uint32_t m_oldest = kNone;
  uint32_t m_newest = kNone;
  // Octets reserved by every entry's vector.
  size_t m_octets = 0;
  // Open addressing with linear probing: entry positions, at most half of them used.
  std::vector<uint32_t> m_index;
  size_t m_indexMask = 0;
  int m_indexShift = 0;
  // Mixed into every key, so that the senders cannot choose keys that share one probe run.
  uint64_t m_seed = 0;
  // Entries held per client address (listed clients only come here), and the count of the
  // client last claimed for (most receives come from one NAS).
  std::unordered_map<uint32_t, uint32_t> m_clients;
  uint32_t m_lastClient = 0;
  uint32_t* m_pLastClientCount = nullptr;
};

}  // namespace vyr
