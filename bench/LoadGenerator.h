// A RADIUS load generator: PAP Access-Requests or Accounting-Requests (Start and Stop in
// turn) over UDP, or over TLS connections (RFC 6614, packets back to back on the stream as
// RFC 6613 frames them), with a window of requests in flight, spread over several source
// sockets or connections and threads, identifiers rotating on each. Every reply's Response
// Authenticator is checked. Used by the vyr_loadgen program and by the load tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace vyr::bench {

enum class LoadMode { Auth, Acct };

struct CLoadOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 1645;
  std::string secret = "loopback-secret";
  LoadMode mode = LoadMode::Auth;
  // Request n is for user (n mod users) in authentication, user (n / 2 mod users) in
  // accounting; a user is the prefix and the number in five digits ("user00042"), its
  // password the password prefix and the same digits.
  long users = 10000;
  std::string userPrefix = "user";
  std::string passwordPrefix = "pass";
  // Requests to send; 0 sends for `seconds`.
  long requests = 0;
  long seconds = 10;
  long window = 256;
  long sockets = 8;
  // Threads sharing the window and the sockets (at most one per socket).
  long threads = 1;
  // A request unanswered this long is counted as lost.
  long timeoutMs = 2000;
  // Every Nth Access-Request carries a wrong password (0: none).
  long rejectEvery = 0;
  // Keep the outcome of every request (CLoadResult::outcomes); needs `requests`.
  bool keepOutcomes = false;
  // Number of the first request; the next ones follow it.
  long firstNumber = 0;
  // When set (by another thread), no further request is sent; those in flight are waited
  // for as usual.
  const std::atomic<bool>* stop = nullptr;
  // RADIUS over TLS in place of UDP: `sockets` is the number of TCP connections, each
  // with the TLS handshake done before the first request. The client proves itself with
  // a certificate and key (PEM files) or a PSK (identity and key octets); with `tlsTrust`
  // set the server must present the certificate of that SHA-256 fingerprint (unless the
  // handshake went by the PSK, which proves the server without one).
  bool tls = false;
  std::string tlsCertificate;
  std::string tlsKey;
  std::string tlsPskIdentity;
  std::string tlsPskKey;
  std::string tlsTrust;
  // Each request in a TLS record of its own, as RADIUS over TLS clients write them (and
  // as FreeRADIUS's TLS listener needs them: it takes one packet per record); false puts
  // every batch of a connection in one record.
  bool tlsRecordPerPacket = true;
};

// What became of one request.
enum class Outcome : uint8_t { Unanswered, Accepted, Rejected, Responded, BadAuthenticator };

struct CLoadResult {
  long sent = 0;
  long answered = 0;
  long accepted = 0;
  long rejected = 0;
  // Accounting-Responses.
  long responded = 0;
  long lost = 0;
  long badAuthenticators = 0;
  // Accepts of requests sent with a wrong password, rejects of right ones, and replies
  // of another code than the request asks for.
  long unexpected = 0;
  // From the first send to the last answer.
  double seconds = 0;
  double p50Ms = 0;
  double p99Ms = 0;
  // Indexed by request number less firstNumber, when asked for.
  std::vector<Outcome> outcomes;

  double RequestsPerSecond() const { return seconds > 0 ? answered / seconds : 0; }
};

// Every request carries NAS-IP-Address 127.0.0.1 and NAS-Port set to its request number,
// so a log record names the request it belongs to. An Accounting-Request n carries
// Acct-Session-Id (n / 2) in eight hex digits and Acct-Status-Type Start for even n, Stop
// (with session time and octet counts) for odd n.
// Runs the load; false when no socket could be opened (or, over TLS, a connection or its
// handshake failed, or the server was not the trusted one), with the reason in *error. A
// TLS connection the server closes or that carries a malformed frame takes its requests in
// flight with it, counted as lost.
bool RunLoad(const CLoadOptions& options, CLoadResult* result, std::string* error);

// The Acct-Session-Id of request n.
std::string SessionId(long n);

}  // namespace vyr::bench
