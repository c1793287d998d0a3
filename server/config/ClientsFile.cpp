/*
 * Reads the clients and NAS files into string tables and finds the secret that belongs to a
 * sender. A sender is looked up by its text first and through the index second, so the index has
 * to be built from the same table. ClientAddress and ClientAddressText derive from one socket
 * address the two forms this lookup takes.
 */
#include "server/config/ClientsFile.h"

#include <algorithm>

#include "common/Text.h"
#include "server/config/DataLines.h"

namespace vyr {

int ReadClientsFile(StringTable* clients, const std::string& path) {
  clients->clear();
  bool read = ForEachDataLine(path, [clients](const std::string& text) {
    std::string address, secret;
    // The last line of a repeated address wins; an address alone is stored with an empty secret.
    SplitClientsLine(text, &address, &secret);
    (*clients)[address] = std::move(secret);
  });
  return read ? 0 : 1;
}

const std::string* FindClientSecret(const StringTable& clients, const CClientIndex& index,
                                    const std::string& text, const CNetAddress& sender) {
  auto it = clients.find(text);
  const std::string* secret = it != clients.end() ? &it->second : index.Find(sender);
  // The pointer leads into the table or the index and is valid only while that entry lives.
  return !secret || secret->empty() ? nullptr : secret;
}

const std::string* FindClientSecret(const StringTable& clients, const CClientIndex& index,
                                    const std::string& text) {
  auto it = clients.find(text);
  if (it != clients.end()) return it->second.empty() ? nullptr : &it->second;
  // Read as an address only where the index may hold it.
  CNetAddress sender;
  if (index.Empty() || !ParseNetAddress(text, &sender)) return nullptr;
  const std::string* secret = index.Find(sender);
  return !secret || secret->empty() ? nullptr : secret;
}

CNetAddress ClientAddress(const CSocketAddress& sender) {
  const CSocketAddress plain = sender.Unmapped();
  CNetAddress address;
  if (plain.IsIPv4() || plain.IsIPv6()) {
    address.family = plain.IsIPv4() ? 4 : 6;
    std::copy(plain.Octets(), plain.Octets() + plain.OctetCount(), address.octets.begin());
  }
  return address;
}

std::string ClientAddressText(const CSocketAddress& sender) {
  const CSocketAddress plain = sender.Unmapped();
  if (plain.IsIPv6()) return FormatIPv6Octets(plain.V6().sin6_addr.s6_addr);
  // A failed receive leaves no sender: it reads as 0.0.0.0, as it always has.
  return FormatIPv4(plain.IsIPv4() ? plain.V4().sin_addr : in_addr{});
}

int ReadNasFile(StringTable* nas, const std::string& path) {
  nas->clear();
  // Carries the current section from line to line; before the first "client" line it is empty,
  // giving keys such as ":session-timeout".
  std::string address;
  bool read = ForEachDataLine(path, [nas, &address](const std::string& text) {
    std::vector<std::string> f = SplitTokens(text, "=");
    // Guarantees both fields exist: "NoValue" gets an empty value, and "Reply-Message = a=b" keeps
    // just "a".
    f.resize(2);
    std::string key = ToLower(Trim(f[0]));
    std::string value = ToLower(Trim(f[1]));
    if (key == "client") {
      unsigned char octets[16];
      if (ParseIPv6Octets(value, octets)) value = FormatIPv6Octets(octets);
      // Set before the line is stored, so a "client" line is filed under its own address.
      address = value;
    }
    (*nas)[address + ":" + key] = value;
  });
  return read ? 0 : 1;
}

const std::string& NasAddressOf(const StringTable& request) {
  const std::string& v4 = Lookup(request, "4");
  return v4.empty() ? Lookup(request, "95") : v4;
}

}  // namespace vyr
