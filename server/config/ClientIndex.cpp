#include "server/config/ClientIndex.h"

#include <algorithm>
#include <cstring>

#include "server/config/ClientsFile.h"

namespace vyr {

namespace {

size_t FamilySlot(int family) { return family == AF_INET ? 0 : 1; }
int FullLength(int family) { return family == AF_INET ? 32 : 128; }

}  // namespace

size_t CClientIndex::KeyHash::operator()(const Key& key) const {
  // FNV-1a over the octets and the marks.
  uint64_t h = 1469598103934665603ULL;
  const auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 1099511628211ULL;
  };
  for (unsigned char c : key.octets) mix(c);
  mix(key.family);
  mix(key.length);
  mix(key.network ? 1 : 0);
  return static_cast<size_t>(h);
}

CClientIndex::Key CClientIndex::MakeKey(const CSocketAddress& address, int length, bool network) {
  Key key;
  const size_t count = address.OctetCount();
  std::memcpy(key.octets.data(), address.Octets(), count);
  for (size_t i = 0; i < count; ++i) {
    const int kept = std::clamp(length - static_cast<int>(i) * 8, 0, 8);
    key.octets[i] &= static_cast<unsigned char>(0xFF00u >> kept);
  }
  key.family = static_cast<uint8_t>(address.Family());
  key.length = static_cast<uint8_t>(length);
  key.network = network;
  return key;
}

bool CClientIndex::ParseNetwork(const std::string& text, CSocketAddress* address, int* length) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  const std::string digits = text.substr(slash + 1);
  if (digits.empty() || digits.size() > 3 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  // No zone: a network is not bound to one interface.
  const std::string prefix = text.substr(0, slash);
  if (prefix.find('%') != std::string::npos || !ParseSocketAddress(prefix, 0, address)) {
    return false;
  }
  *length = std::stoi(digits);
  return *length <= FullLength(address->Family());
}

CClientIndex::CClientIndex(const StringTable& clients) {
  for (const auto& [text, secret] : clients) {
    CSocketAddress address;
    int length = 0;
    if (ParseNetwork(text, &address, &length)) {
      m_entries.emplace(MakeKey(address, length, true), secret);
      std::vector<uint8_t>& lengths = m_lengths[FamilySlot(address.Family())];
      if (std::find(lengths.begin(), lengths.end(), length) == lengths.end()) {
        lengths.push_back(static_cast<uint8_t>(length));
      }
    } else if (text.find('%') == std::string::npos && ParseSocketAddress(text, 0, &address) &&
               ClientAddressText(address) != text) {
      // Written in another form than a sender's text, which finds the usual form itself.
      const CSocketAddress plain = address.Unmapped();
      m_entries.emplace(MakeKey(plain, FullLength(plain.Family()), false), secret);
    }
  }
  for (std::vector<uint8_t>& lengths : m_lengths) {
    std::sort(lengths.begin(), lengths.end(), std::greater<>());
  }
}

const std::string* CClientIndex::Find(const CSocketAddress& sender) const {
  if (m_entries.empty()) return nullptr;
  const CSocketAddress address = sender.Unmapped();
  if (!address.IsIPv4() && !address.IsIPv6()) return nullptr;
  const int full = FullLength(address.Family());
  auto it = m_entries.find(MakeKey(address, full, false));
  if (it != m_entries.end()) return &it->second;
  for (uint8_t length : m_lengths[FamilySlot(address.Family())]) {
    it = m_entries.find(MakeKey(address, length, true));
    if (it != m_entries.end()) return &it->second;
  }
  return nullptr;
}

}  // namespace vyr
