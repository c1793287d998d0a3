/*
 * Gives tests real databases to run against: ODBC ini files that name the data sources, an SQLite
 * file driven through the sqlite3 program, and a private PostgreSQL cluster driven through initdb,
 * pg_ctl and psql. The data sources are gathered as text first, then written out and announced
 * through the environment, so a source must be added before Apply. The two test database classes
 * put both kinds behind one interface, and their constructors do the whole setup; a PostgreSQL
 * setup that fails shows only in IsReady. Schemas and queries go through the command-line
 * programs, not through ODBC.
 */
#include "testing/DatabaseTestSupport.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "common/Text.h"

namespace vyr::testing {

namespace fs = std::filesystem;

namespace {

// The first of the usual driver folders holding the file.
std::string FindDriver(const std::string& file) {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc",
                          "/usr/lib/odbc", "/usr/local/lib/odbc"}) {
    std::string path = std::string(dir) + "/" + file;
    if (fs::exists(path)) return path;
  }
  // With no file found the bare name goes into odbcinst.ini, which leaves the search to the
  // library loader.
  return file;
}

std::string FindPostgresBin() {
  std::string best;
  std::error_code ec;
  // With the error code given, a missing folder yields an empty range instead of an exception, and
  // the result stays empty.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    std::string bin = entry.path().string() + "/bin";
    // Paths compare as text: of .../15/bin and .../16/bin the second is kept. Folders without
    // initdb, such as client-only installs, do not count.
    if (fs::exists(bin + "/initdb") && bin > best) best = bin;
  }
  return best;
}

}  // namespace

COdbcSetup::COdbcSetup() = default;

void COdbcSetup::AddSqliteSource(const std::string& dsn, const std::string& databaseFile) {
  // Timeout: how long a writer waits for another connection's lock, in milliseconds.
  m_strSources +=
      "[" + dsn + "]\nDriver = SQLite3\nDatabase = " + databaseFile + "\nTimeout = 10000\n\n";
}

void COdbcSetup::AddPostgresSource(const std::string& dsn, uint16_t port,
                                   const std::string& database) {
  m_strSources += "[" + dsn + "]\nDriver = PostgreSQL ANSI\nServername = 127.0.0.1\nPort = " +
                  std::to_string(port) + "\nDatabase = " + database + "\n\n";
}

void COdbcSetup::Write() const {
  WriteFile(m_dir / "odbcinst.ini",
            "[SQLite3]\nDriver = " + FindDriver("libsqlite3odbc.so") +
                "\n\n[PostgreSQL ANSI]\nDriver = " + FindDriver("psqlodbca.so") + "\n");
  WriteFile(m_dir / "odbc.ini", m_strSources);
}

std::map<std::string, std::string> COdbcSetup::Environment() const {
  // ODBCSYSINI names the folder that holds odbcinst.ini, while ODBCINI names the odbc.ini file
  // itself.
  return {{"ODBCSYSINI", m_dir.Path()}, {"ODBCINI", m_dir / "odbc.ini"}};
}

// Changes this process's environment, which programs started later inherit. The files hold the
// sources added so far, so one added afterwards needs another call.
void COdbcSetup::Apply() const {
  Write();
  for (const auto& [name, value] : Environment()) ::setenv(name.c_str(), value.c_str(), 1);
}

// A statement ends only where a trimmed line ends in a semicolon, which is dropped. "CREATE TABLE
// t (", "a INT", ");", "-- x", "SELECT 1" give two statements: the first three lines joined by
// newlines up to the closing parenthesis, and "SELECT 1", kept by the last step though it has no
// semicolon. Two statements on one line stay together, and a comment behind a semicolon keeps the
// statement open.
std::vector<std::string> SplitSqlStatements(const std::string& text) {
  std::vector<std::string> statements;
  std::string current;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.compare(0, 2, "--") == 0) continue;
    current += (current.empty() ? "" : "\n") + line;
    if (current.back() == ';') {
      current.pop_back();
      statements.push_back(current);
      current.clear();
    }
  }
  if (!Trim(current).empty()) statements.push_back(current);
  return statements;
}

std::string SourceFile(const std::string& relative) {
  return std::string(VYR_SOURCE_DIR) + "/" + relative;
}

