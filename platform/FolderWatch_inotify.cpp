#include <sys/inotify.h>
#include <sys/stat.h>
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

// The device and inode the path leads to; false when it leads nowhere.
bool PathIdentity(const std::string& path, uint64_t* device, uint64_t* inode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *device = static_cast<uint64_t>(st.st_dev);
  *inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

}  // namespace

CFolderWatch::~CFolderWatch() { Close(); }

void CFolderWatch::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_folder.clear();
  m_nDevice = m_nInode = 0;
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
  // The path looked at on both sides of the watch's start: when it led to another folder
  // in between, which folder is watched is not known.
  uint64_t device = 0, inode = 0, deviceAfter = 0, inodeAfter = 0;
  if (!PathIdentity(folder, &device, &inode) || ::inotify_add_watch(fd, folder.c_str(), mask) < 0 ||
      !PathIdentity(folder, &deviceAfter, &inodeAfter) || device != deviceAfter ||
      inode != inodeAfter) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_folder = folder;
  m_nDevice = device;
  m_nInode = inode;
  return true;
}

bool CFolderWatch::IsCurrent() const {
  uint64_t device = 0, inode = 0;
  return m_fd >= 0 && PathIdentity(m_folder, &device, &inode) && device == m_nDevice &&
         inode == m_nInode;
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
