// A worker's connection to an ODBC data source, used for the user table and the accounting
// table. Each worker owns one CDatabase and uses it from its own thread only. Statements
// are prepared once per connection and kept for the next call with the same text; a new
// connection prepares them again.
//
// SQLite takes one writer at a time and lets the others poll for its lock in sleeps of
// several milliseconds. The connections of this process to one SQLite data source
// therefore write in turns of their own: a statement run outside a transaction, and a
// transaction from BeginTransaction to its end, hold the data source's writer turn, so
// that they never meet each other's locks; the database's own busy wait is left for other
// programs writing to the same file. In write-ahead-log mode they leave the log's
// checkpoints to the data source's CWalCheckpointer.
//
// Values always travel as statement parameters. Table and column names come from the
// configuration; they are checked as plain identifiers (IsPlainIdentifier) before they
// enter a statement, and a statement naming anything else is refused without running.
// Every failure is reported through ReportError with the data source's own text.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/StringTable.h"
#include "platform/Odbc.h"
#include "server/core/Output.h"
#include "server/users/WalCheckpointer.h"

namespace vyr {

// ODBCConnections: the lanes of a listener whose work waits on a data source, each with a
// connection of its own, 1 to 16; any other value (and none) is 1.
size_t OdbcLanes(const StringTable& config);
// The lanes a listener serves with: ODBCConnections where it is set and the listener's
// work waits on a data source (`dataSource`), else Lanes, 1 to 64 or Auto (the
// processors the process may use, at most 8). Lanes is Auto when not set, and reported
// and taken as Auto when it is none of these.
size_t ListenerLanes(const StringTable& config, bool dataSource);

// "DSN=" and the data source, ";UID=" and the user id when it is not empty, all of that in
// upper case, then ";PWD=" and the password when it is not empty, case kept. A value
// holding ";", "{" or "}" is written in braces (a "}" inside doubled), so that it cannot
// add attributes of its own to the connection text.
std::string BuildConnectionText(const std::string& dsn, const std::string& user,
                                const std::string& password);

// True for a plain column name, or one qualified by a plain table name ("USERS.LOGIN",
// "PUBLIC.USERS.LOGIN").
bool IsPlainColumnReference(const std::string& reference);

class CDatabase;

// The first row of a query on one table, read whole when the record set opens; the query's
// cursor is closed at once, since only the first row is ever used. Changes are saved to
// that row alone where the data source identifies rows (a row id or a key it reports, the
// row's ctid on PostgreSQL); elsewhere they reach every row whose key column equals the
// query's value.
class CRecordSet {
 public:
  // End test: true when the query found no row.
  bool IsEOF() const { return !m_bRow; }
  // A column of the row by name (case ignored) as text; NULL reads as empty text. False
  // when the row has no such column.
  bool GetValue(const std::string& column, std::string* value) const;
  // Sets a column for the next Update.
  void SetValue(const std::string& column, const std::string& value);
  // Saves the changed columns to the row; false on failure or when the row is gone.
  bool Update();
  // Deletes the row; false on failure or when the row is gone.
  bool Delete();
  void Close();

 private:
  friend class CDatabase;
  bool WhereRow(std::string* sql, std::vector<std::optional<std::string>>* params) const;

  CDatabase* m_pDatabase = nullptr;
  bool m_bRow = false;
  std::string m_strTable;
  std::string m_strKeyColumn;
  std::string m_strKeyValue;
  std::vector<std::string> m_arrColumns;
  std::vector<std::optional<std::string>> m_arrValues;
  std::vector<COdbcRowIdColumn> m_arrRowId;
  std::vector<std::optional<std::string>> m_arrRowIdValues;
  std::vector<std::pair<std::string, std::string>> m_arrChanges;
};

class CDatabase {
 public:
  CDatabase();
  ~CDatabase();
  CDatabase(const CDatabase&) = delete;
  CDatabase& operator=(const CDatabase&) = delete;

  // Drops any previous connection and opens the data source with BuildConnectionText; the
  // settings are kept for ReopenDatabase. 1 when open, 0 on failure (reported).
  int OpenDatabase(const std::string& dsn, const std::string& user, const std::string& password);
  // Closes the connection; harmless when it was never opened.
  void CloseDatabase();
  // CloseDatabase and OpenDatabase with the settings of the last OpenDatabase. With the
  // reconnect pause on, a failed connect is tried again only after a pause (a second,
  // doubled after each further failure up to kMaxReconnectPause, back to none after a
  // success); a reopen asked for within the pause returns 0 at once, without a connect,
  // unless the data source is known to be back: another connection of this process to it
  // has connected since, or this one takes the probe that the connections to one data
  // source share, one connect every kProbeInterval at most.
  int ReopenDatabase();
  bool IsOpen() const;
  // For the listeners, whose one thread must not wait on connects while the data source
  // is away.
  void SetReconnectPause(bool on) { m_bReconnectPause = on; }
  static constexpr std::chrono::seconds kFirstReconnectPause{1};
  static constexpr std::chrono::seconds kMaxReconnectPause{30};
  static constexpr std::chrono::milliseconds kProbeInterval{500};

