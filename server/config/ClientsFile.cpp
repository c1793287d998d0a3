#include "server/config/ClientsFile.h"

#include "common/Text.h"
#include "server/config/DataLines.h"

namespace vyr {

int ReadClientsFile(StringTable* clients, const std::string& path) {
  clients->clear();
  bool read = ForEachDataLine(path, [clients](const std::string& text) {
    std::vector<std::string> f = SplitTokens(text, " \t");
    f.resize(2);
    (*clients)[ToLower(f[0])] = f[1];
  });
  return read ? 0 : 1;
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
