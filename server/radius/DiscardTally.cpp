/*
 * Senders are tallied in a fixed list scanned from the start, and when the minute changes Count
 * empties it through Take before adding the new datagram. The caller's lock covers the counts; the
 * two atomics let Pending and Due read without it.
 */
#include "server/radius/DiscardTally.h"

namespace vyr {

const char* CDiscardTally::Keyword(Reason reason) {
  return reason == Reason::InvalidClient ? "INVALID-CLIENT" : "MALFORMED";
}

void CDiscardTally::Count(Reason reason, const CNetAddress& address, long long minute, Lines* lines,
                          size_t* taken) {
  *taken = 0;
  if (m_nMinute.load(std::memory_order_relaxed) != minute) {
    *taken = Take(lines);
    m_nMinute.store(minute, std::memory_order_relaxed);
  }
  m_bPending.store(true, std::memory_order_relaxed);
  for (size_t i = 0; i < m_nSenders; ++i) {
    Line& line = m_senders[i];
    if (line.address == address && line.reason == reason) {
      ++line.count;
      return;
    }
  }
  if (m_nSenders < m_senders.size()) {
    m_senders[m_nSenders++] = Line{reason, false, address, 1};
    return;
  }
  ++m_others[static_cast<size_t>(reason)];
}

size_t CDiscardTally::Take(Lines* lines) {
  size_t n = 0;
  for (size_t i = 0; i < m_nSenders; ++i) (*lines)[n++] = m_senders[i];
  for (Reason reason : {Reason::InvalidClient, Reason::Malformed}) {
    uint64_t& others = m_others[static_cast<size_t>(reason)];
    if (others > 0) (*lines)[n++] = Line{reason, true, CNetAddress(), others};
    others = 0;
  }
  // Old lines stay in m_senders; resetting the length is enough, because Count overwrites a slot
  // whole when it takes it.
  m_nSenders = 0;
  m_bPending.store(false, std::memory_order_relaxed);
  return n;
}

}  // namespace vyr
