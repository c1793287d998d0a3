// The RADIUS listener: one worker thread and one UDP socket per mode, 1 authentication,
// 2 accounting, each with the handler of its protocol. The listener takes every datagram
// waiting with one receive, hands them one by one to the handler, lets it write the log
// records of the receive, then sends the replies with one send before it waits again.
// Where its handler asks for more lanes (a data source to wait on), the listener starts a
// thread for each further lane: each takes its own receives from the same socket, with a
// handler of its own, and the lanes share the table of answered requests.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/StringTable.h"
#include "platform/Socket.h"
#include "server/core/ThreadWrapper.h"
#include "server/radius/AttributeCodec.h"
#include "server/radius/DiscardTally.h"
#include "server/radius/DuplicateTable.h"
#include "server/radius/MessageAuthenticator.h"
#include "server/radius/Packet.h"
#include "server/radius/ProtocolAttributes.h"
#include "server/radius/RadiusHandler.h"
#include "server/radius/TableView.h"

namespace vyr {

class CRadiusThread : public CThreadWrapper {
 public:
  // The handler of the mode the listener is started with.
  explicit CRadiusThread(std::unique_ptr<CRadiusHandler> handler);
  // A further lane of `lead`: it serves the lead's socket from its own thread until the
  // lead stops it.
  CRadiusThread(std::unique_ptr<CRadiusHandler> handler, CRadiusThread& lead);
  ~CRadiusThread() override;

  // Binds the UDP socket to IPAddress and the port, or takes over the socket handed in
  // with TakeOverSockets when it is bound to just these; 0 on success, 1 on failure.
  int BindSocket(uint16_t port);
  // Before Start: the bound socket of the listener this one replaces (the first held). It
  // is used when the configuration keeps its address and port, and otherwise closed once
  // the new one is bound (or the bind failed), so that nobody else can take the port in
  // between.
  void TakeOverSockets(std::vector<CBoundSocket> held);
  // After the thread ended on a stop: the bound socket, for the listener that replaces
  // this one (an empty one when there is none).
  std::vector<CBoundSocket> ReleaseSockets();
  // The handler's start-up once the bind succeeded (`bound`) or failed, and the table of
  // answered requests (DuplicateWindow); false when the listener must not serve.
  bool StartHandler(bool bound);
  // One pass of the loop: waits for datagrams and takes those waiting, hands each to the
  // handler (one zero datagram from no sender when the receive brings none), lets the
  // handler write its records, sends the replies. Datagrams after the first are handled
  // only while the stop event is not set. False when the handler ended the loop or the
  // stop's wake-up ended the wait.
  bool ServeBatch();

  // Address and port the socket is bound to; port 0 while unbound. The worker sets the port after
  // the address, so another thread that finds a port finds the address complete.
  const std::string& BoundAddress() const { return m_strBoundAddress; }
  uint16_t BoundPort() const { return m_nBoundPort.load(); }
  // Frees a receive blocked on the socket where the stop's wake-up could not be made
  // (stop operation); the worker closes it itself, once the replies of every batch it and
  // its lanes took are sent.
  void ShutdownSocket() { m_socket.ShutdownReceive(); }
  bool IsSocketOpen() const { return m_socket.IsOpen(); }
  // The lanes serving beside this one (0 without further lanes).
  size_t ExtraLanes() const { return m_arrLanes.size(); }
  // The requests the listener holds as answered or being handled (none without a table).
  size_t KeptRequests();

 protected:
  int Run() override;

