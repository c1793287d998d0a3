#include "server/radsec/RadSecHandlers.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/HmacMd5.h"
#include "server/auth/AuthLog.h"
#include "server/radius/AttributeCodec.h"
#include "server/radius/Packet.h"
#include "server/radius/ProtocolAttributes.h"
#include "server/radius/TableView.h"

namespace vyr {

class CRadSecHandlers : public CRadSecDispatcher {
 public:
  CRadSecHandlers(std::shared_ptr<CRadiusHandlerFactory> authentication,
                  std::shared_ptr<CRadiusHandlerFactory> accounting)
      : m_auth(std::move(authentication)), m_acct(std::move(accounting)) {
    m_secret = kRadSecSecret;
    HmacMd5Key(&m_key, reinterpret_cast<const unsigned char*>(m_secret.data()), m_secret.size());
  }

  bool Start() override {
    m_pView = std::make_unique<CTableView>(CurrentTables());
    m_auth.handler = m_auth.factory->MakeHandler(*m_pView);
    m_acct.handler = m_acct.factory->MakeHandler(*m_pView);
    m_log.UseTables(*m_pView, std::string());
    return m_auth.handler && m_acct.handler;
  }

  void Dispatch(const CRadSecPeer& peer, const std::vector<std::string_view>& packets,
                std::string* replies) override;

  void LogConnection(const char* keyword, const std::string& sender,
                     const std::string& detail) override {
    m_log.Write(std::string(keyword) + " " + detail, StringTable{{"4", sender}}, nullptr);
    m_log.Flush();
  }

  void Stop() override {
    if (m_auth.handler) m_auth.handler->Stop();
    if (m_acct.handler) m_acct.handler->Stop();
  }

 private:
  // One protocol's handler and the requests of a read that are its.
  struct CSide {
    explicit CSide(std::shared_ptr<CRadiusHandlerFactory> made) : factory(std::move(made)) {}
    std::shared_ptr<CRadiusHandlerFactory> factory;
    std::unique_ptr<CRadiusHandler> handler;
    CRadiusBatch batch;
    std::vector<size_t> positions;  // of each batch entry among the read's packets
  };

  // The requests of the side, handed to its handler as one receive; each reply made in
  // the packet's reply slot.
  void Serve(CSide& side, const CRadSecPeer& peer);
  CRadiusRequest MakeRequest(const CRadSecPeer& peer, size_t packet, size_t position);

