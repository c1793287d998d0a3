#include "server/admin/AdminThread.h"

#include <algorithm>

#include "common/LinkCodec.h"
#include "common/Text.h"
#include "platform/Files.h"
#include "server/acct/SummaryQuery.h"
#include "server/admin/CommandFraming.h"
#include "server/core/ControlEvents.h"
#include "server/core/FormatNow.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

constexpr const char* kSource = "VYRRADIUS";
constexpr const char* kUserError = "Error Accessing User - User may not exist.";
// How often a wait for a slow peer looks at the stop event.
constexpr int kStopCheckMs = 200;

std::string UpToZero(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

struct EventCommand {
  const char* word;
  std::vector<CEvent*> events;
  const char* event;
};

const std::vector<EventCommand>& EventCommands() {
  static const std::vector<EventCommand> commands = {
      {"RESTART_ALL",
       {&RestartAuthEvent, &RestartAcctEvent, &RestartAdminEvent},
       "VYRRADIUS_RESTART"},
      {"SHUTDOWN", {&StopAuthEvent, &StopAcctEvent, &StopAdminEvent}, "VYRRADIUS_SHUTDOWN"},
      {"RESTART_AUTH", {&RestartAuthEvent}, "AUTH_RESTART"},
      {"STOP_AUTH", {&StopAuthEvent}, "AUTH_STOP"},
      {"RESTART_ACCT", {&RestartAcctEvent}, "ACCT_RESTART"},
      {"STOP_ACCT", {&StopAcctEvent}, "ACCT_STOP"},
      {"STOP_ADMINSVC", {&StopAdminEvent}, "ADMIN_STOP"},
  };
  return commands;
}

int TimeoutMs(const StringTable& config) {
  const std::string& text = Lookup(config, "AdminTimeout");
  const long long seconds = ParseDecimal(text);
  return static_cast<int>(seconds >= 1 && seconds <= 3600 ? seconds : kAdminTimeoutDefault) * 1000;
}

}  // namespace

CAdminThread::CAdminThread() : m_pTables(CurrentTables()) {}

CAdminThread::~CAdminThread() {
  m_hStopEvent.Set();
  m_socket.Shutdown();
  Stop();
}

int CAdminThread::BindSocket(uint16_t port, const std::string& address) {
  if (OpenTcpSocket(&m_socket) != 0) return 1;
  SetReuseAddress(m_socket);
  if (vyr::BindSocket(m_socket, address, port) != 0) {
    m_socket.Close();
    return 1;
  }
  m_strBoundAddress = address;
  m_nBoundPort = port;
  return 0;
}

void CAdminThread::WriteAdminLog(const std::string& event, const std::string& source) {
  std::string file = m_strLogFilePath + "/Admin" + FormatNow(3) + m_strLogExtension;
  std::string line = "[" + FormatNow(1) + "]\t" + source + "\t" + LogFieldText(event) + "\n";
  if (!AppendToFile(file, line)) ReportError("Error Opening Logfile: " + file);
}

CAdminThread::ReceiveResult CAdminThread::ReceiveMore(CSocket& conn, std::string* got,
                                                      size_t room) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          m_tDeadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return ReceiveResult::TimedOut;
    const int ready =
        WaitForReadable(conn, static_cast<int>(std::min<long long>(left, kStopCheckMs)));
    if (ready < 0) return ReceiveResult::Failed;
    if (ready == 0) {
      // Octets that have arrived are always taken, so the wake-up of a stop is still read.
      if (m_hStopEvent.IsSet()) return ReceiveResult::TimedOut;
      continue;
    }
    std::string buf(std::min(room, kLinkMaxMessage), '\0');
    const long n = ReceiveBytes(conn, buf.data(), buf.size());
    if (n < 0) return ReceiveResult::Failed;
    if (n == 0) return ReceiveResult::Closed;
    got->append(buf.data(), static_cast<size_t>(n));
    return ReceiveResult::Received;
  }
}

