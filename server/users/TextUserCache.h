// The listener's copy of the user files it has read, so that a request reads no file that
// has not changed since. The users folder is watched: a file written, created, removed,
// renamed or given other rights is read again at its next lookup, and so is every file
// once the path leads to another folder, so every lookup gives what the file holds at that
// moment. Without a watch (a folder on a network file system,
// no watches left) every lookup reads the file.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "common/StringTable.h"
#include "platform/FolderWatch.h"

namespace vyr {

class CTextUserCache {
 public:
  using Record = std::shared_ptr<const StringTable>;
  // Takes in the changes made to the folder's files so far (watching it from now on when
  // it is another folder). The lookups of one request follow one Refresh, so that they
  // see the files as they were at one moment.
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

  CFolderWatch m_watch;
  std::unordered_map<std::string, Entry> m_entries;
};

}  // namespace vyr
