// How long the listener takes to find a sender in the clients table: a table of thousands
// of addresses and networks of both families, and the time per lookup of a listed address
// (found by its text), of an address inside a network, and of a sender nobody lists, beside
// the plain text lookup of a table of addresses only.
//   client_index [entries]   (default 10000 of each kind)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/config/ClientsFile.h"

namespace {

std::string V4(unsigned n) {
  return std::to_string(10 + (n >> 16) % 100) + "." + std::to_string((n >> 8) & 255) + "." +
         std::to_string(n & 255) + ".1";
}

template <typename F>
double NanosPerCall(const std::vector<std::string>& senders, F find) {
  constexpr int kRounds = 20;
  size_t found = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRounds; ++r) {
    for (const std::string& s : senders) found += find(s) ? 1 : 0;
  }
  const auto ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start);
  if (found == static_cast<size_t>(-1)) std::puts("");
  return ns.count() / (static_cast<double>(senders.size()) * kRounds);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned entries = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 10000;
  vyr::StringTable table, addressesOnly;
  std::vector<std::string> listed, inNetwork, unlisted;
  for (unsigned i = 0; i < entries; ++i) {
    const std::string address = V4(i * 2);
    table[address] = "s";
    addressesOnly[address] = "s";
    listed.push_back(address);
    char six[64];
    std::snprintf(six, sizeof six, "2001:db8:%x::%x", i % 60000, i + 1);
    table[six] = "s";
    addressesOnly[six] = "s";
    listed.emplace_back(six);
    // Networks of several lengths in both families.
    std::snprintf(six, sizeof six, "2001:db9:%x:%x::/%u", i / 256, i % 256, 48 + i % 17);
    table[six] = "n";
    std::snprintf(six, sizeof six, "2001:db9:%x:%x::77", i / 256, i % 256);
    inNetwork.emplace_back(six);
    const std::string net =
        "172." + std::to_string(16 + i % 16) + "." + std::to_string(i / 16 % 256) + ".0";
    table[net + "/" + std::to_string(24 + i % 5)] = "n";
    inNetwork.push_back(net.substr(0, net.size() - 1) + "9");
    unlisted.push_back("192.0.2." + std::to_string(i % 256));
    std::snprintf(six, sizeof six, "2001:db7::%x", i);
    unlisted.emplace_back(six);
  }
  const vyr::CClientIndex index(table);
  const vyr::CClientIndex none;
  std::printf("%u addresses and %u networks of each family\n", entries, entries);
  std::printf("listed address:     %6.1f ns\n", NanosPerCall(listed, [&](const std::string& s) {
                return vyr::FindClientSecret(table, index, s);
              }));
  std::printf("inside a network:   %6.1f ns\n", NanosPerCall(inNetwork, [&](const std::string& s) {
                return vyr::FindClientSecret(table, index, s);
              }));
  std::printf("unlisted sender:    %6.1f ns\n", NanosPerCall(unlisted, [&](const std::string& s) {
                return vyr::FindClientSecret(table, index, s);
              }));
  std::printf("addresses only (text lookup, as before): %6.1f ns\n",
              NanosPerCall(listed, [&](const std::string& s) {
                return vyr::FindClientSecret(addressesOnly, none, s);
              }));
  return 0;
}
