// The configuration sheet's data without its widgets: the fetched configuration, the
// fields of its pages, the clients table being edited and the commands sent at the end.
#pragma once

#include <string>

#include "common/StringTable.h"
#include "tool/core/AdminLink.h"

namespace vyr {

// The server configuration as last fetched and edited; shared by the "Configuration" and
// "Logging" pages and kept for the tool's lifetime.
extern StringTable g_mapConfig;
// Set when the "Configuration" or "Logging" page applies: "WRITE_CONFIG" is pending.
extern bool g_bConfigChanged;
// Set when any page of the sheet applies: "RESTART_ALL" is pending.
extern bool g_bRestartPending;

// Sends the command word ("SEND_CONFIG", "SEND_CLIENTS") and reads the reply as pair text
// into *table (added to it, not cleared); -1 when the request failed (nothing is added).
int FetchTable(CAdminLink& link, const char* word, StringTable* table);

// Sends the command word ("WRITE_CONFIG", "WRITE_CLIENTS") and the table as pair text. A
// table too large for one message is not sent at all: 1. 0 when both messages were sent,
// -1 when the link failed.
int SendTable(CAdminLink& link, const char* word, const StringTable& table);

// The members of the "Configuration" page.
struct CConfigFields {
  bool bOdbc = false;
  long long nAcct = 0;
  long long nAuth = 0;
  std::string strIPAddress, strAttributesField, strDSN, strDSNPass, strPasswordField, strTable,
      strUserPath, strDSNUser, strUsernameField;

  // Fills the members from the configuration; a missing key is added with an empty value.
  void Load(StringTable* config);
  // Stores the members under their keys ("UserOption" "ODBC" or "Text").
  void Store(StringTable* config) const;
};

// The members of the "Logging" page.
struct CLogFields {
  std::string strLogAttributes, strLogExtension, strLogFilePath, strLogSummaryAttributes;

  void Load(StringTable* config);
  void Store(StringTable* config) const;
};

// The clients table of the "Clients" page: address to secret.
class CClientsTable {
 public:
  enum class AddResult { Added, MissingField, Duplicate, InvalidAddress };

  StringTable& Map() { return m_mapClients; }
  const StringTable& Map() const { return m_mapClients; }

  // Checks in the page's order (both fields, not twice, dotted address) and adds on success.
  AddResult Add(const std::string& address, const std::string& secret);
  void Remove(const std::string& address) { m_mapClients.erase(address); }
  // "WRITE_CLIENTS" with the table as pair text; the result is SendTable's.
  int Send(CAdminLink& link) const;

 private:
  StringTable m_mapClients;
};

// What the sheet's end did about the pending restart.
enum class RestartOutcome { NotPending, Failed, Succeeded, Refused };

// The commands pending when the configuration sheet is destroyed: "WRITE_CONFIG" with
// g_mapConfig when g_bConfigChanged, then "RESTART_ALL" when g_bRestartPending; both flags
// are cleared.
RestartOutcome SendPendingCommands(CAdminLink& link);

}  // namespace vyr
