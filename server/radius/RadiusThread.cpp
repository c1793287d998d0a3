#include "server/radius/RadiusThread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "common/Text.h"
#include "platform/Clock.h"
#include "server/config/ClientsFile.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

// Large enough that a burst at a window of several hundred requests is not dropped by the
// kernel before the listener reads it.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;

// What a receive that brought no datagram leaves to decide: a cleared buffer.
const unsigned char kNoDatagram[kPacketBufferSize] = {};

// A datagram without a reply in the send queue, or without a claim.
constexpr size_t kNoReply = static_cast<size_t>(-1);
constexpr size_t kNoClaim = static_cast<size_t>(-1);

// Far more than a data source gains from, and bounded so a typing error cannot start
// thousands of threads.
constexpr long long kMaxLanes = 16;

// The minute discarded datagrams are counted in.
long long CurrentMinute() { return static_cast<long long>(CurrentTime()) / 60; }

}  // namespace

size_t OdbcLanes(const StringTable& config) {
  const std::string& text = Lookup(config, "ODBCConnections");
  const long long lanes = text.empty() ? 1 : ParseDecimal(text);
  return lanes >= 1 && lanes <= kMaxLanes ? static_cast<size_t>(lanes) : 1;
}

MessageAuthenticatorState CRadiusRequest::CheckMessageAuthenticator(
    const std::string& secret) const {
  // Without one there is no key to make ready.
  if (m_pProtocol->messageAuthenticatorCount == 0) return MessageAuthenticatorState::Absent;
  if (Code() == kAccountingRequest) {
    return CheckSignedRequestMessageAuthenticator(m_pPacket, m_nLength, *m_pProtocol,
                                                  m_pKeys->For(secret));
  }
  return vyr::CheckMessageAuthenticator(m_pPacket, m_nLength, *m_pProtocol, m_pKeys->For(secret));
}

void CRadiusRequest::Reply(unsigned char code, size_t attributesLength, const std::string& secret) {
  const bool sign = code == kAccessAccept || code == kAccessReject || Code() == kStatusServer;
  unsigned char* out = m_pReply + kPacketHeaderSize;
  // The Proxy-States keep their room; the last attributes that do not fit beside them in
  // the longest packet are left out.
  size_t room = kMaxPacketLength - kPacketHeaderSize - (sign ? kMessageAuthenticatorSize : 0);
  if (m_pProtocol->proxyState) room -= std::min(m_pProtocol->proxyStateOctets, room);
  size_t length = FittingAttributes(ReplyAttributes(), attributesLength, room);
  if (sign) {
    PutMessageAuthenticator(out);
    length += kMessageAuthenticatorSize;
  } else if (length > 0) {
    std::memmove(out, ReplyAttributes(), length);
  }
  if (m_pProtocol->proxyState) {
    length += CopyProxyStates(m_pPacket, m_nLength, out + length,
                              kMaxPacketLength - kPacketHeaderSize - length);
  }
  if (sign) {
    // Worked out with the Request Authenticator in place, before the Response
    // Authenticator replaces it.
    PutReplyHeader(m_pReply, m_pPacket, code, length);
    SignMessageAuthenticator(m_pReply, kPacketHeaderSize, m_pKeys->For(secret));
  }
  m_nReplyLength = CompleteReply(m_pReply, m_pPacket, code, length, secret);
}

CRadiusThread::CRadiusThread(std::unique_ptr<CRadiusHandler> handler)
    : m_pHandler(std::move(handler)), m_pView(std::make_unique<CTableView>(CurrentTables())) {}

CRadiusThread::CRadiusThread(std::unique_ptr<CRadiusHandler> handler, CRadiusThread& lead)
    : CRadiusThread(std::move(handler)) {
  m_pLead = &lead;
}

CRadiusThread::~CRadiusThread() {
  AskStop();
  if (m_wake.Fd() < 0) m_socket.Shutdown();
  Stop();
}

