#include "tool/core/ConfigTables.h"

#include "common/LinkCodec.h"
#include "common/Text.h"
#include "tool/core/HostSettings.h"

namespace vyr {

StringTable g_mapConfig;
bool g_bConfigChanged = false;
bool g_bRestartPending = false;

namespace {

// Indexing adds a missing key with an empty value, as the page's reads do.
std::string Read(StringTable* config, const char* key) { return (*config)[key]; }

}  // namespace

// A table too large for one message is not sent at all: an empty or cut data message
// would rewrite the server's file with less than it holds.
int SendTable(CAdminLink& link, const char* word, const StringTable& table) {
  std::string text;
  if (!PairsToText(table, PairForm::Equals, &text)) return 1;
  return link.SendData(word, text);
}

int FetchTable(CAdminLink& link, const char* word, StringTable* table) {
  std::string reply;
  const int result = link.Request(word, &reply);
  TextToPairs(reply, PairForm::Equals, table);
  return result;
}

void CConfigFields::Load(StringTable* config) {
  bOdbc = Lookup(*config, "UserOption") == "ODBC";
  nAcct = ParseDecimal(Read(config, "Acct"));
  nAuth = ParseDecimal(Read(config, "Auth"));
  strIPAddress = Read(config, "IPAddress");
  strAttributesField = Read(config, "AttributesField");
  strDSN = Read(config, "DSN");
  strDSNPass = Read(config, "DSNPass");
  strPasswordField = Read(config, "PasswordField");
  strTable = Read(config, "Table");
  strUserPath = Read(config, "UserPath");
  strDSNUser = Read(config, "DSNUser");
  strUsernameField = Read(config, "UsernameField");
}

void CConfigFields::Store(StringTable* config) const {
  (*config)["UserOption"] = bOdbc ? "ODBC" : "Text";
  (*config)["Acct"] = std::to_string(nAcct);
  (*config)["Auth"] = std::to_string(nAuth);
  (*config)["IPAddress"] = strIPAddress;
  (*config)["DSN"] = strDSN;
  (*config)["DSNPass"] = strDSNPass;
  (*config)["DSNUser"] = strDSNUser;
  (*config)["UserPath"] = strUserPath;
  (*config)["Table"] = strTable;
  (*config)["AttributesField"] = strAttributesField;
  (*config)["UsernameField"] = strUsernameField;
  (*config)["PasswordField"] = strPasswordField;
}

void CLogFields::Load(StringTable* config) {
  strLogAttributes = Read(config, "LogAttributes");
  strLogExtension = Read(config, "LogExtension");
  strLogFilePath = Read(config, "LogFilePath");
  strLogSummaryAttributes = Read(config, "LogSummaryAttributes");
}

void CLogFields::Store(StringTable* config) const {
  (*config)["LogAttributes"] = strLogAttributes;
  (*config)["LogExtension"] = strLogExtension;
  (*config)["LogFilePath"] = strLogFilePath;
  (*config)["LogSummaryAttributes"] = strLogSummaryAttributes;
}

CClientsTable::AddResult CClientsTable::Add(const std::string& address, const std::string& secret) {
  if (address.empty() || secret.empty()) return AddResult::MissingField;
  if (!Lookup(m_mapClients, address).empty()) return AddResult::Duplicate;
  if (!CheckDottedAddress(address)) return AddResult::InvalidAddress;
  m_mapClients[address] = secret;
  return AddResult::Added;
}

int CClientsTable::Send(CAdminLink& link) const {
  return SendTable(link, "WRITE_CLIENTS", m_mapClients);
}

RestartOutcome SendPendingCommands(CAdminLink& link) {
  if (g_bConfigChanged) {
    SendTable(link, "WRITE_CONFIG", g_mapConfig);
    g_bConfigChanged = false;
  }
  if (!g_bRestartPending) return RestartOutcome::NotPending;
  g_bRestartPending = false;
  std::string reply;
  if (link.Request("RESTART_ALL", &reply) != 0) {
    return RestartOutcome::Failed;
  }
  return reply == "SUCCESS" ? RestartOutcome::Succeeded : RestartOutcome::Refused;
}

}  // namespace vyr
