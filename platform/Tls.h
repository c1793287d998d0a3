// TLS over a connected TCP socket (OpenSSL), in the terms the servers and the tools use:
// a context made once from certificate and key files (or for a client that pins the
// server's certificate by its fingerprint), and a session per connection. TLS 1.2 and 1.3
// only, no compression, no renegotiation. Results: 0 or an octet count for success, -1 for
// failure, as the socket helpers give them; the reason of the last failure in the
// session's or the call's error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Socket.h"

namespace vyr {

// The SHA-256 fingerprint of a certificate as colon-separated upper-case hex pairs
// ("AB:01:..."), the form `openssl x509 -fingerprint -sha256` prints; empty when the text
// holds no PEM certificate.
std::string CertificateFingerprint(const std::string& certificatePem);
// The same for a PEM file; empty when it cannot be read or holds no certificate.
std::string CertificateFileFingerprint(const std::string& path);
// True for a fingerprint in that form (32 pairs); case and colons are not compared, so
// "ab01..." names the same certificate as "AB:01:...".
bool SameFingerprint(const std::string& a, const std::string& b);

// Makes a new ECDSA P-256 key and a self-signed certificate for it (subject CN
// `commonName`, valid for `days` days from now, SHA-256 signed) and writes both as PEM
// files of mode 0600, each replaced all at once. 0 on success, 1 on failure with the reason
// in *error.
int MakeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath,
                              const std::string& commonName, int days, std::string* error);

// `count` octets from the system's random source; false when it could not give them.
bool RandomOctets(unsigned char* out, size_t count);
// HMAC-SHA-256 of the data under the key: 32 octets.
std::string HmacSha256(const std::string& key, const std::string& data);
// SHA-256 of the octets: 32 octets.
std::string Sha256(std::string_view data);
// True when both texts are equal, in a time that does not depend on where they differ.
bool ConstantTimeEqual(const std::string& a, const std::string& b);

// A server context for peers that prove themselves inside TLS (RADIUS over TLS): client
// certificates asked for and checked against CA files, TLS-PSK identities, ALPN.
struct CTlsServerOptions {
  std::string strCertificate;  // PEM chain and key the server presents
  std::string strKey;
  // Every peer that does not use a PSK must present a certificate; whether it chains to
  // the CAs of this PEM file (none: no chain is trusted) is told by the session
  // (PeerChainVerified), which does not end the handshake, so a certificate known by its
  // fingerprint alone still comes through to be matched.
  bool bAskCertificate = false;
  std::string strCaFile;
  // The key of a TLS-PSK identity, empty for one that is not known (the handshake fails);
  // unset: no PSK is taken.
  std::function<std::string(const std::string& identity)> fnPskKey;
  // The application protocols taken (ALPN), most preferred first. A client that offers
  // some of which none is here is refused with "no_application_protocol"; one that offers
  // none is taken without. Empty: what a client offers is ignored.
  std::vector<std::string> arrProtocols;
};

// A client context with what a RADIUS over TLS client brings: a certificate, a PSK, the
// protocols it offers. Any of them may be left out.
struct CTlsClientOptions {
  std::string strCertificate;
  std::string strKey;
  std::string strPskIdentity;
  std::string strPskKey;  // the octets
  std::vector<std::string> arrProtocols;
};

class CTlsContext {
 public:
  ~CTlsContext();
  CTlsContext(const CTlsContext&) = delete;
  CTlsContext& operator=(const CTlsContext&) = delete;

  // A server presenting the certificate (chain) and key of the PEM files; null on failure
  // with the reason in *error (a missing file, a key that does not match).
  static std::unique_ptr<CTlsContext> MakeServer(const std::string& certificatePath,
                                                 const std::string& keyPath, std::string* error);
  // A client that accepts a server by the fingerprint its session reports, which the
  // caller compares (CTlsSession::PeerFingerprint) before it sends anything: no CA store is
  // consulted.
  static std::unique_ptr<CTlsContext> MakeClient(std::string* error);
  static std::unique_ptr<CTlsContext> MakeServer(const CTlsServerOptions& options,
                                                 std::string* error);
  static std::unique_ptr<CTlsContext> MakeClient(const CTlsClientOptions& options,
                                                 std::string* error);

  // Made by the two above; Impl is complete only where they are defined.
  struct Impl;
  explicit CTlsContext(std::unique_ptr<Impl> impl);

 private:
  friend class CTlsSession;
  std::unique_ptr<Impl> m_pImpl;
};

// One TLS connection over a socket the caller owns and keeps open for the session's life.
// Every call waits at most its time limit; a limit that runs out fails the call.
class CTlsSession {
 public:
  explicit CTlsSession(const CTlsContext& context);
  ~CTlsSession();
  CTlsSession(const CTlsSession&) = delete;
  CTlsSession& operator=(const CTlsSession&) = delete;

  // The handshake as server on an accepted connection, or as client on a connected one;
  // 0 on success, -1 on failure.
  int Accept(CSocket& sock, int timeoutMs);
  int Connect(CSocket& sock, int timeoutMs);
  // The server's handshake one step at a time, for a loop that waits on many sockets:
  // takes what has arrived and sends what it can without waiting. 1 once the handshake is
  // done, 0 while it waits for the peer, -1 on failure.
  int AcceptStep(CSocket& sock);
  // One receive without waiting: octets as Receive gives them, kWouldBlock when none have
  // arrived yet.
  static constexpr long kWouldBlock = -2;
  long ReceiveNow(void* buf, size_t len);
  // Sends every octet; the count, or -1.
  long Send(const void* data, size_t len, int timeoutMs);
  // One receive: the octets received (at least one), 0 when the peer closed the session,
  // -1 on failure or when the time limit ran out.
  long Receive(void* buf, size_t len, int timeoutMs);
  // Tells the peer the session ends (close_notify); the socket stays the caller's.
  void Close();

  // After the handshake: the fingerprint of the peer's certificate (empty without one),
  // the protocol version ("TLSv1.3"), and keying material exported from the session
  // (RFC 5705 / RFC 8446 exporter) under a label, which both ends of one session derive
  // alike and no other session can: a proof bound to it cannot be replayed elsewhere.
  std::string PeerFingerprint() const;
  // The peer certificate's subject CN and DNS subject alternative names (none without
  // one), and whether it chained to the context's CAs, valid now.
  std::vector<std::string> PeerNames() const;
  bool PeerChainVerified() const;
  // The TLS-PSK identity the peer used (empty when it used none), and the application
  // protocol agreed by ALPN (empty when none was).
  std::string PskIdentity() const;
  std::string Protocol() const;
  std::string Version() const;
  bool ExportKeyingMaterial(const std::string& label, unsigned char* out, size_t len) const;

  // The reason of the last failure, and whether it was the time limit running out.
  const std::string& Error() const { return m_strError; }
  bool TimedOut() const { return m_bTimedOut; }

 private:
  // Takes the socket for the session (once), made non-blocking.
  bool Attach(CSocket& sock);
  int Handshake(CSocket& sock, int timeoutMs, bool server);
  // Drives one OpenSSL call on the non-blocking socket until it completes, waiting for the
  // socket as the call asks, within the time limit; the call's result or -1.
  template <typename Call>
  int Drive(Call call, int timeoutMs, const char* what);

  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
  std::string m_strError;
  bool m_bTimedOut = false;
};

}  // namespace vyr
