/*
 * Fills the dictionary's lookup tables from its text file, and checks text against the type words
 * those tables hold, which are lower case because each line is lower-cased whole.
 */
#include "server/config/DictionaryFile.h"

#include "common/NetAddress.h"
#include "common/Text.h"
#include "server/config/DataLines.h"

namespace vyr {

int ReadDictionaryFile(CDictionary* dict, const std::string& path) {
  *dict = CDictionary{};
  bool read = ForEachDataLine(path, [dict](const std::string& text) {
    std::vector<std::string> f = SplitTokens(ToLower(text), " \t");
    // Short lines get empty fields, so the indexing up to f[3] below stays in range.
    f.resize(4);
    if (f[0] == "attribute") {
      // Entered under name and number alike, so either finds the attribute; a later line for the
      // same key overwrites.
      dict->DictNumbers[f[1]] = f[2];
      dict->DictNumbers[f[2]] = f[2];
      dict->DictNames[f[1]] = f[1];
      dict->DictNames[f[2]] = f[1];
      dict->DictTypes[f[1]] = f[3];
      dict->DictTypes[f[2]] = f[3];
      dict->DictAttributeList.push_back(f[1]);
    } else if (f[0] == "value") {
      // "VALUE Service-Type Framed-User 2" gives "service-type:framed-user" -> "2" here and
      // "service-type:2" -> "framed-user" below.
      dict->DictValueNumbers[f[1] + ":" + f[2]] = f[3];
      dict->DictValueNames[f[1] + ":" + f[3]] = f[2];
    }
  });
  return read ? 0 : 1;
}

bool HasValueForm(const std::string& type) {
  return type == "ipv6addr" || type == "ipv6prefix" || type == "ifid";
}

bool IsValueOfType(const std::string& type, std::string_view text) {
  unsigned char octets[16];
  if (type == "ipv6addr") return ParseIPv6Octets(text, octets);
  if (type == "ifid") return ParseInterfaceId(text, octets);
  CNetPrefix prefix;
  if (type == "ipv6prefix") return ParseIPv6Prefix(text, &prefix);
  return true;
}

}  // namespace vyr
