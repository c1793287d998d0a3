// The text user store: one file per user in a folder, named after the user. The listener
// and the administration server work on the folder they read at start; no lock is held
// between calls. Results: 0 done or found, 2 unusable name or file not usable.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/StringTable.h"
#include "server/users/TextUserCache.h"
#include "server/users/UserStore.h"

namespace vyr {

// False for names that must never name a file: empty, ".", "..", or holding "\", "/",
// ":", a zero octet, CR or LF.
bool IsUsableUserName(const std::string& name);

// True when the password reads back from a user file as it was written: no "=" (a value
// ends at one), no line end or zero octet, no white space at its end (lines are trimmed).
bool IsStorablePassword(const std::string& password);
// True when every line of an administration record's "attributes" reads back as it was
// written (but for the folding to lower case): no value holding "=", where it would end.
// *line, when given, receives the first line that does not.
bool AreStorableAttributes(const std::string& attributes, std::string* line = nullptr);
// True when no line of the "attributes" reads back from a user file as one of the lines the
// file head writes (the name, the password, the time of writing): such a line would change
// the password or the name instead of being an attribute. *line as above.
bool HasNoRecordKeyAttributes(const std::string& attributes, std::string* line = nullptr);

// The users of the folder whose names begin with `prefix`: its regular files with usable
// names, in octet order, at most `limit`; *more when further names match. 2 when the folder
// cannot be read.
int ListTextUsers(const std::string& dir, const std::string& prefix, size_t limit,
                  std::vector<std::string>* names, bool* more);

// Adds every key and value of the user's file to *map (which is not emptied first). 2 when
// the name is unusable, the file cannot be opened, or it holds a line longer than a link
// message (16535 octets), which no user record has (*map may then hold a part).
int LookupTextUser(const std::string& dir, const std::string& name, StringTable* map);

// Rewrites the user's file with the new password, keeping the other entries of `user`.
// 0 when the new password is on disk; 2, and nothing written, when the name is unusable,
// the password cannot be stored (IsStorablePassword), another writer holds the file, or
// the file cannot be written whole. Calls of this process for the same file from several
// threads take turns: each is written whole, one after the other.
int UpdateTextPassword(const std::string& dir, const std::string& name, const std::string& password,
                       const StringTable& user);

// Fills the administration record: "username", "password" and "attributes" (the other
// lines, each ended by LF, in file order). 2 as for LookupTextUser.
int ReadUserFile(const std::string& dir, const std::string& name, StringTable* record);

// Replaces the user's file with the administration record. 2 when the name is unusable,
// the password or attributes cannot be stored as they are or a line of the attributes is
// no attribute line (AreAttributeLines; nothing is then written), or
// the file cannot be created, is held by another writer, or cannot be written whole.
// With a test, the file is read under the writer's lock and handed to it; 3 when it refused.
int WriteUserFile(const std::string& dir, const std::string& name, const StringTable& record,
                  const CUserStore::RecordTest& unchanged = nullptr);

// Deletes the user's file. 2 when the name is unusable or the delete fails.
int RemoveUserFile(const std::string& dir, const std::string& name);

// The files of one folder behind the user store interface. Lookups go through a copy of
// the files read so far, which takes in the folder's changes once per receive and after
// the store's own writes. A store belongs to one thread; the stores of one folder (the
// lanes of a listener) share one copy (CTextUserCache::ForFolder), taken at the first
// lookup.
class CTextUserStore : public CUserStore {
 public:
  explicit CTextUserStore(std::string dir) : m_strDir(std::move(dir)) {}

  void BeginBatch(const std::vector<std::string>&) override { m_bRefresh = true; }
  int LookupUser(const std::string& name, Record* record) override;
  bool KeepsRecords() const override { return true; }
  int UpdatePassword(const std::string& name, const std::string& password,
                     const StringTable& user) override;
  // The lines every store refuses, then what a user file cuts at "=" or trims
  // (IsStorablePassword, AreStorableAttributes).
  RecordProblem CheckRecord(const StringTable& record) const override;
  int ReadUser(const std::string& name, StringTable* record) override;
  int WriteUser(const std::string& name, const StringTable& record,
                const RecordTest& unchanged) override;
  int RemoveUser(const std::string& name) override;
  int ListUsers(const std::string& prefix, size_t limit, std::vector<std::string>* names,
                bool* more) override;

 private:
  std::string m_strDir;
  std::shared_ptr<CTextUserCache> m_pCache;
  // Set by BeginBatch and by the store's own writes: the next lookup takes in the folder's
  // changes first.
  bool m_bRefresh = true;
};

}  // namespace vyr
