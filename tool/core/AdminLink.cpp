#include "tool/core/AdminLink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "common/LinkCodec.h"
#include "platform/Socket.h"

namespace vyr {

namespace {

using Clock = std::chrono::steady_clock;

std::string UpToZero(const char* p, size_t len) {
  return std::string(p, static_cast<size_t>(std::find(p, p + len, '\0') - p));
}

// The connection of one exchange: every call on it is bounded by what is left of the
// exchange's time limit, and the first failure is recorded for the link.
class CConnection {
 public:
  enum class Sent { Ok, Reset, Failed };

  CConnection(std::chrono::milliseconds limit, LinkFailure* failure, bool* timedOut, int* error)
      : m_bLimited(limit.count() > 0),
        m_deadline(Clock::now() + limit),
        m_pFailure(failure),
        m_pTimedOut(timedOut),
        m_pError(error) {
    *m_pFailure = LinkFailure::None;
    *m_pTimedOut = false;
    *m_pError = 0;
  }

  bool Connect(const LinkTarget& target) {
    errno = 0;
    if (OpenTcpSocket(&m_sock) != 0) return Fail(LinkFailure::Connect);
    // The send time limit bounds the connection as well.
    if (!LimitSends()) return Fail(LinkFailure::Connect);
    if (ConnectSocket(m_sock, target.strHost, target.nPort) != 0) {
      const bool failed = Fail(LinkFailure::Connect);
      m_sock.Close();
      return failed;
    }
    return true;
  }

  // One send call of the text.
  Sent Send(const std::string& text) {
    if (!LimitSends()) {
      Fail(LinkFailure::Send);
      return Sent::Failed;
    }
    if (SendText(text, m_sock) == 0) return Sent::Ok;
    if (WasResetByPeer()) return Sent::Reset;
    Fail(LinkFailure::Send);
    return Sent::Failed;
  }

  // A send where a reset is a failure as well.
  bool SendOrFail(const std::string& text) {
    const Sent sent = Send(text);
    if (sent == Sent::Reset) Fail(LinkFailure::Send);
    return sent == Sent::Ok;
  }

  // One receive call of at most len octets: their number, 0 when the server closed, -1 on
  // failure (*reset tells whether the server reset the connection).
  long Receive(char* buf, size_t len, bool* reset) {
    *reset = false;
    if (m_bLimited) {
      const int ready = WaitForReadable(m_sock, RemainingMs());
      if (ready <= 0) {
        Fail(LinkFailure::Receive, ready == 0);
        return -1;
      }
    }
    const long n = ReceiveBytes(m_sock, buf, len);
    if (n < 0) {
      *reset = WasResetByPeer();
      if (!*reset) Fail(LinkFailure::Receive);
    }
    return n;
  }

  // Receive calls until the server closes or 16535 octets have come. A server that closes
  // without reading all that was sent resets the connection: that too ends its reply.
  bool ReceiveUntilClosed(std::string* text) {
    std::vector<char> buf(kLinkBufferSize, '\0');
    size_t used = 0;
    while (used < kLinkMaxMessage) {
      bool reset = false;
      const long n = Receive(buf.data() + used, kLinkMaxMessage - used, &reset);
      if (n < 0 && reset) break;
      if (n < 0) return false;
      if (n == 0) break;
      used += static_cast<size_t>(n);
    }
    *text = UpToZero(buf.data(), used);
    return true;
  }

  // The text of one receive call, up to its first zero octet; false when the call fails.
  bool ReceiveBlock(std::string* text) {
    std::vector<char> buf(kLinkBufferSize, '\0');
    bool reset = false;
    const long n = Receive(buf.data(), kLinkMaxMessage, &reset);
    if (n < 0) {
      if (reset) Fail(LinkFailure::Receive);
      return false;
    }
    *text = UpToZero(buf.data(), static_cast<size_t>(n));
    return true;
  }

 private:
  // Records the first failure; false. A call that failed once the limit had run out failed
  // for that reason.
  bool Fail(LinkFailure step, bool timedOut = false) {
    if (*m_pFailure == LinkFailure::None) {
      *m_pFailure = step;
      *m_pError = errno;
      *m_pTimedOut = timedOut || (m_bLimited && Clock::now() >= m_deadline);
    }
    return false;
  }

  // What is left of the limit, rounded up to whole milliseconds and at least 1.
  int RemainingMs() const {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, 24LL * 3600 * 1000));
  }

