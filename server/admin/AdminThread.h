// The administration server's accept loop: the plain link's TCP listener and the TLS
// link's, for the workstations listed as administrators. It waits for the command messages
// of all open connections at once (on the TLS link the handshake and the challenge come
// first) and carries out one command at a time, each as its message arrives whole, so a
// peer that sends nothing, or sends slowly, holds nobody up. What one connection is and
// what each command does live in AdminConnection and AdminCommands.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "platform/Tls.h"
#include "server/admin/AdminCommands.h"
#include "server/config/Tables.h"
#include "server/core/ThreadWrapper.h"

namespace vyr {

// Seconds a connection may take to deliver its messages, and each reply to be taken, when
// the configuration key AdminTimeout gives no number from 1 to 3600.
inline constexpr int kAdminTimeoutDefault = 30;
// Seconds a connection has for its command message, which a real client sends at once;
// less when AdminTimeout is less.
inline constexpr int kAdminCommandTimeout = 5;
// Connections waiting for their command message at most; a further one ends the oldest.
inline constexpr size_t kAdminMaxWaiting = 256;
// The TLS link's port when AdminTLSPort gives none.
inline constexpr uint16_t kAdminTlsPortDefault = 7443;

// AdminPlainLink: the plain link for every listed peer, for peers on this host only, or not
// at all ("Yes", the default, "Loopback", "No").
enum class PlainLink { Yes, Loopback, No };
PlainLink ParsePlainLink(const std::string& setting);
// True when the plain link takes a listed peer from this address (dotted-decimal).
bool PlainLinkAdmits(PlainLink link, const std::string& peer);

class CAdminThread : public CThreadWrapper {
 public:
  // Without a query SERVICE_STATUS reports only this service, which is running.
  explicit CAdminThread(ServiceStatesQuery states = nullptr);
  ~CAdminThread() override;

  // Address and port the plain link's first socket is bound to; port 0 while unbound. The
  // worker sets the port after the address, so another thread that finds a port finds the
  // address complete.
  const std::string& BoundAddress() const { return m_strBoundAddress; }
  uint16_t BoundPort() const { return m_nBoundPort.load(); }
  // The TLS link's port while it listens, else 0.
  uint16_t TlsPort() const { return m_nTlsPort.load(); }
  // True while the worker takes connections on the plain link or the TLS link.
  bool IsTakingConnections() const;

  // Before Start: the listening sockets of the worker this one replaces. Each is used where
  // the configuration keeps its address and port (the plain ones also as the places
  // listened on before, when the new ones cannot be bound), and otherwise closed once the
  // new ones listen.
  void TakeOverSockets(std::vector<CBoundSocket> held);
  // After the thread ended on a stop: the listening sockets, for the worker that replaces
  // this one.
  std::vector<CBoundSocket> ReleaseSockets();

  // Frees an accept blocked on the sockets where the stop's wake-up could not be made
  // (stop operation); the worker closes them itself.
  void ShutdownSocket();
  bool IsSocketOpen() const;

 protected:
  int Run() override;

 private:
  // A listed peer's connection while its command message comes in; on the TLS link its
  // session, the challenge it was sent, and the frames received so far.
  struct CWaitingPeer {
    CSocket conn;
    std::string strPeer;
    std::string strSecret;
    TablesPtr pTables;
    std::string strGot;  // octets received so far
    std::chrono::steady_clock::time_point tDeadline;
    bool bTls = false;
    std::unique_ptr<CTlsSession> pTls;  // null once its handshake failed
    std::string strChallenge;           // hex
    bool bGreeted = false;              // the challenge was sent
  };

  // Binds and listens on each address at the port, into *sockets; on failure none is kept
  // (those taken over go back to the held ones), *failed names the address that failed and
  // why, and the result is the log keyword ("BIND_ERROR", "LISTEN_ERROR"); null on success.
  const char* ListenOn(const std::vector<std::string>& addresses, uint16_t port,
                       std::vector<CBoundSocket>* sockets, std::string* failed);
  // Binds and listens on the configured addresses and port or, when that fails after an
  // earlier worker of this process listened, on that worker's; false when neither works
  // (the log lines are written).
  bool Listen();
  // The TLS link: its certificate (made at the first start when none is configured) and
  // its listener; false when it cannot serve (the reason is reported).
  bool ListenTls(const StringTable& config);
  // Keeps an accepted connection of a listed administrator for its command message; any
  // other is closed unread.
  void Admit(CSocket conn, const std::string& peer, bool tls, std::vector<CWaitingPeer>* waiting);
  // Takes what has arrived on a waiting connection; true when its command message is
  // whole, or the connection ended, and it is to be served.
  bool ReceiveCommand(CWaitingPeer& peer);
  bool ReceiveTlsCommand(CWaitingPeer& peer);
  // Carries out the command the connection sent (what its octets so far hold of one), or
  // logs "INVALID_CLIENT" when it sent none; then the connection is closed.
  void Serve(CWaitingPeer& peer);
  void ServeTls(CWaitingPeer& peer);
  // The command of a served connection, in the tables it was admitted with.
  void Carry(const std::string& word, CWaitingPeer& peer, CAdminConnection& conn);
  const std::vector<std::string>& FormsOf(const std::string& secret);

  CAdminLog m_log;
  CAdminCommands m_commands;
  // The plain link's listening sockets and the TLS link's, one per address. Their list
  // changes only on the worker's thread under the lock, which the queries of other threads
  // take.
  mutable std::mutex m_socketsMutex;
  std::vector<CBoundSocket> m_plainSockets;
  std::vector<CBoundSocket> m_tlsSockets;
  std::unique_ptr<CTlsContext> m_pTlsContext;
  uint16_t m_nPort = 0;
  std::vector<std::string> m_arrAddresses;  // IPAddress: one socket each
  PlainLink m_plainLink = PlainLink::Yes;
  std::vector<std::string> m_vecForms;  // the command messages of m_strFormsSecret
  std::string m_strFormsSecret;
  int m_nTimeoutMs = kAdminTimeoutDefault * 1000;
  int m_nCommandTimeoutMs = kAdminCommandTimeout * 1000;
  std::string m_strBoundAddress;
  std::atomic<uint16_t> m_nBoundPort{0};
  std::atomic<uint16_t> m_nTlsPort{0};
  // The TLS link's port as configured; 0 when it is off.
  uint16_t m_nTlsWanted = 0;
  // The sockets of the worker this one replaces, until this one listens.
  std::vector<CBoundSocket> m_held;
};

}  // namespace vyr
