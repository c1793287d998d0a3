// The administration server: one TCP listener for the workstations listed in the clients
// table. It waits for the command messages of all open connections at once and carries out
// one command at a time, each as its message arrives whole, so a peer that sends nothing,
// or sends slowly, holds nobody up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/StringTable.h"
#include "platform/Socket.h"
#include "server/config/ConfigFile.h"
#include "server/config/Tables.h"
#include "server/core/ThreadWrapper.h"
#include "server/users/UserStore.h"

namespace vyr {

// Seconds a connection may take to deliver its messages, and each reply to be taken, when
// the configuration key AdminTimeout gives no number from 1 to 3600.
inline constexpr int kAdminTimeoutDefault = 30;
// Seconds a connection has for its command message, which a real client sends at once;
// less when AdminTimeout is less.
inline constexpr int kAdminCommandTimeout = 5;
// Connections waiting for their command message at most; a further one ends the oldest.
inline constexpr size_t kAdminMaxWaiting = 256;

// The state of each service as the run control knows it, service name to state word
// ("Auth" to "running", say): the reply of SERVICE_STATUS. The run control hands it in; it
// is called on the worker's thread.
using ServiceStatesQuery = std::function<StringTable()>;

class CAdminThread : public CThreadWrapper {
 public:
  // Without a query SERVICE_STATUS reports only this service, which is running.
  explicit CAdminThread(ServiceStatesQuery states = nullptr);
  ~CAdminThread() override;

  // Creates and binds the TCP socket; 0 on success, 1 otherwise (the socket is closed).
  int BindSocket(uint16_t port, const std::string& address);
  // Address and port the socket is bound to (the stop wake-up goes there); port 0 while
  // unbound. The worker sets the port after the address, so another thread that finds a
  // port finds the address complete.
  const std::string& BoundAddress() const { return m_strBoundAddress; }
  uint16_t BoundPort() const { return m_nBoundPort.load(); }
  void DispatchCommand(const std::string& message, CSocket& conn);
  // Sends the lines of the requested month's summary that name the user, or "ERROR".
  void SendUserSummary(const std::string& request, CSocket& conn);
  // Appends one line to the monthly administration log.
  void WriteAdminLog(const std::string& event, const std::string& source);

  // Frees an accept blocked on the socket (stop operation); the worker closes it itself.
  void ShutdownSocket() { m_socket.Shutdown(); }
  bool IsSocketOpen() const { return m_socket.IsOpen(); }

  CSocket m_socket;
  uint16_t m_nPort = 0;
  std::string m_strIPAddress;
  std::string m_pszPeer;
  StringTable m_mapPairs;
  std::string m_strSecret;
  std::string m_strLogFilePath;
  std::string m_strLogExtension;

 protected:
  int Run() override;

 private:
  // A listed peer's connection while its command message comes in.
  struct CWaitingPeer {
    CSocket conn;
    std::string strPeer;
    std::string strSecret;
    TablesPtr pTables;
    std::string strGot;  // octets received so far
    std::chrono::steady_clock::time_point tDeadline;
  };
  enum class ReceiveResult { Received, Closed, Failed, TimedOut };
  enum class DataEnd { Complete, PeerStopped, Incomplete, TooLong };
  struct CDataMessage {
    std::string strText;
    DataEnd end;
  };

  // Binds and listens on the configured address and port or, when that fails after an
  // earlier worker of this process listened, on that worker's; false when neither works
  // (the log lines are written).
  bool Listen();
  // Keeps an accepted connection of a listed peer for its command message; any other is
  // closed unread.
  void Admit(CSocket conn, const std::string& peer, std::vector<CWaitingPeer>* waiting);
  // Takes what one receive brings on a waiting connection; true when its command message
  // is whole, or the connection ended, and it is to be served.
  bool ReceiveCommand(CWaitingPeer& peer);
  // Carries out the command the connection sent (what its octets so far hold of one), or
  // logs "INVALID_CLIENT" when it sent none; then the connection is closed.
  void Serve(CWaitingPeer& peer);
  const std::vector<std::string>& FormsOf(const std::string& secret);

  // One more receive onto *got of at most `room` octets, within the connection's time
  // limit; the stop event ends the wait as the time limit does.
  ReceiveResult ReceiveMore(CSocket& conn, std::string* got, size_t room);
  // The data message: the octets kept from the command message and what follows, until
  // `complete` accepts the text, the peer stops sending, the message passes the link's
  // limit, or the time limit runs out. A null `complete` reads until the peer stops.
  CDataMessage ReceiveData(CSocket& conn, const std::function<bool(std::string_view)>& complete);
  // The data text a command goes on with: what arrived when its end was seen, else empty.
  std::string ReceiveDataText(CSocket& conn, const std::function<bool(std::string_view)>& complete);

  // SendText of a reply; nothing more is sent on the connection after a send failed.
  void SendReply(const std::string& text, CSocket& conn);
  void SendTable(CSocket& conn, const StringTable& table, const char* event);
  void RewriteTableFile(CSocket& conn, const char* path, TableForm form, const char* fileName,
                        const char* event);
  void AddUser(CSocket& conn);
  void EditUser(CSocket& conn);
  void RemoveUser(CSocket& conn);
  void UserSummary(CSocket& conn);

  ServiceStatesQuery m_fnServiceStates;
  TablesPtr m_pTables;
  // The users of the user commands, chosen when the worker starts; released with it.
  std::unique_ptr<CUserStore> m_pUsers;
  std::vector<std::string> m_vecForms;  // the command messages of m_strFormsSecret
  std::string m_strFormsSecret;
  std::string m_strPending;  // octets received beyond the current message
  bool m_bSendFailed = false;
  int m_nTimeoutMs = kAdminTimeoutDefault * 1000;
  int m_nCommandTimeoutMs = kAdminCommandTimeout * 1000;
  std::chrono::steady_clock::time_point m_tDeadline;
  std::string m_strBoundAddress;
  std::atomic<uint16_t> m_nBoundPort{0};
};

}  // namespace vyr
