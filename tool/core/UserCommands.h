// The user record commands behind the "Add/Edit/Remove" page, on the page's four texts.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tool/core/AdminLink.h"

namespace vyr {

// The server's refusal of a user record written from a read another client's change has
// overtaken.
inline constexpr char kUserChangedSinceRead[] = "Error Storing User - Changed Since Read";

// The server's answer for a user it has no record of (or cannot read).
inline constexpr char kUserAccessError[] = "Error Accessing User - User may not exist.";

// How a record refused as changed since read was fetched again. Added: the write was based
// on a read that found no such user, and the user has a record now.
enum class UserRefetch { Changed, Added, Removed, Failed };

// Holds what the page's fields hold; each command reads and rewrites these members the way
// the page shows them afterwards. One connection per command.
class CUserCommands {
 public:
  std::string m_strUserName;
  std::string m_strPassword;
  std::string m_strAttributes;  // lines separated by CR LF, as the field holds them
  std::string m_strStatus;
  // Set by the last command when the server closed without a reply (the status is empty).
  bool m_bSilent = false;

  // Page creation: the status line reads "Ready.".
  void InitPage() { m_strStatus = "Ready."; }
  // "ADD_USER": adds or replaces the record of m_strUserName. A password or attribute the
  // link cannot carry, or a record too long for one message, is refused before anything
  // is sent. After an EditView of the same user the write is based on what it read: the
  // server refuses it when another client has changed the record since, or added the user
  // that EditView found missing ("Error Storing User - Changed Since Read"). A server older
  // than versions stores only the record's three keys, and so writes as before.
  void AddUpdate(CAdminLink& link);
  // "EDIT_USER": fetches the record of m_strUserName into the members.
  void EditView(CAdminLink& link);
  // "REMOVE_USER": removes the record; on success the three fields are emptied.
  void Remove(CAdminLink& link);

  // True when the last AddUpdate was refused because the record changed since it was read.
  bool ChangedSinceRead() const { return m_strStatus == kUserChangedSinceRead; }
  // After that refusal: fetches the record as the server holds it now, leaving the fields
  // as they are, and gives in *difference what changed since the read the refused write was
  // based on (UserRecordDifference's lines, the passwords as `shownPassword` gives them).
  // The record fetched becomes the base, so that an AddUpdate confirmed after it goes over
  // the record as it is now; Removed when the user is gone meanwhile (a write then adds
  // the user again, unless another client does first). Added when the refused write was
  // based on a read that found no user: *difference then holds the record as it is now
  // (UserRecordText). Failed when the fetch failed, with the status saying why.
  UserRefetch RefetchChanged(CAdminLink& link,
                             const std::function<std::string(const std::string&)>& shownPassword,
                             const char* eol, std::string* difference);

 private:
  // Lower-cases the user name; false (with the status set) when it is empty or holds what
  // the link cannot carry.
  bool Prepare();
  // Sends the command word and the data and returns the reply; false when the exchange
  // failed (the status says what failed) or the server closed without a reply (m_bSilent,
  // the status empty).
  bool Exchange(CAdminLink& link, const std::string& word, const std::string& data,
                std::string* reply);

  // The version of the record EditView read (kLinkNoVersion when it found none), and whose
  // record it is.
  std::string m_strVersion;
  std::string m_strVersionOf;
  // The version the last AddUpdate was based on; empty when it sent none.
  std::string m_strWrittenOver;
  // The password and attributes as EditView read them, for what changed since.
  std::string m_strReadPassword;
  std::string m_strReadAttributes;
};

// What changed in a user record between two reads, one line for each change, each closed
// by eol: "password: A -> B" with the passwords as `shownPassword` gives them, then for
// the attribute lines, in the record's order, "NAME: old -> new", "NAME: removed" and
// "NAME: added value" (the n-th line of a name set twice is compared with the n-th).
// Empty when nothing changed.
std::string UserRecordDifference(
    const std::string& readPassword, const std::string& readAttributes,
    const std::string& nowPassword, const std::string& nowAttributes,
    const std::function<std::string(const std::string&)>& shownPassword, const char* eol);

// A user record as lines, each closed by eol: "password: " with the password as
// `shownPassword` gives it, then the attribute lines as the record holds them.
std::string UserRecordText(const std::string& password, const std::string& attributes,
                           const std::function<std::string(const std::string&)>& shownPassword,
                           const char* eol);

// Why LIST_USERS cannot carry `prefix` (a separator of the request or a line end), or
// empty text.
std::string UserListPrefixProblem(const std::string& prefix);

// "LIST_USERS": the names of the users that begin with `prefix` (all for an empty one), at
// most `limit` (the server's own default for 0), sorted. *more is set when further names
// match: the limit or the reply's size cut the list. 0 when listed; 1 when the server
// refused (*error holds its text) or closed without an answer (*error empty: a server
// older than the command, or a wrong secret); -1 when the exchange failed.
int ListUsers(CAdminLink& link, const std::string& prefix, size_t limit,
              std::vector<std::string>* names, bool* more, std::string* error);

// What is said of a record of `octets` octets, too long for one message of the link: an
// AddUpdate's status, for which nothing is sent.
std::string RecordTooLongText(size_t octets);

// The attributes text of a fetched record as the field shows it: blanks removed at both
// ends and every line ended by CR LF.
std::string AttributesForField(const std::string& attributes);

}  // namespace vyr
