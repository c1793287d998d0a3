// The RADIUS listener: one worker thread and one UDP socket per mode, 1 authentication,
// 2 accounting. A listener handles one datagram at a time: receive, decide, log, reply.
// It takes every datagram waiting with one receive and sends the replies to them with one
// send (the authentication log lines with one write before them) before it waits again.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/StringTable.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "server/auth/AuthLog.h"
#include "server/auth/ReplyAttributes.h"
#include "server/config/Tables.h"
#include "server/core/ThreadWrapper.h"
#include "server/radius/AttributeCodec.h"
#include "server/radius/Packet.h"
#include "server/radius/TableView.h"
#include "server/users/Database.h"
#include "server/users/UserStore.h"

namespace vyr {

class CRadiusThread;

// The accounting side of a mode-2 listener, run after the socket is bound.
class CAccountingLoop {
 public:
  virtual ~CAccountingLoop() = default;
  // Runs the accounting start-up and loop until the stop event or the wake-up datagram;
  // `serve` is false when the listener must not serve (bind failed).
  virtual void Run(CRadiusThread& listener, bool serve) = 0;
  // Called for each response the socket would not take.
  virtual void ResponseNotSent() {}
};

class CRadiusThread : public CThreadWrapper {
 public:
  // A mode-2 listener needs the accounting loop; a mode-1 listener ignores it.
  explicit CRadiusThread(std::unique_ptr<CAccountingLoop> accounting = nullptr);
  ~CRadiusThread() override;

  static constexpr size_t kBufferSize = kPacketBufferSize;

  // Binds the UDP socket to IPAddress and the port; 0 on success, 1 on failure.
  int BindSocket(uint16_t port);
  // Empties the request map, the user and default records and the typed password before
  // the next datagram.
  void ClearRequest();
  // Receives and decodes one datagram (buffers cleared first, sender recorded). True when
  // the datagram is the server's own stop wake-up.
  bool ReceivePacket();
  // Builds the reply to the current datagram in the work buffer (EncodeReply); its length.
  size_t EncodeWorkReply(unsigned char code, const StringTable& reply, const std::string& secret);
  // Sends `length` octets of the work buffer to the current peer, with the replies to the
  // other datagrams of the same receive.
  void SendWork(size_t length);
  // Writes the authentication log lines and sends the replies kept so far. The listener
  // does so before each wait for datagrams and when it ends.
  void FlushReplies();
  // Address and port the socket is bound to (the stop wake-up goes there); port 0 while
  // unbound. The worker sets the port after the address, so another thread that finds a
  // port finds the address complete.
  const std::string& BoundAddress() const { return m_strBoundAddress; }
  uint16_t BoundPort() const { return m_nBoundPort.load(); }
  // Sender of the current datagram as dotted-decimal text.
  const std::string& PeerAddress() const { return m_strPeer; }
  // The tables in force for the current datagram.
  const CServerTables& Tables() const { return m_pView->Tables(); }
  // The index of their dictionary.
  const CAttributeIndex& Index() const { return m_pView->Index(); }

  // Frees a receive blocked on the socket (stop operation); the worker closes it itself.
  void ShutdownSocket() { m_socket.Shutdown(); }
  bool IsSocketOpen() const { return m_socket.IsOpen(); }

  // Authentication (mode 1).
  // Makes the user store UserOption chooses and opens it; 1 when ready, 0 when it could
  // not be opened.
  int StartUsers();
  int ProcessAccessRequest();
  void SendAccessReply(int result);
  void BuildReplyAttributes(StringTable* reply);
  void WriteAuthLog(const std::string& message, const StringTable* reply);

  CSocket m_socket;
  std::string m_strUserOption;
  std::string m_strUserStore;
  std::string m_strStoreUser;
  std::string m_strStorePass;
  std::string m_strPassword;
  std::string m_strLogSummaryAttributes;
  std::string m_strLogAttributes;
  // The accounting table's connection (mode 2), when ODBC is in use; released with the
  // listener.
  std::unique_ptr<CDatabase> m_pConnection;
  StringTable m_mapRequest;
  std::unique_ptr<unsigned char[]> m_abWork;
  std::unique_ptr<unsigned char[]> m_abReceive;
  sockaddr_in m_addrPeer{};
  size_t m_nReceived = 0;
  bool m_bOdbcAcct = false;
  bool m_bKeepText = false;
  std::string m_strAcctLogging;

 protected:
  int Run() override;

 private:
  void RunAuthentication(bool serve);
  // Puts the tables in force, with what is worked out from them.
  void UseTables(TablesPtr tables);
  // Tells the accounting loop of each response the socket would not take.
  void ReportUnsent(int count);
  // The users of the decisions, chosen when the listener starts (mode 1).
  std::unique_ptr<CUserStore> m_pUsers;
  // Writes the outcome record and gives the reject result.
  int RejectWith(const std::string& keyword);
  // Stores m_strPassword as the requesting user's password after "UPDATE".
  void StoreNewPassword(int lookupResult);

  // Datagrams taken by one receive, and the replies waiting to be sent.
  static constexpr size_t kBatchSlots = 32;
  CDatagramBatch m_batch{kBatchSlots, kBufferSize};
  std::unique_ptr<CAccountingLoop> m_pAccounting;
  // Leading octets of m_abWork that may be non-zero; the rest of it is zero.
  size_t m_nWorkUsed = kBufferSize;
  // The tables in force and what is worked out from them.
  std::unique_ptr<CTableView> m_pView;
  // Entries of the request map kept from datagram to datagram.
  CTableNodes m_requestNodes;
  // Replies of accepted users, and the last reply built without being kept.
  CReplyCache m_replyCache;
  CReplyCache::Reply m_lastReply;
  // The current datagram's raw User-Password, found by the walk that decoded it.
  CRawAttribute m_rawPassword{2};
  CReplyAttributes m_replyAttributes;
  CAuthLog m_authLog;
  // The current request's user and default records as the store found them.
  CUserStore::Record m_pUserRecord;
  CUserStore::Record m_pDefaultRecord;
  std::string m_strPeer;
  std::string m_strBoundAddress;
  std::atomic<uint16_t> m_nBoundPort{0};
};

}  // namespace vyr
