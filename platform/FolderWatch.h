// Tells a thread what changed in a folder since it last asked, so that it can keep what it
// read from the folder's files and still see every change (inotify). Asking never waits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vyr {

class CFolderWatch {
 public:
  // What to be told of. Contents: a file written, created, removed, renamed or its rights
  // changed. Entries: the same but writes, for a folder whose files the thread appends to
  // itself. Either way a change to the folder itself is told too.
  enum class Changes { Contents, Entries };

  CFolderWatch() = default;
  ~CFolderWatch();
  CFolderWatch(const CFolderWatch&) = delete;
  CFolderWatch& operator=(const CFolderWatch&) = delete;

  // Starts watching the folder, ending any earlier watch; false when it cannot be watched
  // (missing, not a folder, no watches left, or on a network file system, where changes
  // made by other machines are never told), and then nothing is watched.
  bool Watch(const std::string& folder, Changes changes);
  // Ends the watch.
  void Close();
  bool IsWatching() const { return m_fd >= 0; }
  const std::string& Folder() const { return m_folder; }
  // True while the folder's path still leads to the watched folder. The watch follows the
  // folder itself, so it tells nothing when a folder above it is renamed or replaced, a
  // link on the way is changed, or a file system is mounted over the path: then the path
  // leads elsewhere (or nowhere) and this is false. One look at the path, so cheap enough
  // for every batch of work.
  bool IsCurrent() const;

  // Calls changed(name) for every file changed since the last call, and changed("") when
  // anything in the folder may have changed (the folder itself was changed, moved or
  // removed, or changes came faster than they were read). After changed("") for a folder
  // that is gone the watch is ended. Without a watch nothing is called.
  template <typename Changed>
  void Poll(Changed changed) {
    if (m_fd < 0) return;
    while (ReadChanges()) {
      for (std::string_view name; NextChange(&name);) changed(name);
    }
  }

 private:
  // Reads the next batch of changes into the buffer; false when there are none.
  bool ReadChanges();
  // The next change of the batch read; false at its end.
  bool NextChange(std::string_view* name);

  int m_fd = -1;
  std::string m_folder;
  // Identity (device and inode) of the folder watched.
  uint64_t m_nDevice = 0;
  uint64_t m_nInode = 0;
  bool m_bGone = false;
  alignas(8) char m_buffer[4096];
  size_t m_nLength = 0;
  size_t m_nAt = 0;
};

}  // namespace vyr
