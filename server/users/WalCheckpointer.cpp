#include "server/users/WalCheckpointer.h"

#include <map>
#include <optional>
#include <vector>

#include "common/Text.h"

namespace vyr {

namespace {

// The first row of a statement's result on the connection; false on failure (*error).
bool FirstRow(COdbcConnection& connection, const std::string& sql,
              std::vector<std::optional<std::string>>* row, COdbcError* error) {
  COdbcStatement stmt(connection);
  if (!stmt.IsValid() || !stmt.Execute(sql, {}) ||
      stmt.Fetch() != COdbcStatement::FetchResult::kRow) {
    *error = stmt.LastError();
    return false;
  }
  row->clear();
  for (size_t i = 0; i < stmt.Columns().size(); ++i) row->push_back(stmt.Value(i));
  stmt.CloseCursor();
  return true;
}

long long Number(const std::optional<std::string>& text) { return text ? ParseDecimal(*text) : 0; }

}  // namespace

std::shared_ptr<CWalCheckpointer> CWalCheckpointer::For(
    const std::string& dsn, const std::string& connectionText,
    const std::shared_ptr<std::mutex>& writers) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<CWalCheckpointer>> checkpointers;
  std::lock_guard<std::mutex> lock(mutex);
  std::weak_ptr<CWalCheckpointer>& known = checkpointers[ToUpper(dsn)];
  std::shared_ptr<CWalCheckpointer> checkpointer = known.lock();
  if (checkpointer) return checkpointer;
  checkpointer = std::make_shared<CWalCheckpointer>(dsn, writers);
  if (!checkpointer->Open(connectionText)) return nullptr;
  known = checkpointer;
  return checkpointer;
}

CWalCheckpointer::CWalCheckpointer(std::string dsn, std::shared_ptr<std::mutex> writers)
    : m_strDsn(std::move(dsn)), m_pWriters(std::move(writers)) {}

CWalCheckpointer::~CWalCheckpointer() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = true;
  }
  m_wake.notify_all();
  m_thread.Join(-1);
}

bool CWalCheckpointer::Open(const std::string& connectionText) {
  if (!m_connection.Connect(connectionText)) return false;
  std::vector<std::optional<std::string>> row;
  COdbcError error;
  if (!FirstRow(m_connection, "PRAGMA journal_mode", &row, &error) || row.empty() ||
      ToLower(row[0].value_or("")) != "wal") {
    return false;
  }
  return m_thread.Start([this] { return Run(); });
}

void CWalCheckpointer::NoteCommit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bDue) return;
  m_bDue = true;
  m_wake.notify_all();
}

bool CWalCheckpointer::Checkpoint(long long* frames, long long* copied) {
  std::vector<std::optional<std::string>> row;
  COdbcError error;
  if (!FirstRow(m_connection, "PRAGMA wal_checkpoint(PASSIVE)", &row, &error) || row.size() < 3) {
    m_errors.Report("ODBC Error - Cannot Checkpoint Data Source " + m_strDsn + ": " + error.Text());
    return false;
  }
  // busy, log, checkpointed: the log's pages and those copied (-1 without a log).
  *frames = Number(row[1]);
  *copied = Number(row[2]);
  return true;
}

int CWalCheckpointer::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto last = std::chrono::steady_clock::now() - kPause;
  for (;;) {
    m_wake.wait(lock, [&] { return m_bStop || m_bDue; });
    // The commits of the pause go into one checkpoint.
    if (m_wake.wait_until(lock, last + kPause, [&] { return m_bStop; })) return 0;
    m_bDue = false;
    lock.unlock();
    long long frames = 0, copied = 0;
    // The log's size as the checkpoint began: commits that landed while it ran are not
    // counted, so it may have copied all it saw and still have left some.
    if (Checkpoint(&frames, &copied) && frames >= kCatchUpFrames) {
      // No commit lands while the turn is held: this one reaches the log's end, and the
      // next commit starts the log afresh.
      std::lock_guard<std::mutex> turn(*m_pWriters);
      Checkpoint(&frames, &copied);
    }
    last = std::chrono::steady_clock::now();
    lock.lock();
  }
}

}  // namespace vyr
