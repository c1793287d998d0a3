#include "server/config/ClientsFile.h"

#include "common/Text.h"
#include "platform/Files.h"

namespace vyr {

int ReadClientsFile(StringTable* clients, const std::string& path) {
  clients->clear();
  CLineReader reader(path);
  if (!reader.IsOpen()) return 1;
  std::string line;
  while (reader.Next(&line)) {
    std::string text = Trim(line);
    if (IsSkippedLine(text)) continue;
    std::vector<std::string> f = SplitTokens(text, " \t");
    f.resize(2);
    (*clients)[ToLower(f[0])] = f[1];
  }
  return 0;
}

int ReadNasFile(StringTable* nas, const std::string& path) {
  nas->clear();
  CLineReader reader(path);
  if (!reader.IsOpen()) return 1;
  std::string address;
  std::string line;
  while (reader.Next(&line)) {
    std::string text = Trim(line);
    if (IsSkippedLine(text)) continue;
    std::vector<std::string> f = SplitTokens(text, "=");
    f.resize(2);
    std::string key = ToLower(Trim(f[0]));
    std::string value = ToLower(Trim(f[1]));
    if (key == "client") address = value;
    (*nas)[address + ":" + key] = value;
  }
  return 0;
}

}  // namespace vyr
