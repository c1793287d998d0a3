#include "common/StringTable.h"

namespace vyr {

namespace {

// More than any request or reply holds; a larger table's extra nodes are freed.
constexpr size_t kMaxKeptNodes = 64;

}  // namespace

void CTableNodes::Clear(StringTable* table) {
  while (!table->empty() && m_nodes.size() < kMaxKeptNodes) {
    m_nodes.push_back(table->extract(table->begin()));
  }
  table->clear();
}

void CTableNodes::Set(StringTable* table, const std::string& key, std::string_view value) {
  if (m_nodes.empty()) {
    table->insert_or_assign(key, std::string(value));
    return;
  }
  StringTable::node_type node = std::move(m_nodes.back());
  m_nodes.pop_back();
  node.key().assign(key);
  node.mapped().assign(value);
  // Keys are mostly new, so the insert comes first; a key already there gets the value and
  // the node goes back to the others.
  auto result = table->insert(std::move(node));
  if (!result.inserted) {
    result.position->second.assign(value);
    m_nodes.push_back(std::move(result.node));
  }
}

}  // namespace vyr
