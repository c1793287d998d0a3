#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Files.h"

namespace vyr {

CLineReader::CLineReader(const std::string& path) : m_file(std::fopen(path.c_str(), "rbe")) {}

CLineReader::~CLineReader() {
  if (m_file) std::fclose(m_file);
}

bool CLineReader::Next(std::string* line) {
  line->clear();
  if (!m_file) return false;
  int c;
  bool any = false;
  while ((c = std::getc(m_file)) != EOF) {
    any = true;
    if (c == '\n') break;
    line->push_back(static_cast<char>(c));
  }
  if (!any) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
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

bool AppendToFile(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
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

bool AppendRecord(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat before {};
  bool sized = ::fstat(fd, &before) == 0;
  ssize_t n;
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  bool ok = n == static_cast<ssize_t>(data.size());
  if (!ok && n > 0 && sized) {
    struct stat after {};
    if (::fstat(fd, &after) == 0 && after.st_size == before.st_size + n) {
      // If even this fails the tail stays; the caller reports the failure either way.
      [[maybe_unused]] int cut = ::ftruncate(fd, before.st_size);
    }
  }
  return ::close(fd) == 0 && ok;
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

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace vyr