int CRadiusThread::BindSocket(uint16_t port) {
  const std::string& address = Lookup(m_pView->Config(), "IPAddress");
  const int result = BindOrTakeOver(&m_socket, SocketKind::kUdp, address, port, &m_held);
  // What the replaced listener held is not kept past a failed bind: this one serves nothing.
  m_held = CBoundSocket();
  if (result != 0) {
    ReportError(result == 1 ? "socket() creation error."
                            : "bind() - Error Binding Port " + std::to_string(port));
    RecordStartFailure(result == 1 ? "Error Creating Socket"
                                   : "Error Binding " + address + ":" + std::to_string(port));
    return 1;
  }
  m_strBoundAddress = address;
  m_nBoundPort = port;
  SetReceiveBuffer(m_socket, kReceiveBufferBytes);
  ConsoleEcho((m_nMode == 1 ? "VyrRadius Listening on Port " : "Accounting Listening on Port ") +
              std::to_string(port));
  return 0;
}

bool CRadiusThread::StartHandler(bool bound) {
  if (bound) {
    if (ShowAuth || ShowAcct) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ConsoleEcho("");
    }
    // The start records show "-0-" for the NAS address and port.
    m_mapRequest["4"] = "-0-";
    m_mapRequest["5"] = "-0-";
  }
  bool overADay = false;
  const long long seconds = DuplicateWindowSeconds(m_pView->Config(), &overADay);
  if (overADay) ReportError("DuplicateWindow Over One Day in VyrRadius.cfg.  Using 5.");
  m_pDuplicates.reset();
  if (seconds > 0) {
    m_pDuplicates = std::make_unique<CDuplicateTable>(std::chrono::seconds(seconds));
  }
  // The handler starts up whether or not the socket is bound, and says whether it can serve.
  return m_pHandler->Start(*m_pView, m_mapRequest, bound) && bound;
}

size_t CRadiusThread::KeptRequests() {
  CDuplicateTable* duplicates = Lead().m_pDuplicates.get();
  return duplicates ? duplicates->Size() : 0;
}

void CRadiusThread::UseTables(TablesPtr tables) {
  m_pView = std::make_unique<CTableView>(std::move(tables));
  m_pHandler->UseTables(*m_pView);
}

void CRadiusThread::TakeDatagrams() {
  m_received.m_arrPackets.clear();
  m_received.m_arrLengths.clear();
  m_arrSenders.clear();
  const unsigned char* packet = nullptr;
  size_t length = 0;
  sockaddr_in from{};
  while (m_batch.Next(&packet, &length, &from)) {
    m_received.m_arrPackets.push_back(packet);
    m_received.m_arrLengths.push_back(length);
    m_arrSenders.push_back(from);
  }
  // A failed receive leaves nothing to take; the zero datagram stands for it then.
  if (m_received.m_arrPackets.empty()) {
    m_received.m_arrPackets.push_back(kNoDatagram);
    m_received.m_arrLengths.push_back(0);
    m_arrSenders.push_back(sockaddr_in{});
  }
  m_received.m_arrWithdrawn.assign(m_received.Count(), false);
  m_arrReplySlots.assign(m_received.Count(), kNoReply);
}

void CRadiusThread::AdmitDatagrams() {
  const size_t count = m_received.Count();
  m_received.m_arrAdmitted.assign(count, true);
  CDuplicateTable* duplicates = Lead().m_pDuplicates.get();
  m_nClaims = 0;
  m_nSettled = 0;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* packet = m_received.Packet(i);
    const size_t length = m_received.Length(i);
    m_arrPeers[i] = FormatIPv4(m_arrSenders[i].sin_addr);
    m_arrSecrets[i] = nullptr;
    m_arrAuthentic[i] = false;
    m_arrClaimOf[i] = kNoClaim;
    // A failed receive is no sender's request: the handler records it as it always has.
    if (packet == kNoDatagram) {
      ScanProtocolAttributes(packet, length, &m_arrProtocols[i]);
      continue;
    }
    // RFC 2865 section 3: a sender without a secret is silently discarded, and so is a
    // packet that cannot be read one way only.
    const std::string* secret = FindClientSecret(m_pView->ClientSecrets(), m_arrPeers[i]);
    if (!secret) {
      Discard(i, CDiscardTally::Reason::InvalidClient);
    } else if (!ReadWellFormed(packet, length, m_pView->Index(), &m_arrProtocols[i])) {
      Discard(i, CDiscardTally::Reason::Malformed);
    } else {
      m_arrSecrets[i] = secret;
      if (packet[0] == m_pHandler->RequestCode()) Claim(i, duplicates);
    }
  }
  if (m_nClaims > 0) {
    duplicates->ClaimAll(m_arrClaims.data(), m_nClaims, CDuplicateTable::Clock::now());
  }
}

