// The requests a listener answered lately, so that a NAS that sends a request again (its
// reply was lost or late) gets the first reply once more instead of the request being
// processed twice: one decision, one log line, one accounting record.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyr {

// A repeat is a request from the same address and port with the same Identifier and
// Request Authenticator, within `window` of the first. Entries of one address, port and
// Identifier replace each other, so a NAS that reuses an Identifier for a new request is
// never answered from an older one. At most `capacity` entries are kept: the oldest makes
// room first. Nothing is allocated once every entry has held a reply of the longest size.
class CDuplicateTable {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kDefaultCapacity = 16384;

  // A zero window keeps nothing: Find never finds and Store does nothing.
  explicit CDuplicateTable(std::chrono::seconds window, size_t capacity = kDefaultCapacity);
  CDuplicateTable(const CDuplicateTable&) = delete;
  CDuplicateTable& operator=(const CDuplicateTable&) = delete;

  bool Enabled() const { return m_window.count() > 0; }

  // The reply stored for a repeat of `request` (its Identifier at octet 1, its Request
  // Authenticator at octets 4-19) from the address (IPv4, in any fixed byte order) and
  // port; null when it is no repeat. The octets stay as they are until the next Store.
  const std::vector<unsigned char>* Find(uint32_t address, uint16_t port,
                                         const unsigned char* request, Clock::time_point now);
  // Drops what Store kept for the request (a reply taken back before it was sent), so that
  // a repeat is no longer found.
  void Forget(uint32_t address, uint16_t port, const unsigned char* request);
  // Keeps the `length` reply octets sent to the request. A request kept with no octets
  // (while it is handled) is found with an empty reply, which its Store later fills.
  void Store(uint32_t address, uint16_t port, const unsigned char* request,
             const unsigned char* reply, size_t length, Clock::time_point now);

 private:
  struct Entry {
    uint64_t key = 0;  // address, port and Identifier
    unsigned char authenticator[16] = {};
    Clock::time_point stored;
    bool indexed = false;  // the index leads to this entry
    std::vector<unsigned char> reply;
  };
  static constexpr uint32_t kNoEntry = UINT32_MAX;

  size_t Home(uint64_t key) const;
  // The index slot that leads to the key's entry, or the empty slot where it would go.
  size_t Slot(uint64_t key) const;
  // Drops the oldest entry.
  void DropOldest();
  // Empties an index slot, moving later entries of its probe run back into the gap.
  void Unindex(size_t slot);

  const Clock::duration m_window;
  // Entries in the order they were stored, oldest at m_oldest; a ring of the capacity.
  std::vector<Entry> m_entries;
  size_t m_oldest = 0;
  size_t m_count = 0;
  // Open addressing with linear probing: entry positions, at most half of them used.
  std::vector<uint32_t> m_index;
  size_t m_indexMask = 0;
  int m_indexShift = 0;
};

}  // namespace vyr
