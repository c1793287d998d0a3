/*
 * Runs SQL through the ODBC C API, with every parameter and result value carried as text. A
 * connection owns the environment and connection handles; a statement allocates its own handle on
 * an open connection and must end before that connection disconnects, since SQLDisconnect drops
 * statements too. Prepare, Run and Fetch go in that order, with Execute joining the first two, and
 * the column names read after a run decide how many values each fetched row gets. Failures come
 * back as plain results, with the details kept in the error of the object that made the call.
 */
#include "platform/Odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <mutex>

namespace vyr {

namespace {

std::string UpperAscii(std::string text) {
  // The cast is needed because std::toupper takes only EOF and values of unsigned char; an octet
  // above 127 in a signed char would be negative.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Collects every diagnostic record of a handle; the first record gives the SQLSTATE.
COdbcError Diagnose(SQLSMALLINT type, SQLHANDLE handle, const char* fallback) {
  // Must run before the handle is freed or used for another ODBC call, as either discards the
  // records. Records are numbered from 1 and read until the driver has no more, so two of them
  // give "first; second". The fallback text stands in only when no record brought a message, and
  // then the state may still be set.
  COdbcError error;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLCHAR text[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    if (i == 1) {
      error.m_strState = reinterpret_cast<char*>(state);
      error.m_nNativeError = native;
    }
    if (!error.m_strMessage.empty()) error.m_strMessage += "; ";
    error.m_strMessage += reinterpret_cast<char*>(text);
  }
  if (error.m_strMessage.empty()) error.m_strMessage = fallback;
  return error;
}

// The state is of class 08, so IsConnectionError() holds for a call made without a connection just
// as for a link that broke.
COdbcError NoConnection() { return {"08003", "connection not open", 0}; }

// The PostgreSQL driver sets the process's locale while it connects, which is not safe
// beside another thread doing the same; connects and disconnects of all connections of the
// process therefore take turns.
std::mutex& ConnectMutex() {
  // Built at first use, which the language makes thread-safe. The mutex is not recursive: a
  // function holding it must not call Connect or Disconnect.
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// The first two characters of an SQLSTATE are its class: "08003" and "08S01" give true, "HY001"
// gives false, and so does an empty state.
bool COdbcError::IsConnectionError() const { return m_strState.compare(0, 2, "08") == 0; }

std::string COdbcError::Text() const {
  return m_strState.empty() ? m_strMessage : "[" + m_strState + "] " + m_strMessage;
}

COdbcConnection::COdbcConnection() = default;

COdbcConnection::~COdbcConnection() {
  // Goes before the lock below, because Disconnect takes the same mutex itself. The connection
  // handle also has to be gone before its environment can be freed.
  Disconnect();
  if (m_hEnv == nullptr) return;
  std::lock_guard<std::mutex> turn(ConnectMutex());
  SQLFreeHandle(SQL_HANDLE_ENV, m_hEnv);
}

bool COdbcConnection::Connect(const std::string& connectionText) {
  // Ends any earlier connection first, and outside the lock, since Disconnect locks the same mutex
  // and would otherwise wait for itself.
  Disconnect();
  // The driver manager's handle set-up writes shared buffers of its own as well (what it
  // reads of odbcinst.ini): it takes the same turn as the connect.
  std::lock_guard<std::mutex> turn(ConnectMutex());
  // The environment outlives a disconnect or a failed connect and is used again by the next
  // attempt; only the destructor frees it.
  if (m_hEnv == nullptr) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_hEnv))) {
      m_hEnv = nullptr;
      m_error = {"HY001", "cannot allocate an ODBC environment", 0};
      return false;
    }
    // The ODBC version has to be declared before a connection handle is allocated on the
    // environment; the driver manager refuses the allocation otherwise.
    SQLSetEnvAttr(m_hEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, m_hEnv, &m_hDbc))) {
    // The connection handle was never made, so the records of this failure are on its parent, the
    // environment.
    m_error = Diagnose(SQL_HANDLE_ENV, m_hEnv, "cannot allocate an ODBC connection");
    m_hDbc = nullptr;
    return false;
  }
  // Connects take turns, so one that cannot reach its server must not hold the others for
  // long: give up after the login time limit (ADO's default connection timeout).
  SQLSetConnectAttr(m_hDbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kLoginTimeoutSeconds)), 0);
  // A copy, because the ODBC call takes a pointer to non-const characters.
  std::string text = connectionText;
  SQLRETURN rc = SQLDriverConnect(m_hDbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                  static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    // Read before the handle is freed on the next line, which would take the records with it.
    m_error = Diagnose(SQL_HANDLE_DBC, m_hDbc, "connection failed");
    SQLFreeHandle(SQL_HANDLE_DBC, m_hDbc);
    m_hDbc = nullptr;
    return false;
  }
  m_bConnected = true;
  m_error = {};
  return true;
}

