#include "server/admin/AdminCommands.h"

#include <optional>

#include "common/LinkCodec.h"
#include "common/Text.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/OwnFolder.h"
#include "platform/Tls.h"
#include "server/acct/SummaryQuery.h"
#include "server/admin/CommandFraming.h"
#include "server/config/ClientsFile.h"
#include "server/config/DataLines.h"
#include "server/config/RadSecClientsFile.h"
#include "server/core/ControlEvents.h"
#include "server/core/FormatNow.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

constexpr const char* kSource = "VYRRADIUS";
constexpr const char* kUserError = "Error Accessing User - User may not exist.";
// Replies to a record that cannot be stored as it was sent: nothing is stored.
constexpr const char* kSeparatorError = "Error Storing User - A value holds \";\" or \"&\".";
constexpr const char* kPasswordError =
    "Error Storing User - The password cannot hold \"=\", a line end or a blank at its end.";
constexpr const char* kAttributeError =
    "Error Storing User - An attribute value cannot hold \"=\".";
constexpr const char* kRecordKeyError =
    "Error Storing User - An attribute cannot set the password, the user name or Updated.";
constexpr const char* kAttributeLineError =
    "Error Storing User - Each attribute line must be a name without blanks, \"=\" and a "
    "value.";

// Why a folder the configuration names may not be written there, or empty text. The
// server writes the users' files and its logs in these folders with its own rights, so
// each must be a folder of its own user that nobody else can write, or swap on the way to
// it. The path is followed as the server will open it: relative to the program's folder,
// the current one; an empty value puts the files at "/".
std::string FolderRefusal(const std::string& value) {
  const COwnFolderCheck check = CheckOwnFolder(value.empty() ? "/" : value);
  switch (check.trust) {
    case FolderTrust::Own:
      return {};
    case FolderTrust::Missing:
      return check.strPath + " does not exist";
    case FolderTrust::NotFolder:
      return check.strPath + " is not a folder";
    case FolderTrust::OtherOwner:
      return check.strPath + " belongs to another user";
    case FolderTrust::OpenToOthers:
      return check.strPath + " may be written by its group or others";
    case FolderTrust::PathOpen:
      break;
  }
  return check.strPath + " on the way to it belongs to another user or may be written by others";
}

// The first folder key of a configuration to be written whose new value is refused, with
// the reason, as the end of the log line; empty text when none is. A value that the file
// or the tables in force already hold is not checked again, so a configuration read from
// the server can always be written back.
std::string ConfigFolderProblem(const StringTable& written, const StringTable& inForce) {
  StringTable onDisk;
  bool read = false;
  for (const char* key : {"UserPath", "LogFilePath"}) {
    const auto entry = written.find(key);
    if (entry == written.end() || entry->second == Lookup(inForce, key)) continue;
    if (!read) {
      ReadConfigFile(&onDisk, kConfigFile);
      read = true;
    }
    const auto held = onDisk.find(key);
    if (held != onDisk.end() && held->second == entry->second) continue;
    const std::string reason = FolderRefusal(entry->second);
    if (!reason.empty()) return std::string(key) + ": " + entry->second + " - " + reason;
  }
  return {};
}

constexpr const char* kUnknownAttributeError = "Error Storing User - Unknown Attribute: ";
constexpr const char* kInvalidValueError = "Error Storing User - Invalid Value: ";
constexpr const char* kRecordChangedError = "Error Storing User - Changed Since Read";
constexpr const char* kRecordTooLongError = "Error Storing User - Data Too Long";
constexpr const char* kListError = "Error Accessing Users - The user store cannot be read.";

// A table file is read whole for its version up to this size.
constexpr size_t kTableFileLimit = 4u << 20;

std::string VersionOf(std::string_view octets) { return HexText(Sha256(octets)); }

// The version of the file's octets as they are now; "none" when it cannot be read.
std::string FileVersion(const char* path) {
  std::string octets;
  return ReadFileOctets(path, kTableFileLimit, &octets) ? VersionOf(octets) : kLinkNoVersion;
}

