/*
 * Runs parameterised SQL over one ODBC connection per CDatabase, with helpers that read lane
 * counts from the configuration and build the connection text. A statement goes from
 * ExecuteStatement or one of the reading methods through Run to Prepared, which keeps prepared
 * statements by their text; failures end in Fail or Refuse, which set the flags a caller can judge
 * them by. OpenRecordSet fills a CRecordSet that writes its row back through the same CDatabase,
 * so the database must outlive it. Connections of the process share two things under mutexes: the
 * up or down state of each data source, and one writer turn per SQLite data source.
 */
#include "server/users/Database.h"

#include <algorithm>
#include <mutex>

#include "common/Text.h"
#include "platform/Process.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

// Braces are added only where the value holds a character with a meaning in a connection string,
// and a closing brace inside is doubled: a;b}c becomes {a;b}}c}.
std::string QuoteConnectionValue(const std::string& value) {
  if (value.find_first_of(";{}") == std::string::npos) return value;
  std::string quoted = "{";
  for (char c : value) {
    quoted += c;
    if (c == '}') quoted += '}';
  }
  return quoted + "}";
}

// Statements kept per connection at most; the texts come from the configuration, but the
// accounting inserts differ with the attributes each request carries.
constexpr size_t kMaxKeptStatements = 128;

// What the connections of this process to one data source (by name and user) know
// together: how often it came back after a failed connect, whether the last connect
// failed, and when the next probe is due while it does.
struct CSourceState {
  unsigned long long returns = 0;
  bool down = false;
  std::chrono::steady_clock::time_point nextProbe;
};
// Guards g_sources and the fields of its entries; NoteConnect and SourceMayBeBack hold it for
// their whole body.
std::mutex g_sourcesMutex;
std::map<std::string, CSourceState> g_sources;

// The line break keeps the two parts apart, so that "ab" with "c" and "a" with "bc" get different
// keys.
std::string SourceKey(const std::string& dsn, const std::string& user) { return dsn + '\n' + user; }

// The writer turns of the SQLite data sources, by data source name (what names the file).
std::shared_ptr<std::mutex> WritersOf(const std::string& dsn) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>> writers;
  std::lock_guard<std::mutex> lock(mutex);
  // Names that differ only in case share one mutex. Entries are not removed, so a connection
  // opened later gets the same mutex as those already open.
  std::shared_ptr<std::mutex>& turn = writers[ToUpper(dsn)];
  if (!turn) turn = std::make_shared<std::mutex>();
  return turn;
}

// SQLITE_BUSY and SQLITE_LOCKED, the native codes of the SQLite driver's failures.
constexpr long kSqliteBusy = 5;
constexpr long kSqliteLocked = 6;

std::string Placeholders(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

}  // namespace

// An absent setting and a number outside 1 to 16 both give one lane, without a report: 16 gives
// 16, 17 gives 1.
size_t OdbcLanes(const StringTable& config) {
  // Far more than a data source gains from, and bounded so a typing error cannot start
  // thousands of threads.
  constexpr long long kMaxLanes = 16;
  const std::string& text = Lookup(config, "ODBCConnections");
  const long long lanes = text.empty() ? 1 : ParseDecimal(text);
  return lanes >= 1 && lanes <= kMaxLanes ? static_cast<size_t>(lanes) : 1;
}

