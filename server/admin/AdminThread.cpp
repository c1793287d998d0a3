#include "server/admin/AdminThread.h"

#include "common/Text.h"
#include "platform/Files.h"
#include "server/core/FormatNow.h"
#include "server/core/Output.h"

namespace vyr {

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
  return 0;
}

void CAdminThread::WriteAdminLog(const std::string& event, const std::string& source) {
  std::string file = m_strLogFilePath + "/Admin" + FormatNow(3) + m_strLogExtension;
  std::string line = "[" + FormatNow(1) + "]\t" + source + "\t" + event + "\n";
  if (!AppendToFile(file, line)) ReportError("Error Opening Logfile: " + file);
}

std::string CAdminThread::ReceiveMessage(CSocket& conn) {
  std::string buf(16536, '\0');
  long n = ReceiveBytes(conn, buf.data(), buf.size() - 1);
  if (n < 0) {
    WriteAdminLog("RECV_ERROR", "VYRRADIUS");
    return {};
  }
  buf.resize(static_cast<size_t>(n));
  return buf.substr(0, buf.find('\0'));
}

void CAdminThread::DispatchCommand(const std::string& message, CSocket& /*conn*/) {
  if (message == "STOP_ADMIN") WriteAdminLog("SHUTDOWN_ADMIN", m_pszPeer);
}

int CAdminThread::Run() {
  m_pTables = CurrentTables();
  const StringTable& config = m_pTables->ConfigTable;
  m_nPort = static_cast<uint16_t>(ParseDecimal(Lookup(config, "AdminPort")));
  m_strIPAddress = Lookup(config, "IPAddress");
  m_strLogFilePath = Lookup(config, "LogFilePath");
  m_strLogExtension = Lookup(config, "LogExtension");
  m_strUserOption = Lookup(config, "UserOption");
  m_strUserStore = Lookup(config, m_strUserOption == "ODBC" ? "DSN" : "UserPath");

  if (BindSocket(m_nPort, m_strIPAddress) != 0) {
    WriteAdminLog("BIND_ERROR", "VYRRADIUS");
    WriteAdminLog("STOP_ADMIN", "VYRRADIUS");
    return 1;
  }
  if (ListenOnSocket(m_socket, 5) != 0) {
    WriteAdminLog("LISTEN_ERROR", "VYRRADIUS");
    WriteAdminLog("STOP_ADMIN", "VYRRADIUS");
    return 1;
  }
  WriteAdminLog("START_ADMIN", "VYRRADIUS");
  ConsoleEcho("Admin Server Listening on Port " + std::to_string(m_nPort));
  ReportInfo("VyrRadius Administration Service Started.");

  for (;;) {
    if (m_hStopEvent.IsSet()) {
      m_socket.Close();
      WriteAdminLog("STOP_ADMIN", "VYRRADIUS");
      ReportInfo("VyrRadius Administration Service Terminated.");
      return 0;
    }
    m_strSecret.clear();
    CSocket conn;
    sockaddr_in peer{};
    if (AcceptConnection(m_socket, &conn, &peer) != 0) {
      WriteAdminLog("SOCKET_ERROR", "VYRRADIUS");
      WriteAdminLog("STOP_ADMIN", "VYRRADIUS");
      return 1;
    }
    m_pszPeer = FormatIPv4(peer.sin_addr);
    // Tables reloaded by a restart of another service apply from the next connection.
    m_pTables = CurrentTables();
    m_strSecret = Lookup(m_pTables->ClientSecrets, m_pszPeer);
    if (m_strSecret.empty()) continue;  // not a listed workstation: closed unread
    std::string message = ReceiveMessage(conn);
    if (message.empty()) {
      WriteAdminLog("INVALID_CLIENT", m_pszPeer);
    } else {
      DispatchCommand(message, conn);
    }
  }
}

}  // namespace vyr
