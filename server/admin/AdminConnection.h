// One served connection of the administration link: its peer and secret, what arrived
// beyond its command message, its time limit and its reply sends. The plain link (the
// command word enciphered, each message ended by what the peer sends) and the TLS link
// (framed messages inside a TLS session) differ only in how a connection receives and
// sends; the commands see this one type.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Event.h"
#include "platform/Socket.h"
#include "platform/Tls.h"

namespace vyr {

class CAdminConnection {
 public:
  // TooLong: a frame that announces more than one message may hold.
  enum class ReceiveResult { Received, Closed, Failed, TimedOut, TooLong };
  enum class DataEnd { Complete, PeerStopped, Incomplete, TooLong };
  struct CDataMessage {
    std::string strText;
    DataEnd end;
  };

  CAdminConnection(std::string peer, std::string secret, CEvent& stop)
      : m_strPeer(std::move(peer)), m_strSecret(std::move(secret)), m_stop(stop) {}
  virtual ~CAdminConnection() = default;
  CAdminConnection(const CAdminConnection&) = delete;
  CAdminConnection& operator=(const CAdminConnection&) = delete;

  const std::string& Peer() const { return m_strPeer; }
  const std::string& Secret() const { return m_strSecret; }
  // Starts the connection's time limit for its data message and every reply send.
  void StartDeadline(int timeoutMs);
  // The octets that came after the command message: the start of the data message.
  void SetPending(std::string pending) { m_strPending = std::move(pending); }

  // The data message: the octets kept from the command message and what follows, until
  // `complete` accepts the text, the peer ends the message, it passes the link's limit,
  // or the time limit runs out. A null `complete` reads until the peer ends it.
  // ReceiveFailed tells afterwards whether a receive failed (the log says so).
  CDataMessage ReceiveData(const std::function<bool(std::string_view)>& complete);
  // The data text a command goes on with: what arrived when its end was seen, else empty.
  std::string ReceiveDataText(const std::function<bool(std::string_view)>& complete);
  bool ReceiveFailed() const { return m_bReceiveFailed; }

  // One reply message; nothing more is sent on the connection after a send failed.
  void SendReply(const std::string& text);

 protected:
  // One more receive of at most `room` octets onto *got, within the time limit; the stop
  // event ends the wait as the time limit does.
  virtual ReceiveResult ReceiveMore(std::string* got, size_t room) = 0;
  // The most octets read and dropped after a message too long.
  static constexpr size_t kDiscardMost = size_t{1} << 20;
  // One message; 0 on success, -1 on failure.
  virtual int SendMessage(const std::string& text) = 0;
  // Milliseconds left of the time limit (0 once it has run out); each reply send may take
  // the whole limit again.
  int MillisecondsLeft() const;
  int TimeoutMs() const { return m_nTimeoutMs; }
  bool StopAsked() const { return m_stop.IsSet(); }

 private:
  // What the peer still sends after a message too long, read and dropped until it pauses:
  // closed with octets unread, the connection would be reset before the peer has the reply
  // that says why.
  void DiscardRest();

  std::string m_strPeer;
  std::string m_strSecret;
  CEvent& m_stop;
  std::string m_strPending;
  std::chrono::steady_clock::time_point m_tDeadline;
  int m_nTimeoutMs = 1000;
  bool m_bSendFailed = false;
  bool m_bReceiveFailed = false;
};

// The plain link: the connection's own socket; a message ends where the peer stops
// sending (or shuts down its side).
class CPlainConnection : public CAdminConnection {
 public:
  CPlainConnection(CSocket conn, std::string peer, std::string secret, CEvent& stop)
      : CAdminConnection(std::move(peer), std::move(secret), stop), m_conn(std::move(conn)) {}

 protected:
  ReceiveResult ReceiveMore(std::string* got, size_t room) override;
  int SendMessage(const std::string& text) override;

 private:
  CSocket m_conn;
};

// The TLS link: a session over the connection's socket. The data message is the one frame
// that follows the command frame; each reply is one frame.
class CTlsConnection : public CAdminConnection {
 public:
  CTlsConnection(CSocket conn, std::unique_ptr<CTlsSession> session, std::string buffered,
                 std::string peer, std::string secret, CEvent& stop);
  ~CTlsConnection() override;

 protected:
  ReceiveResult ReceiveMore(std::string* got, size_t room) override;
  int SendMessage(const std::string& text) override;

 private:
  // Reads and drops the frame whose header announces more than one message may hold, as
  // far as kDiscardMost and the time limit go.
  void DiscardFrame();

  CSocket m_conn;
  std::unique_ptr<CTlsSession> m_pSession;
  std::string m_strBuffered;  // octets received beyond the frames taken
  bool m_bMessageTaken = false;
};

}  // namespace vyr
