// The tool's side of the administration link: one connection per command, the command word
// enciphered under the link's secret, replies read until the server closes. A link holds
// its server and secret and reads no settings, so an exchange runs on any thread and in a
// program without widgets. Nothing here shows anything; callers report in their own words.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vyr {

// Where a link goes and the secret that enciphers its commands (the plain link) or proves
// the client (the TLS link). The TLS link trusts the server whose certificate has the
// fingerprint given; with none, or another, it sends nothing.
struct LinkTarget {
  std::string strHost;  // IPv4 or IPv6 address text
  uint16_t nPort = 0;
  std::string strSecret;
  bool bTls = false;
  std::string strFingerprint = {};  // SHA-256, "AB:CD:..." as openssl prints it
};

// The address text of a host: an address of either family as it is, a name as the address
// ResolveAddress finds for it (dotted decimal or RFC 5952); false when it finds none.
bool ResolveHostAddress(const std::string& host, std::string* address);

// The step at which the last exchange failed: the TLS link adds its handshake and the
// server's certificate, which is not the one trusted.
// TooLarge: the reply went past kLinkMaxReplyOctets or kLinkMaxReplyBlocks, which no
// server of ours sends; the exchange was ended there.
// Unsendable: on the plain link the command word, enciphered under the secret, meets a
// zero octet and would arrive cut, which the server takes for no command: nothing was
// sent (no connection is made).
enum class LinkFailure { None, Connect, Send, Receive, Tls, Certificate, TooLarge, Unsendable };

// The most a reply may bring in one exchange: a month's summary of a busy user stays far
// below, and a peer streaming without end is cut off before it fills the memory.
inline constexpr size_t kLinkMaxReplyOctets = size_t{64} << 20;
inline constexpr size_t kLinkMaxReplyBlocks = size_t{1} << 20;

// Where an exchange records how it went: the link's own fields.
struct CExchangeRecord {
  LinkFailure* failure;
  bool* timedOut;
  int* error;
  std::string* presented;
  std::string* tlsError;
};

class CAdminLink {
 public:
  // timeLimit bounds each whole exchange, from the connection to the server's close, also
  // while the server keeps sending; zero leaves it unbounded.
  explicit CAdminLink(LinkTarget target,
                      std::chrono::milliseconds timeLimit = std::chrono::milliseconds(0));

  const LinkTarget& Target() const { return m_target; }
  std::chrono::milliseconds TimeLimit() const { return m_timeLimit; }
  LinkFailure LastFailure() const { return m_failure; }
  // True when the last exchange failed because its time limit ran out.
  bool TimedOut() const { return m_bTimedOut; }
  // The system's error number of the failed call (0 when none was given).
  int LastError() const { return m_nError; }
  // The TLS link: the fingerprint of the certificate the server presented in the last
  // exchange (empty before a handshake), and what failed in the handshake.
  const std::string& PresentedFingerprint() const { return m_strPresented; }
  const std::string& TlsError() const { return m_strTlsError; }
  // The command word of the last exchange.
  const std::string& LastWord() const { return m_strWord; }

  // The command word, then the reply read until the server closes, at most 16535 octets
  // (empty when it closes without answering). 0, or -1 when the connection, the send or a
  // receive fails.
  int Request(const std::string& word, std::string* reply);
  // The command word and, with a second send call right after it, the data message; reads
  // nothing. 0 when both were sent, -1 otherwise.
  int SendData(const std::string& word, const std::string& data);
  // The command word, the data message, then the reply as Request reads it. A server that
  // closes before it has the data ends the exchange as a close does: its reply is what it
  // sent before.
  int Exchange(const std::string& word, const std::string& data, std::string* reply);
  // The command word and a data message that ends where the client stops sending
  // (WRITE_CONFIG, WRITE_CLIENTS): on the plain link the sending direction is shut after
  // it. Then the reply as Request reads it (a server answers a write only when it carries
  // the version it was based on). 0, or -1 when the connection, a send or a receive fails.
  int Write(const std::string& word, const std::string& data, std::string* reply);
  // A command answered in two steps: the command word, then one receive call. When that
  // brings exactly `prompt` (*prompted true), the request follows and every block the server
  // sends until it closes goes to onBlock in order (false from onBlock ends the exchange);
  // a block counts up to its first zero octet, and an empty one ends the reply. 0 when the
  // exchange ended, also when the first answer was not the prompt; -1 when the connection,
  // a send or a receive fails, or the reply grows past the limits above.
  int Converse(const std::string& word, const std::string& prompt, const std::string& request,
               bool* prompted, const std::function<bool(const std::string& block)>& onBlock);

 private:
  CExchangeRecord Record() {
    return {&m_failure, &m_bTimedOut, &m_nError, &m_strPresented, &m_strTlsError};
  }
  LinkTarget m_target;
  std::chrono::milliseconds m_timeLimit;
  LinkFailure m_failure = LinkFailure::None;
  bool m_bTimedOut = false;
  int m_nError = 0;
  std::string m_strPresented;
  std::string m_strTlsError;
  std::string m_strWord;
};

// "127.0.0.1:7000": where the link goes.
std::string TargetText(const LinkTarget& target);
// What went wrong in the link's last exchange, naming address, port and cause, for
// instance "127.0.0.1:7000 refused the connection: is VyrRadius running?" or "No answer
// from 127.0.0.1:7000 within 10 s". Empty when nothing failed.
std::string FailureText(const CAdminLink& link);
// "The record is too long to send: 17043 octets, where one message of the administration
// link carries at most 16535. Nothing was sent.": a message past the link's limit, not sent.
std::string TooLongText(const std::string& what, size_t octets);
// What an empty reply means: the server closes without a word on a wrong secret or an
// unlisted workstation; without a secret, that none is set.
std::string SilenceText(const LinkTarget& target);

}  // namespace vyr
