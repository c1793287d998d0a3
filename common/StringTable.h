// The one map type of both programs: text to text, one value per key, keys compared
// exactly. Iteration order carries no meaning.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vyr {

using StringTable = std::unordered_map<std::string, std::string>;

// The value of a key, or the empty text when the key is absent; never adds the key.
inline const std::string& Lookup(const StringTable& table, const std::string& key) {
  static const std::string kEmpty;
  auto it = table.find(key);
  return it == table.end() ? kEmpty : it->second;
}

// Keeps the entries of a table that is emptied and filled again for every request, so
// that once warm the refill allocates nothing: Clear keeps the nodes, Set reuses them
// (and the capacity of their keys and values).
class CTableNodes {
 public:
  // Empties the table, keeping up to a bounded number of its nodes.
  void Clear(StringTable* table);
  // table[key] = value.
  void Set(StringTable* table, const std::string& key, std::string_view value);

 private:
  std::vector<StringTable::node_type> m_nodes;
};

}  // namespace vyr
