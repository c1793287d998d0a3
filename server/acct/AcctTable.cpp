#include "server/acct/AcctTable.h"

#include <algorithm>

#include "common/Text.h"
#include "server/core/FormatNow.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

constexpr size_t kMaxAttributesText = 65535;

std::string EchoText(const std::string& sql, const std::vector<std::string>& values) {
  std::string text = sql;
  for (const std::string& value : values) text += " [" + value + "]";
  return text;
}

}  // namespace

void BuildAcctColumns(const std::string& attributes, const StringTable& config,
                      std::vector<std::string>* columns, StringTable* columnMap) {
  columns->clear();
  columnMap->clear();
  for (const std::string& item : SplitTokens(attributes.substr(0, kMaxAttributesText), ", ")) {
    columns->push_back(item);
    (*columnMap)[item] = Lookup(config, "AFN-" + item);
  }
}

int InsertAcctRecord(CDatabase& db, const std::string& table,
                     const std::vector<std::string>& columns, const StringTable& columnMap,
                     const StringTable& request) {
  std::string stamp = FormatNow(1);
  std::vector<std::string> names, values;
  for (const auto& [number, value] : request) {
    if (number.empty() || value.empty()) continue;
    if (std::find(columns.begin(), columns.end(), number) == columns.end()) continue;
    names.push_back(Lookup(columnMap, number));
    values.push_back(value);
  }
  if (names.empty()) return 0;
  if (std::find(columns.begin(), columns.end(), "TS") != columns.end()) {
    names.push_back(Lookup(columnMap, "TS"));
    values.push_back(stamp);
  }
  // Without a connection (a reopen after an earlier failure found no data source) the
  // statement cannot be bound: try the connection again for the next request.
  if (!db.IsOpen()) {
    db.ReopenDatabase();
    return 0;
  }
  std::string sql;
  if (!db.BuildInsert(table, names, &sql)) return 0;
  bool inserted = db.ExecuteStatement(sql, {values.begin(), values.end()});
  if (inserted ? ShowAcct.load() : ShowAuth.load() || ShowAcct.load()) {
    ConsoleEcho(EchoText(sql, values));
  }
  if (!inserted && db.LastBrokeConnection()) db.ReopenDatabase();
  return inserted ? 1 : 0;
}

}  // namespace vyr