// The version of a user record as ReadUser gives it: its password and attributes.
std::string RecordVersion(const StringTable& record) {
  return VersionOf(Lookup(record, "password") + std::string(1, '\0') +
                   Lookup(record, "attributes"));
}

// Takes the version pair out of the pairs: the version the data was based on, if any.
std::optional<std::string> TakeVersion(StringTable* pairs) {
  const auto found = pairs->find(kLinkVersionKey);
  if (found == pairs->end()) return std::nullopt;
  std::string version = found->second;
  pairs->erase(found);
  return version;
}

}  // namespace

void CAdminLog::Configure(std::string path, std::string extension) {
  m_strPath = std::move(path);
  m_strExtension = std::move(extension);
}

void CAdminLog::Write(const std::string& event, const std::string& source) const {
  // One reading of the clock: the line's stamp and the month of its file agree.
  const time_t now = CurrentTime();
  std::string file = m_strPath + "/Admin" + FormatTime(3, now) + m_strExtension;
  std::string line = "[" + FormatTime(1, now) + "]\t" + source + "\t" + LogFieldText(event) + "\n";
  if (!AppendToFile(file, line)) ReportError("Error Opening Logfile: " + file);
}

struct CAdminCommands::Entry {
  const char* word;
  void (CAdminCommands::*handler)(CAdminConnection&, const Entry&);
  // The run control's events a restart or stop sets, and its log line.
  std::vector<CEvent*> events;
  const char* event;
};

const std::vector<CAdminCommands::Entry>& CAdminCommands::Table() {
  static const std::vector<Entry> table = {
      {"READY", &CAdminCommands::Ready, {}, nullptr},
      {"GENERATION", &CAdminCommands::Generation, {}, nullptr},
      {"SERVICE_STATUS", &CAdminCommands::ServiceStatus, {}, nullptr},
      {"SEND_CONFIG", &CAdminCommands::SendConfig, {}, nullptr},
      {"WRITE_CONFIG", &CAdminCommands::WriteConfig, {}, nullptr},
      {"SEND_CLIENTS", &CAdminCommands::SendClients, {}, nullptr},
      {"WRITE_CLIENTS", &CAdminCommands::WriteClients, {}, nullptr},
      {"SEND_RADSEC_CLIENTS", &CAdminCommands::SendRadSecClients, {}, nullptr},
      {"WRITE_RADSEC_CLIENTS", &CAdminCommands::WriteRadSecClients, {}, nullptr},
      {"ADD_USER", &CAdminCommands::AddUser, {}, nullptr},
      {"EDIT_USER", &CAdminCommands::EditUser, {}, nullptr},
      {"REMOVE_USER", &CAdminCommands::RemoveUser, {}, nullptr},
      {"USER_SUMMARY", &CAdminCommands::UserSummary, {}, nullptr},
      {"LIST_USERS", &CAdminCommands::ListUsers, {}, nullptr},
      {"RESTART_ALL",
       &CAdminCommands::SignalServices,
       {&RestartAuthEvent, &RestartAcctEvent, &RestartAdminEvent},
       "VYRRADIUS_RESTART"},
      {"RESTART_AUTH", &CAdminCommands::SignalServices, {&RestartAuthEvent}, "AUTH_RESTART"},
      {"RESTART_ACCT", &CAdminCommands::SignalServices, {&RestartAcctEvent}, "ACCT_RESTART"},
      {"STOP_AUTH", &CAdminCommands::SignalServices, {&StopAuthEvent}, "AUTH_STOP"},
      {"STOP_ACCT", &CAdminCommands::SignalServices, {&StopAcctEvent}, "ACCT_STOP"},
      {"STOP_ADMINSVC", &CAdminCommands::SignalServices, {&StopAdminEvent}, "ADMIN_STOP"},
      {"SHUTDOWN",
       &CAdminCommands::SignalServices,
       {&StopAuthEvent, &StopAcctEvent, &StopAdminEvent},
       "VYRRADIUS_SHUTDOWN"},
      {"STOP_ADMIN", &CAdminCommands::StopAdmin, {}, nullptr},
  };
  return table;
}

std::vector<std::string> CAdminCommands::Words() {
  std::vector<std::string> words;
  for (const Entry& entry : Table()) words.emplace_back(entry.word);
  return words;
}

