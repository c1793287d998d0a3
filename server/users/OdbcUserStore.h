// The ODBC user table: one row per user, with a user name, a password and an attributes
// column holding "name=value;" items. The table and column names are read from the
// configuration (Table, UsernameField, PasswordField, AttributesField) at every call, so
// a reload takes effect at the next one. The user name and every value are statement
// parameters; the names are checked as plain identifiers before any statement runs.
//
// Results: 0 done or found, 1 database error (reported), 2 empty name or, where stated,
// no such row. When the query that starts an operation fails, the connection is closed
// and opened again before the 1 is returned, so that the next call finds a fresh one. Only
// the first row the data source returns for a name is read, changed or removed.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/StringTable.h"
#include "server/config/Tables.h"
#include "server/users/Database.h"
#include "server/users/UserStore.h"

namespace vyr {

// Adds the user's entries to *map: "username" and "password" from their columns, then the
// attributes text split at "=", " " and ";" into name and value pairs, names in lower case
// and values too except those of "password" and "user-password". 2 when there is no row.
int LookupOdbcUser(CDatabase& db, const StringTable& config, const std::string& name,
                   StringTable* map);

// What one statement found for the names of a batch of requests.
struct COdbcUserBatch {
  // Set before the lookup, or null: the row texts (texts) an earlier lookup found. A name
  // whose row holds the same texts again goes to `unchanged` in place of `found`.
  const std::unordered_map<std::string, std::string>* known = nullptr;
  // The entries of each name that has a row, as LookupOdbcUser gives them.
  std::unordered_map<std::string, StringTable> found;
  // Names whose row is as `known` holds it.
  std::unordered_set<std::string> unchanged;
  // Names known to have no row.
  std::unordered_set<std::string> missing;
  // The row texts (name, password and attributes columns) of the names in found.
  std::unordered_map<std::string, std::string> texts;
};

// Looks the (non-empty) names up with one statement for up to 64 of them ("... WHERE
// name IN (?, ...)"), each name as LookupOdbcUser would: the first row the data source
// returns for it. A name the data source matched to a row of another spelling (a
// comparison without regard to case, a padded column) is in neither set, to be looked up
// alone. 0 done; 1 database error, with the connection reopened as after a failed query.
int LookupOdbcUsers(CDatabase& db, const StringTable& config, const std::vector<std::string>& names,
                    COdbcUserBatch* batch);

// Sets the user's password column, or adds a row with only name and password when the
// user has none.
int UpdateOdbcPassword(CDatabase& db, const StringTable& config, const std::string& name,
                       const std::string& password);

// Fills the administration record: "username", "password" and "attributes", the items of
// the attributes column one per line in lower case, each ended by LF. 2 when there is no row.
int ReadOdbcUser(CDatabase& db, const StringTable& config, const std::string& name,
                 StringTable* record);

// Stores the administration record's "password" and "attributes" (lines joined by ";",
// CR dropped) in the user's row, adding the row when there is none.
// With a test, the row the write found is handed to it first; 3 when it refused.
int WriteOdbcUser(CDatabase& db, const StringTable& config, const std::string& name,
                  const StringTable& record, const CUserStore::RecordTest& unchanged = nullptr);

// Deletes the user's row. 2 when there is none.
int RemoveOdbcUser(CDatabase& db, const StringTable& config, const std::string& name);

// The user table behind the user store interface, over a connection of its own opened
// with the data source, user id and password the configuration held when the store was
// made. BeginBatch reads the names of a receive and the default row with one statement;
// the lookups of that receive are answered from it, a name it did not settle (or that the
// store changed since) with a statement of its own.
class COdbcUserStore : public CUserStore {
 public:
  explicit COdbcUserStore(TablesPtr tables);

  int Open() override;
  void Close() override { m_db.CloseDatabase(); }
  void PauseReconnects() override { m_db.SetReconnectPause(true); }
  void UseTables(TablesPtr tables) override;
  void BeginBatch(const std::vector<std::string>& names) override;
  bool ReadsAhead() const override { return true; }
  // The records read ahead are kept while their rows stay as they are.
  bool KeepsRecords() const override { return true; }
  int LookupUser(const std::string& name, Record* record) override;
  int UpdatePassword(const std::string& name, const std::string& password,
                     const StringTable& user) override;
  int ReadUser(const std::string& name, StringTable* record) override;
  int WriteUser(const std::string& name, const StringTable& record,
                const RecordTest& unchanged) override;
  int RemoveUser(const std::string& name) override;
  int ListUsers(const std::string& prefix, size_t limit, std::vector<std::string>* names,
                bool* more) override;

 private:
  const StringTable& Config() const { return m_pTables->ConfigTable; }

  TablesPtr m_pTables;
  std::string m_strDsn, m_strUser, m_strPassword;
  CDatabase m_db;
  // What the last BeginBatch read: each name's record, null for a name without a row.
  std::unordered_map<std::string, Record> m_mapBatch;
  std::vector<std::string> m_arrBatchNames;
  // The records read ahead so far and the row texts they were made from: a row read again
  // unchanged gives the same record.
  std::unordered_map<std::string, std::string> m_mapKeptTexts;
  std::unordered_map<std::string, Record> m_mapKeptRecords;
};

}  // namespace vyr
