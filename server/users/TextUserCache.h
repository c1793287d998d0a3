// The listener's copy of the user files it has read, so that a request reads no file that
// has not changed since. The users folder is watched: a file written, created, removed,
// renamed or given other rights is read again at its next lookup, and so is every file
// once the path leads to another folder, so every lookup gives what the file holds at that
// moment. Without a watch (a folder on a network file system,
// no watches left) every lookup reads the file.
//
// One copy serves every lane of the listener: any number of threads may refresh and look
// up at once. A lookup found in the copy takes a shared lock only, and a file missing from
// it is read with no lock held, so no lookup waits for another's disk read.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "common/StringTable.h"
#include "platform/FolderWatch.h"

namespace vyr {

class CTextUserCache {
 public:
  using Record = std::shared_ptr<const StringTable>;
  // The copy that every user of `dir` in this process shares (made at the first call, gone
  // with its last holder), so that the lanes of a listener read each file once.
  static std::shared_ptr<CTextUserCache> ForFolder(const std::string& dir);

  // Takes in the changes made to the folder's files so far (watching it from now on when
  // it is another folder). The lookups of one request follow one Refresh, so that they
  // see the files as they were at one moment or later.
  void Refresh(const std::string& dir);
  // As LookupTextUser into an empty map: 0 and the file's entries, or 2 and no entries,
  // as the file was at the last Refresh or since. The entries handed out stay as they are
  // while held, whatever happens to the file.
  int Lookup(const std::string& dir, const std::string& name, Record* record);

 private:
  struct Entry {
    int result = 2;
    Record pairs;
  };

  // Polls and changes of the watch, one thread at a time.
  std::mutex m_watchMutex;
  CFolderWatch m_watch;
  // Guards what follows. m_strFolder is the folder the entries are of while it is watched,
  // empty while none is. Every change taken in moves m_nGeneration on, so that a file read
  // before a change is never kept after it.
  std::shared_mutex m_mutex;
  std::string m_strFolder;
  uint64_t m_nGeneration = 0;
  std::unordered_map<std::string, Entry> m_entries;
};

}  // namespace vyr