void CRadiusThread::Claim(size_t i, CDuplicateTable* duplicates) {
  const unsigned char* packet = m_received.Packet(i);
  m_strPeer = m_arrPeers[i];
  m_arrAuthentic[i] = m_pHandler->Authenticate(MakeRequest(i, nullptr));
  // Only a request found authentic enters the table of answered requests.
  if (!m_arrAuthentic[i] || !duplicates) return;
  if (m_nClaims == m_arrClaims.size()) {
    m_arrClaims.emplace_back();
    m_arrClaimPositions.push_back(0);
  }
  CDuplicateTable::Claim& claim = m_arrClaims[m_nClaims];
  claim.address = m_arrSenders[i].sin_addr.s_addr;
  claim.port = m_arrSenders[i].sin_port;
  claim.packet = packet;
  // What a repeat must bring besides the key: nothing where the Request Authenticator
  // signs the whole request (accounting), the Message-Authenticator's value where one
  // signs it, else the request itself.
  const CProtocolAttributes& protocol = m_arrProtocols[i];
  if (packet[0] == kAccountingRequest) {
    claim.identity = nullptr;
    claim.identityLength = 0;
  } else if (protocol.messageAuthenticatorCount > 0) {
    claim.identity = packet + protocol.messageAuthenticator + 2;
    claim.identityLength = 16;
  } else {
    claim.identity = packet;
    claim.identityLength = std::min(PacketLengthField(packet), m_received.Length(i));
  }
  claim.answer = nullptr;
  claim.answerLength = 0;
  m_arrClaimPositions[m_nClaims] = i;
  m_arrClaimOf[i] = m_nClaims++;
}

void CRadiusThread::Discard(size_t position, CDiscardTally::Reason reason) {
  m_received.m_arrAdmitted[position] = false;
  CDiscardTally::Lines lines;
  size_t taken = 0;
  {
    CRadiusThread& lead = Lead();
    std::lock_guard<std::mutex> hold(lead.m_discardsLock);
    lead.m_discards.Count(reason, m_arrSenders[position].sin_addr.s_addr, CurrentMinute(), &lines,
                          &taken);
  }
  LogDiscardLines(lines, taken);
}

void CRadiusThread::LogDiscards(bool all) {
  CRadiusThread& lead = Lead();
  if (!lead.m_discards.Pending() || (!all && !lead.m_discards.Due(CurrentMinute()))) return;
  CDiscardTally::Lines lines;
  size_t taken = 0;
  {
    std::lock_guard<std::mutex> hold(lead.m_discardsLock);
    taken = lead.m_discards.Take(&lines);
  }
  LogDiscardLines(lines, taken);
}

void CRadiusThread::LogDiscardLines(const CDiscardTally::Lines& lines, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const CDiscardTally::Line& line = lines[i];
    in_addr address{};
    address.s_addr = line.address;
    m_pHandler->LogDiscarded(CDiscardTally::Keyword(line.reason),
                             line.others ? std::string("*") : FormatIPv4(address), line.count);
  }
}

bool CRadiusThread::ServeBatch() {
  // The lead's wake-up is signalled with its stop and when it ends its lanes.
  const int got = m_batch.Receive(Lead().m_socket, Lead().m_wake.Fd());
  if (got == CDatagramBatch::kWoken) return false;
  // A lane's receive ends this way where the lead had to shut the socket at its stop: what
  // it brought is left, as the datagrams after a stop are.
  if (m_pLead && StopAsked()) return false;
  TakeDatagrams();
  // The datagrams of a receive are decided with the tables in force when they arrived.
  if (TablesPtr tables = CurrentTables(); tables != m_pView->Set()) UseTables(std::move(tables));
  AdmitDatagrams();
  m_pHandler->BeginBatch(m_received);
  bool ended = false;
  for (size_t i = 0; i < m_received.Count(); ++i) {
    if (i > 0 && StopAsked()) break;
    // There are as many out-slots as datagrams a receive takes.
    unsigned char* reply = m_batch.OutSlot();
    if (!reply) {
      SendReplies(i);
      reply = m_batch.OutSlot();
    }
    m_strPeer = m_arrPeers[i];
    size_t replyLength = 0;
    const bool goOn = HandleDatagram(i, reply, &replyLength);
    if (replyLength > 0) {
      m_arrReplySlots[i] = m_batch.Queued();
      m_batch.QueueOutSlot(replyLength, m_arrSenders[i]);
      if (m_arrClaimOf[i] != kNoClaim) {
        CDuplicateTable::Claim& claim = m_arrClaims[m_arrClaimOf[i]];
        claim.answer = reply;
        claim.answerLength = replyLength;
      }
    }
    if (!goOn) {
      ended = true;
      break;
    }
  }
  m_pHandler->EndBatch(m_received);
  // Every claim of the receive is settled now: those left unhandled after a stop are
  // released, so their repeats are handled again.
  SendReplies(m_received.Count());
  LogDiscards(false);
  return !ended;
}