// A listener that uses the data source follows ODBCConnections when that is set, and Lanes is then
// not looked at. Otherwise Lanes decides, and an absent or unusable value falls back to the
// processor count, at most 8.
size_t ListenerLanes(const StringTable& config, bool dataSource) {
  if (dataSource && !Lookup(config, "ODBCConnections").empty()) return OdbcLanes(config);
  // Past a few lanes one socket gains nothing more: its receives are taken in turn.
  constexpr size_t kMaxAutoLanes = 8;
  constexpr size_t kMaxLanes = 64;
  const size_t automatic = std::min(UsableProcessors(), kMaxAutoLanes);
  const std::string text = ToLower(Trim(Lookup(config, "Lanes")));
  if (text.empty() || text == "auto") return automatic;
  // Two digits at most reach ParseDecimal, so a long number cannot overflow there. "12" gives 12
  // lanes; "0", "65", "128" and "4x" all end at the report below and the automatic count.
  const bool digits = text.size() <= 2 && std::all_of(text.begin(), text.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
  const long long lanes = digits ? ParseDecimal(text) : 0;
  if (lanes >= 1 && lanes <= static_cast<long long>(kMaxLanes)) return static_cast<size_t>(lanes);
  ReportError("Unknown Lanes in VyrRadius.cfg.  Using Auto.");
  return automatic;
}

std::string BuildConnectionText(const std::string& dsn, const std::string& user,
                                const std::string& password) {
  std::string text = "DSN=" + QuoteConnectionValue(dsn);
  if (!user.empty()) text += ";UID=" + QuoteConnectionValue(user);
  // The upper-casing must come before the password is added, whose case has to survive. A source
  // "radius" with user "bob" gives DSN=RADIUS;UID=BOB, then ;PWD= with the password as it was
  // given.
  text = ToUpper(text);
  if (!password.empty()) text += ";PWD=" + QuoteConnectionValue(password);
  return text;
}

// The last dot parts the column from its table: "a.b.c" is tested as table "a.b" and column "c".
// Without a dot the whole text must be a plain column name.
bool IsPlainColumnReference(const std::string& reference) {
  size_t dot = reference.rfind('.');
  if (dot == std::string::npos) return IsPlainIdentifier(reference);
  return IsPlainIdentifier(reference.substr(0, dot), true) &&
         IsPlainIdentifier(reference.substr(dot + 1));
}

// Case is ignored and the first column of that name wins. A NULL reads as an empty string, so the
// two look alike to the caller; `value` is left untouched when the column is missing.
bool CRecordSet::GetValue(const std::string& column, std::string* value) const {
  std::string wanted = ToLower(column);
  for (size_t i = 0; i < m_arrColumns.size(); ++i) {
    if (ToLower(m_arrColumns[i]) == wanted) {
      *value = m_arrValues[i].value_or("");
      return true;
    }
  }
  return false;
}

// Only queues the change: GetValue goes on giving the value that was read, and nothing reaches the
// data source before Update.
void CRecordSet::SetValue(const std::string& column, const std::string& value) {
  m_arrChanges.emplace_back(column, value);
}

// Appends its parameters behind those already in `params`, so the text before it must have its
// placeholders filled first. Without a row identity it falls back to the key the set was opened
// by, which meets each row with that key value.
bool CRecordSet::WhereRow(std::string* sql, std::vector<std::optional<std::string>>* params) const {
  *sql += " WHERE ";
  if (m_arrRowId.empty()) {
    *sql += m_strKeyColumn + " = ?";
    params->push_back(m_strKeyValue);
    return true;
  }
  for (size_t i = 0; i < m_arrRowId.size(); ++i) {
    const COdbcRowIdColumn& id = m_arrRowId[i];
    if (i > 0) *sql += " AND ";
    // A comparison with NULL by = is never true in SQL, so a NULL part needs IS NULL and binds no
    // parameter. Parts x = 7 of type integer and y NULL give "x = CAST(? AS integer) AND y IS
    // NULL" with the one parameter 7.
    if (!m_arrRowIdValues[i]) {
      *sql += id.m_strName + " IS NULL";
      continue;
    }
    // The identity comes back as text; a cast lets the data source compare it as its own
    // type (a PostgreSQL ctid has no comparison with text).
    *sql += IsPlainIdentifier(id.m_strType) ? id.m_strName + " = CAST(? AS " + id.m_strType + ")"
                                            : id.m_strName + " = ?";
    params->push_back(m_arrRowIdValues[i]);
  }
  return true;
}

bool CRecordSet::Update() {
  // Sets filled by OpenRecordSets are not given a database, and a set without a row has nothing to
  // address; both fail here without a report.
  if (m_pDatabase == nullptr || !m_bRow) return false;
  if (m_arrChanges.empty()) return true;
  std::string sql = "UPDATE " + m_strTable + " SET ";
  std::vector<std::optional<std::string>> params;
  for (size_t i = 0; i < m_arrChanges.size(); ++i) {
    const std::string& column = m_arrChanges[i].first;
    // A column name becomes part of the SQL text and cannot be bound as a parameter, so it must be
    // plain. The table name passed the same kind of test when the set was opened.
    if (!IsPlainIdentifier(column)) return m_pDatabase->Refuse(column);
    sql += (i == 0 ? "" : ", ") + column + " = ?";
    params.push_back(m_arrChanges[i].second);
  }
  WhereRow(&sql, &params);
  // Only an exact 0 counts as a vanished row; a driver that cannot tell the number may answer -1,
  // which passes as success.
  long long rows = -1;
  if (!m_pDatabase->ExecuteStatement(sql, params, &rows)) return false;
  // A failed statement returns above and keeps the changes for another try; once it has run they
  // are dropped, so the next Update does not send them again.
  m_arrChanges.clear();
  if (rows == 0) {
    ReportError("ODBC Error: the row to update is no longer in " + m_strTable + ".");
    return false;
  }
  return true;
}

bool CRecordSet::Delete() {
  if (m_pDatabase == nullptr || !m_bRow) return false;
  std::string sql = "DELETE FROM " + m_strTable;
  std::vector<std::optional<std::string>> params;
  WhereRow(&sql, &params);
  long long rows = -1;
  if (!m_pDatabase->ExecuteStatement(sql, params, &rows)) return false;
  if (rows == 0) {
    ReportError("ODBC Error: the row to delete is no longer in " + m_strTable + ".");
    return false;
  }
  // The set keeps its values for GetValue, but a further Update or Delete now returns false.
  m_bRow = false;
  return true;
}

void CRecordSet::Close() { *this = CRecordSet(); }

CDatabase::CDatabase() = default;
CDatabase::~CDatabase() = default;

// Returns 1 when connected and 0 when not. The names are stored before the attempt, so
// ReopenDatabase can repeat it after a failure.
int CDatabase::OpenDatabase(const std::string& dsn, const std::string& user,
                            const std::string& password) {
  m_strDsn = dsn;
  m_strUser = user;
  m_strPassword = password;
  // What was learned of the tables belongs to the previous connection and may not hold for the
  // source opened now.
  m_mapRowId.clear();
  m_mapNullable.clear();
  m_strDbms.clear();
  CloseDatabase();
  m_pConnection = std::make_unique<COdbcConnection>();
  if (!m_pConnection->Connect(BuildConnectionText(dsn, user, password))) {
    m_errors.Report("ODBC Error - Cannot Open Data Source " + dsn + ": " +
                    m_pConnection->LastError().Text());
    m_pConnection.reset();
    // Each failure in a row doubles the pause up to kMaxReconnectPause: a first pause of p is
    // followed by 2p, then 4p. A successful connect sets it back to zero, which ReopenDatabase
    // takes as no wait at all.
    m_pause =
        m_pause.count() == 0 ? kFirstReconnectPause : std::min(2 * m_pause, kMaxReconnectPause);
    m_nextConnect = std::chrono::steady_clock::now() + m_pause;
    NoteConnect(false);
    return 0;
  }
  m_pause = std::chrono::seconds(0);
  m_strDbms = m_pConnection->DbmsName();
  // CloseDatabase above has already given back a turn held by an earlier transaction, so the old
  // mutex is not let go while locked.
  m_pWriters = m_strDbms == "SQLite" ? WritersOf(dsn) : nullptr;
  if (m_pWriters) {
    // The log's checkpoints run on the checkpointer's connection, never in a commit here.
    m_pCheckpointer =
        CWalCheckpointer::For(dsn, BuildConnectionText(dsn, user, password), m_pWriters);
    // If the automatic checkpoints cannot be turned off, the checkpointer is dropped and SQLite
    // goes on doing them itself, so the log is still written back.
    COdbcStatement off(*m_pConnection);
    if (m_pCheckpointer && !off.Execute("PRAGMA wal_autocheckpoint = 0", {})) {
      m_pCheckpointer.reset();
    }
  }
  NoteConnect(true);
  // The failures of the outage are told with their counts now.
  m_errors.Flush();
  return 1;
}

// Only a change of state is recorded: the first failure marks the source down and sets the probe
// time, and later failures do not move it. Likewise only the first connect after an outage raises
// `returns`, which tells the other connections to try again.
void CDatabase::NoteConnect(bool connected) {
  std::lock_guard<std::mutex> lock(g_sourcesMutex);
  CSourceState& source = g_sources[SourceKey(m_strDsn, m_strUser)];
  if (connected && source.down) {
    source.down = false;
    ++source.returns;
  } else if (!connected && !source.down) {
    source.down = true;
    source.nextProbe = std::chrono::steady_clock::now() + kProbeInterval;
  }
  m_nReturnsSeen = source.returns;
}

bool CDatabase::SourceMayBeBack() {
  std::lock_guard<std::mutex> lock(g_sourcesMutex);
  CSourceState& source = g_sources[SourceKey(m_strDsn, m_strUser)];
  // Suppose two connections failed having seen 0 returns. When one gets through, the count becomes
  // 1, and the other finds it differs from its own 0 and may connect before its pause is over.
  if (source.returns != m_nReturnsSeen || !source.down) return true;
  const auto now = std::chrono::steady_clock::now();
  // The next probe time is moved under the lock, so of several waiting connections one probes per
  // interval and the others keep waiting.
  if (now < source.nextProbe) return false;
  // This connection's connect is the probe; the next is due an interval on.
  source.nextProbe = now + kProbeInterval;
  return true;
}

// The statements were made on the connection and must go before it. The writer turn is given back
// only after the connection is gone, so no other writer starts beside a transaction still open
// here.
void CDatabase::CloseDatabase() {
  m_mapStatements.clear();
  m_pConnection.reset();
  if (m_transactionTurn.owns_lock()) m_transactionTurn.unlock();
  m_pCheckpointer.reset();
}

// Waits for the turn of a SQLite source. The lock comes back empty for other sources, and also
// when this connection's transaction holds the turn already, as locking a std::mutex twice in one
// thread is not allowed.
std::unique_lock<std::mutex> CDatabase::WriterTurn() {
  if (!m_pWriters || m_transactionTurn.owns_lock()) return {};
  return std::unique_lock<std::mutex>(*m_pWriters);
}

// The old connection is closed even when the pause then forbids a new one. SourceMayBeBack must
// stay the last test: it may use up the probe of this interval, which should happen only when a
// connect would otherwise be held back.
int CDatabase::ReopenDatabase() {
  CloseDatabase();
  if (m_bReconnectPause && m_pause.count() > 0 &&
      std::chrono::steady_clock::now() < m_nextConnect && !SourceMayBeBack()) {
    return 0;
  }
  return OpenDatabase(m_strDsn, m_strUser, m_strPassword);
}

bool CDatabase::IsOpen() const { return m_pConnection && m_pConnection->IsConnected(); }

// Clears the broken and busy flags, so a caller does not take a bad name for a fault that
// reconnecting or waiting could cure. Returns false so that callers can return its result
// directly.
bool CDatabase::Refuse(const std::string& name) {
  m_bRefused = true;
  m_bBroken = false;
  m_bBusy = false;
  ReportError("ODBC Error: \"" + name +
              "\" is not a plain table or column name; the statement was refused.");
  return false;
}

bool CDatabase::Fail(const COdbcError& error) {
  m_bRefused = false;
  // IsOpen comes first because there may be no connection object at all, and IsDead would then be
  // called on a null pointer.
  m_bBroken = !IsOpen() || error.IsConnectionError() || m_pConnection->IsDead();
  // The native codes are compared only for SQLite, since the same numbers mean other things with
  // other drivers. The message is searched as well, for a failure that comes without either code.
  m_bBusy = m_strDbms == "SQLite" &&
            (error.m_nNativeError == kSqliteBusy || error.m_nNativeError == kSqliteLocked ||
             error.m_strMessage.find("database is locked") != std::string::npos);
  if (m_bBusy) {
    m_errors.Report("ODBC Error - Database " + m_strDsn +
                    " Busy: another program held its write lock longer than the data "
                    "source's Timeout: " +
                    error.Text());
  } else {
    m_errors.Report("ODBC Error: " + error.Text());
  }
  return false;
}

// The pointer belongs to m_mapStatements and is good only until the entry is erased or the map is
// cleared, so callers must not hold it across another statement.
COdbcStatement* CDatabase::Prepared(const std::string& sql) {
  if (!IsOpen()) {
    Fail({"08003", "no connection to the data source", 0});
    return nullptr;
  }
  auto it = m_mapStatements.find(sql);
  if (it != m_mapStatements.end()) return it->second.get();
  auto stmt = std::make_unique<COdbcStatement>(*m_pConnection);
  if (!stmt->IsValid() || !stmt->Prepare(sql)) {
    Fail(stmt->LastError());
    return nullptr;
  }
  // The whole store is emptied at the limit rather than one entry chosen: the 129th text finds 128
  // kept, drops them and is then kept alone.
  if (m_mapStatements.size() >= kMaxKeptStatements) m_mapStatements.clear();
  return m_mapStatements.emplace(sql, std::move(stmt)).first->second.get();
}

COdbcStatement* CDatabase::Run(const std::string& sql,
                               const std::vector<std::optional<std::string>>& params) {
  COdbcStatement* stmt = Prepared(sql);
  if (stmt == nullptr) return nullptr;
  if (stmt->Run(params)) return stmt;
  // The error is copied first because erasing the entry destroys the statement that holds it. The
  // same text is prepared afresh the next time.
  COdbcError error = stmt->LastError();
  m_mapStatements.erase(sql);
  Fail(error);
  return nullptr;
}

bool CDatabase::ExecuteStatement(const std::string& sql,
                                 const std::vector<std::optional<std::string>>& params,
                                 long long* rows) {
  // Held to the end of the function, so a statement outside a transaction has its turn for the
  // write and the commit that goes with it.
  const std::unique_lock<std::mutex> turn = WriterTurn();
  COdbcStatement* stmt = Run(sql, params);
  if (stmt == nullptr) return false;
  if (rows != nullptr) *rows = stmt->RowCount();
  // Outside a transaction the statement has committed by itself and is counted here; inside one,
  // Commit does the counting.
  if (m_pCheckpointer && !m_pConnection->InTransaction()) m_pCheckpointer->NoteCommit();
  return true;
}

bool CDatabase::BeginTransaction() {
  if (!IsOpen()) return Fail({"08003", "no connection to the data source", 0});
  // The turn is held to the transaction's end.
  std::unique_lock<std::mutex> turn = WriterTurn();
  if (!m_pConnection->BeginTransaction()) return Fail(m_pConnection->LastError());
  // Until here the turn is local, so a failed begin gives it back on return. An empty lock must
  // not be moved in: the assignment would release a turn that m_transactionTurn already holds.
  if (turn.owns_lock()) m_transactionTurn = std::move(turn);
  return true;
}

bool CDatabase::Commit() {
  if (!IsOpen()) return Fail({"08003", "no connection to the data source", 0});
  // Fail returns false, so a failed commit is reported and leaves `committed` false. The turn is
  // given back in both cases, and only a real commit is noted.
  const bool committed = m_pConnection->Commit() || Fail(m_pConnection->LastError());
  if (m_transactionTurn.owns_lock()) m_transactionTurn.unlock();
  if (committed && m_pCheckpointer) m_pCheckpointer->NoteCommit();
  return committed;
}

// A failure shows only in the report and the flags. The turn is given back even when the
// connection is lost, or other writers would go on waiting.
void CDatabase::Rollback() {
  if (IsOpen() && !m_pConnection->Rollback()) Fail(m_pConnection->LastError());
  if (m_transactionTurn.owns_lock()) m_transactionTurn.unlock();
}

// Names are checked because they go into the text, while values are left to parameters. Table t
// with columns a and b gives "INSERT INTO t (a, b) VALUES (?, ?)"; on a refusal `sql` is not
// touched.
bool CDatabase::BuildInsert(const std::string& table, const std::vector<std::string>& columns,
                            std::string* sql) {
  if (!IsPlainIdentifier(table, true)) return Refuse(table);
  std::string list;
  for (const std::string& column : columns) {
    if (!IsPlainIdentifier(column)) return Refuse(column);
    list += (list.empty() ? "" : ", ") + column;
  }
  *sql = "INSERT INTO " + table + " (" + list + ") VALUES (" + Placeholders(columns.size()) + ")";
  return true;
}

// Starts with a space so that it can follow an INSERT text directly. For other data sources it is
// empty, and a duplicate key then fails the statement.
std::string CDatabase::KeepFirstClause() const {
  // Both take the clause without a conflict target, with or without a unique index.
  if (m_strDbms == "PostgreSQL" || m_strDbms == "SQLite") return " ON CONFLICT DO NOTHING";
  return {};
}

// There must be as many values as columns, since the placeholders are counted from the columns. An
// empty string is sent as such, not as NULL.
bool CDatabase::InsertRow(const std::string& table, const std::vector<std::string>& columns,
                          const std::vector<std::string>& values) {
  std::string sql;
  if (!BuildInsert(table, columns, &sql)) return false;
  return ExecuteStatement(sql, {values.begin(), values.end()});
}

// The catalog is asked once per table name and the answer, even an empty one, is kept until the
// next OpenDatabase. The lookup is in upper case, so it relies on the connection listing the names
// that way.
bool CDatabase::IsPlainNullable(const std::string& table, const std::string& column) {
  if (!IsOpen()) return false;
  auto it = m_mapNullable.find(table);
  if (it == m_mapNullable.end()) {
    const size_t dot = table.find('.');
    const std::vector<std::string> columns =
        dot == std::string::npos
            ? m_pConnection->PlainNullableColumns("", table)
            : m_pConnection->PlainNullableColumns(table.substr(0, dot), table.substr(dot + 1));
    it = m_mapNullable.emplace(table, std::set<std::string>(columns.begin(), columns.end())).first;
  }
  return it->second.count(ToUpper(column)) > 0;
}

// Needs an open connection, which OpenRecordSet checks before calling. The result is kept per
// table name until the next OpenDatabase.
const std::vector<COdbcRowIdColumn>& CDatabase::RowIdOf(const std::string& table) {
  auto it = m_mapRowId.find(table);
  if (it != m_mapRowId.end()) return it->second;
  size_t dot = table.find('.');
  std::vector<COdbcRowIdColumn> columns =
      dot == std::string::npos
          ? m_pConnection->RowIdColumns("", table)
          : m_pConnection->RowIdColumns(table.substr(0, dot), table.substr(dot + 1));
  for (const COdbcRowIdColumn& column : columns) {
    if (!IsPlainIdentifier(column.m_strName)) {
      // One unusable name drops the whole identity, because the remaining parts alone might match
      // several rows.
      columns.clear();
      break;
    }
  }
  // The PostgreSQL driver names no row identifier for a table without one of its own; the
  // tuple's ctid identifies the row found until the row is changed.
  if (columns.empty() && m_strDbms == "PostgreSQL") columns.push_back({"ctid", "tid"});
  return m_mapRowId.emplace(table, std::move(columns)).first->second;
}

// Finding no row is still a success: the result is true and the set has no row. Only the first row
// is fetched when several match. Without `updatable` no identity is read, and the set addresses
// its row by the key.
bool CDatabase::OpenRecordSet(const std::string& table, const std::string& keyColumn,
                              const std::string& value, bool updatable, CRecordSet* rs) {
  *rs = CRecordSet();
  if (!IsPlainIdentifier(table, true)) return Refuse(table);
  if (!IsPlainColumnReference(keyColumn)) return Refuse(keyColumn);
  if (!IsOpen()) return Fail({"08003", "no connection to the data source", 0});
  std::vector<COdbcRowIdColumn> rowId;
  if (updatable) rowId = RowIdOf(table);
  std::string sql = "SELECT *";
  for (const COdbcRowIdColumn& column : rowId) sql += ", " + column.m_strName;
  sql += " FROM " + table + " WHERE " + keyColumn + " = ?";

  COdbcStatement* kept = Run(sql, {value});
  if (kept == nullptr) return false;
  COdbcStatement& stmt = *kept;
  COdbcStatement::FetchResult fetched = stmt.Fetch();
  if (fetched == COdbcStatement::FetchResult::kError) {
    COdbcError error = stmt.LastError();
    m_mapStatements.erase(sql);
    return Fail(error);
  }

  rs->m_pDatabase = this;
  rs->m_strTable = table;
  rs->m_strKeyColumn = keyColumn;
  rs->m_strKeyValue = value;
  rs->m_arrRowId = rowId;
  if (fetched == COdbcStatement::FetchResult::kRow) {
    // The identity columns were appended after the table's own.
    size_t own = stmt.Columns().size() - rowId.size();
    // With three columns in the table and one identity column the result has four: `own` is 3,
    // indexes 0 to 2 become the row's values and index 3 its identity.
    for (size_t i = 0; i < stmt.Columns().size(); ++i) {
      if (i < own) {
        rs->m_arrColumns.push_back(stmt.Columns()[i]);
        rs->m_arrValues.push_back(stmt.Value(i));
      } else {
        rs->m_arrRowIdValues.push_back(stmt.Value(i));
      }
    }
    rs->m_bRow = true;
  }
  // The statement stays in the store, and an open cursor would stand in the way of its next run.
  stmt.CloseCursor();
  return true;
}

// The rows come in whatever order the data source gives, and a value without a match simply has no
// row, so the caller must pair them by the key column's value.
bool CDatabase::OpenRecordSets(const std::string& table, const std::string& keyColumn,
                               const std::vector<std::string>& values,
                               std::vector<CRecordSet>* rows) {
  rows->clear();
  if (!IsPlainIdentifier(table, true)) return Refuse(table);
  if (!IsPlainColumnReference(keyColumn)) return Refuse(keyColumn);
  // An empty list has no last value to pad with below, and IN () is not valid in standard SQL.
  if (values.empty()) return true;
  // Rounding up to a power of two keeps the number of different texts small, so kept statements
  // are used again. Five values take eight placeholders, the last value filling the three spare
  // ones; repeats inside IN add no rows.
  size_t count = 1;
  while (count < values.size()) count *= 2;
  std::vector<std::optional<std::string>> params(values.begin(), values.end());
  params.resize(count, values.back());
  const std::string sql =
      "SELECT * FROM " + table + " WHERE " + keyColumn + " IN (" + Placeholders(count) + ")";
  COdbcStatement* stmt = Run(sql, params);
  if (stmt == nullptr) return false;
  for (;;) {
    COdbcStatement::FetchResult fetched = stmt->Fetch();
    if (fetched == COdbcStatement::FetchResult::kEnd) break;
    if (fetched == COdbcStatement::FetchResult::kError) {
      COdbcError error = stmt->LastError();
      m_mapStatements.erase(sql);
      // Rows already read are dropped, so a failure does not pass for a short but complete answer.
      rows->clear();
      return Fail(error);
    }
    CRecordSet rs;
    rs.m_strTable = table;
    rs.m_arrColumns = stmt->Columns();
    for (size_t i = 0; i < rs.m_arrColumns.size(); ++i) rs.m_arrValues.push_back(stmt->Value(i));
    rs.m_bRow = true;
    rows->push_back(std::move(rs));
  }
  stmt->CloseCursor();
  return true;
}

// `condition` goes into the text unchecked, so it must be the program's own SQL, with one ? for
// each entry of `params`; outside values belong in `params`.
bool CDatabase::ReadFirstColumn(const std::string& table, const std::string& column,
                                const std::string& condition,
                                const std::vector<std::optional<std::string>>& params, size_t limit,
                                std::vector<std::string>* values) {
  values->clear();
  if (!IsPlainIdentifier(table, true)) return Refuse(table);
  if (!IsPlainIdentifier(column, false)) return Refuse(column);
  const std::string sql = "SELECT " + column + " FROM " + table + " WHERE " + condition;
  COdbcStatement* stmt = Run(sql, params);
  if (stmt == nullptr) return false;
  // The limit is kept by fetching no further, not in the SQL, so a limit of 0 still runs the
  // statement but reads nothing. Rows left over are given up when the cursor is closed.
  while (values->size() < limit) {
    const COdbcStatement::FetchResult fetched = stmt->Fetch();
    if (fetched == COdbcStatement::FetchResult::kEnd) break;
    if (fetched == COdbcStatement::FetchResult::kError) {
      COdbcError error = stmt->LastError();
      m_mapStatements.erase(sql);
      values->clear();
      return Fail(error);
    }
    values->push_back(stmt->Value(0).value_or(std::string()));
  }
  stmt->CloseCursor();
  return true;
}

}  // namespace vyr
