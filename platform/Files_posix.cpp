#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/Files.h"

namespace vyr {

bool IsTrustedOwner(unsigned uid) { return uid == 0 || uid == ::geteuid(); }

namespace {

// Opens the path, following a final symbolic link only when root or this program's user
// owns it: a link planted by anyone else fails with ELOOP, as a loop of links would.
int OpenOwnLink(const std::string& path, int flags, mode_t mode = 0) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW, mode);
  if (fd >= 0 || errno != ELOOP) return fd;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || !IsTrustedOwner(st.st_uid)) {
    errno = ELOOP;
    return -1;
  }
  return ::open(path.c_str(), flags, mode);
}

}  // namespace

CLineReader::CLineReader(const std::string& path, bool regularOnly) {
  m_fd = OpenOwnLink(path, O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK | O_NOCTTY : 0));
  if (m_fd < 0) return;
  struct stat st {};
  const bool regular = ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regularOnly && !regular) {
    ::close(m_fd);
    m_fd = -1;
    return;
  }
  if (regular) m_nSize = static_cast<size_t>(st.st_size);
  // A small file is read whole at once, with one octet more to see its end; a large one in
  // pieces, so that memory does not grow with the file.
  constexpr size_t kPiece = 64 * 1024;
  m_nCapacity = m_nSize > 0 ? std::min(m_nSize + 1, kPiece) : 4096;
  m_buffer = std::make_unique_for_overwrite<char[]>(m_nCapacity);
}

CLineReader::~CLineReader() {
  if (m_fd >= 0) ::close(m_fd);
}

bool CLineReader::Fill() {
  if (m_bEnd || m_fd < 0) return false;
  if (m_nStart > 0) {
    std::memmove(m_buffer.get(), m_buffer.get() + m_nStart, m_nEnd - m_nStart);
    m_nEnd -= m_nStart;
    m_nStart = 0;
  }
  if (m_nEnd == m_nCapacity) {
    auto bigger = std::make_unique_for_overwrite<char[]>(m_nCapacity * 2);
    std::memcpy(bigger.get(), m_buffer.get(), m_nEnd);
    m_buffer = std::move(bigger);
    m_nCapacity *= 2;
  }
  const size_t room = m_nCapacity - m_nEnd;
  ssize_t n;
  do {
    n = ::read(m_fd, m_buffer.get() + m_nEnd, room);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    m_bEnd = true;
    return false;
  }
  m_nEnd += static_cast<size_t>(n);
  m_nRead += static_cast<size_t>(n);
  // A regular file gives less than asked for only at its end, so once its size is read no
  // further read is needed to find the end.
  if (m_nSize > 0 && m_nRead >= m_nSize && static_cast<size_t>(n) < room) m_bEnd = true;
  return true;
}

bool CLineReader::Next(std::string_view* line) {
  *line = {};
  if (m_fd < 0) return false;
  for (;;) {
    const char* begin = m_buffer.get() + m_nStart;
    const void* lf = std::memchr(begin, '\n', m_nEnd - m_nStart);
    if (lf) {
      const size_t length = static_cast<size_t>(static_cast<const char*>(lf) - begin);
      *line = std::string_view(begin, length);
      m_nStart += length + 1;
    } else {
      // A line over the limit is dropped as it comes in (one octet more for the CR of a
      // CR LF end), so that the buffer never grows for it.
      if (m_nLimit > 0 && m_nEnd - m_nStart > m_nLimit + 1) {
        m_bSkipping = true;
        m_nStart = m_nEnd;
      }
      if (Fill()) continue;
      if (m_nStart == m_nEnd || m_bSkipping) {
        if (m_bSkipping) ++m_nPassedOver;
        m_bSkipping = false;
        *line = {};
        return false;
      }
      // The last line, without a line end (Fill may have moved it).
      *line = std::string_view(m_buffer.get() + m_nStart, m_nEnd - m_nStart);
      m_nStart = m_nEnd;
    }
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    const bool over = m_bSkipping || (m_nLimit > 0 && line->size() > m_nLimit);
    m_bSkipping = false;
    if (!over) return true;
    ++m_nPassedOver;
  }
}

bool CLineReader::Next(std::string* line) {
  std::string_view view;
  const bool more = Next(&view);
  line->assign(view);
  return more;
}

