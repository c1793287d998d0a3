#include "server/auth/RadiusThread.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "common/Text.h"
#include "server/core/Output.h"
#include "server/radius/AttributeCodec.h"
#include "server/radius/Packet.h"

namespace vyr {

namespace {
// Large enough that a burst at a window of several hundred requests is not dropped by the
// kernel before the listener reads it.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;
}  // namespace

CRadiusThread::CRadiusThread(std::unique_ptr<CAccountingLoop> accounting)
    : m_abWork(std::make_unique<unsigned char[]>(kBufferSize)),
      m_abReceive(std::make_unique<unsigned char[]>(kBufferSize)),
      m_pAccounting(std::move(accounting)) {
  UseTables(CurrentTables());
}

void CRadiusThread::UseTables(TablesPtr tables) {
  m_pView = std::make_unique<CTableView>(std::move(tables));
  m_authLog.UseTables(*m_pView, m_strLogAttributes);
  m_replyAttributes.Index(m_pView->Set());
  m_replyCache.Clear();
  if (m_pUsers) m_pUsers->UseTables(m_pView->Set());
}

CRadiusThread::~CRadiusThread() {
  m_hStopEvent.Set();
  m_socket.Shutdown();
  Stop();
}

int CRadiusThread::BindSocket(uint16_t port) {
  if (OpenUdpSocket(&m_socket) != 0) {
    ReportError("socket() creation error.");
    return 1;
  }
  const std::string& address = Lookup(Tables().ConfigTable, "IPAddress");
  if (vyr::BindSocket(m_socket, address, port) != 0) {
    ReportError("bind() - Error Binding Port " + std::to_string(port));
    m_socket.Close();
    return 1;
  }
  m_strBoundAddress = address;
  m_nBoundPort = port;
  SetReceiveBuffer(m_socket, kReceiveBufferBytes);
  ConsoleEcho((m_nMode == 1 ? "VyrRadius Listening on Port " : "Accounting Listening on Port ") +
              std::to_string(port));
  return 0;
}

bool CRadiusThread::ReceivePacket() {
  // Only the octets the last datagram and its reply used can be non-zero, so clearing
  // them restores the all-zero buffers every datagram starts from; and the receive buffer
  // is zero past the datagram, so copying the datagram copies the whole buffer.
  std::memset(m_abReceive.get(), 0, m_nReceived);
  std::memset(m_abWork.get(), 0, m_nWorkUsed);
  m_addrPeer = sockaddr_in{};
  if (!m_batch.HasPending()) {
    FlushReplies();
    // A failed receive leaves nothing to take: the cleared buffer is the datagram then.
    m_batch.Receive(m_socket);
    if (m_pUsers) m_pUsers->BeginBatch();
  }
  const unsigned char* datagram = nullptr;
  size_t n = 0;
  if (!m_batch.Next(&datagram, &n, &m_addrPeer)) n = 0;
  if (n > 0) std::memcpy(m_abReceive.get(), datagram, n);
  m_nReceived = n;
  std::memcpy(m_abWork.get(), m_abReceive.get(), m_nReceived);
  m_nWorkUsed = m_nReceived;
  // Each datagram is decided with the tables in force when it arrived.
  if (TablesPtr tables = CurrentTables(); tables != m_pView->Set()) UseTables(std::move(tables));
  DecodeAttributes(m_abWork.get(), Index(), &m_mapRequest, &m_requestNodes, &m_rawPassword);
  m_strPeer = FormatIPv4(m_addrPeer.sin_addr);
  return m_abWork[0] == 0x4B && m_abWork[1] == 0x58 && m_strPeer == m_strBoundAddress;
}

void CRadiusThread::ClearRequest() {
  m_pUserRecord.reset();
  m_pDefaultRecord.reset();
  m_requestNodes.Clear(&m_mapRequest);
  m_strPassword.clear();
}

size_t CRadiusThread::EncodeWorkReply(unsigned char code, const StringTable& reply,
                                      const std::string& secret) {
  const size_t length = EncodeReply(m_abWork.get(), code, reply, secret, Index(), m_nWorkUsed);
  m_nWorkUsed = length;
  return length;
}

void CRadiusThread::SendWork(size_t length) {
  ReportUnsent(m_batch.Queue(m_socket, m_abWork.get(), length, m_addrPeer));
}

void CRadiusThread::FlushReplies() {
  // The log lines go first, so that a NAS that has its reply finds the record written.
  m_authLog.Flush();
  ReportUnsent(m_batch.Flush(m_socket));
}

void CRadiusThread::ReportUnsent(int count) {
  // A failed authentication reply is not reported: the NAS asks again.
  for (int i = 0; m_pAccounting && i < count; ++i) m_pAccounting->ResponseNotSent();
}

int CRadiusThread::Run() {
  const StringTable& config = Tables().ConfigTable;
  std::string port;
  if (m_nMode == 1) {
    port = Lookup(config, "Auth");
    if (port.empty()) port = "1645";
  } else if (m_nMode == 2) {
    port = Lookup(config, "Acct");
    if (port.empty()) port = "1646";
  } else {
    return 1;
  }
  if (m_nMode == 1) {
    m_strLogAttributes = Lookup(config, "LogAttributes");
    m_authLog.UseTables(*m_pView, m_strLogAttributes);
  }
  m_strUserOption = Lookup(config, "UserOption");
  m_strAcctLogging = Lookup(config, "AcctLogging");
  m_bOdbcAcct = m_strAcctLogging == "ODBC" || m_strAcctLogging == "Both";
  m_bKeepText = m_strAcctLogging == "Both";

  bool serve = BindSocket(static_cast<uint16_t>(ParseDecimal(port))) == 0;
  if (serve) {
    if (ShowAuth || ShowAcct) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ConsoleEcho("");
    }
    m_mapRequest["4"] = "-0-";
    m_mapRequest["5"] = "-0-";
    if (m_nMode == 1) WriteAuthLog("VyrRadius INIT", nullptr);
  }
  if (m_nMode == 1) {
    RunAuthentication(serve);
  } else if (m_pAccounting) {
    m_pAccounting->Run(*this, serve);
  }
  FlushReplies();
  m_socket.Close();
  return 0;
}

int CRadiusThread::StartUsers() {
  m_pUsers = MakeUserStore(m_pView->Set());
  return m_pUsers->Open();
}

void CRadiusThread::RunAuthentication(bool serve) {
  if (StartUsers() == 0) {
    serve = false;
    WriteAuthLog("ODBC-CONNECTION-FAILED", nullptr);
  }
  m_authLog.Flush();
  ReportInfo("VyrRadius Authentication Service Started.");
  while (serve && !m_hStopEvent.IsSet()) {
    ClearRequest();
    SendAccessReply(ProcessAccessRequest());
  }
  FlushReplies();
  m_pUsers->Close();
  ReportInfo("VyrRadius Authentication Service Terminated.");
}

}  // namespace vyr