CAdminCommands::CAdminCommands(const CAdminLog& log, ServiceStatesQuery states)
    : m_log(log), m_fnServiceStates(std::move(states)), m_pTables(CurrentTables()) {}

CAdminCommands::~CAdminCommands() = default;

int CAdminCommands::Start(TablesPtr tables, unsigned generation) {
  m_nGeneration = generation;
  m_pTables = std::move(tables);
  m_pUsers = MakeUserStore(m_pTables);
  return m_pUsers->Open();
}

void CAdminCommands::Stop() {
  if (m_pUsers) m_pUsers->Close();
}

void CAdminCommands::UseTables(TablesPtr tables) {
  m_pTables = std::move(tables);
  if (m_pUsers) m_pUsers->UseTables(m_pTables);
}

bool CAdminCommands::Run(const std::string& word, CAdminConnection& conn) {
  for (const Entry& entry : Table()) {
    if (word != entry.word) continue;
    (this->*entry.handler)(conn, entry);
    return true;
  }
  return false;
}

void CAdminCommands::LogReceiveFailure(const CAdminConnection& conn) const {
  if (conn.ReceiveFailed()) m_log.Write("RECV_ERROR", kSource);
}

void CAdminCommands::Ready(CAdminConnection& conn, const Entry&) { conn.SendReply("SUCCESS"); }

// READY with the worker's generation, for clients that follow a restart: every client
// compares READY's reply with "SUCCESS" alone, so that one stays as it is.
void CAdminCommands::Generation(CAdminConnection& conn, const Entry&) {
  conn.SendReply("SUCCESS;_Generation=" + std::to_string(m_nGeneration) + ";");
}

void CAdminCommands::ServiceStatus(CAdminConnection& conn, const Entry&) {
  StringTable states = m_fnServiceStates ? m_fnServiceStates() : StringTable{{"Admin", "running"}};
  states["_Generation"] = std::to_string(m_nGeneration);
  std::string text;
  PairsToText(states, PairForm::Equals, &text);
  conn.SendReply(text);
}

void CAdminCommands::SendConfig(CAdminConnection& conn, const Entry&) {
  // What the file holds now over the loaded table, as a reload would read it (a key gone
  // from the file keeps its loaded value); the loaded table where the file is gone.
  StringTable table = m_pTables->ConfigTable;
  // The version first: a file changed between the two reads gives an older version than
  // its content, and a write based on it is refused rather than let through.
  const std::string version = FileVersion(kConfigFile);
  if (version != kLinkNoVersion) ReadConfigFile(&table);
  SendTable(conn, std::move(table), version, "Configuration Requested");
}

void CAdminCommands::WriteConfig(CAdminConnection& conn, const Entry&) {
  RewriteTableFile(conn, kConfigFile, TableForm::Config, "VyrRadius.cfg",
                   "VyrRadius Configuration Modified");
}

void CAdminCommands::SendClients(CAdminConnection& conn, const Entry&) {
  StringTable table;
  const std::string version = FileVersion(kClientsFile);
  if (version == kLinkNoVersion || ReadClientsFile(&table) != 0) table = m_pTables->ClientSecrets;
  SendTable(conn, std::move(table), version, "CLIENTS File Requested");
}

void CAdminCommands::WriteClients(CAdminConnection& conn, const Entry&) {
  RewriteTableFile(conn, kClientsFile, TableForm::Clients, "Clients.cfg", "CLIENTS File Modified");
}

void CAdminCommands::SendRadSecClients(CAdminConnection& conn, const Entry&) {
  // The lines as the file holds them, a line the listener would refuse among them, so that
  // it can be mended; none where there is no file.
  StringTable table;
  const std::string version = FileVersion(kRadSecClientsFile);
  ForEachDataLine(kRadSecClientsFile, [&table](const std::string& text) {
    std::string name, rest;
    SplitRadSecClientLine(text, &name, &rest);
    table[name] = rest;
  });
  SendTable(conn, std::move(table), version, "RADSEC CLIENTS File Requested", PairForm::Ampersand);
}

