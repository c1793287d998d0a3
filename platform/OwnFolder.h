// Whether a folder is this process's own, and so is everything on the way to it: a folder
// that no other user can fill with files of their choosing, rename, or swap for another.
#pragma once

#include <string>

namespace vyr {

enum class FolderTrust {
  Own,           // the folder and the way to it are closed to other users
  Missing,       // the path leads nowhere (or a part of it cannot be looked at)
  NotFolder,     // it leads to something else than a folder
  OtherOwner,    // the folder belongs to another user than the effective one
  OpenToOthers,  // its group or others may write it
  PathOpen,      // a folder or link on the way belongs to another user, or a folder on
                 // the way may be written by its group or others without the sticky bit
};

struct COwnFolderCheck {
  FolderTrust trust = FolderTrust::Missing;
  // The folder the path leads to (links and ".." resolved) when Own, OtherOwner or
  // OpenToOthers; else the part of the path at fault.
  std::string strPath;
};

// Follows the path as opening a file in it would (relative to the current folder, each
// symbolic link and ".." as met) and checks every folder passed through and every link
// followed: each must belong to root or to the effective user, and no folder passed
// through may be writable by its group or others unless its sticky bit is set. The folder
// reached must belong to the effective user and be writable by nobody else.
COwnFolderCheck CheckOwnFolder(const std::string& path);

}  // namespace vyr