void COdbcConnection::Disconnect() {
  // Makes a second Disconnect, or one before any Connect, do nothing.
  if (m_hDbc == nullptr) return;
  // What an unfinished transaction did is not kept.
  if (m_bInTransaction) EndTransaction(false);
  std::lock_guard<std::mutex> turn(ConnectMutex());
  // Must follow the rollback above: SQLDisconnect refuses to work while a transaction is open. The
  // handle can be freed only once it is disconnected.
  if (m_bConnected) SQLDisconnect(m_hDbc);
  SQLFreeHandle(SQL_HANDLE_DBC, m_hDbc);
  m_hDbc = nullptr;
  m_bConnected = false;
}

bool COdbcConnection::BeginTransaction() {
  if (!m_bConnected) {
    m_error = NoConnection();
    return false;
  }
  // Transactions do not nest. A second begin joins the open one, and the first Commit or Rollback
  // ends it for both; the later call then finds nothing open and returns true.
  if (m_bInTransaction) return true;
  // ODBC has no call to begin a transaction: with autocommit off, the next statement opens one by
  // itself.
  SQLRETURN rc = SQLSetConnectAttr(m_hDbc, SQL_ATTR_AUTOCOMMIT,
                                   reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  if (!SQL_SUCCEEDED(rc)) {
    m_error = Diagnose(SQL_HANDLE_DBC, m_hDbc, "cannot begin a transaction");
    return false;
  }
  m_bInTransaction = true;
  return true;
}

bool COdbcConnection::Commit() { return EndTransaction(true); }

bool COdbcConnection::Rollback() { return EndTransaction(false); }

bool COdbcConnection::EndTransaction(bool commit) {
  if (!m_bInTransaction) return true;
  bool ok = SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, m_hDbc, commit ? SQL_COMMIT : SQL_ROLLBACK));
  if (!ok) {
    m_error = Diagnose(SQL_HANDLE_DBC, m_hDbc, commit ? "commit failed" : "rollback failed");
    // Comes after Diagnose, since this call replaces the records of the failed commit. The result
    // stays false even when the rollback works.
    if (commit) SQLEndTran(SQL_HANDLE_DBC, m_hDbc, SQL_ROLLBACK);
  }
  // Autocommit on again; switching it on would commit what is still open, which a failed
  // end left rolled back.
  SQLSetConnectAttr(m_hDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                    0);
  // Cleared after a failure too, so a Rollback after a failed Commit has nothing left to do and
  // returns true.
  m_bInTransaction = false;
  return ok;
}

bool COdbcConnection::IsDead() const {
  if (!m_bConnected) return true;
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLRETURN rc = SQLGetConnectAttr(m_hDbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  // A driver that cannot answer the question counts as alive; only a clear yes makes an open
  // connection dead.
  return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

std::string COdbcConnection::DbmsName() {
  if (!m_bConnected) return {};
  SQLCHAR name[256] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetInfo(m_hDbc, SQL_DBMS_NAME, name, sizeof name, &length))) return {};
  return reinterpret_cast<char*>(name);
}

