// Files read line by line, appended record by record, and replaced all at once. Only
// CRecordAppender keeps a file open between calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FolderWatch.h"

namespace vyr {

// Every open here follows a final symbolic link only when root or the program's own user
// owns the link: one that anyone else planted fails as a loop of links would (ELOOP), for
// reading, appending and replacing alike.

// True for root and the user this program runs as.
bool IsTrustedOwner(unsigned uid);

// Reads a text file line by line, lines of any length, LF or CR LF ends, the last line
// without an end included. Zero octets inside a line are kept.
class CLineReader {
 public:
  // With `regularOnly` a folder, device or pipe is not opened (IsOpen() is false), and
  // opening never waits on a pipe.
  explicit CLineReader(const std::string& path, bool regularOnly = false);
  ~CLineReader();
  CLineReader(const CLineReader&) = delete;
  CLineReader& operator=(const CLineReader&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  // From now on a line longer than `length` octets (its line end not counted) is passed
  // over whole: Next never returns it, and the reader holds no more than about that much
  // of it at any time. 0 (the default) takes lines of any length.
  void SetLineLimit(size_t length) { m_nLimit = length; }
  // How many lines over the limit Next has passed over so far.
  size_t PassedOver() const { return m_nPassedOver; }
  // Next line without its line end; false at the end of the file.
  bool Next(std::string* line);
  // The same, as a view into the reader's buffer, valid until the next call.
  bool Next(std::string_view* line);

 private:
  // Reads more of the file after the unread part; false at its end.
  bool Fill();

  int m_fd = -1;
  // Size of a regular file when it was opened (0 for anything else, and for the files of
  // /proc, which claim no size).
  size_t m_nSize = 0;
  size_t m_nRead = 0;
  bool m_bEnd = false;
  std::unique_ptr<char[]> m_buffer;
  size_t m_nCapacity = 0;
  size_t m_nStart = 0;  // first unread octet
  size_t m_nEnd = 0;    // end of the octets read
  size_t m_nLimit = 0;
  size_t m_nPassedOver = 0;
  bool m_bSkipping = false;  // inside a line over the limit, up to its line end
};

// Opens (creating it 0640 if missing, never truncating), appends the octets and closes; false
// when the file could not be opened or the write was short.
bool AppendToFile(const std::string& path, const std::string& data);

// Replaces the file with the octets in place; false when it could not be created or
// written. A failure may leave a part: data files are replaced with ReplaceFile.
bool WriteWholeFile(const std::string& path, const std::string& data);

// Replaces the file all at once: the octets go to a new file beside it, which is flushed to
// disk and then renamed over the old one. A reader finds the old file or the new one, never
// a part, and a failure at any step (a full disk, a short write) leaves the old file exactly
// as it was. A replaced file keeps its rights and, where the process may give it, its
// owner; a new one gets `mode`. When `mode` gives others nothing (a file holding secrets)
// the rights kept are never wider than before and are tightened: a file open to others
// becomes its owner's alone (0644 gives 0600), a group's write right goes (0660 gives
// 0640), and 0640 or 0600 stay. A symbolic link keeps pointing where it did: its target is
// replaced. 0, or the errno of the step that failed.
int ReplaceFile(const std::string& path, std::string_view data, unsigned mode = 0644);

// Appends the octets as one record: one write on an append descriptor, creating the file
// 0640 if missing. A short write counts as a failure, and the part that did get written is cut
// off again unless someone else appended meanwhile, so a reader never meets half a record.
// False when the file could not be opened or the record was not written whole.
bool AppendRecord(const std::string& path, const std::string& data);

// Appends records as AppendRecord does, keeping the file open between records while
// nothing happens to it or its folder. When the file is removed, renamed or replaced, its
// rights change, the folder changes, or the path leads to another folder (a folder above
// renamed or replaced, a mount), the next record opens the path anew, just as an open per
// record would; so does every record when the folder cannot be watched.
//
// Several threads may use one appender at once (the lanes of a listener): each call is
// done whole before the next begins, so records kept by Queue from several threads are
// written together by whichever Flush comes first, and a Flush or Sync returns only once
// what was kept or appended before it is written or synced. Appenders of one process on
// the same file each keep a descriptor of their own; records stay whole, since each goes
// with one write.
class CRecordAppender {
 public:
  CRecordAppender() = default;
  ~CRecordAppender();
  CRecordAppender(const CRecordAppender&) = delete;
  CRecordAppender& operator=(const CRecordAppender&) = delete;

