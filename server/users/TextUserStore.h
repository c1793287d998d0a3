// The text user store: one file per user in a folder, named after the user. The listener
// and the administration server call these with the folder they read at start; no lock
// is held between calls. Results: 0 done or found, 2 unusable name or file not usable.
#pragma once

#include <string>

#include "common/StringTable.h"

namespace vyr {

// False for names that must never name a file: empty, ".", "..", or holding "\", "/",
// ":", a zero octet, CR or LF.
bool IsUsableUserName(const std::string& name);

// Adds every key and value of the user's file to *map (which is not emptied first). 2 when
// the name is unusable or the file cannot be opened.
int LookupTextUser(const std::string& dir, const std::string& name, StringTable* map);

// Rewrites the user's file with the new password, keeping the other entries of `user`.
// Writes nothing when the name or password is unusable (a line end in either would add
// lines to the file) or another writer holds the file.
void UpdateTextPassword(const std::string& dir, const std::string& name,
                        const std::string& password, const StringTable& user);

// Fills the administration record: "username", "password" and "attributes" (the other
// lines, each ended by LF, in file order). 2 as for LookupTextUser.
int ReadUserFile(const std::string& dir, const std::string& name, StringTable* record);

// Replaces the user's file with the administration record. 2 when the name is unusable or
// the file cannot be created, is held by another writer, or cannot be written whole.
int WriteUserFile(const std::string& dir, const std::string& name, const StringTable& record);

// Deletes the user's file. 2 when the name is unusable or the delete fails.
int RemoveUserFile(const std::string& dir, const std::string& name);

}  // namespace vyr