void CAdminCommands::WriteRadSecClients(CAdminConnection& conn, const Entry&) {
  RewriteTableFile(conn, kRadSecClientsFile, TableForm::RadSecClients, "RadSecClients.cfg",
                   "RADSEC CLIENTS File Modified", PairForm::Ampersand);
}

void CAdminCommands::SendTable(CAdminConnection& conn, StringTable table,
                               const std::string& version, const char* event, PairForm form) {
  table[kLinkVersionKey] = version;
  std::string text;
  // A table too large for one message is not sent at all: a part of it, written back by
  // the tool, would lose the rest.
  if (PairsToText(table, form, &text)) conn.SendReply(text);
  m_log.Write(event, conn.Peer());
}

void CAdminCommands::RewriteTableFile(CAdminConnection& conn, const char* path, TableForm form,
                                      const char* fileName, const char* event, PairForm pairForm) {
  const std::string error = std::string("Error Updating ") + fileName + " File";
  const CAdminConnection::CDataMessage data = conn.ReceiveData(nullptr);
  LogReceiveFailure(conn);
  StringTable pairs;
  if (data.end == CAdminConnection::DataEnd::PeerStopped) {
    TextToPairs(data.strText, pairForm, &pairs);
  }
  // The version the client's table was read at. A client that sends one learns the outcome
  // from a reply after its data; one that sends none is written for as before, unanswered.
  const std::optional<std::string> based = TakeVersion(&pairs);
  const auto refuse = [&](const std::string& text) {
    m_log.Write(text, conn.Peer());
    if (based) conn.SendReply(text);
  };
  // The file is replaced only by a whole message with at least one pair: a message that
  // did not arrive, or arrived in part, must not leave the server without its settings.
  // A RADIUS over TLS clients list may become empty (its last client removed), when the
  // whole message says so with the version it was read at.
  const bool emptied = form == TableForm::RadSecClients && based &&
                       data.end == CAdminConnection::DataEnd::PeerStopped;
  if (pairs.empty() && !emptied) {
    const char* reason = data.end == CAdminConnection::DataEnd::PeerStopped ? " - No Data Received"
                         : data.end == CAdminConnection::DataEnd::TooLong   ? " - Data Too Long"
                                                                            : " - Data Incomplete";
    refuse(error + reason);
    return;
  }
  // A value that held ";" or "=" arrived cut or split into other keys, and one that the file
  // cannot hold would come back changed: the whole table is refused rather than stored so.
  const std::string* key = TableFileProblem(pairs, form);
  if (key || !IsWellFormedPairText(data.strText, pairForm)) {
    refuse(error + (key ? " - Value Cannot Be Stored: " + *key : " - Separator In A Value"));
    return;
  }
  if (form == TableForm::Config) {
    const std::string folder = ConfigFolderProblem(pairs, m_pTables->ConfigTable);
    if (!folder.empty()) {
      refuse(error + " - Folder Refused For " + folder);
      return;
    }
  }
  // Held from the version check to the replace, so that no other writer comes between.
  CLockedWriter writer(path, 0600);
  if (based && *based != FileVersion(path)) {
    refuse(std::string("Error Writing ") + fileName + " - Changed Since Read");
    return;
  }
  std::string octets;
  WriteResult written = BuildTableFile(path, pairs, form, &octets);
  if (written == WriteResult::Written && !writer.Replace(octets)) {
    written = WriteResult::CannotCreate;
  }
  if (written != WriteResult::Written) m_log.Write(error, conn.Peer());
  m_log.Write(event, conn.Peer());
  // The new file's version, for the client's next write.
  if (based) {
    conn.SendReply(written == WriteResult::Written
                       ? "SUCCESS;" + std::string(kLinkVersionKey) + "=" + VersionOf(octets) + ";"
                       : error);
  }
}

