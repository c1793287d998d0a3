// The store of the users, chosen once by UserOption when a worker starts: the ODBC user
// table when UserOption is exactly "ODBC", the text files of UserPath otherwise. The
// authentication listener and the administration server each own one and use it from
// their own thread only.
//
// Results as the stores give them: 0 done or found, 1 database error (ODBC store only,
// reported), 2 no such user, an unusable or empty name, or (text store) a file that
// cannot be used; 3 (WriteUser with a test) the record has changed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/StringTable.h"
#include "server/config/Tables.h"

namespace vyr {

class CUserStore {
 public:
  // A user's entries as a lookup found them; they stay as they are while held.
  using Record = std::shared_ptr<const StringTable>;

  virtual ~CUserStore() = default;

  // Opens what the store works on (the ODBC store's connection); 1 when ready, 0 when it
  // could not be opened (reported). A failed open leaves the store usable: its operations
  // then fail as after a lost connection and try the connection again.
  virtual int Open() { return 1; }
  // Closes what Open opened; harmless when it never was.
  virtual void Close() {}
  // For a listener, whose one thread must not wait on connects while the data source is
  // away: after a failed connect the operations fail at once until a pause has passed (a
  // second, doubling up to 30 s, none again after a success).
  virtual void PauseReconnects() {}
  // The tables whose configuration the next operations read (the ODBC store's table and
  // column names).
  virtual void UseTables(TablesPtr tables) { static_cast<void>(tables); }
  // Called once before the lookups of the requests of one receive, all of which arrived
  // before the call: the text store takes in the changes made to the users folder so far;
  // the ODBC store reads the users `names` (the requests' User-Names, when ReadsAhead) and
  // the default row with one statement. Every lookup still finds what it would alone: a
  // name read ahead is answered from what was read, unless the store changed it since.
  virtual void BeginBatch(const std::vector<std::string>& names) { static_cast<void>(names); }
  // True when BeginBatch uses the names.
  virtual bool ReadsAhead() const { return false; }

  // The user's entries for the Access-Request decision: *record holds them (none when the
  // user is not found).
  virtual int LookupUser(const std::string& name, Record* record) = 0;
  // True when every record handed out is kept unchanged and handed out again, the same
  // object, for as long as the user is not changed: what is built from a record may then
  // be kept and told apart by the record's identity.
  virtual bool KeepsRecords() const { return false; }
  // Stores the password typed in a request as the user's new password, keeping the other
  // entries of `user` where the store keeps them in one place. 0 once it is stored; 2 when
  // nothing was stored (an unusable name, or in the text store a password a user file
  // cannot hold or a file that cannot be written, which is then left as it was); 1 a
  // database error.
  virtual int UpdatePassword(const std::string& name, const std::string& password,
                             const StringTable& user) = 0;

  // What keeps an administration record from being stored as it was sent, checked before
  // WriteUser: None when the store keeps its values as they are.
  // AttributeLine: a line of "attributes" that is neither blank nor an attribute line
  // (IsAttributeLine), refused by every store.
  // RecordKey: an attribute line that a user file reads back as the user's name, password
  // or time of writing rather than as an attribute.
  enum class RecordProblem { None, Password, Attributes, RecordKey, AttributeLine };
  virtual RecordProblem CheckRecord(const StringTable& record) const;
  // The administration record ("username", "password", "attributes": one name=value per
  // line, each ended by LF) of the user.
  virtual int ReadUser(const std::string& name, StringTable* record) = 0;
  // A test of the user's record as the store holds it at the write (found: whether there is
  // one), made while the store holds the record against other writers where it can (the
  // text store's lock on the file); false keeps the record as it is.
  using RecordTest = std::function<bool(bool found, const StringTable& current)>;
  // Stores the administration record's "password" and "attributes" as the user's, adding
  // the user when there is none. With a test, 3 when the test refused and nothing was
  // written.
  virtual int WriteUser(const std::string& name, const StringTable& record,
                        const RecordTest& unchanged) = 0;
  virtual int RemoveUser(const std::string& name) = 0;
  // The names of the users that begin with `prefix` (every user for an empty one), sorted
  // (the text store in octet order, the ODBC store in the data source's), at most `limit`
  // of them; *more is set when further names match.
  virtual int ListUsers(const std::string& prefix, size_t limit, std::vector<std::string>* names,
                        bool* more) = 0;
};

// True when every line of an administration record's "attributes" (lines ended by LF or
// CR LF) is blank or an attribute line (IsAttributeLine). *line, when given, receives the
// first that is neither.
bool AreAttributeLines(const std::string& attributes, std::string* line = nullptr);

// The first attribute name of the record's "attributes" lines ("name=value") that neither
// the dictionary knows (in any case, by name or number) nor the authentication reads as a
// check item, as it was written; empty when every name is known. An empty dictionary (none
// loaded) knows every name. Lines without "=" are left to the store's own checks.
std::string UnknownRecordAttribute(const std::string& attributes, const CDictionary& dict);

// The first attribute line of the record's "attributes" (trimmed, as it was written) whose
// value, as a user file reads it back, is not empty and none its dictionary type can carry
// (IsValueOfType: an IPv6 address, prefix or interface id that is none); empty when every
// value fits.
std::string InvalidRecordValue(const std::string& attributes, const CDictionary& dict);

// The store UserOption chooses in the configuration of `tables`, which also gives the
// folder (UserPath) or the data source (DSN, DSNUser, DSNPass). Nothing is opened yet.
std::unique_ptr<CUserStore> MakeUserStore(TablesPtr tables);

}  // namespace vyr
