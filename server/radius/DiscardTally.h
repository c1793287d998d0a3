// Datagrams a listener discards unanswered (from senders that are no client, or not
// well-formed), counted per sender and minute so that a flood leaves a few log lines and
// a bounded state, not a record each.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/NetAddress.h"

namespace vyr {

class CDiscardTally {
 public:
  enum class Reason : unsigned char { InvalidClient, Malformed };
  // Senders counted one by one in a minute; the datagrams of further senders are counted
  // together, one count for each reason.
  static constexpr size_t kTrackedSenders = 16;

  struct Line {
    Reason reason = Reason::InvalidClient;
    bool others = false;  // the count of every sender past kTrackedSenders
    CNetAddress address;  // the sender
    uint64_t count = 0;
  };
  using Lines = std::array<Line, kTrackedSenders + 2>;

  // The log keyword of a reason: "INVALID-CLIENT", "MALFORMED".
  static const char* Keyword(Reason reason);

  // Counts one datagram discarded for the reason in the minute given (minutes since 1970).
  // The counts of an earlier minute are first moved into *lines (their number in *taken,
  // else 0), for the caller to log.
  void Count(Reason reason, const CNetAddress& address, long long minute, Lines* lines,
             size_t* taken);
  // True when counts are kept, and when they are of a minute before `minute`; cheap,
  // without the caller's lock.
  bool Pending() const { return m_bPending.load(std::memory_order_relaxed); }
  bool Due(long long minute) const {
    return Pending() && m_nMinute.load(std::memory_order_relaxed) != minute;
  }
  // Moves every count kept into *lines; their number.
  size_t Take(Lines* lines);

 private:
  std::array<Line, kTrackedSenders> m_senders{};
  size_t m_nSenders = 0;
  std::array<uint64_t, 2> m_others{};
  std::atomic<long long> m_nMinute{-1};
  std::atomic<bool> m_bPending{false};
};

}  // namespace vyr
