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
  auto found = table->find(key);
  if (found != table->end()) {
    found->second.assign(value);
    return;
  }
  if (m_nodes.empty()) {
    table->emplace(key, value);
    return;
  }
  StringTable::node_type node = std::move(m_nodes.back());
  m_nodes.pop_back();
  node.key().assign(key);
  node.mapped().assign(value);
  table->insert(std::move(node));
}

}  // namespace vyr
