/*
 * Keeps replies in a ring ordered by age, with a hash index from address, port and Identifier to a
 * ring position. Store drops entries at the old end and writes at the new one; Find and Forget go
 * through the index, then compare the authenticator. An entry can stay in the ring after its index
 * slot is gone, so its indexed flag must change together with the slot.
 */
#include "server/radius/DuplicateTable.h"

#include <cstring>

namespace vyr {

namespace {

// The fields take 32, 16 and 8 bits and do not overlap: address 0x7f000001, port 5000 (0x1388) and
// Identifier 7 give 0x7f000001138807.
uint64_t KeyOf(uint32_t address, uint16_t port, const unsigned char* request) {
  return (static_cast<uint64_t>(address) << 24) | (static_cast<uint64_t>(port) << 8) | request[1];
}

}  // namespace

CDuplicateTable::CDuplicateTable(std::chrono::seconds window, size_t capacity)
    : m_window(window.count() > 0 ? window : std::chrono::seconds(0)) {
  if (!Enabled() || capacity == 0) return;
  m_entries.resize(capacity);
  // Capacity 64 gives 128 slots, 7 bits and a shift of 57. At least half the slots stay empty,
  // which is what ends the probing loops in Slot and Unindex.
  size_t slots = 2;
  int bits = 1;
  while (slots < 2 * capacity) {
    slots *= 2;
    ++bits;
  }
  m_index.assign(slots, kNoEntry);
  m_indexMask = slots - 1;
  m_indexShift = 64 - bits;
}

size_t CDuplicateTable::Home(uint64_t key) const {
  // Fibonacci hashing: the high bits of the product mix every bit of the key.
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> m_indexShift);
}

size_t CDuplicateTable::Slot(uint64_t key) const {
  size_t slot = Home(key);
  while (m_index[slot] != kNoEntry && m_entries[m_index[slot]].key != key) {
    slot = (slot + 1) & m_indexMask;
  }
  return slot;
}

const std::vector<unsigned char>* CDuplicateTable::Find(uint32_t address, uint16_t port,
                                                        const unsigned char* request,
                                                        Clock::time_point now) {
  if (m_index.empty()) return nullptr;
  const uint32_t at = m_index[Slot(KeyOf(address, port, request))];
  if (at == kNoEntry) return nullptr;
  const Entry& entry = m_entries[at];
  // Store alone removes aged entries, so the index may still lead to one here.
  if (now - entry.stored >= m_window) return nullptr;
  if (std::memcmp(entry.authenticator, request + 4, 16) != 0) return nullptr;
  return &entry.reply;
}

void CDuplicateTable::Store(uint32_t address, uint16_t port, const unsigned char* request,
                            const unsigned char* reply, size_t length, Clock::time_point now) {
  if (m_index.empty()) return;
  const uint64_t key = KeyOf(address, port, request);
  if (const uint32_t at = m_index[Slot(key)]; at != kNoEntry) {
    Entry& claim = m_entries[at];
    // The reply to a request kept without one while it was handled fills its entry.
    if (claim.reply.empty() && std::memcmp(claim.authenticator, request + 4, 16) == 0) {
      claim.reply.assign(reply, reply + length);
      return;
    }
  }
  while (m_count > 0 && now - m_entries[m_oldest].stored >= m_window) DropOldest();
  if (m_count == m_entries.size()) DropOldest();

  // Searched only now, because DropOldest may have moved index slots.
  const size_t slot = Slot(key);
  // An older entry of the key is left to age out, no longer indexed.
  if (m_index[slot] != kNoEntry) m_entries[m_index[slot]].indexed = false;
  const size_t at = (m_oldest + m_count) % m_entries.size();
  ++m_count;
  m_index[slot] = static_cast<uint32_t>(at);

  Entry& entry = m_entries[at];
  entry.key = key;
  std::memcpy(entry.authenticator, request + 4, 16);
  entry.stored = now;
  entry.indexed = true;
  entry.reply.assign(reply, reply + length);
}

void CDuplicateTable::Forget(uint32_t address, uint16_t port, const unsigned char* request) {
  if (m_index.empty()) return;
  const size_t slot = Slot(KeyOf(address, port, request));
  const uint32_t at = m_index[slot];
  if (at == kNoEntry) return;
  Entry& entry = m_entries[at];
  if (std::memcmp(entry.authenticator, request + 4, 16) != 0) return;
  // The entry stays in the ring to age out.
  Unindex(slot);
  entry.indexed = false;
}

void CDuplicateTable::DropOldest() {
  Entry& entry = m_entries[m_oldest];
  // A replaced entry shares its key with a newer one, so unindexing it by key would lose the newer
  // entry.
  if (entry.indexed) {
    Unindex(Slot(entry.key));
    entry.indexed = false;
  }
  m_oldest = (m_oldest + 1) % m_entries.size();
  --m_count;
}

void CDuplicateTable::Unindex(size_t slot) {
  size_t next = slot;
  for (;;) {
    next = (next + 1) & m_indexMask;
    if (m_index[next] == kNoEntry) break;
    // The entry at `next` may fill the gap when its probe run passed through the gap.
    const size_t home = Home(m_entries[m_index[next]].key);
    // Distances from home wrap around the table. With mask 7, gap 6 and next 0, an entry whose
    // home is 6 moves (0 < 2), while one whose home is 7 stays (7 < 1 fails), since a search for
    // it never passes slot 6.
    if (((slot - home) & m_indexMask) < ((next - home) & m_indexMask)) {
      m_index[slot] = m_index[next];
      slot = next;
    }
  }
  m_index[slot] = kNoEntry;
}

}  // namespace vyr
