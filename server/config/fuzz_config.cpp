// The four data-file readers over arbitrary file contents.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Files.h"
#include "server/config/ClientsFile.h"
#include "server/config/ConfigFile.h"
#include "server/config/DictionaryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char tmpl[] = "/tmp/vyr-fuzz-config-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    return std::string(tmpl);
  }();
  if (!vyr::WriteWholeFile(path, std::string(reinterpret_cast<const char*>(data), size))) {
    std::abort();
  }
  vyr::StringTable table;
  if (vyr::ReadConfigFile(&table, path) != 0) std::abort();
  vyr::StringTable clients;
  if (vyr::ReadClientsFile(&clients, path) != 0) std::abort();
  // The index of the clients file finds every listed address, and the address of every
  // listed network is held by some entry of the file.
  const vyr::CClientIndex index(clients);
  for (const auto& [key, secret] : clients) {
    vyr::CNetPrefix network;
    if (!vyr::ParseNetPrefix(key, &network)) continue;
    // Senders are IPv4 where mapped: a shorter IPv6 network holds none of them.
    if (vyr::IsIPv4Mapped(network.address) && network.length < 96) continue;
    const std::string* found = index.Find(network.address);
    if (!found) std::abort();
    vyr::FindClientSecret(clients, index, vyr::FormatNetAddress(network.address));
  }
  vyr::StringTable nas;
  if (vyr::ReadNasFile(&nas, path) != 0) std::abort();
  vyr::CDictionary dict;
  if (vyr::ReadDictionaryFile(&dict, path) != 0) std::abort();
  // Every attribute line names one list entry; the tables never hold more keys than that.
  if (dict.DictNumbers.size() > 2 * dict.DictAttributeList.size()) std::abort();
  return 0;
}