std::string CAdminThread::ReceiveMessage(CSocket& conn) {
  m_strPending.clear();
  std::string got;
  ReceiveResult r = ReceiveMore(conn, &got, kLinkMaxMessage);
  if (r == ReceiveResult::Failed) WriteAdminLog("RECV_ERROR", kSource);
  if (r != ReceiveResult::Received) return {};
  for (;;) {
    const std::string text = UpToZero(got);
    size_t length = 0;
    switch (FrameCommand(text, m_vecForms, &length)) {
      case FrameResult::Complete:
        m_strPending = got.substr(length);
        return got.substr(0, length);
      case FrameResult::Unknown:
        return text;
      case FrameResult::NeedMore:
        break;
    }
    // A known command message cut by the network: the rest follows at once.
    r = ReceiveMore(conn, &got, kLinkMaxMessage - got.size());
    if (r == ReceiveResult::Failed) WriteAdminLog("RECV_ERROR", kSource);
    if (r != ReceiveResult::Received) return text;
  }
}

CAdminThread::CDataMessage CAdminThread::ReceiveData(
    CSocket& conn, const std::function<bool(std::string_view)>& complete) {
  std::string got = std::move(m_strPending);
  m_strPending.clear();
  for (;;) {
    // A zero octet ends the text of a message: nothing after it can change the text.
    const bool ended = got.find('\0') != std::string::npos;
    const std::string text = UpToZero(got);
    if (text.size() > kLinkMaxMessage) return {{}, DataEnd::TooLong};
    if (complete && complete(text)) return {text, DataEnd::Complete};
    if (ended) return {text, DataEnd::PeerStopped};
    // One octet beyond the limit is enough to tell a message that is too long.
    switch (ReceiveMore(conn, &got, kLinkMaxMessage + 1 - got.size())) {
      case ReceiveResult::Received:
        break;
      case ReceiveResult::Closed:
        return {UpToZero(got), DataEnd::PeerStopped};
      case ReceiveResult::Failed:
        WriteAdminLog("RECV_ERROR", kSource);
        return {{}, DataEnd::Incomplete};
      case ReceiveResult::TimedOut:
        return {{}, DataEnd::Incomplete};
    }
  }
}

std::string CAdminThread::ReceiveDataText(CSocket& conn,
                                          const std::function<bool(std::string_view)>& complete) {
  CDataMessage data = ReceiveData(conn, complete);
  return data.end == DataEnd::Complete || data.end == DataEnd::PeerStopped ? data.strText
                                                                           : std::string();
}

void CAdminThread::SendReply(const std::string& text, CSocket& conn) {
  // Once a send has failed or run out of time the peer takes nothing more; trying every
  // further send would hold the service for the time limit each.
  if (m_bSendFailed) return;
  if (SendText(text, conn) != 0) m_bSendFailed = true;
}

void CAdminThread::SendTable(CSocket& conn, const StringTable& table, const char* event) {
  std::string text;
  // A table too large for one message is not sent at all: a part of it, written back by
  // the tool, would lose the rest.
  if (PairsToText(table, PairForm::Equals, &text)) SendReply(text, conn);
  WriteAdminLog(event, m_pszPeer);
}

void CAdminThread::RewriteTableFile(CSocket& conn, const char* path, TableForm form,
                                    const char* fileName, const char* event) {
  const std::string error = std::string("Error Updating ") + fileName + " File";
  CDataMessage data = ReceiveData(conn, nullptr);
  if (data.end == DataEnd::PeerStopped) {
    TextToPairs(data.strText, PairForm::Equals, &m_mapPairs);
  }
  // The file is replaced only by a whole message with at least one pair: a message that
  // did not arrive, or arrived in part, must not leave the server without its settings.
  if (m_mapPairs.empty()) {
    const char* reason = data.end == DataEnd::PeerStopped ? " - No Data Received"
                         : data.end == DataEnd::TooLong   ? " - Data Too Long"
                                                          : " - Data Incomplete";
    WriteAdminLog(error + reason, m_pszPeer);
    return;
  }
  const WriteResult written = WriteTableFile(path, m_mapPairs, form);
  m_mapPairs.clear();
  if (written != WriteResult::Written) WriteAdminLog(error, m_pszPeer);
  WriteAdminLog(event, m_pszPeer);
}

