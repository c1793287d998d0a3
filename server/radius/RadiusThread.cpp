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

// What a receive that brought no datagram leaves to decide: a cleared buffer.
const unsigned char kNoDatagram[kPacketBufferSize] = {};

// A datagram without a reply in the send queue, or without a claim.
constexpr size_t kNoReply = static_cast<size_t>(-1);
constexpr size_t kNoClaim = static_cast<size_t>(-1);

// The secret of the stop, which comes from no client.
const std::string kNoSecret;

// The minute discarded datagrams are counted in.
long long CurrentMinute() { return static_cast<long long>(CurrentTime()) / 60; }

// The sender as the table of answered requests keys it: an IPv4 address as it is, an IPv6
// one folded into 32 bits. A repeat must still bring the same Request Authenticator and
// identity, which another sender's request does not have.
uint32_t AnswerKeyAddress(const CNetAddress& sender) {
  uint32_t words[4] = {};
  std::memcpy(words, sender.octets.data(), sizeof words);
  return sender.family == 4 ? words[0] : words[0] ^ words[1] ^ words[2] ^ words[3];
}

}  // namespace

StringTable StartRecordRequest(bool bound) {
  if (!bound) return StringTable();
  return StringTable{{"4", "-0-"}, {"5", "-0-"}};
}

MessageAuthenticatorState CRadiusRequest::CheckMessageAuthenticator() const {
  if (m_pProtocol->messageAuthenticatorCount == 0) return MessageAuthenticatorState::Absent;
  if (Code() == kAccountingRequest) {
    return CheckSignedRequestMessageAuthenticator(m_pPacket, m_nLength, *m_pProtocol,
                                                  *m_client.key);
  }
  return vyr::CheckMessageAuthenticator(m_pPacket, m_nLength, *m_pProtocol, *m_client.key);
}

void CRadiusRequest::Reply(unsigned char code, size_t attributesLength) {
  const bool sign =
      !m_bRadius11 && (code == kAccessAccept || code == kAccessReject || Code() == kStatusServer);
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
    SignMessageAuthenticator(m_pReply, kPacketHeaderSize, *m_client.key);
  }
  m_nReplyLength = m_bRadius11 ? CompleteTokenReply(m_pReply, m_pPacket, code, length)
                               : CompleteReply(m_pReply, m_pPacket, code, length, *m_client.secret);
}

CRadiusThread::CRadiusThread(std::shared_ptr<CListenerSocket> socket,
                             const CRadiusHandlerFactory& factory,
                             std::unique_ptr<CRadiusHandler> handler,
                             std::unique_ptr<CTableView> view)
    : m_pSocket(std::move(socket)),
      m_pHandler(std::move(handler)),
      m_nRequestCode(factory.RequestCode()),
      m_nStatusReplyCode(factory.StatusReplyCode()),
      m_bKeepsOrder(factory.KeepsAttributeOrder()),
      m_pView(std::move(view)) {
  m_noClient.secret = &kNoSecret;
  m_noClient.key = &m_noKey;
  HmacMd5Key(&m_noKey, reinterpret_cast<const unsigned char*>(kNoSecret.data()), 0);
}

CRadiusThread::~CRadiusThread() {
  if (!m_thread.HasThread()) return;
  m_pSocket->AskStop();
  if (!Join(2000)) Cancel(500);
}

void CRadiusThread::UseTables(TablesPtr tables) {
  m_pView = std::make_unique<CTableView>(std::move(tables));
  m_pHandler->UseTables(*m_pView);
}

void CRadiusThread::ClearDatagrams(size_t count) {
  m_received.m_arrWithdrawn.assign(count, false);
  m_arrReplySlots.assign(count, kNoReply);
}

void CRadiusThread::TakeDatagrams() {
  m_received.m_arrPackets.clear();
  m_received.m_arrLengths.clear();
  m_arrSenders.clear();
  const unsigned char* packet = nullptr;
  size_t length = 0;
  CSocketAddress from;
  while (m_batch.Next(&packet, &length, &from)) {
    m_received.m_arrPackets.push_back(packet);
    m_received.m_arrLengths.push_back(length);
    m_arrSenders.push_back(from);
  }
  // A failed receive leaves nothing to take; the zero datagram stands for it then.
  if (m_received.m_arrPackets.empty()) {
    m_received.m_arrPackets.push_back(kNoDatagram);
    m_received.m_arrLengths.push_back(0);
    m_arrSenders.emplace_back();
  }
  ClearDatagrams(m_received.Count());
}

void CRadiusThread::AdmitDatagrams() {
  const size_t count = m_received.Count();
  m_received.m_arrAdmitted.assign(count, true);
  // No key handed out for the last receive is in use any more.
  m_signingKeys.Trim();
  m_nClaims = 0;
  m_nSettled = 0;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* packet = m_received.Packet(i);
    const size_t length = m_received.Length(i);
    m_arrPeers[i] = ClientAddressText(m_arrSenders[i]);
    m_arrClients[i] = m_noClient;
    m_arrListed[i] = false;
    m_arrAuthentic[i] = false;
    m_arrClaimOf[i] = kNoClaim;
    // A failed receive is no sender's request: the handler records it as it always has.
    if (packet == kNoDatagram) {
      ScanProtocolAttributes(packet, length, &m_arrProtocols[i]);
      continue;
    }
    // RFC 2865 section 3: a sender without a secret is silently discarded, and so is a
    // packet that cannot be read one way only.
    const std::string* secret = FindClientSecret(m_pView->ClientSecrets(), m_pView->ClientIndex(),
                                                 m_arrPeers[i], ClientAddress(m_arrSenders[i]));
    if (!secret) {
      Discard(i, CDiscardTally::Reason::InvalidClient);
    } else if (!ReadWellFormed(packet, length, m_pView->Index(), &m_arrProtocols[i])) {
      Discard(i, CDiscardTally::Reason::Malformed);
    } else {
      m_arrClients[i] = {secret, &m_signingKeys.For(*secret)};
      m_arrListed[i] = true;
      if (packet[0] == m_nRequestCode) Claim(i);
    }
  }
  m_pSocket->Claim(m_arrClaims.data(), m_nClaims);
}

