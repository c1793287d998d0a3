// The one map type of both programs: text to text, one value per key, keys compared
// exactly. Iteration order carries no meaning.
#pragma once

#include <string>
#include <unordered_map>

namespace vyr {

using StringTable = std::unordered_map<std::string, std::string>;

// The value of a key, or the empty text when the key is absent; never adds the key.
inline const std::string& Lookup(const StringTable& table, const std::string& key) {
  static const std::string kEmpty;
  auto it = table.find(key);
  return it == table.end() ? kEmpty : it->second;
}

}  // namespace vyr
