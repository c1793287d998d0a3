/*
 * Requests are kept in a vector of entries reached by position: a hash index finds them by key and
 * authenticator, and `next` links an entry into the free list or the queue of answered ones.
 * ClaimAll looks a request up and enters a new one as a bare claim, in neither list; SettleAll
 * later adds the answer and queues the entry, or releases it. DropExpired frees entries from the
 * old end of the queue. The private methods expect m_lock to be held.
 */
#include "server/radius/DuplicateTable.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "common/Text.h"

namespace vyr {

namespace {

// An entry that held more than this gives its octets back when it is freed; smaller ones
// keep theirs for the next request.
constexpr size_t kKeepOctets = 512;
// Room made at the claim for a reply of the usual size, so that the answer fits.
constexpr size_t kReplyRoom = 64;

uint64_t KeyOf(uint32_t address, uint16_t port, const unsigned char* request) {
  // The address takes bits 24 to 55, the port 8 to 23 and the Identifier 0 to 7, so equal keys
  // mean equal fields.
  return (static_cast<uint64_t>(address) << 24) | (static_cast<uint64_t>(port) << 8) | request[1];
}

// The requests answered inside the window at kAnswerRate.
size_t CapacityFor(std::chrono::seconds window) {
  if (window.count() <= 0) return 0;
  const auto seconds = static_cast<unsigned long long>(window.count());
  // Comparing with the quotient, 20, keeps a huge window from overflowing the product: 5 seconds
  // give 250000 entries, 20 or more the full 1048576.
  return seconds >= CDuplicateTable::kMaxEntries / CDuplicateTable::kAnswerRate
             ? CDuplicateTable::kMaxEntries
             : static_cast<size_t>(seconds) * CDuplicateTable::kAnswerRate;
}

constexpr long long kDefaultWindow = 5;
constexpr long long kMaxWindow = 24 * 60 * 60;

}  // namespace

long long DuplicateWindowSeconds(const StringTable& config, bool* overADay) {
  const std::string& text = Lookup(config, "DuplicateWindow");
  const long long seconds = text.empty() ? kDefaultWindow : ParseDecimal(text);
  if (overADay) *overADay = seconds > kMaxWindow;
  return seconds < 0 ? 0 : seconds > kMaxWindow ? kDefaultWindow : seconds;
}

CDuplicateTable::CDuplicateTable(std::chrono::seconds window, size_t capacity, size_t perClient)
    : m_window(window.count() > 0 ? window : std::chrono::seconds(0)),
      m_capacity(Enabled() ? std::min(capacity, kMaxEntries) : 0),
      m_perClient(std::max<size_t>(perClient, 1)) {
  if (m_capacity == 0) return;
  m_index.assign(1024, kNone);
  m_indexMask = m_index.size() - 1;
  // The top 10 bits of a hash pick one of the 1024 slots; the size must stay a power of two for
  // the mask to work.
  m_indexShift = 64 - 10;
  std::random_device random;
  m_seed = (static_cast<uint64_t>(random()) << 32) ^ random();
}

CDuplicateTable::CDuplicateTable(std::chrono::seconds window)
    : CDuplicateTable(window, CapacityFor(window), CapacityFor(window) / 2) {}

size_t CDuplicateTable::Home(uint64_t key, const unsigned char* authenticator) const {
  uint64_t a;
  std::memcpy(&a, authenticator, sizeof a);
  // Multiplicative hashing of both halves; the high bits of the product mix every bit.
  const uint64_t h = (((key ^ m_seed) * 0x9E3779B97F4A7C15ull) ^ a) * 0xBF58476D1CE4E5B9ull;
  return static_cast<size_t>(h >> m_indexShift);
}

size_t CDuplicateTable::Slot(uint64_t key, const unsigned char* authenticator) const {
  size_t slot = Home(key, authenticator);
  // Home reads only the first 8 octets of the authenticator, so the full comparison here decides.
  // The loop ends because at least half the slots are empty.
  for (;;) {
    const uint32_t at = m_index[slot];
    if (at == kNone) return slot;
    const Entry& entry = m_entries[at];
    if (entry.key == key && std::memcmp(entry.authenticator, authenticator, 16) == 0) return slot;
    slot = (slot + 1) & m_indexMask;
  }
}

void CDuplicateTable::Unindex(size_t slot) {
  size_t next = slot;
  for (;;) {
    next = (next + 1) & m_indexMask;
    if (m_index[next] == kNone) break;
    // The entry at `next` may fill the gap when its probe run passed through the gap.
    const Entry& entry = m_entries[m_index[next]];
    const size_t home = Home(entry.key, entry.authenticator);
    // Both distances run from the entry's home and wrap at the end. With the gap at 5 and an entry
    // at 7 of 1024 slots, home 4 gives 1 < 3 and it moves; home 6 gives 1023 < 1 and it stays,
    // since a lookup starting at 6 would miss it at 5.
    if (((slot - home) & m_indexMask) < ((next - home) & m_indexMask)) {
      m_index[slot] = m_index[next];
      slot = next;
    }
  }
  m_index[slot] = kNone;
}

void CDuplicateTable::GrowIndex() {
  std::vector<uint32_t> old;
  old.swap(m_index);
  m_index.assign(old.size() * 2, kNone);
  m_indexMask = m_index.size() - 1;
  --m_indexShift;
  for (const uint32_t at : old) {
    if (at == kNone) continue;
    const Entry& entry = m_entries[at];
    m_index[Slot(entry.key, entry.authenticator)] = at;
  }
}

uint32_t CDuplicateTable::TakeEntry() {
  if (m_free != kNone) {
    const uint32_t at = m_free;
    m_free = m_entries[at].next;
    return at;
  }
  if (m_entries.size() >= m_capacity) return kNone;
  m_entries.emplace_back();
  return static_cast<uint32_t>(m_entries.size() - 1);
}

void CDuplicateTable::Release(uint32_t at) {
  Entry& entry = m_entries[at];
  Unindex(Slot(entry.key, entry.authenticator));
  --*entry.clientCount;
  if (entry.octets.capacity() > kKeepOctets) {
    m_octets -= entry.octets.capacity();
    std::vector<unsigned char>().swap(entry.octets);
  } else {
    entry.octets.clear();
  }
  entry.kept = false;
  entry.next = m_free;
  m_free = at;
  --m_count;
}

void CDuplicateTable::DropExpired(Clock::time_point now) {
  // The queue is in order of `answered`, so the first entry still inside its window ends the walk.
  // Bare claims are not queued and cannot expire.
  while (m_oldest != kNone && now - m_entries[m_oldest].answered >= m_window) {
    const uint32_t at = m_oldest;
    // Read before Release, which reuses `next` for the free list.
    m_oldest = m_entries[at].next;
    if (m_oldest == kNone) m_newest = kNone;
    Release(at);
  }
}

bool CDuplicateTable::Reserve(Entry& entry, size_t length, Clock::time_point now) {
  const size_t held = entry.octets.capacity();
  if (length <= held) return true;
  if (m_octets + (length - held) > kMaxOctets) {
    DropExpired(now);
    if (m_octets + (length - held) > kMaxOctets) return false;
  }
  entry.octets.reserve(length);
  m_octets += entry.octets.capacity() - held;
  return true;
}

void CDuplicateTable::Claim1(Claim& claim, Clock::time_point now) {
  claim.outcome = Outcome::Unkept;
  const unsigned char* authenticator = claim.packet + 4;
  const uint64_t key = KeyOf(claim.address, claim.port, claim.packet);
  size_t slot = Slot(key, authenticator);
  if (const uint32_t at = m_index[slot]; at != kNone) {
    const Entry& entry = m_entries[at];
    const bool same = entry.identityLength == claim.identityLength &&
                      (claim.identityLength == 0 ||
                       std::memcmp(entry.octets.data(), claim.identity, claim.identityLength) == 0);
    // A copy later in the same receive ends here too, as the first is claimed but not yet kept.
    if (!same || !entry.kept) {
      claim.outcome = Outcome::Drop;
      return;
    }
    claim.reply.assign(entry.octets.begin() + entry.identityLength, entry.octets.end());
    claim.outcome = Outcome::Repeat;
    return;
  }
  // This bound also keeps identityLength within the 16 bits of the entry's field.
  if (claim.identityLength > kMaxReply) return;
  if (!m_pLastClientCount || m_lastClient != claim.address) {
    m_lastClient = claim.address;
    // References to unordered_map values survive rehashing, so this pointer and each entry's
    // clientCount stay valid as clients are added.
    m_pLastClientCount = &m_clients[claim.address];
  }
  uint32_t& held = *m_pLastClientCount;
  if (held >= m_perClient) return;
  const uint32_t at = TakeEntry();
  if (at == kNone) return;
  Entry& entry = m_entries[at];
  // ClaimAll has already dropped what expired at this same `now`, so Reserve releases nothing here
  // and `slot` stays right.
  if (!Reserve(entry, claim.identityLength + kReplyRoom, now)) {
    // The entry is not yet indexed or counted, so it goes back by hand; Release would undo steps
    // not yet made.
    entry.next = m_free;
    m_free = at;
    return;
  }
  entry.key = key;
  std::memcpy(entry.authenticator, authenticator, 16);
  entry.kept = false;
  entry.identityLength = static_cast<uint16_t>(claim.identityLength);
  entry.octets.assign(claim.identity, claim.identity + claim.identityLength);
  entry.clientCount = &held;
  ++held;
  // Keeps the index at most half full: 512 entries fit 1024 slots, the 513th doubles it, and the
  // slot must then be found again.
  if ((m_count + 1) * 2 > m_index.size()) {
    GrowIndex();
    slot = Slot(key, authenticator);
  }
  m_index[slot] = at;
  ++m_count;
  claim.entry = at;
  claim.outcome = Outcome::New;
}

void CDuplicateTable::ClaimAll(Claim* claims, size_t count, Clock::time_point now) {
  if (m_capacity == 0) {
    for (size_t i = 0; i < count; ++i) claims[i].outcome = Outcome::Unkept;
    return;
  }
  std::lock_guard<std::mutex> hold(m_lock);
  DropExpired(now);
  for (size_t i = 0; i < count; ++i) Claim1(claims[i], now);
}

void CDuplicateTable::SettleAll(Claim* claims, size_t count, Clock::time_point now) {
  std::unique_lock<std::mutex> hold(m_lock, std::defer_lock);
  for (size_t i = 0; i < count; ++i) {
    Claim& claim = claims[i];
    if (claim.outcome != Outcome::New) continue;
    // Taken at the first New claim, so a receive without one does not lock.
    if (!hold.owns_lock()) hold.lock();
    // A second settling then skips this claim, whose entry may by then hold another request.
    claim.outcome = Outcome::Unkept;
    Entry& entry = m_entries[claim.entry];
    const size_t length = entry.identityLength + claim.answerLength;
    if (!claim.answer || claim.answerLength == 0 || claim.answerLength > kMaxReply ||
        !Reserve(entry, length, now)) {
      Release(claim.entry);
      continue;
    }
    entry.octets.insert(entry.octets.end(), claim.answer, claim.answer + claim.answerLength);
    entry.kept = true;
    // Answers of several lanes come in nearly at once; the order of leaving stays theirs.
    entry.answered = m_newest == kNone ? now : std::max(now, m_entries[m_newest].answered);
    entry.next = kNone;
    if (m_newest == kNone) {
      m_oldest = claim.entry;
    } else {
      m_entries[m_newest].next = claim.entry;
    }
    m_newest = claim.entry;
  }
}

size_t CDuplicateTable::Size() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_count;
}

// Includes the room that free entries keep for reuse, so it need not fall to 0 when Size does.
size_t CDuplicateTable::Octets() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_octets;
}

}  // namespace vyr
