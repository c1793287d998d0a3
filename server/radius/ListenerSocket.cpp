#include "server/radius/ListenerSocket.h"

#include <cerrno>
#include <utility>

namespace vyr {

namespace {

// Large enough that a burst at a window of several hundred requests is not dropped by the
// kernel before the lanes read it.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;

}  // namespace

int CListenerSocket::Bind(const std::vector<std::string>& addresses, uint16_t port,
                          std::vector<CBoundSocket>* held, std::string* failed) {
  std::vector<CSocket> sockets;
  int result = 0;
  for (const std::string& address : addresses) {
    CSocket socket;
    result = BindOrTakeOver(&socket, SocketKind::kUdp, address, port, held);
    if (result != 0) {
      *failed = address;
      break;
    }
    SetReceiveBuffer(socket, kReceiveBufferBytes);
    sockets.push_back(std::move(socket));
  }
  // What the replaced listener held is not kept past a failed bind: this one serves nothing.
  const int error = errno;
  held->clear();
  errno = error;
  if (result != 0) return result;
  m_sockets = std::move(sockets);
  m_arrAddresses = addresses;
  m_receiveFrom.clear();
  for (CSocket& s : m_sockets) m_receiveFrom.push_back(&s);
  m_strAddress = addresses.front();
  m_nPort = port;
  return 0;
}

bool CListenerSocket::IsOpen() const {
  for (const CSocket& s : m_sockets) {
    if (s.IsOpen()) return true;
  }
  return false;
}

int CListenerSocket::Receive(CDatagramBatch& batch, size_t* socket) {
  // A lane asked to stop takes nothing more, even where the last receive was busy and the
  // next would not wait.
  if (StopAsked()) return CDatagramBatch::kWoken;
  return batch.Receive(m_receiveFrom.data(), m_receiveFrom.size(), m_stop.Fd(), socket);
}

int CListenerSocket::Send(CDatagramBatch& batch, size_t socket) {
  if (socket >= m_sockets.size()) return batch.Flush(m_sockets.empty() ? m_none : m_sockets[0]);
  return batch.Flush(m_sockets[socket]);
}

void CListenerSocket::ShutdownReceive() {
  for (CSocket& s : m_sockets) s.ShutdownReceive();
}

void CListenerSocket::Close() {
  for (CSocket& s : m_sockets) s.Close();
}

std::vector<CBoundSocket> CListenerSocket::Release() {
  std::vector<CBoundSocket> released;
  for (size_t i = 0; i < m_sockets.size(); ++i) {
    CBoundSocket bound = ReleaseBoundSocket(m_sockets[i], m_arrAddresses[i], m_nPort);
    if (bound.socket.IsOpen()) released.push_back(std::move(bound));
  }
  return released;
}

void CListenerSocket::KeepAnswers(std::chrono::seconds window) {
  m_pAnswered.reset();
  if (window.count() > 0) m_pAnswered = std::make_unique<CDuplicateTable>(window);
}

void CListenerSocket::Claim(CDuplicateTable::Claim* claims, size_t count) {
  if (m_pAnswered && count > 0) m_pAnswered->ClaimAll(claims, count, CDuplicateTable::Clock::now());
}

void CListenerSocket::Settle(CDuplicateTable::Claim* claims, size_t count) {
  if (m_pAnswered && count > 0) {
    m_pAnswered->SettleAll(claims, count, CDuplicateTable::Clock::now());
  }
}

size_t CListenerSocket::KeptRequests() { return m_pAnswered ? m_pAnswered->Size() : 0; }

void CListenerSocket::CountDiscard(CDiscardTally::Reason reason, const CNetAddress& address,
                                   long long minute, CDiscardTally::Lines* lines, size_t* taken) {
  std::lock_guard<std::mutex> hold(m_discardsLock);
  m_discards.Count(reason, address, minute, lines, taken);
}

size_t CListenerSocket::TakeDiscards(bool all, long long minute, CDiscardTally::Lines* lines) {
  // Looked at without the lock first: nearly every receive finds nothing due.
  if (!m_discards.Pending() || (!all && !m_discards.Due(minute))) return 0;
  std::lock_guard<std::mutex> hold(m_discardsLock);
  return m_discards.Take(lines);
}

}  // namespace vyr