 private:
  // Decodes the datagram from m_strPeer into the request and hands it to the handler with
  // the buffer for its reply; the length of the reply it made (0: none) in *replyLength.
  // The listener itself answers a Status-Server, and a repeat of a request answered
  // within DuplicateWindow gets the first reply again. False when the handler ended the
  // loop.
  bool HandleDatagram(size_t position, unsigned char* reply, size_t* replyLength);
  // The answer to a Status-Server: made only when the sender is a listed client and the
  // request carries a valid Message-Authenticator; nothing is logged.
  void AnswerStatusServer(CRadiusRequest& request);
  // Hands the handler the listener's stop as a request of its own (CRadiusRequest::IsStop),
  // after the last datagram; nothing is sent for it.
  void HandStop();
  // Puts a new set of tables in force, for the listener and its handler.
  void UseTables(TablesPtr tables);
  // Takes the datagrams of the last receive into m_received (the zero datagram when it
  // brought none).
  void TakeDatagrams();
  // Before anything else looks at them, finds each datagram's sender in ClientSecrets and
  // reads it strictly (ReadWellFormed); those from senders that are no client, and those
  // not well-formed, are discarded unanswered and counted (CDiscardTally). The wake-up and
  // the zero datagram are handed on as they are.
  void AdmitDatagrams();
  void Discard(size_t position, CDiscardTally::Reason reason);
  // The handler's check of the admitted request at `position`, and its claim when it is
  // authentic and there is a table.
  void Claim(size_t position, CDuplicateTable* duplicates);
  // Logs the counts through the handler; with `all` every count kept (at the stop), else
  // those of a minute that has passed.
  void LogDiscards(bool all);
  void LogDiscardLines(const CDiscardTally::Lines& lines, size_t count);
  // The request as the handler sees it: datagram `position` from m_strPeer, its reply made
  // at `reply`.
  CRadiusRequest MakeRequest(size_t position, unsigned char* reply);
  // Sends the replies kept, but those the handler withdrew; the handler hears of each the
  // socket would not take. The claims of the first `handled` datagrams are settled first,
  // with one lock: kept with the reply sent, released where none was.
  void SendReplies(size_t handled);
  // The listener that owns the socket and the table of answered requests: the lead.
  CRadiusThread& Lead() { return m_pLead ? *m_pLead : *this; }
  // The listener's stop was asked for (the lead's stop event, or this lane's own).
  bool StopAsked() { return m_hStopEvent.IsSet() || (m_pLead && m_pLead->m_hStopEvent.IsSet()); }
  // The lead starts the further lanes its handler asks for once it serves, and stops them
  // when it ends: their stop events set and the lead's wake-up, on which their receives
  // wait, signalled.
  void StartLanes();
  void StopLanes();

  // Datagrams taken by one receive, each decoded from its receive slot, and the replies,
  // each built in an out-slot, waiting to be sent.
  static constexpr size_t kBatchSlots = 32;
  // For each datagram of the receive: its sender's address text and secret (null: none or
  // discarded) and where its protocol attributes lie, found before it is handled.
  std::array<std::string, kBatchSlots> m_arrPeers;
  std::array<const std::string*, kBatchSlots> m_arrSecrets{};
  std::array<CProtocolAttributes, kBatchSlots> m_arrProtocols{};
  // For each: whether its handler found it authentic, and its claim in the table of
  // answered requests (npos: none). The claims of the receive in datagram order, their
  // datagrams, how many are in use and how many of them are settled.
  std::array<bool, kBatchSlots> m_arrAuthentic{};
  std::array<size_t, kBatchSlots> m_arrClaimOf{};
  std::vector<CDuplicateTable::Claim> m_arrClaims;
  std::vector<size_t> m_arrClaimPositions;
  size_t m_nClaims = 0;
  size_t m_nSettled = 0;

  CSocket m_socket;
  // The socket of the listener this one replaces, until the bind.
  CBoundSocket m_held;
  // Set while HandStop hands the stop to the handler.
  bool m_bStopping = false;
  CDatagramBatch m_batch{kBatchSlots, kPacketBufferSize};
  // The datagrams of the receive being served, their senders, and for each the place of
  // its reply in the send queue (npos: none).
  CRadiusBatch m_received;
  std::vector<sockaddr_in> m_arrSenders;
  std::vector<size_t> m_arrReplySlots;
  std::unique_ptr<CRadiusHandler> m_pHandler;
  // The tables in force and what is worked out from them.
  std::unique_ptr<CTableView> m_pView;
  // The current datagram decoded: its attributes (their entries kept from datagram to
  // datagram), its raw User-Password and its sender.
  StringTable m_mapRequest;
  CTableNodes m_requestNodes;
  CRawAttribute m_rawPassword{2};
  CAttributesInOrder m_inOrder;
  std::string m_strPeer;
  // The HMAC-MD5 keys of the client secrets.
  CSigningKeys m_signingKeys;
  // The requests answered lately (none while DuplicateWindow is 0); it takes its own lock.
  std::unique_ptr<CDuplicateTable> m_pDuplicates;
  std::string m_strBoundAddress;
  std::atomic<uint16_t> m_nBoundPort{0};
  // A lane's lead (null in the lead), and the lead's further lanes, ended before the
  // socket goes.
  CRadiusThread* m_pLead = nullptr;
  // The lead's counts of discarded datagrams, shared by its lanes under the lock.
  CDiscardTally m_discards;
  std::mutex m_discardsLock;
  std::vector<std::unique_ptr<CRadiusThread>> m_arrLanes;
};

}  // namespace vyr