CRadiusRequest CRadiusThread::MakeRequest(size_t position, unsigned char* reply) {
  CRadiusRequest request;
  request.m_pPacket = m_received.Packet(position);
  request.m_nLength = m_received.Length(position);
  request.m_pAttributes = &m_mapRequest;
  request.m_pRawPassword = &m_rawPassword;
  request.m_pInOrder = &m_inOrder;
  request.m_pPeer = &m_strPeer;
  request.m_pSecret = m_arrSecrets[position];
  request.m_bAuthentic = m_arrAuthentic[position];
  request.m_pTables = m_pView.get();
  request.m_pProtocol = &m_arrProtocols[position];
  request.m_pKeys = &m_signingKeys;
  request.m_nPosition = position;
  request.m_pReply = reply;
  return request;
}

bool CRadiusThread::HandleDatagram(size_t position, unsigned char* reply, size_t* replyLength) {
  const unsigned char* packet = m_received.Packet(position);
  if (!m_received.Admitted(position)) return true;
  CRadiusRequest request = MakeRequest(position, reply);
  if (packet[0] == kStatusServer) {
    AnswerStatusServer(request);
    *replyLength = request.m_nReplyLength;
    return true;
  }
  // Only the handler's own requests, found authentic, are claimed; a repeat gets the first
  // reply again before anything is decoded, and a copy still handled elsewhere (or one
  // that differs from the request of its key) gets nothing: the NAS, sending it again,
  // finds the reply then.
  if (const size_t at = m_arrClaimOf[position]; at != kNoClaim) {
    const CDuplicateTable::Claim& claim = m_arrClaims[at];
    if (claim.outcome == CDuplicateTable::Outcome::Repeat) {
      std::memcpy(reply, claim.reply.data(), claim.reply.size());
      *replyLength = claim.reply.size();
      m_arrClaimOf[position] = kNoClaim;
      return true;
    }
    if (claim.outcome == CDuplicateTable::Outcome::Drop) return true;
  }

  m_requestNodes.Clear(&m_mapRequest);
  DecodeAttributes(packet, m_pView->Index(), &m_mapRequest, &m_requestNodes, &m_rawPassword,
                   m_pHandler->KeepsAttributeOrder() ? &m_inOrder : nullptr);
  request.m_bStop = m_bStopping;
  const bool goOn = m_pHandler->Handle(request);
  *replyLength = request.m_nReplyLength;
  return goOn;
}

void CRadiusThread::AnswerStatusServer(CRadiusRequest& request) {
  const std::string* secret = request.Secret();
  if (!secret || request.CheckMessageAuthenticator(*secret) != MessageAuthenticatorState::Valid) {
    return;
  }
  request.Reply(m_pHandler->StatusReplyCode(), 0, *secret);
}

void CRadiusThread::SendReplies(size_t handled) {
  for (size_t i = 0; i < m_arrReplySlots.size(); ++i) {
    if (m_arrReplySlots[i] == kNoReply) continue;
    if (m_received.m_arrWithdrawn[i]) {
      m_batch.Withdraw(m_arrReplySlots[i]);
      // Not answered after all: the claim is released, and a repeat is handled again.
      if (m_arrClaimOf[i] != kNoClaim) m_arrClaims[m_arrClaimOf[i]].answer = nullptr;
    }
    // Sent (or dropped) by this flush: the place in the queue is another's after it.
    m_arrReplySlots[i] = kNoReply;
  }
  // The claims of the datagrams handled so far, which come first; the window of a kept
  // reply runs from now, as it goes out.
  size_t settle = m_nSettled;
  while (settle < m_nClaims && m_arrClaimPositions[settle] < handled) ++settle;
  if (settle > m_nSettled) {
    Lead().m_pDuplicates->SettleAll(m_arrClaims.data() + m_nSettled, settle - m_nSettled,
                                    CDuplicateTable::Clock::now());
    m_nSettled = settle;
  }
  for (int failed = m_batch.Flush(Lead().m_socket); failed > 0; --failed) {
    m_pHandler->ReplyNotSent();
  }
}

