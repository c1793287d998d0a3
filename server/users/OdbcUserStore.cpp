#include "server/users/OdbcUserStore.h"

#include <algorithm>

#include "common/Text.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

struct CUserColumns {
  std::string table, user, password, attributes;
};

CUserColumns ColumnsOf(const StringTable& config) {
  return {Lookup(config, "Table"), Lookup(config, "UsernameField"), Lookup(config, "PasswordField"),
          Lookup(config, "AttributesField")};
}

// The query every operation starts with: the rows whose user name column, named by the
// table and the column in upper case, equals the name. A failed query (other than a name
// refused before it ran) leaves a fresh connection behind.
bool QueryUser(CDatabase& db, const CUserColumns& columns, const std::string& name, bool updatable,
               CRecordSet* rs) {
  if (db.OpenRecordSet(columns.table, ToUpper(columns.table + "." + columns.user), name, updatable,
                       rs)) {
    return true;
  }
  if (!db.LastWasRefused()) db.ReopenDatabase();
  return false;
}

bool ReadColumn(const CRecordSet& rs, const std::string& column, std::string* value) {
  if (rs.GetValue(column, value)) return true;
  ReportError("ODBC Error: the user table has no column \"" + column + "\".");
  return false;
}

struct CUserRow {
  std::string user, password, attributes;
};

// The query and the three columns of its first row, NULL as empty text: 0 read, 1 database
// error, 2 no row.
int ReadUserRow(CDatabase& db, const StringTable& config, const std::string& name, CUserRow* row) {
  CUserColumns columns = ColumnsOf(config);
  CRecordSet rs;
  if (!QueryUser(db, columns, name, false, &rs)) return 1;
  if (rs.IsEOF()) return 2;
  // The chain stops at the first column that is missing, so one error is reported and *row may be
  // left partly filled.
  return ReadColumn(rs, columns.user, &row->user) &&
                 ReadColumn(rs, columns.password, &row->password) &&
                 ReadColumn(rs, columns.attributes, &row->attributes)
             ? 0
             : 1;
}

// Expects the name already in lower case, as AddUserEntries passes it.
bool IsPasswordName(const std::string& name) {
  return name == "password" || name == "user-password";
}

// The lookup's entries of a row: name and password columns, then the attributes text.
void AddUserEntries(const CUserRow& row, StringTable* map) {
  (*map)["username"] = row.user;
  (*map)["password"] = row.password;
  // The separators count alike and pairs are formed by position: "a=1;b=2" gives the tokens a, 1,
  // b, 2.
  std::vector<std::string> tokens = SplitTokens(row.attributes, "= ;");
  for (size_t i = 0; i + 1 < tokens.size(); i += 2) {
    // Written after the two columns, so an item named "username" or "password" replaces the
    // column's entry.
    std::string key = ToLower(tokens[i]);
    (*map)[key] = IsPasswordName(key) ? tokens[i + 1] : ToLower(tokens[i + 1]);
  }
}

// The administration record of a row, as ReadOdbcUser gives it.
void AddAdminRecord(const CUserRow& row, StringTable* record) {
  std::string lines;
  for (const std::string& item : SplitTokens(row.attributes, ";")) lines += ToLower(item) + "\n";
  (*record)["username"] = row.user;
  (*record)["password"] = row.password;
  (*record)["attributes"] = lines;
}

// Bounds the parameters of one statement: 130 names take three statements, of 64, 64 and 2.
constexpr size_t kMaxNamesPerLookup = 64;
// Records the store keeps for rows read again unchanged, at most.
constexpr size_t kMaxKeptRecords = 200000;

}  // namespace

int LookupOdbcUser(CDatabase& db, const StringTable& config, const std::string& name,
                   StringTable* map) {
  if (name.empty()) return 2;
  CUserRow row;
  // *map is touched only after the whole row was read; a result of 1 or 2 leaves it as it was.
  if (int result = ReadUserRow(db, config, name, &row); result != 0) return result;
  AddUserEntries(row, map);
  return 0;
}

