#include "server/radius/ListenerSocket.h"

#include <utility>

namespace vyr {

namespace {

// Large enough that a burst at a window of several hundred requests is not dropped by the
// kernel before the lanes read it.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;

}  // namespace

int CListenerSocket::Bind(const std::string& address, uint16_t port, CBoundSocket* held) {
  CSocket socket;
  const int result = BindOrTakeOver(&socket, SocketKind::kUdp, address, port, held);
  // What the replaced listener held is not kept past a failed bind: this one serves nothing.
  *held = CBoundSocket();
  if (result != 0) return result;
  SetReceiveBuffer(socket, kReceiveBufferBytes);
  m_sockets.clear();
  m_sockets.push_back(std::move(socket));
  m_receiveFrom.clear();
  for (CSocket& s : m_sockets) m_receiveFrom.push_back(&s);
  m_strAddress = address;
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

CBoundSocket CListenerSocket::Release() {
  if (m_sockets.empty()) return CBoundSocket();
  return ReleaseBoundSocket(m_sockets[0], m_strAddress, m_nPort);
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

void CListenerSocket::CountDiscard(CDiscardTally::Reason reason, uint32_t address, long long minute,
                                   CDiscardTally::Lines* lines, size_t* taken) {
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