static bool WriteAllFd(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Opens a file for appending, creating it when missing. A log file exists but for the
// first record of a day or month, and an open that may create takes the folder's lock, so
// the plain open comes first. A new file (a log) is readable by its group at most.
static int OpenForAppend(const std::string& path, bool* created = nullptr) {
  int fd = OpenOwnLink(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = OpenOwnLink(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (created) *created = fd >= 0;
  }
  return fd;
}

static std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
}

// Brings a folder's entries to stable storage: a file's own sync does not cover its name.
static bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool AppendToFile(const std::string& path, const std::string& data) {
  int fd = OpenForAppend(path);
  if (fd < 0) return false;
  bool ok = WriteAllFd(fd, data);
  return ::close(fd) == 0 && ok;
}

bool WriteWholeFile(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAllFd(fd, data);
  return ::close(fd) == 0 && ok;
}

// Writes the record with one append; on a short write cuts the part written off again when
// that is still the end of the file.
static bool AppendRecordFd(int fd, std::string_view data) {
  ssize_t n;
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  bool ok = n == static_cast<ssize_t>(data.size());
  if (!ok && n > 0) {
    // An append leaves the offset at the end of what it wrote; when that is still the end
    // of the file, nobody appended after it and the part can be cut off again.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat after {};
    if (end >= n && ::fstat(fd, &after) == 0 && after.st_size == end) {
      // If even this fails the tail stays; the caller reports the failure either way.
      [[maybe_unused]] int cut = ::ftruncate(fd, end - n);
    }
  }
  return ok;
}

bool AppendRecord(const std::string& path, const std::string& data) {
  int fd = OpenForAppend(path);
  if (fd < 0) return false;
  const bool ok = AppendRecordFd(fd, data);
  return ::close(fd) == 0 && ok;
}

namespace {

// The folders in which an appender of this process is opening a file that may be new, or
// has created one whose entry no folder sync has brought to stable storage since. A
// durable appender that opens a file another one has just created syncs the folder as
// well: its records must not count as on disk while the file's name may not be.
class CNewEntries {
 public:
  void BeginOpen(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_folders[folder].opening;
  }
  // True when the opener is to sync the folder: it created the file, or a creation there
  // may not be synced yet.
  bool EndOpen(const std::string& folder, bool created) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Folder& f = m_folders[folder];
    --f.opening;
    if (created) ++f.created;
    const bool sync = f.created != f.synced || f.opening > 0;
    if (!sync) m_folders.erase(folder);
    return sync;
  }
  // Syncs the folder; the creations made before the sync began count as synced after it.
  bool Sync(const std::string& folder) {
    uint64_t created = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (auto it = m_folders.find(folder); it != m_folders.end()) created = it->second.created;
    }
    if (!SyncFolder(folder)) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto it = m_folders.find(folder); it != m_folders.end()) {
      Folder& f = it->second;
      f.synced = std::max(f.synced, created);
      if (f.opening == 0 && f.synced == f.created) m_folders.erase(it);
    }
    return true;
  }

 private:
  struct Folder {
    int opening = 0;
    uint64_t created = 0;
    uint64_t synced = 0;
  };
  std::mutex m_mutex;
  std::map<std::string, Folder> m_folders;
};

CNewEntries& NewEntries() {
  static CNewEntries entries;
  return entries;
}

}  // namespace

CRecordAppender::~CRecordAppender() { Close(); }

void CRecordAppender::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  CloseLocked();
}

void CRecordAppender::CloseLocked() {
  if (m_fd >= 0) {
    if (m_bDurable && m_bUnsynced && ::fdatasync(m_fd) != 0) m_bSyncFailed = true;
    ::close(m_fd);
  }
  m_fd = -1;
  m_bUnsynced = false;
  m_path.clear();
}

void CRecordAppender::SetDurable(bool durable) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bDurable = durable;
}

std::string CRecordAppender::QueuedPath() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_strQueuedPath;
}

bool CRecordAppender::Sync() {
  // Held throughout: a lane's Sync returns only once what it appended is on disk, even when
  // another lane's sync took it in hand.
  std::lock_guard<std::mutex> lock(m_mutex);
  bool ok = !m_bSyncFailed;
  if (m_fd >= 0 && m_bUnsynced) ok = ::fdatasync(m_fd) == 0 && ok;
  if (!m_strUnsyncedFolder.empty()) ok = NewEntries().Sync(m_strUnsyncedFolder) && ok;
  m_bUnsynced = m_bSyncFailed = false;
  m_strUnsyncedFolder.clear();
  return ok;
}

bool CRecordAppender::StillValid(const std::string& path) {
  if (path != m_path) return false;
  const std::string_view name = std::string_view(path).substr(path.find_last_of('/') + 1);
  bool changed = false;
  m_watch.Poll([&](std::string_view file) { changed = changed || file.empty() || file == name; });
  // The watch tells of the folder and its entries; the look at the path, of everything
  // above the folder.
  return !changed && m_watch.IsWatching() && m_watch.IsCurrent();
}