std::vector<COdbcRowIdColumn> COdbcConnection::RowIdColumns(const std::string& schema,
                                                            const std::string& table) {
  // An empty list may mean a failed call as well as no such columns: the error stays in the local
  // statement and is not passed on to the connection.
  std::vector<COdbcRowIdColumn> columns;
  COdbcStatement stmt(*this);
  if (!stmt.IsValid()) return columns;
  std::string s = schema;
  std::string t = table;
  // An empty schema is passed as a null pointer, which leaves the search unrestricted by schema
  // instead of asking for a schema with an empty name.
  SQLRETURN rc =
      SQLSpecialColumns(stmt.m_hStmt, SQL_BEST_ROWID, nullptr, 0,
                        s.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(s.data()),
                        static_cast<SQLSMALLINT>(s.size()), reinterpret_cast<SQLCHAR*>(t.data()),
                        static_cast<SQLSMALLINT>(t.size()), SQL_SCOPE_CURROW, SQL_NULLABLE);
  // Catalog calls do not go through Run, so the column names are read here; without them Fetch
  // would report the end at once.
  if (!SQL_SUCCEEDED(rc) || !stmt.ReadColumnNames()) return columns;
  // Result columns: 2 COLUMN_NAME, 4 TYPE_NAME.
  while (stmt.m_arrColumns.size() >= 4 && stmt.Fetch() == COdbcStatement::FetchResult::kRow) {
    // Value counts from 0 while ODBC numbers columns from 1, so column 2 is Value(1) and column 4
    // is Value(3).
    const auto& name = stmt.Value(1);
    const auto& type = stmt.Value(3);
    if (name) columns.push_back({*name, type.value_or("")});
  }
  return columns;
}

std::vector<std::string> COdbcConnection::PlainNullableColumns(const std::string& schema,
                                                               const std::string& table) {
  std::vector<std::string> columns;
  COdbcStatement stmt(*this);
  if (!stmt.IsValid()) return columns;
  std::string s = schema;
  std::string t = table;
  SQLRETURN rc = SQLColumns(
      stmt.m_hStmt, nullptr, 0, s.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(s.data()),
      static_cast<SQLSMALLINT>(s.size()), reinterpret_cast<SQLCHAR*>(t.data()),
      static_cast<SQLSMALLINT>(t.size()), nullptr, 0);
  if (!SQL_SUCCEEDED(rc) || !stmt.ReadColumnNames()) return columns;
  // Result columns: 4 COLUMN_NAME, 11 NULLABLE, 13 COLUMN_DEF.
  while (stmt.m_arrColumns.size() >= 13 && stmt.Fetch() == COdbcStatement::FetchResult::kRow) {
    const auto& name = stmt.Value(3);
    const auto& nullable = stmt.Value(10);
    const auto& def = stmt.Value(12);
    // Drivers report a missing default in different ways: no value, an empty text or the word NULL
    // in any case all count as none, while a default such as 'x' in quotes or 0 rules the column
    // out.
    const bool noDefault = !def || def->empty() || UpperAscii(*def) == "NULL";
    // Values are fetched as text, so the number is compared as text: SQL_NULLABLE is 1, and "1"
    // passes. A column whose nullability the driver does not know is left out.
    if (name && nullable && *nullable == std::to_string(SQL_NULLABLE) && noDefault) {
      // Names are returned in capitals, unlike those of RowIdColumns, so a caller has to compare
      // in capitals.
      columns.push_back(UpperAscii(*name));
    }
  }
  return columns;
}

COdbcStatement::COdbcStatement(COdbcConnection& conn) {
  if (!conn.IsConnected()) {
    m_error = NoConnection();
    return;
  }
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, conn.Handle(), &m_hStmt))) {
    m_error = Diagnose(SQL_HANDLE_DBC, conn.Handle(), "cannot allocate a statement");
    m_hStmt = nullptr;
  }
}

COdbcStatement::~COdbcStatement() {
  if (m_hStmt != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, m_hStmt);
}

bool COdbcStatement::Execute(const std::string& sql,
                             const std::vector<std::optional<std::string>>& params) {
  return Prepare(sql) && Run(params);
}

