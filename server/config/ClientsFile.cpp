/*
 * Loads the client secrets and the NAS defaults into flat string tables, where a later line for
 * the same key replaces an earlier one.
 */
#include "server/config/ClientsFile.h"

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

const std::string* FindClientSecret(const StringTable& clients, const std::string& address) {
  auto it = clients.find(address);
  // The pointer leads into the table, so it lasts only as long as the entry.
  return it == clients.end() || it->second.empty() ? nullptr : &it->second;
}

int ReadNasFile(StringTable* nas, const std::string& path) {
  nas->clear();
  std::string address;
  bool read = ForEachDataLine(path, [nas, &address](const std::string& text) {
    std::vector<std::string> f = SplitTokens(text, "=");
    // A line without "=" gets an empty value, and fields past the second are dropped.
    f.resize(2);
    std::string key = ToLower(Trim(f[0]));
    std::string value = ToLower(Trim(f[1]));
    // The address carries over to the lines that follow; before the first "client" line it is
    // empty, giving keys like ":session-timeout".
    if (key == "client") address = value;
    (*nas)[address + ":" + key] = value;
  });
  return read ? 0 : 1;
}

}  // namespace vyr
