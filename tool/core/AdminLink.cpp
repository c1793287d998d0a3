#include "tool/core/AdminLink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "common/LinkCodec.h"
#include "common/NetAddress.h"
#include "common/Text.h"
#include "platform/Socket.h"
#include "platform/Tls.h"

namespace vyr {

bool ResolveHostAddress(const std::string& host, std::string* address) {
  CSocketAddress found;
  if (!ResolveAddress(host, 0, &found)) return false;
  found = found.Unmapped();
  *address = found.IsIPv6() ? FormatIPv6Octets(found.V6().sin6_addr.s6_addr)
                            : FormatIPv4(found.V4().sin_addr);
  return true;
}

namespace {

using Clock = std::chrono::steady_clock;

std::string UpToZero(const char* p, size_t len) {
  return std::string(p, static_cast<size_t>(std::find(p, p + len, '\0') - p));
}

// The connection of one exchange: every call on it is bounded by what is left of the
// exchange's time limit, and the first failure is recorded for the link. On the TLS link
// each message is a frame inside the session, and the command word goes with its proof.
class CConnection {
 public:
  enum class Sent { Ok, Reset, Failed };

  CConnection(std::chrono::milliseconds limit, const CExchangeRecord& record)
      : m_bLimited(limit.count() > 0), m_deadline(Clock::now() + limit), m_record(record) {
    *m_record.failure = LinkFailure::None;
    *m_record.timedOut = false;
    *m_record.error = 0;
    m_record.tlsError->clear();
  }

  // Connects for the command word; on the plain link only when the word can travel
  // under the secret at all.
  bool Connect(const LinkTarget& target, const std::string& word) {
    m_pTarget = &target;
    errno = 0;
    if (!target.bTls &&
        LinkDecipher(LinkCipher(word, target.strSecret), target.strSecret) != word) {
      return Fail(LinkFailure::Unsendable);
    }
    CSocketAddress server;
    if (!ParseSocketAddress(target.strHost, target.nPort, &server)) {
      errno = EINVAL;
      return Fail(LinkFailure::Connect);
    }
    if (OpenTcpSocket(&m_sock, server.Family()) != 0) return Fail(LinkFailure::Connect);
    // The send time limit bounds the connection as well.
    if (!LimitSends()) return Fail(LinkFailure::Connect);
    if (ConnectSocket(m_sock, server) != 0) {
      const bool failed = Fail(LinkFailure::Connect);
      m_sock.Close();
      return failed;
    }
    return !target.bTls || StartTls(target);
  }

  // The command word: enciphered on the plain link, with its proof on the TLS link.
  Sent SendCommand(const std::string& word) {
    if (!m_tls) return Send(LinkCipher(word, m_pTarget->strSecret));
    return Send(word + " " + LinkProof(m_pTarget->strSecret, m_strChallenge, m_strExporter, word));
  }
  bool SendCommandOrFail(const std::string& word) { return OrFail(SendCommand(word)); }

  // One message: one send call of the text, or one frame.
  Sent Send(const std::string& text) {
    if (!LimitSends()) {
      Fail(LinkFailure::Send);
      return Sent::Failed;
    }
    if (m_tls) {
      const std::string frame = FrameMessage(std::string_view(text).substr(0, text.find('\0')));
      if (m_tls->Send(frame.data(), frame.size(), RemainingMs()) >= 0) return Sent::Ok;
      FailTls(LinkFailure::Send);
      return Sent::Failed;
    }
    if (SendText(text, m_sock) == 0) return Sent::Ok;
    if (WasResetByPeer()) return Sent::Reset;
    Fail(LinkFailure::Send);
    return Sent::Failed;
  }

  // A send where a reset is a failure as well.
  bool SendOrFail(const std::string& text) { return OrFail(Send(text)); }

  // The end of the data message where nothing else ends it: the plain link's sending
  // direction is shut, while the reply can still come. A frame ends it on the TLS link.
  bool EndSending() {
    if (m_tls || ShutdownSending(m_sock) == 0) return true;
    return Fail(LinkFailure::Send);
  }