  // As AppendRecord. A record for another path closes the file kept for the last one.
  bool Append(const std::string& path, std::string_view data);
  // Keeps records to append together at the next Flush, as one record. Records for another
  // path first flush those kept; false when that flush failed (*flushedPath, when given,
  // then tells where they were to go).
  bool Queue(const std::string& path, std::string_view data, std::string* flushedPath = nullptr);
  // Appends the kept records in one write, whole or not at all; false when they could not
  // be written (*path, when given, tells where they were to go). True when none were kept.
  bool Flush(std::string* path = nullptr);
  // The path of the records kept last.
  std::string QueuedPath() const;
  // With durable set, Sync brings every record appended since the last Sync to stable
  // storage; a record that goes through a file not kept open is synced before that file is
  // closed, and its Append fails when that sync does. A durable appender also brings to
  // stable storage the folder entry of a file another appender of the process created and
  // has not synced yet.
  void SetDurable(bool durable);
  // Flushes the records appended since the last Sync to stable storage (fdatasync), with
  // the folder entry of a file created lately; false when any of that failed, also for a
  // file closed since with records not yet synced.
  bool Sync();
  void Close();

 private:
  // The same, with m_mutex held.
  bool AppendLocked(const std::string& path, std::string_view data);
  bool FlushLocked(std::string* path);
  void CloseLocked();
  // True when the kept file may still be used for the path.
  bool StillValid(const std::string& path);

  mutable std::mutex m_mutex;
  CFolderWatch m_watch;
  std::string m_path;
  int m_fd = -1;
  std::string m_strQueuedPath;
  std::string m_strQueued;
  bool m_bDurable = false;
  // Records on the kept file since the last Sync; a folder that got a new entry since.
  bool m_bUnsynced = false;
  std::string m_strUnsyncedFolder;
  bool m_bSyncFailed = false;
};

// The right to replace one file, held against other writers: a second writer's open fails
// while the first holds it. An existing file is held by an exclusive advisory lock taken
// without waiting. A missing one is held within the process, and its replace creates it
// only if no writer elsewhere has created it meanwhile. A file this process may not write
// is not held.
class CLockedWriter {
 public:
  // `mode` applies only when the replace creates the file.
  explicit CLockedWriter(const std::string& path, unsigned mode = 0644);
  ~CLockedWriter();
  CLockedWriter(const CLockedWriter&) = delete;
  CLockedWriter& operator=(const CLockedWriter&) = delete;
  bool IsOpen() const { return m_bHeld; }
  // Replaces the file all at once as ReplaceFile does; false on failure, the file then
  // being exactly as it was.
  bool Replace(const std::string& data);

 private:
  std::string m_path;  // the file itself, a symbolic link followed
  unsigned m_nMode;
  int m_fd = -1;  // the locked file; -1 while it is to be created
  bool m_bHeld = false;
  bool m_bCreating = false;
};

// What ReadPrivateFile found.
enum class PrivateFile { Read, CannotOpen, NotPrivate, TooLarge };

// Reads a file that only its owner, the user running this program, may read or write: a
// regular file or a pipe, with no rights for group or others. The checks are made on the
// opened file, so it cannot be swapped in between. CannotOpen leaves the system's error
// in LastError().
PrivateFile ReadPrivateFile(const std::string& path, size_t limit, std::string* data);

// Reads a regular file's octets whole, a final link followed as every open here does; false
// when it cannot be opened or read, or holds more than `limit` octets (*data then empty).
bool ReadFileOctets(const std::string& path, size_t limit, std::string* data);

// Rights and owner of a file or folder, a final link followed; false when it cannot be
// looked at (LastError tells why, ENOENT when it is missing).
struct PathRights {
  bool folder;
  unsigned mode;  // the permission bits
  unsigned uid;
};
bool ReadPathRights(const std::string& path, PathRights* rights);

bool RemoveFile(const std::string& path);
bool FileExists(const std::string& path);
// True for an existing regular file (or a link to one); false for folders, devices, pipes.
bool IsRegularFile(const std::string& path);
// The size of a regular file (or of the one a link names); false for anything else and
// when the file is missing.
bool RegularFileSize(const std::string& path, uint64_t* size);
// True for a regular file under this one name only (no symbolic link, no second hard
// link), so that every change to it is a change in its own folder.
bool IsSingleNameFile(const std::string& path);

}  // namespace vyr
