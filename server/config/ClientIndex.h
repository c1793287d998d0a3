// The clients table's entries that the exact text of a sender does not find: networks in
// CIDR form ("10.20.0.0/16", "2001:db8:1::/48") and addresses written in another form than
// the sender's usual text ("2001:0db8::0001"). A sender is found in constant time whatever
// the number of entries: one hash lookup per prefix length the table uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/StringTable.h"
#include "platform/Socket.h"

namespace vyr {

class CClientIndex {
 public:
  CClientIndex() = default;
  // The entries of a clients table (address or network text to secret) that are not found
  // by the sender's usual text; keys that are neither an address nor a network are left
  // out (a host name never matches).
  explicit CClientIndex(const StringTable& clients);

  bool Empty() const { return m_entries.empty(); }
  // The secret of the most specific entry holding the address (an address entry first,
  // then the network with the longest prefix), or null when none does. An entry without a
  // secret is returned as it is: the most specific entry decides.
  const std::string* Find(const CSocketAddress& address) const;

  // A network text ("10.20.0.0/16") to its address and prefix length; false when the text
  // is none (the prefix is no decimal from 0 to 32 or 128).
  static bool ParseNetwork(const std::string& text, CSocketAddress* address, int* length);

 private:
  // The family, the prefix length and the address octets with the bits past the prefix
  // cleared; an address entry has the whole length and is marked apart from a network of
  // that length.
  struct Key {
    std::array<unsigned char, 16> octets{};
    uint8_t family = 0;
    uint8_t length = 0;
    bool network = false;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  static Key MakeKey(const CSocketAddress& address, int length, bool network);

  std::unordered_map<Key, std::string, KeyHash> m_entries;
  // Per family (IPv4, IPv6): the prefix lengths of its networks, longest first.
  std::vector<uint8_t> m_lengths[2];
};

}  // namespace vyr