void CAdminThread::AddUser(CSocket& conn) {
  const std::string data = ReceiveDataText(conn, [](std::string_view text) {
    return PairTextComplete(text, PairForm::Ampersand, {"username", "password", "attributes"});
  });
  TextToPairs(data, PairForm::Ampersand, &m_mapPairs);
  const std::string name = Lookup(m_mapPairs, "username");
  const int result = m_pUsers->WriteUser(name, m_mapPairs);
  m_mapPairs.clear();
  if (result == 1 || result == 2) {
    WriteAdminLog("ADD_USER Error!", m_pszPeer);
    SendReply(kUserError, conn);
  } else {
    WriteAdminLog("ADD_USER: " + name, m_pszPeer);
    SendReply("SUCCESS", conn);
  }
}

void CAdminThread::EditUser(CSocket& conn) {
  const std::string data = ReceiveDataText(conn, [](std::string_view text) {
    return PairTextComplete(text, PairForm::Equals, {"username"});
  });
  StringTable request;
  TextToPairs(data, PairForm::Equals, &request);
  const std::string name = Lookup(request, "username");
  m_mapPairs["status"] = "SUCCESS";
  const int result = m_pUsers->ReadUser(name, &m_mapPairs);
  bool failed = result == 1 || result == 2;
  std::string reply;
  // A record too large for one message goes back as a failure, not cut off.
  if (!failed && !PairsToText(m_mapPairs, PairForm::Ampersand, &reply)) failed = true;
  if (failed) {
    m_mapPairs.clear();
    m_mapPairs["status"] = kUserError;
    reply.clear();
    PairsToText(m_mapPairs, PairForm::Ampersand, &reply);
    WriteAdminLog("EDIT_USER Error!", m_pszPeer);
  }
  SendReply(reply, conn);
  m_mapPairs.clear();
  WriteAdminLog("EDIT_USER: " + name, m_pszPeer);
}

void CAdminThread::RemoveUser(CSocket& conn) {
  const std::string data = ReceiveDataText(conn, [](std::string_view text) {
    return PairTextComplete(text, PairForm::Equals, {"username"});
  });
  TextToPairs(data, PairForm::Equals, &m_mapPairs);
  const std::string name = Lookup(m_mapPairs, "username");
  const int result = m_pUsers->RemoveUser(name);
  m_mapPairs.clear();
  if (result == 1 || result == 2) {
    WriteAdminLog("REMOVE_USER Error! - " + name, m_pszPeer);
    SendReply(kUserError, conn);
  } else {
    WriteAdminLog("REMOVE_USER: " + name, m_pszPeer);
    SendReply("SUCCESS", conn);
  }
}

void CAdminThread::UserSummary(CSocket& conn) {
  SendReply("READY", conn);
  WriteAdminLog("USER_SUMMARY Requested", m_pszPeer);
  SendUserSummary(ReceiveDataText(conn, SummaryRequestComplete), conn);
}

void CAdminThread::SendUserSummary(const std::string& request, CSocket& conn) {
  const CSummaryRequest parsed = ParseSummaryRequest(request);
  WriteAdminLog("SEND USER_SUMMARY: " + request, m_pszPeer);
  const std::string file = SummaryFileName(m_strLogFilePath, m_strLogExtension, parsed);
  // After a failed send SendReply sends nothing more, and the rest of the file is only read.
  if (!ReadUserSummary(file, SummaryMatchKey(parsed),
                       [&](const std::string& line) { SendReply(line, conn); })) {
    SendReply("ERROR", conn);
  }
}