bool CRecordAppender::Append(const std::string& path, std::string_view data) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return AppendLocked(path, data);
}

bool CRecordAppender::AppendLocked(const std::string& path, std::string_view data) {
  if (m_fd >= 0 && !StillValid(path)) CloseLocked();
  if (m_fd < 0) {
    const std::string folder = FolderOf(path);
    // Watched before the open, so that nothing happening after the open goes untold; what
    // was told before it no longer matters.
    if (m_watch.IsWatching() && m_watch.Folder() == folder && m_watch.IsCurrent()) {
      m_watch.Poll([](std::string_view) {});
    } else {
      m_watch.Watch(folder, CFolderWatch::Changes::Entries);
    }
    bool created = false;
    if (m_bDurable) NewEntries().BeginOpen(folder);
    const int fd = OpenForAppend(path, &created);
    const bool syncFolder = m_bDurable && NewEntries().EndOpen(folder, fd >= 0 && created);
    if (fd < 0) return false;
    if (!m_watch.IsWatching() || !IsSingleNameFile(path)) {
      bool ok = AppendRecordFd(fd, data);
      if (ok && m_bDurable) {
        ok = ::fdatasync(fd) == 0 && (!syncFolder || NewEntries().Sync(folder));
      }
      return ::close(fd) == 0 && ok;
    }
    m_fd = fd;
    m_path = path;
    if (syncFolder && m_strUnsyncedFolder != folder) {
      // One folder waits for the next Sync; one waiting before it is synced now.
      if (!m_strUnsyncedFolder.empty() && !NewEntries().Sync(m_strUnsyncedFolder)) {
        m_bSyncFailed = true;
      }
      m_strUnsyncedFolder = folder;
    }
  }
  if (AppendRecordFd(m_fd, data)) {
    m_bUnsynced = true;
    return true;
  }
  // A file that failed is opened anew for the next record.
  CloseLocked();
  return false;
}

bool CRecordAppender::Queue(const std::string& path, std::string_view data,
                            std::string* flushedPath) {
  std::lock_guard<std::mutex> lock(m_mutex);
  bool flushed = true;
  if (!m_strQueued.empty() && path != m_strQueuedPath) flushed = FlushLocked(flushedPath);
  m_strQueuedPath = path;
  m_strQueued += data;
  return flushed;
}

bool CRecordAppender::Flush(std::string* path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return FlushLocked(path);
}

bool CRecordAppender::FlushLocked(std::string* path) {
  if (m_strQueued.empty()) return true;
  const bool ok = AppendLocked(m_strQueuedPath, m_strQueued);
  // The path is told only with a failure: copied for every flush, it cost an allocation
  // per batch.
  if (!ok && path) *path = m_strQueuedPath;
  m_strQueued.clear();
  return ok;
}

namespace {

// The file a path names, a symbolic link followed, so that a replace keeps the link. The
// path itself when it names no link (or a link that leads nowhere yet); empty for a link
// that neither root nor this program's user owns, which is never followed.
std::string ResolvedPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  if (!IsTrustedOwner(st.st_uid)) return {};
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file in the folder for a replacement, created exclusively with `mode` (less the
// umask); its descriptor, or -1. The name is short whatever the file's own name.
int CreateBeside(const std::string& folder, unsigned mode, std::string* temp) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = folder + "/.vyr-new." + std::to_string(::getpid()) + "." +
            std::to_string(counter.fetch_add(1));
    const int fd =
        ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Makes a rename in the folder last through a crash. Best effort: some file systems
// cannot flush a folder, and the new file itself is on disk already.
void FlushFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The rights a replaced file keeps. A file meant to be private to its owner (`mode` gives
// others nothing) is never left wider than it was, and is tightened on the way: open to
// others, it becomes its owner's alone; writable by its group, it loses that.
mode_t KeptMode(mode_t old, unsigned mode) {
  if ((mode & 007) != 0) return old;
  if ((old & 007) != 0) return old & 0700;
  return old & ~static_cast<mode_t>(020);
}

// Writes the octets to a new file beside `path` and puts it in place: renamed over the file
// when `old` describes it, else given the name only if it is still free. 0 or the errno of
// the step that failed; the new file is gone again then and `path` untouched.
int PutInPlace(const std::string& path, std::string_view data, unsigned mode,
               const struct stat* old) {
  const std::string folder = FolderOf(path);
  std::string temp;
  const int fd = CreateBeside(folder, mode, &temp);
  if (fd < 0) return errno;
  int rc = 0;
  if (old) {
    if (::fchmod(fd, KeptMode(old->st_mode & 07777, mode)) != 0) rc = errno;
    // Only a privileged process may give the file away; for others it is theirs already.
    if (rc == 0 && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
      [[maybe_unused]] int owned = ::fchown(fd, old->st_uid, old->st_gid);
    }
  }
  for (size_t done = 0; rc == 0 && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) rc = errno;
    if (n == 0) rc = EIO;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && old && ::rename(temp.c_str(), path.c_str()) != 0) rc = errno;
  if (rc == 0 && !old) {
    // The name is taken only while it is free, so a writer that created the file first is
    // never overwritten; link does the same where the rename cannot refuse.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
      rc = errno;
      if (rc == EINVAL || rc == ENOSYS) rc = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
      if (rc == 0) ::unlink(temp.c_str());
    }
  }
  if (rc != 0) {
    ::unlink(temp.c_str());
    return rc;
  }
  FlushFolder(folder);
  return 0;
}

// The missing files a writer of this process is about to create; there is no file to lock
// yet. Writers in other processes are kept off by the create, which never overwrites.
std::mutex g_creatingMutex;
std::set<std::string> g_creating;

}  // namespace