  CSide m_auth;
  CSide m_acct;
  std::unique_ptr<CTableView> m_pView;
  std::string m_secret;
  HMAC_MD5_KEY m_key{};
  CAuthLog m_log;
  // Per packet of the read: its copy in a buffer of kPacketBufferSize octets (zero past
  // it), the octets of the packet it held before, where its protocol attributes lie, its
  // reply and whether its handler found it authentic.
  std::vector<std::vector<unsigned char>> m_arrPackets;
  std::vector<size_t> m_arrFilled;
  std::vector<CProtocolAttributes> m_arrProtocols;
  std::vector<std::vector<unsigned char>> m_arrReplies;
  std::vector<size_t> m_arrReplyLengths;
  std::vector<bool> m_arrAuthentic;
  std::vector<size_t> m_arrLengths;
  // The request being handled, decoded.
  StringTable m_mapRequest;
  CTableNodes m_requestNodes;
  CRawAttribute m_rawPassword{2};
  CAttributesInOrder m_inOrder;
  std::string m_strPeer;
};

CRadiusRequest CRadSecHandlers::MakeRequest(const CRadSecPeer& peer, size_t packet,
                                            size_t position) {
  CRadiusRequest request;
  request.m_pPacket = m_arrPackets[packet].data();
  request.m_nLength = m_arrLengths[packet];
  request.m_pAttributes = &m_mapRequest;
  request.m_pRawPassword = &m_rawPassword;
  request.m_pInOrder = &m_inOrder;
  request.m_pPeer = &m_strPeer;
  request.m_client = {&m_secret, &m_key};
  request.m_bListed = true;
  request.m_bAuthentic = m_arrAuthentic[packet];
  request.m_bRadius11 = peer.bRadius11;
  request.m_pTables = m_pView.get();
  request.m_pProtocol = &m_arrProtocols[packet];
  request.m_nPosition = position;
  request.m_pReply = m_arrReplies[packet].data();
  return request;
}

void CRadSecHandlers::Dispatch(const CRadSecPeer& peer,
                               const std::vector<std::string_view>& packets, std::string* replies) {
  // The requests of a read are decided with the tables in force when they arrived.
  if (TablesPtr tables = CurrentTables(); tables != m_pView->Set()) {
    m_pView = std::make_unique<CTableView>(std::move(tables));
    m_auth.handler->UseTables(*m_pView);
    m_acct.handler->UseTables(*m_pView);
    m_log.UseTables(*m_pView, std::string());
  }
  m_strPeer = peer.strRequestPeer;
  const size_t count = packets.size();
  if (m_arrPackets.size() < count) {
    m_arrPackets.resize(count, std::vector<unsigned char>(kPacketBufferSize));
    m_arrReplies.resize(count, std::vector<unsigned char>(kPacketBufferSize));
    m_arrFilled.resize(count, 0);
  }
  m_arrProtocols.assign(count, CProtocolAttributes{});
  m_arrReplyLengths.assign(count, 0);
  m_arrAuthentic.assign(count, false);
  m_arrLengths.assign(count, 0);
  for (CSide* side : {&m_auth, &m_acct}) {
    side->batch.m_arrPackets.clear();
    side->batch.m_arrLengths.clear();
    side->positions.clear();
  }
  for (size_t i = 0; i < count; ++i) {
    std::vector<unsigned char>& slot = m_arrPackets[i];
    const size_t length = packets[i].size();
    std::memcpy(slot.data(), packets[i].data(), length);
    // Zero past the packet, as a datagram's buffer is.
    if (m_arrFilled[i] > length) std::memset(slot.data() + length, 0, m_arrFilled[i] - length);
    m_arrFilled[i] = length;
    m_arrLengths[i] = length;
    if (!ReadWellFormed(slot.data(), length, m_pView->Index(), &m_arrProtocols[i])) {
      m_auth.handler->LogDiscarded("MALFORMED", m_strPeer, 1);
      continue;
    }
    if (slot[0] == kStatusServer) {
      // The peer's watchdog, answered as the UDP listener answers it: signed where the
      // protocol signs.
      CRadiusRequest request = MakeRequest(peer, i, 0);
      if (peer.bRadius11 ||
          request.CheckMessageAuthenticator() == MessageAuthenticatorState::Valid) {
        request.Reply(m_auth.factory->StatusReplyCode(), 0);
        m_arrReplyLengths[i] = request.m_nReplyLength;
      }
      continue;
    }
    CSide* side = slot[0] == m_auth.factory->RequestCode()   ? &m_auth
                  : slot[0] == m_acct.factory->RequestCode() ? &m_acct
                                                             : nullptr;
    // Any other code is no request this server takes: discarded, as over UDP.
    if (!side) continue;
    side->positions.push_back(i);
    side->batch.m_arrPackets.push_back(slot.data());
    side->batch.m_arrLengths.push_back(length);
  }
  Serve(m_auth, peer);
  Serve(m_acct, peer);
  for (size_t i = 0; i < count; ++i) {
    if (m_arrReplyLengths[i] > 0) {
      replies->append(reinterpret_cast<const char*>(m_arrReplies[i].data()), m_arrReplyLengths[i]);
    }
  }
}

void CRadSecHandlers::Serve(CSide& side, const CRadSecPeer& peer) {
  const size_t count = side.positions.size();
  if (count == 0) return;
  side.batch.m_arrWithdrawn.assign(count, false);
  side.batch.m_arrAdmitted.assign(count, true);
  for (size_t k = 0; k < count; ++k) {
    const size_t i = side.positions[k];
    m_arrAuthentic[i] = side.handler->Authenticate(MakeRequest(peer, i, k));
  }
  side.handler->BeginBatch(side.batch);
  const bool ordered = side.factory->KeepsAttributeOrder();
  for (size_t k = 0; k < count; ++k) {
    const size_t i = side.positions[k];
    m_requestNodes.Clear(&m_mapRequest);
    DecodeAttributes(m_arrPackets[i].data(), m_pView->Index(), &m_mapRequest, &m_requestNodes,
                     &m_rawPassword, ordered ? &m_inOrder : nullptr);
    CRadiusRequest request = MakeRequest(peer, i, k);
    side.handler->Handle(request);
    m_arrReplyLengths[i] = request.m_nReplyLength;
  }
  side.handler->EndBatch(side.batch);
  for (size_t k = 0; k < count; ++k) {
    if (!side.batch.m_arrWithdrawn[k]) continue;
    const size_t i = side.positions[k];
    // Its work failed (a record not written): over RADIUS/1.1 the client hears so and
    // sends it elsewhere; otherwise it asks again, as over UDP.
    m_arrReplyLengths[i] =
        peer.bRadius11 ? MakeProtocolError(m_arrReplies[i].data(), m_arrPackets[i].data()) : 0;
  }
}

std::unique_ptr<CRadSecDispatcher> MakeRadSecHandlers(
    std::shared_ptr<CRadiusHandlerFactory> authentication,
    std::shared_ptr<CRadiusHandlerFactory> accounting) {
  return std::make_unique<CRadSecHandlers>(std::move(authentication), std::move(accounting));
}

}  // namespace vyr
