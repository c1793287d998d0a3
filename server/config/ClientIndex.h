// The clients table's entries that the exact text of a sender does not find: networks in
// CIDR form ("10.20.0.0/16", "2001:db8:1::/48") and addresses written in another form than
// the sender's usual text ("2001:0db8::0001"). A sender is found in constant time whatever
// the number of entries: one hash lookup per prefix length the table uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/NetAddress.h"
#include "common/StringTable.h"

namespace vyr {

class CClientIndex {
 public:
  CClientIndex() = default;
  // The entries of a clients table (address or network text to secret) that are not found
  // by the sender's usual text; keys that are neither an address nor a network are left
  // out (a host name never matches). A network's bits past its length are not looked at.
  explicit CClientIndex(const StringTable& clients);

  bool Empty() const { return m_entries.empty(); }
  // The secret of the most specific entry holding the address (an address entry first,
  // then the network with the longest prefix), or null when none does. An entry without a
  // secret is returned as it is: the most specific entry decides.
  const std::string* Find(const CNetAddress& address) const;

 private:
  // A network with its bits past the length cleared; an address entry has the whole
  // length and is marked apart from a network of that length.
  struct Key {
    CNetPrefix prefix;
    bool network = false;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };

  std::unordered_map<Key, std::string, KeyHash> m_entries;
  // Per family (IPv4, IPv6): the prefix lengths of its networks, longest first.
  std::vector<unsigned> m_lengths[2];
};

}  // namespace vyr
