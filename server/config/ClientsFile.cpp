#include "server/config/ClientsFile.h"

#include <arpa/inet.h>

#include "common/Text.h"
#include "server/config/DataLines.h"

namespace vyr {

int ReadClientsFile(StringTable* clients, const std::string& path) {
  clients->clear();
  bool read = ForEachDataLine(path, [clients](const std::string& text) {
    std::string address, secret;
    SplitClientsLine(text, &address, &secret);
    (*clients)[address] = std::move(secret);
  });
  return read ? 0 : 1;
}

const std::string* FindClientSecret(const StringTable& clients, const CClientIndex& index,
                                    const std::string& text, const CSocketAddress& sender) {
  auto it = clients.find(text);
  const std::string* secret = it != clients.end() ? &it->second : index.Find(sender);
  return !secret || secret->empty() ? nullptr : secret;
}

const std::string* FindClientSecret(const StringTable& clients, const CClientIndex& index,
                                    const std::string& text) {
  CSocketAddress sender;
  if (!index.Empty()) ParseSocketAddress(text, 0, &sender);
  return FindClientSecret(clients, index, text, sender);
}

std::string ClientAddressText(const CSocketAddress& sender) {
  const CSocketAddress plain = sender.Unmapped();
  if (plain.IsIPv4()) return FormatIPv4(plain.V4().sin_addr);
  if (!plain.IsIPv6()) return FormatIPv4(in_addr{});
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, &plain.V6().sin6_addr, text, sizeof text);
  return text;
}

int ReadNasFile(StringTable* nas, const std::string& path) {
  nas->clear();
  std::string address;
  bool read = ForEachDataLine(path, [nas, &address](const std::string& text) {
    std::vector<std::string> f = SplitTokens(text, "=");
    f.resize(2);
    std::string key = ToLower(Trim(f[0]));
    std::string value = ToLower(Trim(f[1]));
    if (key == "client") address = value;
    (*nas)[address + ":" + key] = value;
  });
  return read ? 0 : 1;
}

}  // namespace vyr