bool COdbcStatement::Prepare(const std::string& sql) {
  // Cleared first, so that after a failed prepare Run refuses to execute the statement prepared
  // before.
  m_bPrepared = false;
  if (m_hStmt == nullptr) {
    // Keeps the reason the constructor recorded, such as a failed allocation, and fills one in
    // only when there is none.
    if (m_error.m_strState.empty()) m_error = NoConnection();
    return false;
  }
  CloseCursor();
  m_arrColumns.clear();
  m_arrRow.clear();
  std::string text = sql;
  if (!SQL_SUCCEEDED(SQLPrepare(m_hStmt, reinterpret_cast<SQLCHAR*>(text.data()),
                                static_cast<SQLINTEGER>(text.size())))) {
    m_error = Diagnose(SQL_HANDLE_STMT, m_hStmt, "prepare failed");
    return false;
  }
  m_bPrepared = true;
  return true;
}

// May be called again after one Prepare with other parameters; each run closes the former result
// and binds afresh.
bool COdbcStatement::Run(const std::vector<std::optional<std::string>>& params) {
  if (!m_bPrepared) {
    if (m_error.m_strState.empty()) m_error = NoConnection();
    return false;
  }
  CloseCursor();
  SQLFreeStmt(m_hStmt, SQL_RESET_PARAMS);
  m_arrColumns.clear();
  m_arrRow.clear();
  // The buffers must stay where they are until SQLExecute has read them.
  std::vector<std::string> values(params.size());
  // Both vectors get their full size before the loop, because growing them later would move the
  // text and indicators whose addresses are already bound.
  std::vector<SQLLEN> indicators(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i]) {
      values[i] = *params[i];
      indicators[i] = static_cast<SQLLEN>(values[i].size());
    } else {
      // The indicator alone tells NULL from an empty text: both have an empty buffer, but the
      // empty text has the indicator 0.
      indicators[i] = SQL_NULL_DATA;
    }
    // Drivers may refuse a VARCHAR of size 0, so an empty or NULL value is declared with size 1;
    // "abc" gets 3. The length really sent comes from the indicator.
    SQLULEN size = values[i].empty() ? 1 : values[i].size();
    SQLRETURN rc = SQLBindParameter(m_hStmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                    SQL_C_CHAR, SQL_VARCHAR, size, 0, values[i].data(),
                                    static_cast<SQLLEN>(values[i].size()), &indicators[i]);
    if (!SQL_SUCCEEDED(rc)) {
      m_error = Diagnose(SQL_HANDLE_STMT, m_hStmt, "cannot bind a parameter");
      return false;
    }
  }
  SQLRETURN rc = SQLExecute(m_hStmt);
  // A searched UPDATE or DELETE that matches no row answers SQL_NO_DATA; that is no failure.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    m_error = Diagnose(SQL_HANDLE_STMT, m_hStmt, "statement failed");
    SQLFreeStmt(m_hStmt, SQL_RESET_PARAMS);
    return false;
  }
  // The bound buffers are locals of this call; the statement must not keep their addresses after
  // it returns.
  SQLFreeStmt(m_hStmt, SQL_RESET_PARAMS);
  // A statement without a result, such as an UPDATE, has 0 columns; that is a success, and Fetch
  // then reports the end.
  if (!ReadColumnNames()) return false;
  m_error = {};
  return true;
}

long long COdbcStatement::RowCount() {
  SQLLEN count = -1;
  // The result is -1 without a statement or when the call fails, and a driver may also give -1
  // when it does not know the count.
  if (m_hStmt == nullptr || !SQL_SUCCEEDED(SQLRowCount(m_hStmt, &count))) return -1;
  return count;
}

bool COdbcStatement::ReadColumnNames() {
  m_arrColumns.clear();
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(m_hStmt, &count))) {
    m_error = Diagnose(SQL_HANDLE_STMT, m_hStmt, "cannot read the result columns");
    return false;
  }
  for (SQLUSMALLINT i = 1; i <= count; ++i) {
    SQLCHAR name[256] = {};
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeCol(m_hStmt, i, name, sizeof name, &length, &type, &size, &digits,
                                      &nullable))) {
      m_error = Diagnose(SQL_HANDLE_STMT, m_hStmt, "cannot describe a result column");
      return false;
    }
    m_arrColumns.emplace_back(reinterpret_cast<char*>(name));
  }
  return true;
}

