#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FolderWatch.h"

namespace vyr {

namespace {

// File systems whose files other machines change without this one being told.
bool IsSharedFileSystem(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x00C36400UL:  // Ceph
    case 0x01021997UL:  // 9P
    case 0x47504653UL:  // GPFS
    case 0x0BD00BD0UL:  // Lustre
      return true;
    default:
      return false;
  }
}

}  // namespace

CFolderWatch::~CFolderWatch() { Close(); }

void CFolderWatch::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_folder.clear();
  m_nLength = m_nAt = 0;
  m_bGone = false;
}

bool CFolderWatch::Watch(const std::string& folder, Changes changes) {
  Close();
  if (IsSharedFileSystem(folder)) return false;
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  uint32_t mask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                  IN_MOVE_SELF | IN_ONLYDIR;
  if (changes == Changes::Contents) mask |= IN_MODIFY | IN_CLOSE_WRITE;
  if (::inotify_add_watch(fd, folder.c_str(), mask) < 0) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_folder = folder;
  return true;
}

bool CFolderWatch::ReadChanges() {
  if (m_bGone) {
    Close();
    return false;
  }
  ssize_t n;
  do {
    n = ::read(m_fd, m_buffer, sizeof m_buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  m_nLength = static_cast<size_t>(n);
  m_nAt = 0;
  return true;
}

bool CFolderWatch::NextChange(std::string_view* name) {
  if (m_nAt + sizeof(inotify_event) > m_nLength) return false;
  inotify_event event;
  std::memcpy(&event, m_buffer + m_nAt, sizeof event);
  const char* text = m_buffer + m_nAt + sizeof event;
  m_nAt += sizeof event + event.len;
  // The folder moved or removed: nothing it held can be trusted, and the watch is over.
  if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) m_bGone = true;
  if (event.len == 0 || (event.mask & IN_Q_OVERFLOW)) {
    *name = {};
  } else {
    *name = std::string_view(text, ::strnlen(text, event.len));
  }
  return true;
}

}  // namespace vyr
