// ODBC through the unixODBC driver manager: owning connection and statement handles, text
// parameters, rows read whole into memory, and the check that a table or column name from
// the configuration is a plain identifier before it enters a statement. No ODBC type leaves
// this header; handles are kept as opaque pointers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/Text.h"  // IsPlainIdentifier, the check of every table and column name

namespace vyr {

// The diagnostics of the last failed call: the first record's SQLSTATE and every record's
// message text.
struct COdbcError {
  std::string m_strState;
  std::string m_strMessage;
  // The first record's native error code (the data source's own number, 0 when none).
  long m_nNativeError = 0;
  // SQLSTATE class 08 (connection exception), or no connection at all.
  bool IsConnectionError() const;
  std::string Text() const;
};

// A column that identifies a row (as SQLSpecialColumns reports it).
struct COdbcRowIdColumn {
  std::string m_strName;
  std::string m_strType;
};

// One connection with its own environment. Closes in the destructor. Connects and
// disconnects of all connections of the process take turns (a driver may change the
// process's locale while it connects).
class COdbcConnection {
 public:
  // How long a connect may take before it fails.
  static constexpr int kLoginTimeoutSeconds = 15;

  COdbcConnection();
  ~COdbcConnection();
  COdbcConnection(const COdbcConnection&) = delete;
  COdbcConnection& operator=(const COdbcConnection&) = delete;

  // Connects with a complete connection text, no prompt; false on failure (LastError).
  bool Connect(const std::string& connectionText);
  void Disconnect();
  bool IsConnected() const { return m_bConnected; }
  // True when the driver reports the connection as lost.
  bool IsDead() const;
  // The data source's product name ("SQLite", "PostgreSQL"), empty when unknown.
  std::string DbmsName();
  // The best row identifier of a table; empty when the driver names none.
  std::vector<COdbcRowIdColumn> RowIdColumns(const std::string& schema, const std::string& table);
  // The names, in upper case, of the table's columns that take NULL and have no default: an
  // INSERT that gives such a column NULL stores what one that leaves it out stores. Empty
  // when the driver cannot tell.
  std::vector<std::string> PlainNullableColumns(const std::string& schema,
                                                const std::string& table);

  // Turns autocommit off: the statements up to Commit or Rollback form one transaction.
  bool BeginTransaction();
  // End the transaction and turn autocommit on again; false on failure (LastError). After
  // a failed Commit the transaction is rolled back.
  bool Commit();
  bool Rollback();
  bool InTransaction() const { return m_bInTransaction; }

  const COdbcError& LastError() const { return m_error; }
  void* Handle() const { return m_hDbc; }

 private:
  void* m_hEnv = nullptr;
  void* m_hDbc = nullptr;
  bool m_bConnected = false;
  bool m_bInTransaction = false;
  COdbcError m_error;

  bool EndTransaction(bool commit);
};

// One statement on a connection. A row is read whole when fetched, so columns can be read
// by name in any order. A statement prepared once runs again and again with new values.
// Frees its handle in the destructor; the connection must outlive it.
class COdbcStatement {
 public:
  explicit COdbcStatement(COdbcConnection& conn);
  ~COdbcStatement();
  COdbcStatement(const COdbcStatement&) = delete;
  COdbcStatement& operator=(const COdbcStatement&) = delete;

  // False when the handle could not be allocated (no connection, or a broken one).
  bool IsValid() const { return m_hStmt != nullptr; }
  // Prepares the statement for Run; false on failure (LastError).
  bool Prepare(const std::string& sql);
  bool IsPrepared() const { return m_bPrepared; }
  // Runs the prepared statement with the values as text parameters, in order;
  // std::nullopt passes NULL. False on failure (LastError).
  bool Run(const std::vector<std::optional<std::string>>& params);
  // Prepare and Run.
  bool Execute(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  // Rows changed by the last INSERT, UPDATE or DELETE; -1 when the driver cannot tell.
  long long RowCount();

  enum class FetchResult { kRow, kEnd, kError };
  // Reads the next row of the result into memory.
  FetchResult Fetch();
  // Ends the result so the statement can run again.
  void CloseCursor();

  // Columns of the current result, names as the data source labels them.
  const std::vector<std::string>& Columns() const { return m_arrColumns; }
  // Position of a column by name, compared without regard to case; -1 when absent.
  int FindColumn(const std::string& name) const;
  // A value of the fetched row; std::nullopt for NULL.
  const std::optional<std::string>& Value(size_t column) const { return m_arrRow.at(column); }

  const COdbcError& LastError() const { return m_error; }

 private:
  friend class COdbcConnection;  // runs catalog calls on a statement of its own
  bool ReadColumnNames();
  bool ReadValue(unsigned short column, std::optional<std::string>* value);

  void* m_hStmt = nullptr;
  bool m_bPrepared = false;
  std::vector<std::string> m_arrColumns;
  std::vector<std::optional<std::string>> m_arrRow;
  COdbcError m_error;
};

}  // namespace vyr
