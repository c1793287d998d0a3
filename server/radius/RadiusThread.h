// One lane of a RADIUS listener. A lane takes every datagram waiting on the listener's
// socket with one receive, hands them one by one to its handler, lets the handler write
// the log records of the receive, then sends the replies with one send before it waits
// again. The lanes of a listener share its socket object (the socket, the table of
// answered requests, the discard counts and the stop) and nothing else: each has its own
// handler, buffers, tables in force and decoded request. The first lane runs on the
// listener's worker thread, every further one on a thread of its own.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/StringTable.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "server/radius/AttributeCodec.h"
#include "server/radius/DiscardTally.h"
#include "server/radius/DuplicateTable.h"
#include "server/radius/ListenerSocket.h"
#include "server/radius/MessageAuthenticator.h"
#include "server/radius/Packet.h"
#include "server/radius/ProtocolAttributes.h"
#include "server/radius/RadiusHandler.h"
#include "server/radius/TableView.h"

namespace vyr {

class CRadiusThread {
 public:
  // A lane of the listener whose socket object is `socket`, serving with `handler` the
  // requests of the factory's protocol.
  // `view` is the one the handler was made with.
  CRadiusThread(std::shared_ptr<CListenerSocket> socket, const CRadiusHandlerFactory& factory,
                std::unique_ptr<CRadiusHandler> handler, std::unique_ptr<CTableView> view);
  ~CRadiusThread();
  CRadiusThread(const CRadiusThread&) = delete;
  CRadiusThread& operator=(const CRadiusThread&) = delete;

  // One pass of the loop: waits for datagrams and takes those waiting, hands each to the
  // handler (one zero datagram from no sender when the receive brings none), lets the
  // handler write its records, sends the replies. Datagrams after the first are handled
  // only while no stop is asked. False when the handler ended the loop or the stop ended
  // the wait.
  bool ServeBatch();
  // Serves until the stop or until the handler ends the loop.
  void Serve();

  // Serves on a thread of its own, and closes its handler at the end; false when no
  // thread could be made.
  bool StartThread();
  // Waits up to `ms` for that thread; true once it ended (or there was none).
  bool Join(int ms);
  // Cancels the thread, waiting up to `graceMs` for it to unwind; false when it still
  // runs (it is left detached, on this object).
  bool Cancel(int graceMs);
  // False while a thread of this lane runs, joined or not.
  bool HasEnded() const { return m_thread.HasEnded(); }

  // At the end of the first lane, once every other lane ended: logs the discard counts
  // kept, hands the handler the listener's stop as a request of its own
  // (CRadiusRequest::IsStop) where `stopped`, whose reply is not sent, and closes the
  // handler.
  void Finish(bool stopped, const std::string& serverAddress);

 private:
  // Decodes the datagram at `position` into the request and hands it to the handler with
  // the buffer for its reply; the length of the reply it made (0: none) in *replyLength.
  // The lane itself answers a Status-Server, and a repeat of a request answered within
  // DuplicateWindow gets the first reply again. False when the handler ended the loop.
  bool HandleDatagram(size_t position, unsigned char* reply, size_t* replyLength);
  // The answer to a Status-Server: made only when the sender is a listed client and the
  // request carries a valid Message-Authenticator; nothing is logged.
  void AnswerStatusServer(CRadiusRequest& request);
  // Puts a new set of tables in force, for the lane and its handler.
  void UseTables(TablesPtr tables);
  // Takes the datagrams of the last receive into m_received (the zero datagram when it
  // brought none).
  void TakeDatagrams();
  // Before anything else looks at them, finds each datagram's client in ClientSecrets
  // (once: its secret and signing key serve every later step) and reads it strictly
  // (ReadWellFormed); those from senders that are no client, and those not well-formed,
  // are discarded unanswered and counted (CDiscardTally). The zero datagram is handed on
  // as it is.
  void AdmitDatagrams();
  void Discard(size_t position, CDiscardTally::Reason reason);
  // The handler's check of the admitted request at `position`, and its claim when it is
  // authentic and answers are kept.
  void Claim(size_t position);
  // Logs the counts through the handler; with `all` every count kept (at the stop), else
  // those of a minute that has passed.
  void LogDiscards(bool all);
  void LogDiscardLines(const CDiscardTally::Lines& lines, size_t count);
  // The request as the handler sees it: datagram `position`, its reply made at `reply`.
  CRadiusRequest MakeRequest(size_t position, unsigned char* reply);
  // Sends the replies kept, but those the handler withdrew; the handler hears of each the
  // socket would not take. The claims of the first `handled` datagrams are settled first,
  // with one lock: kept with the reply sent, released where none was.
  void SendReplies(size_t handled);
  // Makes m_received the one zero datagram, for a receive that failed and for the stop.
  void ClearDatagrams(size_t count);

  std::shared_ptr<CListenerSocket> m_pSocket;
  std::unique_ptr<CRadiusHandler> m_pHandler;
  const unsigned char m_nRequestCode;
  const unsigned char m_nStatusReplyCode;
  const bool m_bKeepsOrder;

  // Datagrams taken by one receive, each decoded from its receive slot, and the replies,
  // each built in an out-slot, waiting to be sent.
  static constexpr size_t kBatchSlots = 32;
  // For each datagram of the receive: its sender's address text and client (none:
  // discarded, or the zero datagram) and where its protocol attributes lie, found before
  // it is handled.
  std::array<std::string, kBatchSlots> m_arrPeers;
  std::array<CRadiusClient, kBatchSlots> m_arrClients{};
  std::array<bool, kBatchSlots> m_arrListed{};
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

  // Set while Finish hands the stop to the handler.
  bool m_bStopping = false;
  CDatagramBatch m_batch{kBatchSlots, kPacketBufferSize};
  // The socket of the listener the receive came from, which its replies leave from.
  size_t m_nSocket = 0;
  // The datagrams of the receive being served, their senders, and for each the place of
  // its reply in the send queue (npos: none).
  CRadiusBatch m_received;
  std::vector<CSocketAddress> m_arrSenders;
  std::vector<size_t> m_arrReplySlots;
  // The tables in force and what is worked out from them.
  std::unique_ptr<CTableView> m_pView;
  // The current datagram decoded: its attributes (their entries kept from datagram to
  // datagram), its raw User-Password and its sender.
  StringTable m_mapRequest;
  CTableNodes m_requestNodes;
  CRawAttribute m_rawPassword{2};
  CAttributesInOrder m_inOrder;
  std::string m_strPeer;
  // The HMAC-MD5 keys of the client secrets, and the client of the stop.
  CSigningKeys m_signingKeys;
  HMAC_MD5_KEY m_noKey{};
  CRadiusClient m_noClient;
  CPlatformThread m_thread;
};

}  // namespace vyr