void CRadiusThread::StartLanes() {
  for (size_t i = 1; i < m_pHandler->Lanes(); ++i) {
    std::unique_ptr<CRadiusHandler> handler = m_pHandler->MakeLane();
    if (!handler) break;
    auto lane = std::make_unique<CRadiusThread>(std::move(handler), *this);
    if (!lane->Start(m_nMode)) break;
    m_arrLanes.push_back(std::move(lane));
  }
}

void CRadiusThread::HandStop() {
  m_received.m_arrPackets.assign(1, kNoDatagram);
  m_received.m_arrLengths.assign(1, 0);
  m_received.m_arrWithdrawn.assign(1, false);
  m_arrSenders.assign(1, sockaddr_in{});
  m_arrReplySlots.assign(1, kNoReply);
  m_received.m_arrAdmitted.assign(1, true);
  m_arrSecrets[0] = nullptr;
  // The server's own, never kept as answered.
  m_arrAuthentic[0] = false;
  m_arrClaimOf[0] = kNoClaim;
  m_nClaims = 0;
  m_nSettled = 0;
  ScanProtocolAttributes(kNoDatagram, 0, &m_arrProtocols[0]);
  m_strPeer = m_strBoundAddress;
  unsigned char* reply = m_batch.OutSlot();
  if (!reply) {
    SendReplies(0);
    reply = m_batch.OutSlot();
  }
  m_pHandler->BeginBatch(m_received);
  m_bStopping = true;
  size_t replyLength = 0;
  HandleDatagram(0, reply, &replyLength);
  m_bStopping = false;
  m_pHandler->EndBatch(m_received);
}

void CRadiusThread::TakeOverSockets(std::vector<CBoundSocket> held) {
  if (!held.empty()) m_held = std::move(held[0]);
}

std::vector<CBoundSocket> CRadiusThread::ReleaseSockets() {
  std::vector<CBoundSocket> held(1);
  if (!IsRunning() && HasEnded()) {
    held[0] = ReleaseBoundSocket(m_socket, m_strBoundAddress, m_nBoundPort);
  }
  return held;
}

void CRadiusThread::StopLanes() {
  if (m_arrLanes.empty()) return;
  for (const auto& lane : m_arrLanes) lane->AskStop();
  // Their receives wait on the lead's wake-up; the socket stays whole for the listener
  // that may take it over.
  m_wake.Signal();
  // Where there is none, only the receives end: a lane inside its batch still sends the
  // replies it owes.
  if (m_wake.Fd() < 0) m_socket.ShutdownReceive();
  for (auto& lane : m_arrLanes) {
    // A lane that not even a cancel ended is left to its thread rather than freed under it.
    if (!lane->Stop() && !lane->HasEnded()) static_cast<void>(lane.release());
  }
  m_arrLanes.clear();
}

int CRadiusThread::Run() {
  if (m_pLead) {
    bool serve = m_pHandler->Start(*m_pView, m_mapRequest, true);
    while (serve && !StopAsked()) serve = ServeBatch();
    m_pHandler->Stop();
    return 0;
  }
  const StringTable& config = m_pView->Config();
  std::string port;
  if (m_nMode == 1) {
    port = Lookup(config, "Auth");
    if (port.empty()) port = "1645";
  } else if (m_nMode == 2) {
    port = Lookup(config, "Acct");
    if (port.empty()) port = "1646";
  } else {
    return 1;
  }
  const bool bound = BindSocket(static_cast<uint16_t>(ParseDecimal(port))) == 0;
  bool serve = StartHandler(bound);
  const bool served = serve;
  if (serve) StartLanes();
  while (serve && !m_hStopEvent.IsSet()) serve = ServeBatch();
  StopLanes();
  // The records of a stop are written when the stop is real, whatever the datagrams.
  const bool stopped = m_hStopEvent.IsSet();
  LogDiscards(true);
  if (served && stopped) HandStop();
  m_pHandler->Stop();
  // On a stop the socket stays bound until the run control closes it with the object or
  // hands it to the listener that replaces this one.
  if (!stopped) m_socket.Close();
  return 0;
}

}  // namespace vyr