std::string CAdminCommands::RecordRefusal(const std::string& data, const StringTable& pairs) const {
  if (!IsWellFormedPairText(data, PairForm::Ampersand)) return kSeparatorError;
  switch (m_pUsers->CheckRecord(pairs)) {
    case CUserStore::RecordProblem::Password:
      return kPasswordError;
    case CUserStore::RecordProblem::Attributes:
      return kAttributeError;
    case CUserStore::RecordProblem::RecordKey:
      return kRecordKeyError;
    case CUserStore::RecordProblem::AttributeLine:
      return kAttributeLineError;
    case CUserStore::RecordProblem::None:
      break;
  }
  // A misspelt name would be stored and then left out of every Access-Accept.
  const std::string unknown =
      UnknownRecordAttribute(Lookup(pairs, "attributes"), m_pTables->Dictionary);
  if (!unknown.empty()) return kUnknownAttributeError + unknown;
  // A value its attribute cannot carry would be left out of every Access-Accept.
  const std::string invalid =
      InvalidRecordValue(Lookup(pairs, "attributes"), m_pTables->Dictionary);
  if (!invalid.empty()) return kInvalidValueError + invalid;
  return {};
}

void CAdminCommands::AddUser(CAdminConnection& conn, const Entry&) {
  const CAdminConnection::CDataMessage message = conn.ReceiveData([](std::string_view text) {
    return PairTextComplete(text, PairForm::Ampersand, {"username", "password", "attributes"});
  });
  LogReceiveFailure(conn);
  // Said as such: taken for an empty record, it would come back as a user that may not exist.
  if (message.end == CAdminConnection::DataEnd::TooLong) {
    m_log.Write("ADD_USER Error! - Data Too Long", conn.Peer());
    conn.SendReply(kRecordTooLongError);
    return;
  }
  const std::string data = message.end == CAdminConnection::DataEnd::Complete ||
                                   message.end == CAdminConnection::DataEnd::PeerStopped
                               ? message.strText
                               : std::string();
  StringTable pairs;
  TextToPairs(data, PairForm::Ampersand, &pairs);
  const std::optional<std::string> based = TakeVersion(&pairs);
  const std::string name = Lookup(pairs, "username");
  // A value that held ";" or "&" arrived cut or split into other keys, and the store may
  // keep a value only changed (a user file cuts it at "="): either would store something
  // else than was sent.
  const std::string refused = RecordRefusal(data, pairs);
  if (!refused.empty()) {
    m_log.Write("ADD_USER Error! - Value Cannot Be Stored: " + name, conn.Peer());
    conn.SendReply(refused);
    return;
  }
  // The record as it is at the write against the one the client edited: a change made
  // meanwhile by another client (or a password the listener stored) is not overwritten.
  CUserStore::RecordTest unchanged;
  if (based) {
    unchanged = [&](bool found, const StringTable& current) {
      return *based == (found ? RecordVersion(current) : std::string(kLinkNoVersion));
    };
  }
  const int result = m_pUsers->WriteUser(name, pairs, unchanged);
  if (result == 3) {
    m_log.Write("ADD_USER Error! - Changed Since Read: " + name, conn.Peer());
    conn.SendReply(kRecordChangedError);
  } else if (result == 1 || result == 2) {
    m_log.Write("ADD_USER Error!", conn.Peer());
    conn.SendReply(kUserError);
  } else {
    m_log.Write("ADD_USER: " + name, conn.Peer());
    conn.SendReply("SUCCESS");
  }
}

void CAdminCommands::EditUser(CAdminConnection& conn, const Entry&) {
  const std::string data = conn.ReceiveDataText(
      [](std::string_view text) { return PairTextComplete(text, PairForm::Equals, {"username"}); });
  LogReceiveFailure(conn);
  StringTable request;
  TextToPairs(data, PairForm::Equals, &request);
  const std::string name = Lookup(request, "username");
  StringTable record{{"status", "SUCCESS"}};
  const int result = m_pUsers->ReadUser(name, &record);
  bool failed = result == 1 || result == 2;
  // The version an ADD_USER based on this record sends back.
  if (!failed) record[kLinkVersionKey] = RecordVersion(record);
  std::string reply;
  // A record too large for one message goes back as a failure, not cut off.
  if (!failed && !PairsToText(record, PairForm::Ampersand, &reply)) failed = true;
  if (failed) {
    reply.clear();
    PairsToText(StringTable{{"status", kUserError}}, PairForm::Ampersand, &reply);
    m_log.Write("EDIT_USER Error!", conn.Peer());
  }
  conn.SendReply(reply);
  m_log.Write("EDIT_USER: " + name, conn.Peer());
}

