// The checkpoints of an SQLite database in write-ahead-log mode, run off the request path.
//
// SQLite copies its log back into the database (a checkpoint) from within the commit that
// makes the log reach 1,000 pages: that commit copies the pages and flushes the database
// file while the writer turn is held, and every request in flight waits for it. So the
// server's connections to such a database turn those checkpoints off, and one thread per
// data source runs them on a connection of its own: a passive checkpoint a short pause
// after commits, which never waits for a writer nor makes one wait. Passive checkpoints
// under a steady load never catch up with the log's end (new commits land while one runs),
// and SQLite starts the log afresh only after a checkpoint that did; when the log has
// grown past kCatchUpFrames the thread therefore runs one more checkpoint while it holds
// the writer turn, which copies only what the last one left.
//
// Nothing changes for what a commit makes durable: the log holds every commit, flushed as
// the data source's SyncPragma says, until a checkpoint has copied it and flushed the
// database file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Odbc.h"
#include "platform/Thread.h"
#include "server/core/Output.h"

namespace vyr {

class CWalCheckpointer {
 public:
  // The checkpointer of the data source, shared by this process's connections to it, made
  // at its first use: null when its connection cannot be opened or the database keeps no
  // write-ahead log, and the connections then leave the checkpoints to SQLite.
  // `writers` is the data source's writer turn (see CDatabase).
  static std::shared_ptr<CWalCheckpointer> For(const std::string& dsn,
                                               const std::string& connectionText,
                                               const std::shared_ptr<std::mutex>& writers);
  // Use For: one checkpointer per data source.
  CWalCheckpointer(std::string dsn, std::shared_ptr<std::mutex> writers);
  // Stops the thread, after the checkpoint under way.
  ~CWalCheckpointer();
  CWalCheckpointer(const CWalCheckpointer&) = delete;
  CWalCheckpointer& operator=(const CWalCheckpointer&) = delete;

  // A connection committed: a checkpoint is due after the pause.
  void NoteCommit();

  // The pause between checkpoints, during which commits gather in the log.
  static constexpr std::chrono::milliseconds kPause{100};
  // Pages of the log (4 KiB each by default) past which a checkpoint holds the writer turn.
  static constexpr long long kCatchUpFrames = 4096;

 private:
  bool Open(const std::string& connectionText);
  int Run();
  // One passive checkpoint; false on failure (reported). *frames receives the pages in the
  // log and *copied those the database holds now.
  bool Checkpoint(long long* frames, long long* copied);

  const std::string m_strDsn;
  const std::shared_ptr<std::mutex> m_pWriters;
  COdbcConnection m_connection;
  CRepeatedErrors m_errors;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_bDue = false;
  bool m_bStop = false;
  CPlatformThread m_thread;
};

}  // namespace vyr