  // Receive calls until the server closes or 16535 octets have come. A server that closes
  // without reading all that was sent resets the connection: that too ends its reply.
  bool ReceiveUntilClosed(std::string* text) {
    if (m_tls) {
      std::string reply, frame;
      for (;;) {
        const int got = ReceiveFrame(&frame);
        if (got < 0) return false;
        if (got == 0) break;
        if (reply.size() + frame.size() > kLinkMaxMessage) return Fail(LinkFailure::Receive);
        reply += frame;
      }
      *text = UpToZero(reply.data(), reply.size());
      return true;
    }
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

  // The text of one receive call (one frame), up to its first zero octet; empty once the
  // server closed; false when the call fails.
  bool ReceiveBlock(std::string* text) {
    if (m_tls) {
      std::string frame;
      const int got = ReceiveFrame(&frame);
      if (got < 0) return false;
      *text = UpToZero(frame.data(), frame.size());
      return true;
    }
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
  bool OrFail(Sent sent) {
    if (sent == Sent::Reset) Fail(LinkFailure::Send);
    return sent == Sent::Ok;
  }

  // The handshake, the server's certificate checked against the one trusted, and the
  // server's challenge, before anything is sent.
  bool StartTls(const LinkTarget& target) {
    std::string error;
    m_context = CTlsContext::MakeClient(&error);
    if (!m_context) {
      *m_record.tlsError = error;
      return Fail(LinkFailure::Tls);
    }
    m_tls = std::make_unique<CTlsSession>(*m_context);
    if (m_tls->Connect(m_sock, RemainingMs()) != 0) return FailTls(LinkFailure::Tls);
    *m_record.presented = m_tls->PeerFingerprint();
    if (!SameFingerprint(*m_record.presented, target.strFingerprint)) {
      return Fail(LinkFailure::Certificate);
    }
    unsigned char exported[kLinkExporterLength];
    if (!m_tls->ExportKeyingMaterial(kLinkExporterLabel, exported, sizeof exported)) {
      return FailTls(LinkFailure::Tls);
    }
    m_strExporter = HexText(std::string_view(reinterpret_cast<char*>(exported), sizeof exported));
    std::string greeting;
    if (ReceiveFrame(&greeting) <= 0) return Fail(LinkFailure::Receive);
    const std::string prefix = std::string(kLinkGreeting) + " ";
    if (greeting.rfind(prefix, 0) != 0) {
      *m_record.tlsError = "the server sent no challenge";
      return Fail(LinkFailure::Tls);
    }
    m_strChallenge = greeting.substr(prefix.size());
    return true;
  }

  // One frame into *message: 1, 0 when the server closed the session, -1 on failure.
  int ReceiveFrame(std::string* message) {
    for (;;) {
      const int taken = TakeFrame(&m_strBuffered, message);
      if (taken > 0) return 1;
      if (taken < 0) {
        Fail(LinkFailure::Receive);
        return -1;
      }
      if (m_bLimited && Clock::now() >= m_deadline) {
        Fail(LinkFailure::Receive, true);
        return -1;
      }
      char buf[4096];
      const long n = m_tls->Receive(buf, sizeof buf, RemainingMs());
      if (n == 0 && m_strBuffered.empty()) return 0;
      if (n <= 0) {
        // A session that ends inside a frame lost the rest of the reply.
        FailTls(LinkFailure::Receive, n < 0 && m_tls->TimedOut());
        return -1;
      }
      m_strBuffered.append(buf, static_cast<size_t>(n));
    }
  }

  // One receive call of at most len octets: their number, 0 when the server closed, -1 on
  // failure (*reset tells whether the server reset the connection).
  long Receive(char* buf, size_t len, bool* reset) {
    *reset = false;
    // A server that keeps sending is readable at every wait: the limit is checked first.
    if (m_bLimited && Clock::now() >= m_deadline) {
      Fail(LinkFailure::Receive, true);
      return -1;
    }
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

  // Records the first failure; false. A call that failed once the limit had run out failed
  // for that reason.
  bool Fail(LinkFailure step, bool timedOut = false) {
    if (*m_record.failure == LinkFailure::None) {
      *m_record.failure = step;
      *m_record.error = errno;
      *m_record.timedOut = timedOut || (m_bLimited && Clock::now() >= m_deadline);
    }
    return false;
  }
  bool FailTls(LinkFailure step, bool timedOut = false) {
    if (m_record.tlsError->empty() && m_tls) *m_record.tlsError = m_tls->Error();
    return Fail(step, timedOut);
  }

  // What is left of the limit, rounded up to whole milliseconds and at least 1.
  int RemainingMs() const {
    if (!m_bLimited) return 24 * 3600 * 1000;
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
  CExchangeRecord m_record;
  const LinkTarget* m_pTarget = nullptr;
  std::unique_ptr<CTlsContext> m_context;
  std::unique_ptr<CTlsSession> m_tls;
  std::string m_strBuffered;
  std::string m_strChallenge;
  std::string m_strExporter;
};

}  // namespace

CAdminLink::CAdminLink(LinkTarget target, std::chrono::milliseconds timeLimit)
    : m_target(std::move(target)), m_timeLimit(timeLimit) {}

int CAdminLink::Request(const std::string& word, std::string* reply) {
  reply->clear();
  CConnection conn(m_timeLimit, Record());
  m_strWord = word;
  if (!conn.Connect(m_target, word)) return -1;
  if (!conn.SendCommandOrFail(word)) return -1;
  std::string text;
  if (!conn.ReceiveUntilClosed(&text)) return -1;
  *reply = std::move(text);
  return 0;
}

int CAdminLink::SendData(const std::string& word, const std::string& data) {
  CConnection conn(m_timeLimit, Record());
  m_strWord = word;
  if (!conn.Connect(m_target, word)) return -1;
  if (!conn.SendCommandOrFail(word) || !conn.SendOrFail(data)) {
    return -1;
  }
  return 0;
}

int CAdminLink::Exchange(const std::string& word, const std::string& data, std::string* reply) {
  reply->clear();
  CConnection conn(m_timeLimit, Record());
  m_strWord = word;
  if (!conn.Connect(m_target, word)) return -1;
  CConnection::Sent sent = conn.SendCommand(word);
  if (sent == CConnection::Sent::Ok) sent = conn.Send(data);
  // A reset here is a server that closed at once (a refused address or secret): what it
  // sent before, if anything, is its reply.
  if (sent == CConnection::Sent::Failed) return -1;
  std::string text;
  if (!conn.ReceiveUntilClosed(&text)) return -1;
  *reply = std::move(text);
  return 0;
}

int CAdminLink::Write(const std::string& word, const std::string& data, std::string* reply) {
  reply->clear();
  CConnection conn(m_timeLimit, Record());
  m_strWord = word;
  if (!conn.Connect(m_target, word)) return -1;
  if (!conn.SendCommandOrFail(word) || !conn.SendOrFail(data) || !conn.EndSending()) return -1;
  std::string text;
  if (!conn.ReceiveUntilClosed(&text)) return -1;
  *reply = std::move(text);
  return 0;
}

int CAdminLink::Converse(const std::string& word, const std::string& prompt,
                         const std::string& request, bool* prompted,
                         const std::function<bool(const std::string& block)>& onBlock) {
  *prompted = false;
  CConnection conn(m_timeLimit, Record());
  m_strWord = word;
  if (!conn.Connect(m_target, word)) return -1;
  if (!conn.SendCommandOrFail(word)) return -1;
  std::string block;
  if (!conn.ReceiveBlock(&block)) return -1;
  if (block != prompt) return 0;
  *prompted = true;
  if (!conn.SendOrFail(request)) return -1;
  size_t octets = 0;
  for (size_t blocks = 0;; ++blocks) {
    if (!conn.ReceiveBlock(&block)) return -1;
    if (block.empty()) return 0;
    octets += block.size();
    if (blocks >= kLinkMaxReplyBlocks || octets > kLinkMaxReplyOctets) {
      m_failure = LinkFailure::TooLarge;
      return -1;
    }
    if (!onBlock(block)) return 0;
  }
}

std::string TargetText(const LinkTarget& target) {
  return AddressAndPort(target.strHost, target.nPort);
}

std::string TooLongText(const std::string& what, size_t octets) {
  return "The " + what + " is too long to send: " + std::to_string(octets) +
         " octets, where one message of the administration link carries at most " +
         std::to_string(kLinkMaxMessage) + ". Nothing was sent.";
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
    case LinkFailure::Tls:
      return "The TLS handshake with " + where +
             " failed: " + (link.TlsError().empty() ? cause : link.TlsError()) + ".";
    case LinkFailure::Certificate:
      if (link.Target().strFingerprint.empty()) {
        return where + " presented a certificate this workstation does not trust yet (SHA256 " +
               link.PresentedFingerprint() + "): nothing was sent.";
      }
      return where + " presented another certificate than the one trusted (SHA256 " +
             link.PresentedFingerprint() + " instead of " + link.Target().strFingerprint +
             "): nothing was sent. If the server's certificate was changed on purpose, "
             "compare the new fingerprint with the one the server wrote at its start and trust "
             "it (in VyrAdmin: \"Forget Trusted Certificate\" under \"Configure "
             "Administrator\", then trust it at the next contact).";
    case LinkFailure::TooLarge:
      return where + " sent more than " + std::to_string(kLinkMaxReplyOctets >> 20) + " MiB or " +
             std::to_string(kLinkMaxReplyBlocks) +
             " blocks in one reply, more than VyrRadius ever sends: the exchange was ended. "
             "Is it the VyrRadius server?";
    case LinkFailure::Unsendable:
      return "The secret given for " + where + " cannot carry " + link.LastWord() +
             " on the plain link: enciphered under it, the command meets a zero octet and "
             "would arrive cut. Nothing was sent. If the secret is right, use the TLS link, or "
             "give this workstation another secret in the server's clients file.";
    case LinkFailure::None:
      break;
  }
  return {};
}

std::string SilenceText(const LinkTarget& target) {
  if (target.strSecret.empty()) {
    return TargetText(target) +
           " closed the connection without an answer: no Shared Secret is set. Enter the secret "
           "the server lists for this workstation under \"Configure Administrator\".";
  }
  return TargetText(target) +
         " closed the connection without an answer: the Shared Secret may be wrong, or this "
         "workstation may not be listed as a client of the server. Check the secret under "
         "\"Configure Administrator\" and the server's config/Clients.cfg.";
}

}  // namespace vyr
