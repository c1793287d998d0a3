/*
 * Turns the entries of a clients table into hash keys and finds the one that holds a sender's
 * address. The constructor reduces each address or network text to one form of key and notes the
 * prefix lengths used per family. Find builds its keys from the sender the same way, so both must
 * unmap IPv4 and clear host bits alike, or matching entries would be missed.
 */
#include "server/config/ClientIndex.h"

#include <algorithm>
#include <functional>

namespace vyr {

namespace {

size_t FamilySlot(int family) { return family == 4 ? 0 : 1; }

}  // namespace

size_t CClientIndex::KeyHash::operator()(const Key& key) const {
  // FNV-1a over the octets and the marks.
  uint64_t h = 1469598103934665603ULL;
  const auto mix = [&h](unsigned c) {
    h ^= c;
    h *= 1099511628211ULL;
  };
  for (unsigned char c : key.prefix.address.octets) mix(c);
  mix(static_cast<unsigned>(key.prefix.address.family));
  mix(key.prefix.length);
  mix(key.network ? 1 : 0);
  return static_cast<size_t>(h);
}

CClientIndex::CClientIndex(const StringTable& clients) {
  for (const auto& [text, secret] : clients) {
    Key key;
    if (ParseNetPrefix(text, &key.prefix)) {
      // A network of IPv4-mapped addresses is the IPv4 network it maps, as its senders are.
      if (IsIPv4Mapped(key.prefix.address) && key.prefix.length >= 96) {
        key.prefix.address = UnmapIPv4(key.prefix.address);
        key.prefix.length -= 96;
      }
      ClearHostBits(&key.prefix);
      key.network = true;
      std::vector<unsigned>& lengths = m_lengths[FamilySlot(key.prefix.address.family)];
      if (std::find(lengths.begin(), lengths.end(), key.prefix.length) == lengths.end()) {
        lengths.push_back(key.prefix.length);
      }
    } else if (ParseNetAddress(text, &key.prefix.address)) {
      key.prefix.address = UnmapIPv4(key.prefix.address);
      // The usual form is found by its text.
      if (FormatNetAddress(key.prefix.address) == text) continue;
      key.prefix.length = key.prefix.address.Bits();
    } else {
      continue;
    }
    // emplace keeps an entry already there: of two texts giving one key, the first met stays.
    m_entries.emplace(key, secret);
  }
  for (std::vector<unsigned>& lengths : m_lengths) {
    std::sort(lengths.begin(), lengths.end(), std::greater<>());
  }
}

const std::string* CClientIndex::Find(const CNetAddress& sender) const {
  // Family 0 has to stop here, since FamilySlot would take it for IPv6.
  if (m_entries.empty() || sender.family == 0) return nullptr;
  Key key;
  key.prefix.address = UnmapIPv4(sender);
  key.prefix.length = key.prefix.address.Bits();
  auto it = m_entries.find(key);
  if (it != m_entries.end()) return &it->second;
  key.network = true;
  for (unsigned length : m_lengths[FamilySlot(key.prefix.address.family)]) {
    key.prefix.length = length;
    ClearHostBits(&key.prefix);
    it = m_entries.find(key);
    if (it != m_entries.end()) return &it->second;
  }
  return nullptr;
}

}  // namespace vyr
