#include "server/admin/AdminConnection.h"

#include <algorithm>

#include "common/LinkCodec.h"

namespace vyr {

namespace {

// How often a wait for a slow peer looks at the stop event.
constexpr int kStopCheckMs = 200;
// A peer that sends nothing for this long after a message too long has sent it all.
constexpr int kDiscardPauseMs = 100;

std::string UpToZero(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

}  // namespace

void CAdminConnection::StartDeadline(int timeoutMs) {
  m_nTimeoutMs = timeoutMs;
  m_tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

int CAdminConnection::MillisecondsLeft() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        m_tDeadline - std::chrono::steady_clock::now())
                        .count();
  return static_cast<int>(std::max<long long>(left, 0));
}

CAdminConnection::CDataMessage CAdminConnection::ReceiveData(
    const std::function<bool(std::string_view)>& complete) {
  std::string got = std::move(m_strPending);
  m_strPending.clear();
  for (;;) {
    // A zero octet ends the text of a message: nothing after it can change the text.
    const bool ended = got.find('\0') != std::string::npos;
    const std::string text = UpToZero(got);
    if (text.size() > kLinkMaxMessage) {
      DiscardRest();
      return {{}, DataEnd::TooLong};
    }
    if (complete && complete(text)) return {text, DataEnd::Complete};
    if (ended) return {text, DataEnd::PeerStopped};
    // One octet beyond the limit is enough to tell a message that is too long.
    switch (ReceiveMore(&got, kLinkMaxMessage + 1 - got.size())) {
      case ReceiveResult::Received:
        break;
      case ReceiveResult::Closed:
        return {UpToZero(got), DataEnd::PeerStopped};
      case ReceiveResult::Failed:
        m_bReceiveFailed = true;
        return {{}, DataEnd::Incomplete};
      case ReceiveResult::TimedOut:
        return {{}, DataEnd::Incomplete};
      case ReceiveResult::TooLong:
        return {{}, DataEnd::TooLong};
    }
  }
}

void CAdminConnection::DiscardRest() {
  const auto deadline = m_tDeadline;
  for (size_t dropped = 0; dropped < kDiscardMost;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    m_tDeadline = std::min(deadline, now + std::chrono::milliseconds(kDiscardPauseMs));
    std::string scratch;
    if (ReceiveMore(&scratch, kLinkMaxMessage) != ReceiveResult::Received) break;
    dropped += scratch.size();
  }
  m_tDeadline = deadline;
}

std::string CAdminConnection::ReceiveDataText(
    const std::function<bool(std::string_view)>& complete) {
  CDataMessage data = ReceiveData(complete);
  return data.end == DataEnd::Complete || data.end == DataEnd::PeerStopped ? data.strText
                                                                           : std::string();
}

void CAdminConnection::SendReply(const std::string& text) {
  // Once a send has failed or run out of time the peer takes nothing more; trying every
  // further send would hold the service for the time limit each.
  if (m_bSendFailed) return;
  if (SendMessage(text) != 0) m_bSendFailed = true;
}

CAdminConnection::ReceiveResult CPlainConnection::ReceiveMore(std::string* got, size_t room) {
  for (;;) {
    const int left = MillisecondsLeft();
    if (left <= 0) return ReceiveResult::TimedOut;
    const int ready = WaitForReadable(m_conn, std::min(left, kStopCheckMs));
    if (ready < 0) return ReceiveResult::Failed;
    if (ready == 0) {
      if (StopAsked()) return ReceiveResult::TimedOut;
      continue;
    }
    std::string buf(std::min(room, kLinkMaxMessage), '\0');
    const long n = ReceiveBytes(m_conn, buf.data(), buf.size());
    if (n < 0) return ReceiveResult::Failed;
    if (n == 0) return ReceiveResult::Closed;
    got->append(buf.data(), static_cast<size_t>(n));
    return ReceiveResult::Received;
  }
}

int CPlainConnection::SendMessage(const std::string& text) {
  SetSendTimeout(m_conn, TimeoutMs());
  return SendText(text, m_conn);
}

CTlsConnection::CTlsConnection(CSocket conn, std::unique_ptr<CTlsSession> session,
                               std::string buffered, std::string peer, std::string secret,
                               CEvent& stop)
    : CAdminConnection(std::move(peer), std::move(secret), stop),
      m_conn(std::move(conn)),
      m_pSession(std::move(session)),
      m_strBuffered(std::move(buffered)) {}

CTlsConnection::~CTlsConnection() { m_pSession->Close(); }

CAdminConnection::ReceiveResult CTlsConnection::ReceiveMore(std::string* got, size_t room) {
  // The data message is one frame; after it the message has ended.
  if (m_bMessageTaken) return ReceiveResult::Closed;
  std::string message;
  for (;;) {
    const int taken = TakeFrame(&m_strBuffered, &message);
    if (taken < 0) {
      DiscardFrame();
      return ReceiveResult::TooLong;
    }
    if (taken > 0) break;
    const int left = MillisecondsLeft();
    if (left <= 0) return ReceiveResult::TimedOut;
    if (StopAsked()) return ReceiveResult::TimedOut;
    char buf[4096];
    const long n = m_pSession->Receive(buf, sizeof buf, std::min(left, kStopCheckMs));
    if (n == 0) return ReceiveResult::Closed;
    if (n < 0) {
      if (!m_pSession->TimedOut()) return ReceiveResult::Failed;
      continue;  // the stop check's wait ran out; the time limit is looked at above
    }
    m_strBuffered.append(buf, static_cast<size_t>(n));
  }
  m_bMessageTaken = true;
  got->append(message, 0, room);
  return ReceiveResult::Received;
}

void CTlsConnection::DiscardFrame() {
  m_bMessageTaken = true;
  // The frame's header (its length in four octets, high first), then the length itself.
  uint64_t length = 0;
  for (size_t i = 0; i < 4; ++i) {
    length = (length << 8) | static_cast<unsigned char>(m_strBuffered[i]);
  }
  length += 4;
  if (length > kDiscardMost) return;  // not worth the wait: the peer may see a reset
  uint64_t left = length - std::min<uint64_t>(length, m_strBuffered.size());
  m_strBuffered.clear();
  while (left > 0) {
    const int ms = MillisecondsLeft();
    if (ms <= 0 || StopAsked()) return;
    char buf[4096];
    const long n = m_pSession->Receive(
        buf, static_cast<size_t>(std::min<uint64_t>(left, sizeof buf)), std::min(ms, kStopCheckMs));
    if (n == 0) return;
    if (n < 0) {
      if (!m_pSession->TimedOut()) return;
      continue;
    }
    left -= static_cast<uint64_t>(n);
  }
}

int CTlsConnection::SendMessage(const std::string& text) {
  const std::string frame = FrameMessage(std::string_view(text).substr(0, text.find('\0')));
  return m_pSession->Send(frame.data(), frame.size(), TimeoutMs()) < 0 ? -1 : 0;
}

}  // namespace vyr