void CRadiusThread::Claim(size_t i) {
  const unsigned char* packet = m_received.Packet(i);
  m_strPeer = m_arrPeers[i];
  m_arrAuthentic[i] = m_pHandler->Authenticate(MakeRequest(i, nullptr));
  // Only a request found authentic enters the table of answered requests.
  if (!m_arrAuthentic[i] || !m_pSocket->KeepsAnswers()) return;
  if (m_nClaims == m_arrClaims.size()) {
    m_arrClaims.emplace_back();
    m_arrClaimPositions.push_back(0);
  }
  CDuplicateTable::Claim& claim = m_arrClaims[m_nClaims];
  claim.address = AnswerKeyAddress(ClientAddress(m_arrSenders[i]));
  claim.port = m_arrSenders[i].Port();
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
  m_pSocket->CountDiscard(reason, ClientAddress(m_arrSenders[position]), CurrentMinute(), &lines,
                          &taken);
  LogDiscardLines(lines, taken);
}

void CRadiusThread::LogDiscards(bool all) {
  CDiscardTally::Lines lines;
  const size_t taken = m_pSocket->TakeDiscards(all, CurrentMinute(), &lines);
  LogDiscardLines(lines, taken);
}

void CRadiusThread::LogDiscardLines(const CDiscardTally::Lines& lines, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const CDiscardTally::Line& line = lines[i];
    m_pHandler->LogDiscarded(CDiscardTally::Keyword(line.reason),
                             line.others ? std::string("*") : FormatNetAddress(line.address),
                             line.count);
  }
}

bool CRadiusThread::ServeBatch() {
  const int got = m_pSocket->Receive(m_batch, &m_nSocket);
  if (got == CDatagramBatch::kWoken) return false;
  // A receive fails this way where the socket had to be shut at the stop: there is
  // nothing to hand on.
  if (got < 0 && m_pSocket->StopAsked()) return false;
  TakeDatagrams();
  // The datagrams of a receive are decided with the tables in force when they arrived.
  if (TablesPtr tables = CurrentTables(); tables != m_pView->Set()) UseTables(std::move(tables));
  AdmitDatagrams();
  m_pHandler->BeginBatch(m_received);
  bool ended = false;
  for (size_t i = 0; i < m_received.Count(); ++i) {
    if (i > 0 && m_pSocket->StopAsked()) break;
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
  request.m_client = m_arrClients[position];
  request.m_bListed = m_arrListed[position];
  request.m_bAuthentic = m_arrAuthentic[position];
  request.m_pTables = m_pView.get();
  request.m_pProtocol = &m_arrProtocols[position];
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
                   m_bKeepsOrder ? &m_inOrder : nullptr);
  request.m_bStop = m_bStopping;
  const bool goOn = m_pHandler->Handle(request);
  *replyLength = request.m_nReplyLength;
  return goOn;
}

void CRadiusThread::AnswerStatusServer(CRadiusRequest& request) {
  if (!request.Secret() ||
      request.CheckMessageAuthenticator() != MessageAuthenticatorState::Valid) {
    return;
  }
  request.Reply(m_nStatusReplyCode, 0);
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
    m_pSocket->Settle(m_arrClaims.data() + m_nSettled, settle - m_nSettled);
    m_nSettled = settle;
  }
  for (int failed = m_pSocket->Send(m_batch, m_nSocket); failed > 0; --failed) {
    m_pHandler->ReplyNotSent();
  }
}

void CRadiusThread::Serve() {
  while (!m_pSocket->StopAsked() && ServeBatch()) {
  }
}

bool CRadiusThread::StartThread() {
  return m_thread.Start([this] {
    Serve();
    m_pHandler->Stop();
    return 0;
  });
}

bool CRadiusThread::Join(int ms) { return m_thread.Join(ms); }

bool CRadiusThread::Cancel(int graceMs) {
  m_thread.Cancel(graceMs);
  return m_thread.HasEnded();
}

void CRadiusThread::Finish(bool stopped, const std::string& serverAddress) {
  LogDiscards(true);
  if (stopped) {
    m_received.m_arrPackets.assign(1, kNoDatagram);
    m_received.m_arrLengths.assign(1, 0);
    m_received.m_arrAdmitted.assign(1, true);
    m_arrSenders.assign(1, CSocketAddress());
    ClearDatagrams(1);
    m_arrClients[0] = m_noClient;
    m_arrListed[0] = false;
    // The server's own, never kept as answered.
    m_arrAuthentic[0] = false;
    m_arrClaimOf[0] = kNoClaim;
    m_nClaims = 0;
    m_nSettled = 0;
    ScanProtocolAttributes(kNoDatagram, 0, &m_arrProtocols[0]);
    m_strPeer = serverAddress;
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
  m_pHandler->Stop();
}

}  // namespace vyr