void CAdminCommands::RemoveUser(CAdminConnection& conn, const Entry&) {
  const std::string data = conn.ReceiveDataText(
      [](std::string_view text) { return PairTextComplete(text, PairForm::Equals, {"username"}); });
  LogReceiveFailure(conn);
  StringTable pairs;
  TextToPairs(data, PairForm::Equals, &pairs);
  const std::string name = Lookup(pairs, "username");
  const int result = m_pUsers->RemoveUser(name);
  if (result == 1 || result == 2) {
    m_log.Write("REMOVE_USER Error! - " + name, conn.Peer());
    conn.SendReply(kUserError);
  } else {
    m_log.Write("REMOVE_USER: " + name, conn.Peer());
    conn.SendReply("SUCCESS");
  }
}

void CAdminCommands::ListUsers(CAdminConnection& conn, const Entry&) {
  const std::string data = conn.ReceiveDataText(
      [](std::string_view text) { return PairTextComplete(text, PairForm::Equals, {"limit"}); });
  LogReceiveFailure(conn);
  StringTable request;
  TextToPairs(data, PairForm::Equals, &request);
  // The link writes an empty value as one blank.
  std::string prefix = Lookup(request, "prefix");
  if (prefix == " ") prefix.clear();
  const long long asked = ParseDecimal(Lookup(request, "limit"));
  const size_t limit =
      asked >= 1 ? std::min<size_t>(static_cast<size_t>(asked), kListUsersMost) : kListUsersDefault;
  m_log.Write("LIST_USERS: " + prefix, conn.Peer());
  std::vector<std::string> names;
  bool more = false;
  const int result = m_pUsers->ListUsers(prefix, limit, &names, &more);
  if (result != 0) {
    m_log.Write("LIST_USERS Error!", conn.Peer());
    conn.SendReply(kListError);
    return;
  }
  // One message: the names that fit it, and "MORE" in place of "SUCCESS" when any were
  // left out (by the limit or by the message's size).
  std::string lines;
  for (const std::string& user : names) {
    // A name the reply cannot carry as one line: a line end or a zero octet in it.
    if (user.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) continue;
    if (std::string("MORE\n").size() + lines.size() + user.size() + 1 > kLinkMaxMessage) {
      more = true;
      break;
    }
    lines += user + "\n";
  }
  conn.SendReply((more ? "MORE\n" : "SUCCESS\n") + lines);
}

void CAdminCommands::UserSummary(CAdminConnection& conn, const Entry&) {
  conn.SendReply("READY");
  m_log.Write("USER_SUMMARY Requested", conn.Peer());
  const std::string request = conn.ReceiveDataText(SummaryRequestComplete);
  LogReceiveFailure(conn);
  SendUserSummary(request, conn);
}

void CAdminCommands::SendUserSummary(const std::string& request, CAdminConnection& conn) {
  const CSummaryRequest parsed = ParseSummaryRequest(request);
  m_log.Write("SEND USER_SUMMARY: " + request, conn.Peer());
  const StringTable& config = m_pTables->ConfigTable;
  const std::string file =
      SummaryFileName(Lookup(config, "LogFilePath"), Lookup(config, "LogExtension"), parsed);
  // After a failed send SendReply sends nothing more, and the rest of the file is only read.
  if (!ReadUserSummary(file, SummaryMatchKey(parsed),
                       [&](const std::string& line) { conn.SendReply(line); })) {
    conn.SendReply("ERROR");
  }
}

void CAdminCommands::SignalServices(CAdminConnection& conn, const Entry& entry) {
  // The run control finds the specific events already set when it wakes.
  for (CEvent* event : entry.events) event->Set();
  WakeEvent.Set();
  m_log.Write(entry.event, conn.Peer());
  conn.SendReply("SUCCESS");
}

void CAdminCommands::StopAdmin(CAdminConnection& conn, const Entry&) {
  // The word stops nothing: a stop comes through the worker's wake-up alone.
  m_log.Write("SHUTDOWN_ADMIN", conn.Peer());
}

}  // namespace vyr
