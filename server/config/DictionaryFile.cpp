#include "server/config/DictionaryFile.h"

#include "common/Text.h"
#include "platform/Files.h"

namespace vyr {

int ReadDictionaryFile(CDictionary* dict, const std::string& path) {
  *dict = CDictionary{};
  CLineReader reader(path);
  if (!reader.IsOpen()) return 1;
  std::string line;
  while (reader.Next(&line)) {
    std::string text = Trim(line);
    if (IsSkippedLine(text)) continue;
    std::vector<std::string> f = SplitTokens(ToLower(text), " \t");
    f.resize(4);
    if (f[0] == "attribute") {
      dict->DictNumbers[f[1]] = f[2];
      dict->DictNumbers[f[2]] = f[2];
      dict->DictNames[f[1]] = f[1];
      dict->DictNames[f[2]] = f[1];
      dict->DictTypes[f[1]] = f[3];
      dict->DictTypes[f[2]] = f[3];
      dict->DictAttributeList.push_back(f[1]);
    } else if (f[0] == "value") {
      dict->DictValueNumbers[f[1] + ":" + f[2]] = f[3];
      dict->DictValueNames[f[1] + ":" + f[3]] = f[2];
    }
  }
  return 0;
}

}  // namespace vyr
