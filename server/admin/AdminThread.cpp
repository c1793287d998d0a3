#include "server/admin/AdminThread.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/LinkCodec.h"
#include "common/Text.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/acct/SummaryQuery.h"
#include "server/admin/CommandFraming.h"
#include "server/config/ClientsFile.h"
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

// Where the last worker of this process listened. A worker restarted with an address or
// port it cannot bind listens there again, so that the link stays open to mend the
// configuration.
struct CBinding {
  std::string strAddress;
  uint16_t nPort = 0;
};
std::mutex g_bindingMutex;
CBinding g_lastBinding;

std::string AddressAndPort(const std::string& address, uint16_t port) {
  return address + ":" + std::to_string(port);
}

int TimeoutMs(const StringTable& config) {
  const std::string& text = Lookup(config, "AdminTimeout");
  const long long seconds = ParseDecimal(text);
  return static_cast<int>(seconds >= 1 && seconds <= 3600 ? seconds : kAdminTimeoutDefault) * 1000;
}

}  // namespace

CAdminThread::CAdminThread(ServiceStatesQuery states)
    : m_fnServiceStates(std::move(states)), m_pTables(CurrentTables()) {}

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
  // One reading of the clock: the line's stamp and the month of its file agree.
  const time_t now = CurrentTime();
  std::string file = m_strLogFilePath + "/Admin" + FormatTime(3, now) + m_strLogExtension;
  std::string line = "[" + FormatTime(1, now) + "]\t" + source + "\t" + LogFieldText(event) + "\n";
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
  // A value that held ";" or "=" arrived cut or split into other keys, and one that the file
  // cannot hold would come back changed: the whole table is refused rather than stored so.
  const std::string* key = TableFileProblem(m_mapPairs, form);
  if (key || !IsWellFormedPairText(data.strText, PairForm::Equals)) {
    WriteAdminLog(error + (key ? " - Value Cannot Be Stored: " + *key : " - Separator In A Value"),
                  m_pszPeer);
    m_mapPairs.clear();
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
  // A value that held ";" or "&" arrived cut or split into other keys, and the store may
  // keep a value only changed (a user file cuts it at "="): either would store something
  // else than was sent.
  const char* refused = nullptr;
  if (!IsWellFormedPairText(data, PairForm::Ampersand)) {
    refused = kSeparatorError;
  } else {
    switch (m_pUsers->CheckRecord(m_mapPairs)) {
      case CUserStore::RecordProblem::Password:
        refused = kPasswordError;
        break;
      case CUserStore::RecordProblem::Attributes:
        refused = kAttributeError;
        break;
      case CUserStore::RecordProblem::RecordKey:
        refused = kRecordKeyError;
        break;
      case CUserStore::RecordProblem::None:
        break;
    }
  }
  if (refused) {
    m_mapPairs.clear();
    WriteAdminLog("ADD_USER Error! - Value Cannot Be Stored: " + name, m_pszPeer);
    SendReply(refused, conn);
    return;
  }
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
  } else if (word == "SERVICE_STATUS") {
    std::string text;
    PairsToText(m_fnServiceStates ? m_fnServiceStates() : StringTable{{"Admin", "running"}},
                PairForm::Equals, &text);
    SendReply(text, conn);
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

bool CAdminThread::Listen() {
  const auto listenOn = [this](uint16_t port, const std::string& address) -> const char* {
    if (BindSocket(port, address) != 0) return "BIND_ERROR";
    if (ListenOnSocket(m_socket, 5) != 0) {
      m_socket.Close();
      return "LISTEN_ERROR";
    }
    return nullptr;
  };
  const char* error = listenOn(m_nPort, m_strIPAddress);
  CBinding previous;
  {
    std::lock_guard<std::mutex> lock(g_bindingMutex);
    previous = g_lastBinding;
  }
  if (error) {
    WriteAdminLog(error, kSource);
    const bool other =
        previous.nPort != 0 && (previous.strAddress != m_strIPAddress || previous.nPort != m_nPort);
    if (!other || listenOn(previous.nPort, previous.strAddress)) {
      if (other) WriteAdminLog(error, kSource);
      WriteAdminLog("STOP_ADMIN", kSource);
      return false;
    }
    const std::string configured = AddressAndPort(m_strIPAddress, m_nPort);
    const std::string before = AddressAndPort(previous.strAddress, previous.nPort);
    WriteAdminLog("BIND_PREVIOUS: " + before + " (" + configured + " failed)", kSource);
    ReportError("Error Binding Administration Service to " + configured + ", Listening on " +
                before + " as Before.");
    m_strIPAddress = previous.strAddress;
    m_nPort = previous.nPort;
  }
  std::lock_guard<std::mutex> lock(g_bindingMutex);
  g_lastBinding = {m_strIPAddress, m_nPort};
  return true;
}

const std::vector<std::string>& CAdminThread::FormsOf(const std::string& secret) {
  if (m_vecForms.empty() || secret != m_strFormsSecret) {
    m_vecForms = CommandForms(secret);
    m_strFormsSecret = secret;
  }
  return m_vecForms;
}

void CAdminThread::Admit(CSocket conn, const std::string& peer,
                         std::vector<CWaitingPeer>* waiting) {
  // Tables reloaded by a restart of another service apply from the next connection.
  TablesPtr tables = CurrentTables();
  const std::string* secret = FindClientSecret(tables->ClientSecrets, peer);
  if (!secret) return;  // not a listed workstation: closed unread
  if (waiting->size() >= kAdminMaxWaiting) {
    Serve(waiting->front());
    waiting->erase(waiting->begin());
  }
  waiting->push_back(
      {std::move(conn),
       peer,
       *secret,
       std::move(tables),
       {},
       std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nCommandTimeoutMs)});
}