// Each early return leaves before Start is tried, so a failed step means a cluster that never
// becomes ready.
CPostgresCluster::CPostgresCluster() : m_strBin(FindPostgresBin()) {
  if (m_strBin.empty()) return;
  // PostgreSQL refuses to run as root, so the folder is handed to the postgres user before initdb
  // writes into it.
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr || ::chown(m_dir.Path().c_str(), pw->pw_uid, pw->pw_gid) != 0) return;
  }
  // Connections over the local socket need no password, which Psql relies on; those over TCP, as
  // the ODBC source makes, must log in with one.
  CRunResult init = RunAsOwner(m_strBin + "/initdb",
                               {"-D", m_dir / "data", "-U", "postgres", "--auth-local=trust",
                                "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C", "-N"});
  if (init.exitCode != 0) return;
  // Another process may take the free port before the server binds it; try a few.
  for (int attempt = 0; attempt < 3 && !m_bReady; ++attempt) {
    m_nPort = FreePort();
    m_bReady = Start();
  }
}

CPostgresCluster::~CPostgresCluster() {
  // pg_ctl leaves the server running on its own, so it would outlive the test without this.
  if (m_bRunning) Stop();
}

CRunResult CPostgresCluster::RunAsOwner(const std::string& program,
                                        const std::vector<std::string>& args) {
  if (::geteuid() != 0) return RunProgram(program, args);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  return RunAs("postgres", all);
}

bool CPostgresCluster::Start() {
  // Gives up the port that Stop kept bound; the server could not bind it otherwise.
  m_reserved.Close();
  // The socket goes into the cluster's own folder, the same path that psql gets as its host.
  std::string options = "-p " + std::to_string(m_nPort) + " -k " + m_dir.Path() +
                        " -c listen_addresses=127.0.0.1 -c fsync=off";
  CRunResult r = RunAsOwner(m_strBin + "/pg_ctl", {"-D", m_dir / "data", "-l", m_dir / "log", "-w",
                                                   "-t", "30", "-o", options, "start"});
  m_bRunning = r.exitCode == 0;
  return m_bRunning;
}

bool CPostgresCluster::Stop() {
  CRunResult r =
      RunAsOwner(m_strBin + "/pg_ctl", {"-D", m_dir / "data", "-m", "fast", "-w", "stop"});
  // m_bRunning stays true here, so the destructor tries once more.
  if (r.exitCode != 0) return false;
  m_bRunning = false;
  // Holds the port while the server is down, so that another process cannot take it before Start.
  // Failing to get it only drops the reservation; the stop still counts as done.
  if (OpenTcpSocket(&m_reserved) != 0 || BindSocket(m_reserved, "127.0.0.1", m_nPort) != 0) {
    m_reserved.Close();
  }
  return true;
}

bool CPostgresCluster::Psql(const std::string& sql, const std::string& database,
                            std::string* output, const std::string& user) {
  // A host that is a folder makes psql use the socket there, so any role gets in without a
  // password. Unaligned output without headers leaves one line per row for OutputRows.
  CRunResult r = RunAsOwner(m_strBin + "/psql",
                            {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", m_dir.Path(),
                             "-p", std::to_string(m_nPort), "-U", user, "-d", database, "-c", sql});
  if (output != nullptr) *output = r.output;
  return r.exitCode == 0;
}

bool CPostgresCluster::PsqlFile(const std::string& path, const std::string& database,
                                const std::string& user) {
  // A copy in the cluster's folder, where the server's user can read it.
  std::string copy = m_dir / fs::path(path).filename().string();
  WriteFile(copy, ReadFile(path));
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr || ::chown(copy.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
  }
  CRunResult r = RunAsOwner(m_strBin + "/psql",
                            {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", m_dir.Path(), "-p",
                             std::to_string(m_nPort), "-U", user, "-d", database, "-f", copy});
  return r.exitCode == 0;
}

std::string CPostgresCluster::Log() const { return ReadFile(m_dir / "log"); }

