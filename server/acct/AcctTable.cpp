#include "server/acct/AcctTable.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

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
  bool any = false;
  for (auto item = columns.begin(); item != columns.end(); ++item) {
    if (*item == "TS" || std::find(columns.begin(), item, *item) != item) continue;
    const std::string& value = Lookup(request, *item);
    if (value.empty()) continue;
    names->push_back(Lookup(columnMap, *item));
    values->push_back(value);
    // The key alone makes no row.
    any = any || *item != kAcctKeyItem;
  }
  if (!any) return false;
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

// Rows of one column list, each with its values for the list's columns (NULL for a
// column the row leaves out).
struct CAcctGroup {
  std::vector<std::string> names;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

// The groups of rows that go in one statement each (at most kMaxRowsPerInsert rows): all
// rows in one, under the columns any of them fills, when every column a row leaves out
// stores the same given NULL; else one group per column list, in the order of its first row.
std::vector<CAcctGroup> GroupRows(CDatabase& db, const std::string& table,
                                  const std::vector<std::string>& columns,
                                  const StringTable& columnMap,
                                  const std::vector<const CAcctRow*>& rows) {
  // The columns any row fills, in the order of the list (the time stamp last), so that
  // batches filling the same columns share one statement text.
  std::vector<std::string> all;
  bool together = rows.size() <= kMaxRowsPerInsert;
  for (const CAcctRow* row : rows) {
    for (auto name = row->names.begin(); name != row->names.end(); ++name) {
      // A column named twice fails alone; it must not be merged here.
      if (std::find(row->names.begin(), name, *name) != name) together = false;
    }
  }
  std::vector<std::string> order;
  for (const std::string& item : columns) {
    if (item != "TS") order.push_back(Lookup(columnMap, item));
  }
  if (std::find(columns.begin(), columns.end(), "TS") != columns.end()) {
    order.push_back(Lookup(columnMap, "TS"));
  }
  for (const std::string& name : order) {
    if (std::find(all.begin(), all.end(), name) != all.end()) continue;
    for (const CAcctRow* row : rows) {
      if (std::find(row->names.begin(), row->names.end(), name) != row->names.end()) {
        all.push_back(name);
        break;
      }
    }
  }
  for (size_t r = 0; together && r < rows.size(); ++r) {
    for (const std::string& name : all) {
      const auto& names = rows[r]->names;
      if (std::find(names.begin(), names.end(), name) == names.end() &&
          !db.IsPlainNullable(table, name)) {
        together = false;
        break;
      }
    }
  }
  std::vector<CAcctGroup> groups;
  for (const CAcctRow* row : rows) {
    const std::vector<std::string>& names = together ? all : row->names;
    auto same = std::find_if(groups.begin(), groups.end(), [&](const CAcctGroup& group) {
      return group.names == names && group.rows.size() < kMaxRowsPerInsert;
    });
    if (same == groups.end()) same = groups.insert(groups.end(), CAcctGroup{names, {}});
    std::vector<std::optional<std::string>> values(names.size());
    for (size_t i = 0; i < row->names.size(); ++i) {
      const size_t at =
          static_cast<size_t>(std::find(names.begin(), names.end(), row->names[i]) - names.begin());
      values[at] = row->values[i];
    }
    same->rows.push_back(std::move(values));
  }
  return groups;
}

// Rows that fill the key column keep the first row of each key.
void EndInsert(CDatabase& db, const StringTable& columnMap, const std::vector<std::string>& names,
               std::string* sql) {
  const std::string& keyColumn = Lookup(columnMap, kAcctKeyItem);
  if (!keyColumn.empty() && std::find(names.begin(), names.end(), keyColumn) != names.end()) {
    *sql += db.KeepFirstClause();
  }
}

// The rows of one group in one statement.
bool InsertGroup(CDatabase& db, const std::string& table, const StringTable& columnMap,
                 const CAcctGroup& group) {
  std::string sql;
  if (!db.BuildInsert(table, group.names, &sql)) return false;
  // BuildInsert ends with the one row's placeholders; repeat them for every row.
  const std::string row = sql.substr(sql.rfind(" ("));
  std::vector<std::optional<std::string>> params;
  for (size_t i = 0; i < group.rows.size(); ++i) {
    if (i > 0) sql += "," + row;
    params.insert(params.end(), group.rows[i].begin(), group.rows[i].end());
  }
  EndInsert(db, columnMap, group.names, &sql);
  return db.ExecuteStatement(sql, params);
}

// Stores the rows in one statement or one transaction; false when anything of it failed,
// and then nothing of it is kept.
bool WriteRows(CDatabase& db, const std::string& table, const std::vector<std::string>& columns,
               const StringTable& columnMap, const std::vector<const CAcctRow*>& rows) {
  const std::vector<CAcctGroup> groups = GroupRows(db, table, columns, columnMap, rows);
  // One statement is stored whole or not at all by itself.
  if (groups.size() == 1) return InsertGroup(db, table, columnMap, groups[0]);
  bool done = db.BeginTransaction();
  for (size_t g = 0; done && g < groups.size(); ++g)
    done = InsertGroup(db, table, columnMap, groups[g]);
  if (done) return db.Commit();
  db.Rollback();
  return false;
}

// The batches of the lanes writing to one data source that takes one writer at a time:
// the first lane to find no write under way stores every batch waiting, its own and the
// others', in one transaction, so that the lanes share one commit (and its flush to disk)
// in place of waiting for each other's.
struct CAcctBatch {
  const std::string* table;
  const std::vector<std::string>* columns;
  const StringTable* columnMap;
  const std::vector<const CAcctRow*>* rows;
  enum class State { kWaiting, kStored, kFailed, kLost } state = State::kWaiting;
};

struct CAcctWriter {
  std::mutex mutex;
  std::condition_variable written;
  std::vector<CAcctBatch*> waiting;
  bool writing = false;
};

CAcctWriter& WriterOf(const std::mutex* turn) {
  static std::mutex mutex;
  static std::map<const std::mutex*, std::unique_ptr<CAcctWriter>> writers;
  std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<CAcctWriter>& writer = writers[turn];
  if (!writer) writer = std::make_unique<CAcctWriter>();
  return *writer;
}

// Stores the batch with the others waiting for the data source; the batch's state says
// how it went (kLost: the writing connection was lost, the commit may have gone through).
// True when `db` wrote it.
bool WriteTogether(CDatabase& db, CAcctBatch* batch) {
  CAcctWriter& writer = WriterOf(db.WriterTurnOf());
  std::unique_lock<std::mutex> lock(writer.mutex);
  writer.waiting.push_back(batch);
  for (;;) {
    writer.written.wait(
        lock, [&] { return batch->state != CAcctBatch::State::kWaiting || !writer.writing; });
    if (batch->state != CAcctBatch::State::kWaiting) return false;
    // The batches for the same table and columns go together; any other waits its turn.
    std::vector<CAcctBatch*> taken;
    std::vector<const CAcctRow*> rows;
    for (auto it = writer.waiting.begin(); it != writer.waiting.end();) {
      CAcctBatch* other = *it;
      if (*other->table == *batch->table && *other->columns == *batch->columns &&
          *other->columnMap == *batch->columnMap) {
        taken.push_back(other);
        rows.insert(rows.end(), other->rows->begin(), other->rows->end());
        it = writer.waiting.erase(it);
      } else {
        ++it;
      }
    }
    writer.writing = true;
    lock.unlock();
    const bool done = WriteRows(db, *batch->table, *batch->columns, *batch->columnMap, rows);
    const bool lost = !done && db.LastBrokeConnection();
    lock.lock();
    for (CAcctBatch* other : taken) {
      other->state = done   ? CAcctBatch::State::kStored
                     : lost ? CAcctBatch::State::kLost
                            : CAcctBatch::State::kFailed;
    }
    writer.writing = false;
    writer.written.notify_all();
    return true;
  }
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
  EndInsert(db, columnMap, names, &sql);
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
  const bool together = db.WriterTurnOf() != nullptr;
  if (requests.size() == 1 && !together) {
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
  // Without a connection nothing can be stored: try it again for the next requests.
  if (!db.IsOpen()) {
    db.ReopenDatabase();
    return;
  }
  std::vector<const CAcctRow*> rowRefs;
  for (const CAcctRow& row : rows) rowRefs.push_back(&row);
  bool done;
  bool lost;
  bool wrote = true;
  if (together) {
    CAcctBatch batch{&table, &columns, &columnMap, &rowRefs};
    wrote = WriteTogether(db, &batch);
    done = batch.state == CAcctBatch::State::kStored;
    lost = batch.state == CAcctBatch::State::kLost;
  } else {
    done = WriteRows(db, table, columns, columnMap, rowRefs);
    lost = !done && db.LastBrokeConnection();
  }
  // A connection lost on the way may have taken the commit with it or not: inserting the
  // rows again could store them twice. None is answered; the NAS repeats them. The lane
  // whose connection it was opens it again.
  if (lost) {
    if (wrote) db.ReopenDatabase();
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
      EndInsert(db, columnMap, row.names, &sql);
      ConsoleEcho(EchoText(sql, row.values));
    }
  }
}

}  // namespace vyr
