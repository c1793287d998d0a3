// The user record commands behind the "Add/Edit/Remove" page, on the page's four texts.
#pragma once

#include <string>

#include "tool/core/AdminLink.h"

namespace vyr {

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
  // link cannot carry is refused before anything is sent.
  void AddUpdate(CAdminLink& link);
  // "EDIT_USER": fetches the record of m_strUserName into the members.
  void EditView(CAdminLink& link);
  // "REMOVE_USER": removes the record; on success the three fields are emptied.
  void Remove(CAdminLink& link);

 private:
  // Lower-cases the user name; false (with the status set) when it is empty or holds what
  // the link cannot carry.
  bool Prepare();
  // Sends the command word and the data and returns the reply; false when the exchange
  // failed (the status says what failed) or the server closed without a reply (m_bSilent,
  // the status empty).
  bool Exchange(CAdminLink& link, const std::string& word, const std::string& data,
                std::string* reply);
};

// The attributes text of a fetched record as the field shows it: blanks removed at both
// ends and every line ended by CR LF.
std::string AttributesForField(const std::string& attributes);

}  // namespace vyr
