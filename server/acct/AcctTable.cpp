#include "server/acct/AcctTable.h"

#include <algorithm>

#include "common/Text.h"
#include "server/core/FormatNow.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

constexpr size_t kMaxAttributesText = 65535;
// Rows of one multi-row INSERT at most (parameter counts of data sources are limited).
constexpr size_t kMaxRowsPerInsert = 32;

std::string EchoText(const std::string& sql, const std::vector<std::string>& values) {
  std::string text = sql;
  for (const std::string& value : values) text += " [" + value + "]";
  return text;
}

// The columns and values of the request's row, in the order of the list (so that requests
// carrying the same attributes fill the same column list); false when no listed attribute
// is present.
bool BuildRow(const std::vector<std::string>& columns, const StringTable& columnMap,
              const StringTable& request, const std::string& stamp, std::vector<std::string>* names,
              std::vector<std::string>* values) {
  for (auto item = columns.begin(); item != columns.end(); ++item) {
    if (*item == "TS" || std::find(columns.begin(), item, *item) != item) continue;
    const std::string& value = Lookup(request, *item);
    if (value.empty()) continue;
    names->push_back(Lookup(columnMap, *item));
    values->push_back(value);
  }
  if (names->empty()) return false;
  if (std::find(columns.begin(), columns.end(), "TS") != columns.end()) {
    names->push_back(Lookup(columnMap, "TS"));
    values->push_back(stamp);
  }
  return true;
}

struct CAcctRow {
  size_t request;
  std::vector<std::string> names, values;
};

// The rows of one column list in one statement each of at most kMaxRowsPerInsert rows.
bool InsertGroup(CDatabase& db, const std::string& table,
                 const std::vector<const CAcctRow*>& rows) {
  for (size_t first = 0; first < rows.size(); first += kMaxRowsPerInsert) {
    const size_t count = std::min(kMaxRowsPerInsert, rows.size() - first);
    std::string sql;
    if (!db.BuildInsert(table, rows[first]->names, &sql)) return false;
    // BuildInsert ends with the one row's placeholders; repeat them for every row.
    const std::string row = sql.substr(sql.rfind(" ("));
    std::vector<std::optional<std::string>> params;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) sql += "," + row;
      params.insert(params.end(), rows[first + i]->values.begin(), rows[first + i]->values.end());
    }
    if (!db.ExecuteStatement(sql, params)) return false;
  }
  return true;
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
  std::vector<std::string> names, values;
  if (!BuildRow(columns, columnMap, request, FormatNow(1), &names, &values)) return 0;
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

void InsertAcctRecords(CDatabase& db, const std::string& table,
                       const std::vector<std::string>& columns, const StringTable& columnMap,
                       const std::vector<const StringTable*>& requests, std::vector<int>* stored) {
  stored->assign(requests.size(), 0);
  if (requests.size() == 1) {
    (*stored)[0] = InsertAcctRecord(db, table, columns, columnMap, *requests[0]);
    return;
  }
  const std::string stamp = FormatNow(1);
  std::vector<CAcctRow> rows;
  for (size_t i = 0; i < requests.size(); ++i) {
    CAcctRow row{i, {}, {}};
    if (BuildRow(columns, columnMap, *requests[i], stamp, &row.names, &row.values)) {
      rows.push_back(std::move(row));
    }
  }
  if (rows.empty()) return;
  // The rows that fill the same columns, in the order of their first request.
  std::vector<std::vector<const CAcctRow*>> groups;
  for (const CAcctRow& row : rows) {
    auto same = std::find_if(groups.begin(), groups.end(),
                             [&](const auto& group) { return group[0]->names == row.names; });
    if (same == groups.end()) {
      groups.push_back({&row});
    } else {
      same->push_back(&row);
    }
  }
  // Without a connection nothing can be stored: try it again for the next requests.
  if (!db.IsOpen()) {
    db.ReopenDatabase();
    return;
  }
  bool done = db.BeginTransaction();
  for (size_t g = 0; done && g < groups.size(); ++g) done = InsertGroup(db, table, groups[g]);
  if (done) {
    done = db.Commit();
  } else {
    db.Rollback();
  }
  // A connection lost on the way may have taken the commit with it or not: inserting the
  // rows again could store them twice. None is answered; the NAS repeats them.
  if (!done && db.LastBrokeConnection()) {
    db.ReopenDatabase();
    return;
  }
  if (!done) {
    // Each row on its own: a row the data source refuses costs only its own result.
    for (const CAcctRow& row : rows) {
      (*stored)[row.request] =
          InsertAcctRecord(db, table, columns, columnMap, *requests[row.request]);
    }
    return;
  }
  for (const CAcctRow& row : rows) {
    (*stored)[row.request] = 1;
    if (ShowAcct) {
      std::string sql;
      db.BuildInsert(table, row.names, &sql);
      ConsoleEcho(EchoText(sql, row.values));
    }
  }
}

}  // namespace vyr