int LookupOdbcUsers(CDatabase& db, const StringTable& config, const std::vector<std::string>& names,
                    COdbcUserBatch* batch) {
  // Empties the results but not known, which the caller has set. It runs again on failure, so that
  // a 1 never comes with results from earlier parts.
  const auto clear = [batch] {
    batch->found.clear();
    batch->unchanged.clear();
    batch->missing.clear();
    batch->texts.clear();
  };
  clear();
  std::vector<std::string> wanted;
  std::unordered_set<std::string> seen;
  for (const std::string& name : names) {
    if (!name.empty() && seen.insert(name).second) wanted.push_back(name);
  }
  CUserColumns columns = ColumnsOf(config);
  const std::string key = ToUpper(columns.table + "." + columns.user);
  for (size_t first = 0; first < wanted.size(); first += kMaxNamesPerLookup) {
    // The min ends the last part at the list's end: of 70 names the second part takes those from
    // 64 up to 70.
    const std::vector<std::string> part(
        wanted.begin() + first,
        wanted.begin() + std::min(wanted.size(), first + kMaxNamesPerLookup));
    std::vector<CRecordSet> rows;
    if (!db.OpenRecordSets(columns.table, key, part, &rows)) {
      if (!db.LastWasRefused()) db.ReopenDatabase();
      clear();
      return 1;
    }
    bool exact = true;
    for (const CRecordSet& rs : rows) {
      CUserRow row;
      if (!ReadColumn(rs, columns.user, &row.user) ||
          !ReadColumn(rs, columns.password, &row.password) ||
          !ReadColumn(rs, columns.attributes, &row.attributes)) {
        clear();
        return 1;
      }
      // The comparison is exact, so a row "Bob" returned for "bob" is not filed under a name that
      // was not asked for.
      if (std::find(part.begin(), part.end(), row.user) == part.end()) {
        exact = false;
        continue;
      }
      // Only the first row of a name counts.
      if (batch->found.count(row.user) > 0 || batch->unchanged.count(row.user) > 0) continue;
      // The lengths keep different rows from giving one text: name "ab" with password "c" starts
      // "2:ab1:c", "a" with "bc" starts "1:a2:bc". The attributes come last and need none.
      std::string text = std::to_string(row.user.size()) + ":" + row.user +
                         std::to_string(row.password.size()) + ":" + row.password + row.attributes;
      if (batch->known) {
        auto it = batch->known->find(row.user);
        if (it != batch->known->end() && it->second == text) {
          batch->unchanged.insert(row.user);
          continue;
        }
      }
      AddUserEntries(row, &batch->found[row.user]);
      batch->texts[row.user] = std::move(text);
    }
    // A row of another spelling may be the row of any name not found exactly.
    if (!exact) continue;
    // Reached only when each row matched a name of this part exactly. The flag is per part, so
    // another spelling among the first 64 names does not hold back the names of the next part.
    for (const std::string& name : part) {
      if (batch->found.count(name) == 0 && batch->unchanged.count(name) == 0) {
        batch->missing.insert(name);
      }
    }
  }
  return 0;
}

int UpdateOdbcPassword(CDatabase& db, const StringTable& config, const std::string& name,
                       const std::string& password) {
  if (name.empty()) return 2;
  CUserColumns columns = ColumnsOf(config);
  CRecordSet rs;
  if (!QueryUser(db, columns, name, true, &rs)) return 1;
  if (rs.IsEOF()) {
    // The attributes column is left to the table's default.
    return db.InsertRow(columns.table, {ToUpper(columns.user), ToUpper(columns.password)},
                        {name, password})
               ? 0
               : 1;
  }
  // Only this column is set, so the row's attributes stay as they are.
  rs.SetValue(ToUpper(columns.password), password);
  return rs.Update() ? 0 : 1;
}

int ReadOdbcUser(CDatabase& db, const StringTable& config, const std::string& name,
                 StringTable* record) {
  if (name.empty()) return 2;
  CUserRow row;
  if (int result = ReadUserRow(db, config, name, &row); result != 0) return result;
  AddAdminRecord(row, record);
  return 0;
}

int WriteOdbcUser(CDatabase& db, const StringTable& config, const std::string& name,
                  const StringTable& record, const CUserStore::RecordTest& unchanged) {
  if (name.empty()) return 2;
  const std::string& password = Lookup(record, "password");
  std::string attributes;
  for (char c : Lookup(record, "attributes")) {
    if (c == '\r') continue;
    attributes += c == '\n' ? ';' : c;
  }
  CUserColumns columns = ColumnsOf(config);
  CRecordSet rs;
  if (!QueryUser(db, columns, name, true, &rs)) return 1;
  if (unchanged) {
    // The row this write changes, as the test's record.
    CUserRow row;
    StringTable current;
    if (!rs.IsEOF()) {
      if (!ReadColumn(rs, columns.user, &row.user) ||
          !ReadColumn(rs, columns.password, &row.password) ||
          !ReadColumn(rs, columns.attributes, &row.attributes)) {
        return 1;
      }
      AddAdminRecord(row, &current);
    }
    if (!unchanged(!rs.IsEOF(), current)) return 3;
  }
  if (rs.IsEOF()) {
    return db.InsertRow(
               columns.table,
               {ToUpper(columns.user), ToUpper(columns.password), ToUpper(columns.attributes)},
               {name, password, attributes})
               ? 0
               : 1;
  }
  rs.SetValue(ToUpper(columns.password), password);
  rs.SetValue(ToUpper(columns.attributes), attributes);
  return rs.Update() ? 0 : 1;
}

int RemoveOdbcUser(CDatabase& db, const StringTable& config, const std::string& name) {
  if (name.empty()) return 2;
  CRecordSet rs;
  if (!QueryUser(db, ColumnsOf(config), name, true, &rs)) return 1;
  // A missing row is an answer of its own here, where the two writing functions insert one.
  if (rs.IsEOF()) return 2;
  return rs.Delete() ? 0 : 1;
}