  // Runs one statement with text parameters; fails or succeeds as a whole. *rows receives
  // the number of rows it changed (-1 when the driver cannot tell).
  bool ExecuteStatement(const std::string& sql,
                        const std::vector<std::optional<std::string>>& params,
                        long long* rows = nullptr);
  // The INSERT statement for the columns, one parameter per column; false (reported) when
  // the table or a column is not a plain identifier.
  bool BuildInsert(const std::string& table, const std::vector<std::string>& columns,
                   std::string* sql);
  // What ends an INSERT so that a row whose unique key is taken already is passed over,
  // the statement still succeeding: " ON CONFLICT DO NOTHING" for PostgreSQL and SQLite,
  // empty for other data sources (and without a connection).
  std::string KeepFirstClause() const;
  // One transaction around the statements up to Commit or Rollback (reported on failure).
  // A failed Commit leaves nothing of the transaction stored; closing the connection
  // within one rolls it back.
  bool BeginTransaction();
  bool Commit();
  void Rollback();
  // BuildInsert and ExecuteStatement with the values.
  bool InsertRow(const std::string& table, const std::vector<std::string>& columns,
                 const std::vector<std::string>& values);
  // Opens "SELECT * FROM table WHERE keyColumn = ?" with the value as the parameter and
  // reads the first row. `keyColumn` may be qualified by the table ("USERS.LOGIN"). With
  // `updatable` the row's identity is read too, for Update and Delete.
  bool OpenRecordSet(const std::string& table, const std::string& keyColumn,
                     const std::string& value, bool updatable, CRecordSet* rs);
  // Reads every row of "SELECT * FROM table WHERE keyColumn IN (?, ...)" with the values as
  // the parameters, in the order the data source returns them, as read-only record sets.
  // The list is filled up to a power of two by repeating its last value, so that few
  // statement texts are kept.
  bool OpenRecordSets(const std::string& table, const std::string& keyColumn,
                      const std::vector<std::string>& values, std::vector<CRecordSet>* rows);

  // The first `limit` values of the column (a plain identifier) in the rows of "SELECT
  // column FROM table WHERE condition", the condition's "?" taking the parameters; NULL
  // reads as empty text. False on failure (a table or column refused, reported).
  bool ReadFirstColumn(const std::string& table, const std::string& column,
                       const std::string& condition,
                       const std::vector<std::optional<std::string>>& params, size_t limit,
                       std::vector<std::string>* values);

  // Whether a column of the table (a plain identifier, in any case) takes NULL and has no
  // default, so that NULL stands for leaving it out; asked of the driver once per table
  // and connection. False without a connection.
  bool IsPlainNullable(const std::string& table, const std::string& column);

  // Whether the last failure was a name refused before any statement ran.
  bool LastWasRefused() const { return m_bRefused; }
  // Whether the last failure left the connection unusable: never opened, lost, or reported
  // by the data source as a connection failure.
  bool LastBrokeConnection() const { return m_bBroken; }
  // The writer turn this connection shares with the process's other connections to the
  // data source; null where the data source takes several writers.
  const std::mutex* WriterTurnOf() const { return m_pWriters.get(); }
  // Whether the last failure was the data source saying it is busy (SQLite: another
  // program held the database's write lock past the data source's Timeout).
  bool LastWasBusy() const { return m_bBusy; }

 private:
  friend class CRecordSet;
  bool Refuse(const std::string& name);
  // Within the reconnect pause: whether to connect all the same (see ReopenDatabase).
  bool SourceMayBeBack();
  // Records the result of a connect where the connections to the data source share it.
  void NoteConnect(bool connected);
  bool Fail(const COdbcError& error);
  // The writer turn of the data source while a statement or transaction writes; none for
  // data sources that take several writers.
  std::unique_lock<std::mutex> WriterTurn();
  const std::vector<COdbcRowIdColumn>& RowIdOf(const std::string& table);
  // The kept statement of the text, prepared at its first use; null on failure (reported).
  COdbcStatement* Prepared(const std::string& sql);
  // Runs the kept statement of the text; a statement that failed is dropped, so that the
  // next call prepares it afresh.
  COdbcStatement* Run(const std::string& sql,
                      const std::vector<std::optional<std::string>>& params);

  // The log's checkpoints of an SQLite data source in write-ahead-log mode, which this
  // connection leaves to it; null where SQLite runs them within commits. Declared first:
  // the last connection to the data source ends its thread, which may be waiting for the
  // writer turn, only after the turn is released.
  std::shared_ptr<CWalCheckpointer> m_pCheckpointer;
  // The writer turn shared by this process's connections to the data source (SQLite
  // only), and the turn held through an open transaction; declared
  // before the connection, so that a transaction closed with it ends before the turn.
  std::shared_ptr<std::mutex> m_pWriters;
  std::unique_lock<std::mutex> m_transactionTurn;
  std::unique_ptr<COdbcConnection> m_pConnection;
  // Declared after the connection: statements are freed before it.
  std::map<std::string, std::unique_ptr<COdbcStatement>> m_mapStatements;
  bool m_bReconnectPause = false;
  std::chrono::seconds m_pause{0};
  std::chrono::steady_clock::time_point m_nextConnect;
  // The returns of the data source this connection has seen (see ReopenDatabase).
  unsigned long long m_nReturnsSeen = 0;
  std::string m_strDsn, m_strUser, m_strPassword;
  std::string m_strDbms;
  std::map<std::string, std::vector<COdbcRowIdColumn>> m_mapRowId;
  std::map<std::string, std::set<std::string>> m_mapNullable;
  bool m_bRefused = false;
  bool m_bBroken = false;
  bool m_bBusy = false;
  // The failures of this connection, reported once per interval with their count.
  CRepeatedErrors m_errors;
};

}  // namespace vyr
