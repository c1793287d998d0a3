// Test-only helpers for the ODBC tests: a private driver manager set-up (odbcinst.ini and
// odbc.ini in a temporary folder, named by ODBCSYSINI and ODBCINI) and a throw-away
// PostgreSQL cluster on a free loopback port.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/TestSupport.h"

namespace vyr::testing {

// The SQLite and PostgreSQL drivers by their full paths, and the data sources added.
class COdbcSetup {
 public:
  COdbcSetup();
  void AddSqliteSource(const std::string& dsn, const std::string& databaseFile);
  void AddPostgresSource(const std::string& dsn, uint16_t port, const std::string& database);
  // Writes both files; afterwards Environment() names them.
  void Write() const;
  // ODBCSYSINI and ODBCINI for a child process.
  std::map<std::string, std::string> Environment() const;
  // Writes the files and sets the two variables in this process (before its first
  // connection: the driver manager reads them when it connects).
  void Apply() const;
  std::string Path(const std::string& name) const { return m_dir / name; }

 private:
  CTempDir m_dir;
  std::string m_strSources;
};

// Splits a schema file into its statements: a statement ends with ";" at the end of a
// line; lines beginning with "--" are comments.
std::vector<std::string> SplitSqlStatements(const std::string& text);

// The shipped SQL file of the source tree ("config/sql/...").
std::string SourceFile(const std::string& relative);

// A PostgreSQL cluster made by initdb in a temporary folder and served on 127.0.0.1 at a
// free port, its socket in the same folder. Password authentication over TCP, trust over
// the socket. The programs run as the user "postgres" when the tests run as root. Started
// by the constructor, stopped by the destructor.
class CPostgresCluster {
 public:
  CPostgresCluster();
  ~CPostgresCluster();
  CPostgresCluster(const CPostgresCluster&) = delete;
  CPostgresCluster& operator=(const CPostgresCluster&) = delete;

  bool IsReady() const { return m_bReady; }
  uint16_t Port() const { return m_nPort; }
  // pg_ctl start and stop (fast: sessions are ended); true when done. The port stays
  // reserved for the cluster in between.
  bool Start();
  bool Stop();
  // Runs SQL through psql over the socket as the user, stopping at the first error;
  // true when psql succeeded. *output receives the unaligned rows.
  bool Psql(const std::string& sql, const std::string& database = "postgres",
            std::string* output = nullptr, const std::string& user = "postgres");
  // Runs a file through psql as above.
  bool PsqlFile(const std::string& path, const std::string& database,
                const std::string& user = "postgres");
  // The server's log so far.
  std::string Log() const;

 private:
  CRunResult RunAsOwner(const std::string& program, const std::vector<std::string>& args);

  CTempDir m_dir;
  std::string m_strBin;
  uint16_t m_nPort = 0;
  // While the server is stopped its port stays bound here, not listening: a connect is
  // refused as by a stopped server, and no other test's server can take the port.
  CSocket m_reserved;
  bool m_bReady = false;
  bool m_bRunning = false;
};

// A data source for the tests behind the DSN "VyrTest", with the shipped tables loaded by
// the data source's own command-line client and read back by it, so that what a test
// finds in a table does not depend on the code under test.
class CTestDatabase {
 public:
  enum class Kind { kSqlite, kPostgres };
  virtual ~CTestDatabase() = default;
  virtual Kind DataSourceKind() const = 0;
  // False when the data source could not be made (the test should fail at once).
  virtual bool IsReady() const = 0;
  std::string Dsn() const { return "VyrTest"; }
  // DSNUser and DSNPass for the connection.
  virtual std::string User() const = 0;
  virtual std::string Password() const = 0;
  // ODBCSYSINI and ODBCINI for a child process.
  const COdbcSetup& Odbc() const { return m_odbc; }
  // Drops the shipped tables and creates them again from config/sql/NAME.KIND.sql for each
  // name ("users", "acct").
  virtual bool LoadSchema(const std::vector<std::string>& names) = 0;
  // Runs SQL with the client; *rows receives one line per row, columns separated by "|",
  // NULL as empty text.
  virtual bool Query(const std::string& sql, std::vector<std::string>* rows = nullptr) = 0;
  // The database server, where there is one (PostgreSQL): stop and start it again.
  virtual bool StopServer() { return false; }
  virtual bool StartServer() { return false; }

 protected:
  COdbcSetup m_odbc;
};

// A SQLite file in a temporary folder. Applies its ODBC set-up to this process.
std::unique_ptr<CTestDatabase> MakeSqliteTestDatabase();
// A PostgreSQL cluster with the role "VYRRADIUS" (password "odbc;pw}x", which needs quoting
// in a connection text) owning the database "vyrradius". Applies its ODBC set-up to this
// process.
std::unique_ptr<CTestDatabase> MakePostgresTestDatabase();

// The data source of this test binary, made at first use: PostgreSQL when the binary is
// built with VYR_TEST_POSTGRES, else SQLite.
inline CTestDatabase& TestDatabase() {
#ifdef VYR_TEST_POSTGRES
  static std::unique_ptr<CTestDatabase> db = MakePostgresTestDatabase();
#else
  static std::unique_ptr<CTestDatabase> db = MakeSqliteTestDatabase();
#endif
  return *db;
}

}  // namespace vyr::testing