// m_pTables is declared before the strings and so is set first; Config() reads through it in the
// initialisers after it.
COdbcUserStore::COdbcUserStore(TablesPtr tables)
    : m_pTables(std::move(tables)),
      m_strDsn(Lookup(Config(), "DSN")),
      m_strUser(Lookup(Config(), "DSNUser")),
      m_strPassword(Lookup(Config(), "DSNPass")) {}

// Passes on OpenDatabase's result, in which 1 means open, unlike the 0 of the operations.
int COdbcUserStore::Open() { return m_db.OpenDatabase(m_strDsn, m_strUser, m_strPassword); }

void COdbcUserStore::UseTables(TablesPtr tables) {
  m_pTables = std::move(tables);
  // Read with other table or column names.
  m_mapBatch.clear();
  m_mapKeptTexts.clear();
  m_mapKeptRecords.clear();
}

void COdbcUserStore::BeginBatch(const std::vector<std::string>& names) {
  // Cleared before the read, so that a failed one leaves no answers from the batch before.
  m_mapBatch.clear();
  // Every request of the receive reads the default row.
  m_arrBatchNames.assign(1, "default");
  m_arrBatchNames.insert(m_arrBatchNames.end(), names.begin(), names.end());
  // Bounded: past it the records are made afresh.
  if (m_mapKeptTexts.size() > kMaxKeptRecords) {
    // Both maps go together: a text kept without its record would make a row count as unchanged
    // with nothing to hand out.
    m_mapKeptTexts.clear();
    m_mapKeptRecords.clear();
  }
  COdbcUserBatch batch;
  batch.known = &m_mapKeptTexts;
  // A failure leaves every lookup to its own statement, which fails or not as it would.
  if (LookupOdbcUsers(m_db, Config(), m_arrBatchNames, &batch) != 0) return;
  // Each kept text has its record, stored in the loop below. Without one, [] would put in a null,
  // which m_mapBatch takes for a name without a row.
  for (const std::string& name : batch.unchanged) m_mapBatch.emplace(name, m_mapKeptRecords[name]);
  for (auto& [name, entries] : batch.found) {
    // A changed row gets a new object, so a record handed out earlier keeps its contents.
    Record record = std::make_shared<const StringTable>(std::move(entries));
    m_mapKeptRecords[name] = record;
    m_mapKeptTexts[name] = std::move(batch.texts[name]);
    m_mapBatch.emplace(name, std::move(record));
  }
  for (const std::string& name : batch.missing) m_mapBatch.emplace(name, nullptr);
}

int COdbcUserStore::LookupUser(const std::string& name, Record* record) {
  // A name held with a record, a name held as null and a name not held are three cases; only the
  // last one runs a statement.
  if (auto it = m_mapBatch.find(name); it != m_mapBatch.end()) {
    if (it->second) {
      *record = it->second;
      return 0;
    }
    *record = std::make_shared<const StringTable>();
    return 2;
  }
  auto map = std::make_shared<StringTable>();
  // The result is not added to m_mapBatch, so a name outside the batch costs a statement at each
  // lookup.
  const int result = LookupOdbcUser(m_db, Config(), name, map.get());
  *record = std::move(map);
  return result;
}

int COdbcUserStore::UpdatePassword(const std::string& name, const std::string& password,
                                   const StringTable&) {
  // The next lookup of the name reads the row as changed.
  m_mapBatch.erase(name);
  return UpdateOdbcPassword(m_db, Config(), name, password);
}

int COdbcUserStore::ReadUser(const std::string& name, StringTable* record) {
  return ReadOdbcUser(m_db, Config(), name, record);
}

int COdbcUserStore::WriteUser(const std::string& name, const StringTable& record,
                              const RecordTest& unchanged) {
  m_mapBatch.erase(name);
  return WriteOdbcUser(m_db, Config(), name, record, unchanged);
}

int COdbcUserStore::RemoveUser(const std::string& name) {
  m_mapBatch.erase(name);
  return RemoveOdbcUser(m_db, Config(), name);
}

int COdbcUserStore::ListUsers(const std::string& prefix, size_t limit,
                              std::vector<std::string>* names, bool* more) {
  names->clear();
  *more = false;
  const CUserColumns columns = ColumnsOf(Config());
  // The prefix is a parameter; its own wildcards are escaped so that they match
  // themselves only.
  std::string pattern;
  for (const char c : prefix) {
    if (c == '!' || c == '%' || c == '_') pattern += '!';
    pattern += c;
  }
  pattern += '%';
  if (!m_db.ReadFirstColumn(columns.table, columns.user,
                            columns.user + " LIKE ? ESCAPE '!' ORDER BY " + columns.user, {pattern},
                            limit + 1, names)) {
    if (!m_db.LastWasRefused()) m_db.ReopenDatabase();
    return 1;
  }
  // A NULL or empty name is no user.
  names->erase(std::remove(names->begin(), names->end(), std::string()), names->end());
  if (names->size() > limit) {
    names->resize(limit);
    *more = true;
  }
  return 0;
}

}  // namespace vyr