namespace {

// The newline at the end adds no row, but an empty line between others is a row: "a|1\n\nb\n"
// gives "a|1", "" and "b". A value that contains a newline is split over two rows.
std::vector<std::string> OutputRows(const std::string& output) {
  std::vector<std::string> rows;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    rows.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return rows;
}

class CSqliteTestDatabase : public CTestDatabase {
 public:
  CSqliteTestDatabase() {
    m_odbc.AddSqliteSource(Dsn(), File());
    m_odbc.Apply();
  }
  Kind DataSourceKind() const override { return Kind::kSqlite; }
  bool IsReady() const override { return true; }
  std::string User() const override { return ""; }
  std::string Password() const override { return ""; }
  bool LoadSchema(const std::vector<std::string>& names) override {
    std::error_code ec;
    // Each load starts from an empty database; a file that does not exist yet is no error.
    fs::remove(File(), ec);
    for (const std::string& name : names) {
      CRunResult r = RunProgram(
          kSqlite, {"-batch", File(), ".read " + SourceFile("config/sql/" + name + ".sqlite.sql")});
      // Anything printed counts as a failure too, so the schema scripts must be silent.
      if (r.exitCode != 0 || !r.output.empty()) return false;
    }
    return true;
  }
  bool Query(const std::string& sql, std::vector<std::string>* rows) override {
    // The server's lanes take the database's locks for moments of their own (a connection
    // opened, a lookup); the test's statements wait for them as any other program would.
    CRunResult r =
        RunProgram(kSqlite, {"-batch", "-bail", "-noheader", "-cmd", ".timeout 2000", File(), sql});
    // Filled on failure as well, so the return value decides whether the rows mean anything.
    if (rows != nullptr) *rows = OutputRows(r.output);
    return r.exitCode == 0;
  }

 private:
  static constexpr const char* kSqlite = "/usr/bin/sqlite3";
  std::string File() const { return m_odbc.Path("vyrradius.db"); }
};

class CPostgresTestDatabase : public CTestDatabase {
 public:
  CPostgresTestDatabase() {
    // m_cluster, a member, is complete before this body runs, so its port is already settled.
    m_odbc.AddPostgresSource(Dsn(), m_cluster.Port(), "vyrradius");
    m_odbc.Apply();
    // The role comes first because it owns the database. They are separate calls because CREATE
    // DATABASE cannot run inside a transaction, and psql sends the statements of one -c together
    // as one. The quotes keep the role's capitals, which kRole must match.
    m_bReady = m_cluster.IsReady() &&
               m_cluster.Psql("CREATE ROLE \"VYRRADIUS\" LOGIN PASSWORD 'odbc;pw}x'") &&
               m_cluster.Psql("CREATE DATABASE vyrradius OWNER \"VYRRADIUS\"");
  }
  Kind DataSourceKind() const override { return Kind::kPostgres; }
  bool IsReady() const override { return m_bReady; }
  std::string User() const override { return "vyrradius"; }
  // Must equal the password in CREATE ROLE. It holds characters that have a meaning in an ODBC
  // connection string, so a login works only when the value is quoted there.
  std::string Password() const override { return "odbc;pw}x"; }
  bool LoadSchema(const std::vector<std::string>& names) override {
    // Only these two tables are dropped; one that a schema script adds under another name would
    // survive into the next load.
    if (!m_cluster.Psql("DROP TABLE IF EXISTS users, acct", "vyrradius", nullptr, kRole))
      return false;
    for (const std::string& name : names) {
      if (!m_cluster.PsqlFile(SourceFile("config/sql/" + name + ".pg.sql"), "vyrradius", kRole)) {
        return false;
      }
    }
    return true;
  }
  bool Query(const std::string& sql, std::vector<std::string>* rows) override {
    std::string output;
    bool ok = m_cluster.Psql(sql, "vyrradius", &output, kRole);
    if (rows != nullptr) *rows = OutputRows(output);
    return ok;
  }
  bool StopServer() override { return m_cluster.Stop(); }
  // The port and the data folder are those from before the stop, so the ODBC source stays valid
  // across a restart.
  bool StartServer() override { return m_cluster.Start(); }

 private:
  static constexpr const char* kRole = "VYRRADIUS";
  CPostgresCluster m_cluster;
  bool m_bReady = false;
};

}  // namespace

std::unique_ptr<CTestDatabase> MakeSqliteTestDatabase() {
  return std::make_unique<CSqliteTestDatabase>();
}

// The result is never null, even without a usable PostgreSQL, so IsReady must be asked first. Each
// test database points the ODBC variables at its own files, so the one made last is in effect.
std::unique_ptr<CTestDatabase> MakePostgresTestDatabase() {
  return std::make_unique<CPostgresTestDatabase>();
}

}  // namespace vyr::testing