  // False when the limit has run out already.
  bool LimitSends() {
    if (!m_bLimited) return true;
    if (Clock::now() >= m_deadline) return false;
    SetSendTimeout(m_sock, RemainingMs());
    return true;
  }

  CSocket m_sock;
  bool m_bLimited;
  Clock::time_point m_deadline;
  LinkFailure* m_pFailure;
  bool* m_pTimedOut;
  int* m_pError;
};

}  // namespace

CAdminLink::CAdminLink(LinkTarget target, std::chrono::milliseconds timeLimit)
    : m_target(std::move(target)), m_timeLimit(timeLimit) {}

int CAdminLink::Request(const std::string& word, std::string* reply) {
  reply->clear();
  CConnection conn(m_timeLimit, &m_failure, &m_bTimedOut, &m_nError);
  if (!conn.Connect(m_target)) return -1;
  if (!conn.SendOrFail(LinkCipher(word, m_target.strSecret))) return -1;
  std::string text;
  if (!conn.ReceiveUntilClosed(&text)) return -1;
  *reply = std::move(text);
  return 0;
}

int CAdminLink::SendData(const std::string& word, const std::string& data) {
  CConnection conn(m_timeLimit, &m_failure, &m_bTimedOut, &m_nError);
  if (!conn.Connect(m_target)) return -1;
  if (!conn.SendOrFail(LinkCipher(word, m_target.strSecret)) || !conn.SendOrFail(data)) {
    return -1;
  }
  return 0;
}

int CAdminLink::Exchange(const std::string& word, const std::string& data, std::string* reply) {
  reply->clear();
  CConnection conn(m_timeLimit, &m_failure, &m_bTimedOut, &m_nError);
  if (!conn.Connect(m_target)) return -1;
  CConnection::Sent sent = conn.Send(LinkCipher(word, m_target.strSecret));
  if (sent == CConnection::Sent::Ok) sent = conn.Send(data);
  // A reset here is a server that closed at once (a refused address or secret): what it
  // sent before, if anything, is its reply.
  if (sent == CConnection::Sent::Failed) return -1;
  std::string text;
  if (!conn.ReceiveUntilClosed(&text)) return -1;
  *reply = std::move(text);
  return 0;
}

int CAdminLink::Converse(const std::string& word, const std::string& prompt,
                         const std::string& request, bool* prompted,
                         const std::function<bool(const std::string& block)>& onBlock) {
  *prompted = false;
  CConnection conn(m_timeLimit, &m_failure, &m_bTimedOut, &m_nError);
  if (!conn.Connect(m_target)) return -1;
  if (!conn.SendOrFail(LinkCipher(word, m_target.strSecret))) return -1;
  std::string block;
  if (!conn.ReceiveBlock(&block)) return -1;
  if (block != prompt) return 0;
  *prompted = true;
  if (!conn.SendOrFail(request)) return -1;
  for (;;) {
    if (!conn.ReceiveBlock(&block)) return -1;
    if (block.empty() || !onBlock(block)) return 0;
  }
}

std::string TargetText(const LinkTarget& target) {
  return target.strHost + ":" + std::to_string(target.nPort);
}

std::string FailureText(const CAdminLink& link) {
  const std::string where = TargetText(link.Target());
  if (link.LastFailure() == LinkFailure::None) return {};
  if (link.TimedOut()) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(link.TimeLimit()).count();
    return "No answer from " + where + " within " + std::to_string(seconds) + " s.";
  }
  const int error = link.LastError();
  const std::string cause = error != 0 ? std::strerror(error) : "unknown cause";
  switch (link.LastFailure()) {
    case LinkFailure::Connect:
      if (error == static_cast<int>(std::errc::connection_refused)) {
        return where + " refused the connection: is VyrRadius running?";
      }
      return where + " could not be reached: " + cause + ".";
    case LinkFailure::Send:
      return "Sending to " + where + " failed: " + cause + ".";
    case LinkFailure::Receive:
      return "The connection to " + where + " broke off: " + cause + ".";
    case LinkFailure::None:
      break;
  }
  return {};
}

std::string SilenceText(const LinkTarget& target) {
  return TargetText(target) +
         " closed the connection without an answer: the Shared Secret may be wrong, or this "
         "workstation may not be listed as a client of the server. Check the secret under "
         "\"Configure Administrator\" and the server's config/Clients.cfg.";
}

}  // namespace vyr