int ReplaceFile(const std::string& path, std::string_view data, unsigned mode) {
  const std::string target = ResolvedPath(path);
  if (target.empty()) return ELOOP;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return EISDIR;
    return PutInPlace(target, data, mode, &st);
  }
  if (errno != ENOENT) return errno;
  return PutInPlace(target, data, mode, nullptr);
}

CLockedWriter::CLockedWriter(const std::string& path, unsigned mode)
    : m_path(ResolvedPath(path)), m_nMode(mode) {
  if (m_path.empty()) return;
  // A writer that replaced the file between this open and the lock leaves the lock on a
  // file that no longer has the name: the file under the name is opened again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = OpenOwnLink(m_path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) return;
      std::lock_guard<std::mutex> lock(g_creatingMutex);
      m_bCreating = m_bHeld = g_creating.insert(m_path).second;
      return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return;
    }
    struct stat locked {
    }, named{};
    if (::fstat(fd, &locked) == 0 && ::stat(m_path.c_str(), &named) == 0 &&
        locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
      m_fd = fd;
      m_bHeld = S_ISREG(locked.st_mode);
      return;
    }
    ::close(fd);
  }
}

CLockedWriter::~CLockedWriter() {
  if (m_fd >= 0) ::close(m_fd);
  if (m_bCreating) {
    std::lock_guard<std::mutex> lock(g_creatingMutex);
    g_creating.erase(m_path);
  }
}

bool CLockedWriter::Replace(const std::string& data) {
  if (!m_bHeld) return false;
  if (m_fd < 0) return PutInPlace(m_path, data, m_nMode, nullptr) == 0;
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return false;
  return PutInPlace(m_path, data, m_nMode, &st) == 0;
}

PrivateFile ReadPrivateFile(const std::string& path, size_t limit, std::string* data) {
  data->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return PrivateFile::CannotOpen;
  struct stat st {};
  PrivateFile result = PrivateFile::Read;
  if (::fstat(fd, &st) != 0) {
    result = PrivateFile::CannotOpen;
  } else if ((!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) || st.st_uid != ::getuid() ||
             (st.st_mode & 077) != 0) {
    result = PrivateFile::NotPrivate;
  }
  char buf[4096];
  while (result == PrivateFile::Read) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = PrivateFile::CannotOpen;
    if (n <= 0) break;
    if (data->size() + static_cast<size_t>(n) > limit) result = PrivateFile::TooLarge;
    data->append(buf, static_cast<size_t>(n));
  }
  const int error = errno;
  ::close(fd);
  if (result != PrivateFile::Read) data->clear();
  errno = error;
  return result;
}

bool ReadFileOctets(const std::string& path, size_t limit, std::string* data) {
  data->clear();
  const int fd = OpenOwnLink(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buf[4096];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (data->size() + static_cast<size_t>(n) > limit) ok = false;
    data->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!ok) data->clear();
  return ok;
}

bool ReadPathRights(const std::string& path, PathRights* rights) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *rights = {S_ISDIR(st.st_mode), static_cast<unsigned>(st.st_mode & 07777),
             static_cast<unsigned>(st.st_uid)};
  return true;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool IsSingleNameFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RegularFileSize(const std::string& path, uint64_t* size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace vyr
