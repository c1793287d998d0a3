#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Files.h"

namespace vyr {

CLineReader::CLineReader(const std::string& path, bool regularOnly) {
  m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK | O_NOCTTY : 0));
  if (m_fd < 0) return;
  struct stat st {};
  const bool regular = ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regularOnly && !regular) {
    ::close(m_fd);
    m_fd = -1;
    return;
  }
  if (regular) m_nSize = static_cast<size_t>(st.st_size);
  // Room for the whole file at once, as it is now, and one octet to see its end.
  m_nCapacity = m_nSize > 0 ? m_nSize + 1 : 4096;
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
      break;
    }
    if (!Fill()) {
      if (m_nStart == m_nEnd) return false;
      // The last line, without a line end (Fill may have moved it).
      *line = std::string_view(m_buffer.get() + m_nStart, m_nEnd - m_nStart);
      m_nStart = m_nEnd;
      break;
    }
  }
  if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
  return true;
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
// the plain open comes first.
static int OpenForAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT)
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd;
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

CRecordAppender::~CRecordAppender() { Close(); }

void CRecordAppender::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_path.clear();
}

bool CRecordAppender::StillValid(const std::string& path) {
  if (path != m_path) return false;
  const std::string_view name = std::string_view(path).substr(path.find_last_of('/') + 1);
  bool changed = false;
  m_watch.Poll([&](std::string_view file) { changed = changed || file.empty() || file == name; });
  return !changed && m_watch.IsWatching();
}

bool CRecordAppender::Append(const std::string& path, std::string_view data) {
  if (m_fd >= 0 && !StillValid(path)) Close();
  if (m_fd < 0) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    // Watched before the open, so that nothing happening after the open goes untold; what
    // was told before it no longer matters.
    if (m_watch.IsWatching() && m_watch.Folder() == folder) {
      m_watch.Poll([](std::string_view) {});
    }
    if (!m_watch.IsWatching() || m_watch.Folder() != folder) {
      m_watch.Watch(folder, CFolderWatch::Changes::Entries);
    }
    const int fd = OpenForAppend(path);
    if (fd < 0) return false;
    if (!m_watch.IsWatching() || !IsSingleNameFile(path)) {
      const bool ok = AppendRecordFd(fd, data);
      return ::close(fd) == 0 && ok;
    }
    m_fd = fd;
    m_path = path;
  }
  if (AppendRecordFd(m_fd, data)) return true;
  // A file that failed is opened anew for the next record.
  Close();
  return false;
}

bool CRecordAppender::Queue(const std::string& path, std::string_view data) {
  bool flushed = true;
  if (!m_strQueued.empty() && path != m_strQueuedPath) flushed = Flush();
  m_strQueuedPath = path;
  m_strQueued += data;
  return flushed;
}

bool CRecordAppender::Flush() {
  if (m_strQueued.empty()) return true;
  const bool ok = Append(m_strQueuedPath, m_strQueued);
  m_strQueued.clear();
  return ok;
}

CLockedWriter::CLockedWriter(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  m_fd = fd;
}

CLockedWriter::~CLockedWriter() {
  if (m_fd >= 0) ::close(m_fd);
}

bool CLockedWriter::Replace(const std::string& data) {
  if (m_fd < 0 || ::ftruncate(m_fd, 0) != 0) return false;
  return WriteAllFd(m_fd, data);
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

}  // namespace vyr