COdbcStatement::FetchResult COdbcStatement::Fetch() {
  m_arrRow.clear();
  // Without result columns there is no cursor to fetch from, and SQLFetch would fail instead of
  // reporting an end.
  if (m_hStmt == nullptr || m_arrColumns.empty()) return FetchResult::kEnd;
  SQLRETURN rc = SQLFetch(m_hStmt);
  if (rc == SQL_NO_DATA) return FetchResult::kEnd;
  if (!SQL_SUCCEEDED(rc)) {
    m_error = Diagnose(SQL_HANDLE_STMT, m_hStmt, "fetch failed");
    return FetchResult::kError;
  }
  m_arrRow.resize(m_arrColumns.size());
  // Columns are read from left to right because many drivers allow SQLGetData only in rising
  // column order.
  for (size_t i = 0; i < m_arrColumns.size(); ++i) {
    if (!ReadValue(static_cast<unsigned short>(i + 1), &m_arrRow[i])) {
      // A row is handed out whole or not at all.
      m_arrRow.clear();
      return FetchResult::kError;
    }
  }
  return FetchResult::kRow;
}

bool COdbcStatement::ReadValue(unsigned short column, std::optional<std::string>* value) {
  value->reset();
  std::string text;
  char chunk[4096];
  // Long values arrive in pieces. For 5000 octets the first call reports 5000 and yields 4095, the
  // second reports the remaining 905 and ends the loop with SQL_SUCCESS. An empty text ends after
  // one call as a present but empty value.
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(m_hStmt, column, SQL_C_CHAR, chunk, sizeof chunk, &indicator);
    if (rc == SQL_NO_DATA) break;  // the whole value has been read
    if (!SQL_SUCCEEDED(rc)) {
      m_error = Diagnose(SQL_HANDLE_STMT, m_hStmt, "cannot read a column");
      return false;
    }
    // The value was reset at the start, so NULL reaches the caller as an optional without a value.
    if (indicator == SQL_NULL_DATA) return true;
    // Each piece is terminated by a zero octet; a piece that filled the buffer holds one
    // octet less than its size.
    size_t piece = indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof chunk)
                       ? sizeof chunk - 1
                       : static_cast<size_t>(indicator);
    text.append(chunk, piece);
    // SQL_SUCCESS marks the last piece; SQL_SUCCESS_WITH_INFO usually means the text was cut, so
    // the loop asks again.
    if (rc == SQL_SUCCESS) break;
  }
  *value = std::move(text);
  return true;
}

void COdbcStatement::CloseCursor() {
  // SQL_CLOSE drops the pending rows but keeps the prepared statement, and it is no error when no
  // cursor is open.
  if (m_hStmt != nullptr) SQLFreeStmt(m_hStmt, SQL_CLOSE);
}

// Compares without regard to case, so "id" finds "ID". Of several columns with the same name the
// first is returned; -1 means none.
int COdbcStatement::FindColumn(const std::string& name) const {
  for (size_t i = 0; i < m_arrColumns.size(); ++i) {
    const std::string& c = m_arrColumns[i];
    // Equal lengths are also what keeps name[k] in range below.
    if (c.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < c.size() && same; ++k) {
      same = std::tolower(static_cast<unsigned char>(c[k])) ==
             std::tolower(static_cast<unsigned char>(name[k]));
    }
    if (same) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace vyr

// The drivers keep memory of their own after a disconnect (the SQLite driver's settings
// read at each connect, the PostgreSQL driver's after some failed statements); those are
// not leaks of ours and must not fail the leak check of sanitizer builds. The driver's
// frames show only with full unwinding (VYR_ODBC_TEST_ENV in platform/CMakeLists.txt).
extern "C" const char* __lsan_default_suppressions();
// LeakSanitizer looks this function up by its plain C name, hence the C linkage outside the
// namespace. Each line of the text is one pattern, matched against the frames of a leak's
// allocation stack.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libsqlite3odbc.so\nleak:psqlodbca.so\nleak:psqlodbcw.so\n";
}