bool CAdminThread::ReceiveCommand(CWaitingPeer& peer) {
  std::string& got = peer.strGot;
  const size_t have = got.size();
  got.resize(kLinkMaxMessage);
  const long n = ReceiveBytes(peer.conn, got.data() + have, kLinkMaxMessage - have);
  got.resize(have + static_cast<size_t>(std::max(n, 0L)));
  if (n < 0) WriteAdminLog("RECV_ERROR", kSource);
  if (n <= 0) return true;
  size_t length = 0;
  // A known command message cut by the network waits for its rest, which follows at once.
  return FrameCommand(UpToZero(got), FormsOf(peer.strSecret), &length) != FrameResult::NeedMore ||
         got.size() >= kLinkMaxMessage;
}

void CAdminThread::Serve(CWaitingPeer& peer) {
  const std::string text = UpToZero(peer.strGot);
  size_t length = 0;
  std::string message = text;
  m_strPending.clear();
  if (FrameCommand(text, FormsOf(peer.strSecret), &length) == FrameResult::Complete) {
    // What follows the command message is the start of the data message.
    message = peer.strGot.substr(0, length);
    m_strPending = peer.strGot.substr(length);
  }
  m_pszPeer = peer.strPeer;
  m_strSecret = peer.strSecret;
  m_pTables = peer.pTables;
  m_pUsers->UseTables(m_pTables);
  // A listed peer that stops sending, or stops taking replies, holds the service for the
  // time limit at most.
  m_tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nTimeoutMs);
  SetSendTimeout(peer.conn, m_nTimeoutMs);
  m_bSendFailed = false;
  if (message.empty()) {
    WriteAdminLog("INVALID_CLIENT", m_pszPeer);
  } else {
    DispatchCommand(message, peer.conn);
  }
  m_strPending.clear();
  m_strSecret.clear();
  peer.conn.Close();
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
  m_nCommandTimeoutMs = std::min(m_nTimeoutMs, kAdminCommandTimeout * 1000);

  if (!Listen()) return 1;
  WriteAdminLog("START_ADMIN", kSource);
  ConsoleEcho("Admin Server Listening on Port " + std::to_string(m_nPort));
  // A store that failed to open is opened again by the first user command that needs it,
  // so the commands work again once the data source is back.
  if (m_pUsers->Open() == 0) WriteAdminLog("ODBC-CONNECTION-FAILED", kSource);
  ReportInfo("VyrRadius Administration Service Started.");

  // Connections whose command message is still to come, oldest first. Once a stop is
  // asked for, what has arrived is still served (the stop's own wake-up among it) until a
  // pass brings nothing new; the connections still silent then are ended.
  std::vector<CWaitingPeer> waiting;
  bool listening = true;
  bool stopping = false;
  std::chrono::steady_clock::time_point stopBy;
  std::vector<CSocket*> sockets;
  std::vector<bool> ready;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (!stopping && m_hStopEvent.IsSet()) {
      stopping = true;
      stopBy = now + std::chrono::seconds(1);
    }
    if (stopping && now >= stopBy) break;

    sockets.clear();
    if (listening) sockets.push_back(&m_socket);
    long long wait = kStopCheckMs;
    for (CWaitingPeer& peer : waiting) {
      sockets.push_back(&peer.conn);
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(peer.tDeadline - now).count();
      wait = std::clamp<long long>(left, 0, wait);
    }
    const int n = WaitForAnyReadable(sockets, static_cast<int>(wait), &ready);
    if (n < 0) {
      WriteAdminLog("SOCKET_ERROR", kSource);
      WriteAdminLog("STOP_ADMIN", kSource);
      return 1;
    }
    if (stopping && n == 0) break;

    // The waiting connections that are ready, taken before an accept adds to the list.
    size_t at = listening ? 1 : 0;
    for (auto peer = waiting.begin(); peer != waiting.end(); ++at) {
      const bool expired = std::chrono::steady_clock::now() >= peer->tDeadline;
      if ((ready[at] && ReceiveCommand(*peer)) || expired) {
        Serve(*peer);
        peer = waiting.erase(peer);
      } else {
        ++peer;
      }
    }
    if (listening && ready[0]) {
      CSocket conn;
      sockaddr_in peer{};
      if (AcceptConnection(m_socket, &conn, &peer) == 0) {
        Admit(std::move(conn), FormatIPv4(peer.sin_addr), &waiting);
      } else if (stopping || m_hStopEvent.IsSet()) {
        // The stop closed the socket: what already came in is still served.
        listening = false;
      } else {
        WriteAdminLog("SOCKET_ERROR", kSource);
        WriteAdminLog("STOP_ADMIN", kSource);
        return 1;
      }
    }
  }

  for (CWaitingPeer& peer : waiting) Serve(peer);
  m_socket.Close();
  WriteAdminLog("STOP_ADMIN", kSource);
  ReportInfo("VyrRadius Administration Service Terminated.");
  m_pUsers->Close();
  return 0;
}

}  // namespace vyr