void CAdminThread::DispatchCommand(const std::string& message, CSocket& conn) {
  const std::string word = message == "STOP_ADMIN" ? message : LinkDecipher(message, m_strSecret);

  if (word == "READY") {
    SendReply("SUCCESS", conn);
  } else if (word == "SEND_CONFIG") {
    SendTable(conn, m_pTables->ConfigTable, "Configuration Requested");
  } else if (word == "WRITE_CONFIG") {
    RewriteTableFile(conn, kConfigFile, TableForm::Config, "VyrRadius.cfg",
                     "VyrRadius Configuration Modified");
  } else if (word == "SEND_CLIENTS") {
    SendTable(conn, m_pTables->ClientSecrets, "CLIENTS File Requested");
  } else if (word == "WRITE_CLIENTS") {
    RewriteTableFile(conn, kClientsFile, TableForm::Clients, "Clients.cfg",
                     "CLIENTS File Modified");
  } else if (word == "ADD_USER") {
    AddUser(conn);
  } else if (word == "EDIT_USER") {
    EditUser(conn);
  } else if (word == "REMOVE_USER") {
    RemoveUser(conn);
  } else if (word == "USER_SUMMARY") {
    UserSummary(conn);
  } else if (word == "STOP_ADMIN") {
    WriteAdminLog("SHUTDOWN_ADMIN", m_pszPeer);
  } else {
    for (const EventCommand& command : EventCommands()) {
      if (word != command.word) continue;
      // The run control finds the specific events already set when it wakes.
      for (CEvent* event : command.events) event->Set();
      WakeEvent.Set();
      WriteAdminLog(command.event, m_pszPeer);
      SendReply("SUCCESS", conn);
      return;
    }
    // Any other word causes nothing: no reply and no log line.
  }
}

int CAdminThread::Run() {
  m_pTables = CurrentTables();
  const StringTable& config = m_pTables->ConfigTable;
  m_nPort = static_cast<uint16_t>(ParseDecimal(Lookup(config, "AdminPort")));
  m_strIPAddress = Lookup(config, "IPAddress");
  m_strLogFilePath = Lookup(config, "LogFilePath");
  m_strLogExtension = Lookup(config, "LogExtension");
  m_pUsers = MakeUserStore(m_pTables);
  m_nTimeoutMs = TimeoutMs(config);

  if (BindSocket(m_nPort, m_strIPAddress) != 0) {
    WriteAdminLog("BIND_ERROR", kSource);
    WriteAdminLog("STOP_ADMIN", kSource);
    return 1;
  }
  if (ListenOnSocket(m_socket, 5) != 0) {
    WriteAdminLog("LISTEN_ERROR", kSource);
    WriteAdminLog("STOP_ADMIN", kSource);
    return 1;
  }
  WriteAdminLog("START_ADMIN", kSource);
  ConsoleEcho("Admin Server Listening on Port " + std::to_string(m_nPort));
  // A store that failed to open is opened again by the first user command that needs it,
  // so the commands work again once the data source is back.
  if (m_pUsers->Open() == 0) WriteAdminLog("ODBC-CONNECTION-FAILED", kSource);
  ReportInfo("VyrRadius Administration Service Started.");

  for (;;) {
    if (m_hStopEvent.IsSet()) {
      m_socket.Close();
      WriteAdminLog("STOP_ADMIN", kSource);
      ReportInfo("VyrRadius Administration Service Terminated.");
      m_pUsers->Close();
      return 0;
    }
    m_strSecret.clear();
    CSocket conn;
    sockaddr_in peer{};
    if (AcceptConnection(m_socket, &conn, &peer) != 0) {
      WriteAdminLog("SOCKET_ERROR", kSource);
      WriteAdminLog("STOP_ADMIN", kSource);
      return 1;
    }
    m_pszPeer = FormatIPv4(peer.sin_addr);
    // Tables reloaded by a restart of another service apply from the next connection.
    m_pTables = CurrentTables();
    m_pUsers->UseTables(m_pTables);
    m_strSecret = Lookup(m_pTables->ClientSecrets, m_pszPeer);
    if (m_strSecret.empty()) continue;  // not a listed workstation: closed unread
    // A listed peer that stops sending, or stops taking replies, holds the service for
    // the time limit at most.
    m_tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nTimeoutMs);
    SetSendTimeout(conn, m_nTimeoutMs);
    m_vecForms = CommandForms(m_strSecret);
    m_bSendFailed = false;
    std::string message = ReceiveMessage(conn);
    if (message.empty()) {
      WriteAdminLog("INVALID_CLIENT", m_pszPeer);
    } else {
      DispatchCommand(message, conn);
    }
    m_strPending.clear();
  }
}

}  // namespace vyr
