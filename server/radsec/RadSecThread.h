// The RADIUS over TLS listener: one TCP port (RadSecPort, on each address of IPAddress) whose
// connections
// carry Access-Requests, Accounting-Requests and Status-Servers in TLS, each connection a
// client of config/RadSecClients.cfg by its certificate or TLS-PSK. Its lanes (threads)
// share the listening sockets; each serves the connections it accepted, several at once,
// and hands their requests to a dispatcher of its own (the handlers of authentication and
// accounting), sending the replies back on the connection each request came on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/StringTable.h"
#include "platform/Socket.h"
#include "platform/Tls.h"
#include "server/config/RadSecClientsFile.h"
#include "server/core/ThreadWrapper.h"
#include "server/radsec/RadSecStream.h"

namespace vyr {

// The protocols a connection may speak, negotiated by ALPN (RFC 9765): "1.0" historic
// RADIUS over TLS only, "1.1" RADIUS/1.1 only, "Both" (the default) RADIUS/1.1 where the
// client offers it.
enum class RadSecVersion { V10, V11, Both };

inline constexpr const char* kRadSecCertificateFile = "./config/RadSec.crt";
inline constexpr const char* kRadSecKeyFile = "./config/RadSec.key";
inline constexpr const char* kAlpnRadius10 = "radius/1.0";
inline constexpr const char* kAlpnRadius11 = "radius/1.1";
// The shared secret of RADIUS over TLS (RFC 6614 section 2.3).
inline constexpr const char* kRadSecSecret = "radsec";

// The server's own certificate and key (kRadSecCertificateFile, kRadSecKeyFile), made
// where neither file exists: an ECDSA P-256 key and a self-signed certificate, both 0600.
// 0 when both are there (*made tells whether they were made now), 1 on failure with the
// reason in *error.
int MakeRadSecCertificate(bool* made, std::string* error);

// The settings of the listener, read once at its start.
struct CRadSecSettings {
  bool bEnabled = false;  // RadSec = Yes
  // IPAddress: each address of the list ("::" one socket for both families).
  std::vector<std::string> arrAddresses;
  uint16_t nPort = 2083;       // RadSecPort
  std::string strCertificate;  // RadSecCertificate, RadSecKey, RadSecCA
  std::string strKey;
  std::string strCa;
  RadSecVersion version = RadSecVersion::Both;  // RadSecVersion
  int nIdleSeconds = 120;                       // RadSecIdleTimeout, 1 to 86400
  size_t nMaxConnections = 256;                 // RadSecMaxConnections, 1 to 65536
  size_t nMaxInFlight = 256;                    // RadSecMaxInFlight, 1 to 4096
  size_t nThreads = 4;                          // RadSecThreads, 1 to 16
};
// The settings as the configuration gives them; a value out of its range (and none) is
// the default, and *problems names each such key that was set.
CRadSecSettings ReadRadSecSettings(const StringTable& config, std::vector<std::string>* problems);

// The client a connection proved itself as, and how it speaks.
struct CRadSecPeer {
  const CRadSecClient* pClient = nullptr;
  // The connection's address: dotted decimal for IPv4 (an IPv4-mapped peer of a dual-stack
  // socket included), the RFC 5952 text for IPv6.
  std::string strAddress;
  // The client's name in the lines of its connection (its address before it is known).
  std::string strShownAs;
  // Its requests' sender, where the handlers look a NAS up and key what they keep: its
  // NAS entry (nas=) where it has one, else the connection's address.
  std::string strRequestPeer;
  bool bRadius11 = false;  // RADIUS/1.1 agreed by ALPN
};

// One lane's way to the handlers. Every call comes from the lane's own thread.
class CRadSecDispatcher {
 public:
  virtual ~CRadSecDispatcher() = default;
  // After the listener listens; false when the lane cannot serve.
  virtual bool Start() = 0;
  // The requests of one read of one connection, each a whole packet as the stream framed
  // it, in the order they came; their replies, whole packets, appended to *replies in the
  // same order (nothing for a request discarded).
  virtual void Dispatch(const CRadSecPeer& peer, const std::vector<std::string_view>& packets,
                        std::string* replies) = 0;
  // A connection's event (keyword "RADSEC-UNKNOWN-CLIENT" ...) in the authentication log,
  // from `sender`, with the detail text.
  virtual void LogConnection(const char* keyword, const std::string& sender,
                             const std::string& detail) = 0;
  virtual void Stop() = 0;
};
using RadSecDispatcherFactory = std::function<std::unique_ptr<CRadSecDispatcher>()>;

class CRadSecThread : public CThreadWrapper {
 public:
  // `dispatchers` makes each lane's dispatcher.
  explicit CRadSecThread(RadSecDispatcherFactory dispatchers);
  ~CRadSecThread() override;

  // The port it listens on once it does, else 0.
  uint16_t BoundPort() const { return m_nBoundPort.load(); }
  // Frees a wait where the stop's wake-up could not be made.
  void ShutdownSocket();
  bool IsSocketOpen() const;
  // The connections open now, over every lane.
  size_t OpenConnections() const { return m_nConnections.load(); }
  // The run control's socket hand-over: the listener binds its own each start.
  void TakeOverSockets(std::vector<CBoundSocket>) {}
  std::vector<CBoundSocket> ReleaseSockets() { return {}; }

 protected:
  int Run() override;

 private:
  class CLane;
  // The listener's start: settings, clients, certificate, TLS context, bind; false when it
  // cannot serve (the reason is reported).
  bool Prepare();
  // Binds and listens on every address of the settings; false (the address and the reason
  // reported) when one cannot be, and then none is kept.
  bool Listen();
  void CloseSockets();
  // The key of a PSK identity listed in the clients file, else empty.
  std::string PskKeyOf(const std::string& identity) const;

  RadSecDispatcherFactory m_fnDispatchers;
  CRadSecSettings m_settings;
  std::vector<CRadSecClient> m_arrClients;
  std::unique_ptr<CTlsContext> m_pContext;
  // One listening socket for each address, in the order of the list. Changed only by the
  // listener's own thread while no lane runs; the lock is for ShutdownSocket's callers.
  std::vector<CSocket> m_arrSockets;
  mutable std::mutex m_socketsLock;
  std::atomic<uint16_t> m_nBoundPort{0};
  std::atomic<size_t> m_nConnections{0};
  std::vector<std::unique_ptr<CLane>> m_arrLanes;
};

}  // namespace vyr
