// The two sides of a RADIUS listener: the shell (its lanes, CRadiusThread, around the
// socket they share) owns the buffers, the tables in force and the decoded request and
// runs the loop; a handler makes the decisions of one protocol and keeps its own state.
// A factory reads the protocol's settings once per start and makes the handler of each
// lane from them. The handlers see the shell only through the calls below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/HmacMd5.h"
#include "common/StringTable.h"
#include "server/radius/AttributeCodec.h"
#include "server/radius/MessageAuthenticator.h"
#include "server/radius/Packet.h"
#include "server/radius/ProtocolAttributes.h"
#include "server/radius/TableView.h"

namespace vyr {

// The client a datagram came from, found once by the shell: its secret in ClientSecrets
// and the HMAC-MD5 key made from it.
struct CRadiusClient {
  const std::string* secret = nullptr;
  const HMAC_MD5_KEY* key = nullptr;
};

// One datagram as the listener hands it to its handler, and the reply to it. Valid for
// the one call it is handed to.
class CRadiusRequest {
 public:
  // The datagram where it was received: kPacketBufferSize octets, zero past the datagram.
  const unsigned char* Packet() const { return m_pPacket; }
  unsigned char Code() const { return m_pPacket[0]; }
  // The octets received (the Length field may claim another number).
  size_t Length() const { return m_nLength; }
  // Its attributes decoded through the dictionary, keyed by number text ("1" User-Name).
  const StringTable& Attributes() const { return *m_pAttributes; }
  // The raw value of its last User-Password, found by the same walk (value null if none).
  const CRawAttribute& RawPassword() const { return *m_pRawPassword; }
  // Its attributes in the order they came, where the handler keeps the order
  // (KeepsAttributeOrder); else empty.
  const CAttributesInOrder& AttributesInOrder() const { return *m_pInOrder; }
  // The sender's address as dotted-decimal text.
  const std::string& Peer() const { return *m_pPeer; }
  // True for the listener's stop, handed to the handler once after the last datagram as a
  // request of its own: the zero datagram from the server's address, whose reply is not
  // sent. No datagram is ever taken for it.
  bool IsStop() const { return m_bStop; }
  // The sender's secret in ClientSecrets, looked up once by the listener: every datagram
  // handed on comes from a listed client; the stop has none (null).
  const std::string* Secret() const { return m_bListed ? m_client.secret : nullptr; }
  // For a request of the handler's RequestCode: true when its handler's Authenticate found
  // it to be its client's own. Only such a request is kept as answered.
  bool Authentic() const { return m_bAuthentic; }
  // The tables in force when the datagram arrived.
  const CTableView& Tables() const { return *m_pTables; }
  // True for a request of a RADIUS/1.1 connection (RFC 9765): TLS protects it, so nothing
  // of it is hidden or signed with MD5. Its User-Password is carried as it is, it has no
  // authenticators to check (its Token stands where the Request Authenticator stood) and
  // its reply carries neither a Response Authenticator nor a Message-Authenticator.
  bool Radius11() const { return m_bRadius11; }
  // Its place among the datagrams of its receive (CRadiusBatch), from 0.
  size_t Position() const { return m_nPosition; }
  // Where its Message-Authenticator, CHAP attributes and Proxy-States lie.
  const CProtocolAttributes& Protocol() const { return *m_pProtocol; }
  // The state of its Message-Authenticator under its client's secret (worked out as its
  // code asks: an Accounting-Request's with the authenticator field read as zeros).
  // REQUIRES: Secret() is not null.
  MessageAuthenticatorState CheckMessageAuthenticator() const;

  // Room for the reply's attributes, kReplyAttributesRoom octets, in the buffer the reply
  // is sent from; whatever it held before stays until overwritten.
  unsigned char* ReplyAttributes() {
    return m_pReply + kPacketHeaderSize + kMessageAuthenticatorSize;
  }
  static constexpr size_t kReplyAttributesRoom =
      kMaxPacketLength - kPacketHeaderSize - kMessageAuthenticatorSize;
  // Makes the reply out of the code and the first `attributesLength` octets at
  // ReplyAttributes(): an Access-Accept, an Access-Reject and the answer to a
  // Status-Server carry a Message-Authenticator first, every reply the request's
  // Proxy-States last, and CompleteReply adds the header. No reply is longer than
  // kMaxPacketLength: the Proxy-States, which a proxy needs back, keep their room, and the
  // last attributes that do not fit beside them are left out. The listener sends it, to the
  // sender, once the datagrams of the receive are handled. Every reply is made this one
  // way, under its client's secret (the empty one for the stop, whose reply is not sent).
  void Reply(unsigned char code, size_t attributesLength);

 private:
  friend class CRadiusThread;
  friend class CRadSecHandlers;
  CRadiusRequest() = default;

  const unsigned char* m_pPacket = nullptr;
  size_t m_nLength = 0;
  const StringTable* m_pAttributes = nullptr;
  const CRawAttribute* m_pRawPassword = nullptr;
  const CAttributesInOrder* m_pInOrder = nullptr;
  const std::string* m_pPeer = nullptr;
  CRadiusClient m_client;
  bool m_bListed = false;
  bool m_bAuthentic = false;
  bool m_bStop = false;
  bool m_bRadius11 = false;
  const CTableView* m_pTables = nullptr;
  const CProtocolAttributes* m_pProtocol = nullptr;
  size_t m_nPosition = 0;
  unsigned char* m_pReply = nullptr;
  size_t m_nReplyLength = 0;  // 0 while no reply is made
};

// The datagrams of one receive, as the handler sees them before they are handled one by
// one and after, before their replies are sent: for work done once for the whole receive
// (the user lookups of an ODBC store, the accounting rows stored together).
class CRadiusBatch {
 public:
  size_t Count() const { return m_arrPackets.size(); }
  // Datagram i where it was received: kPacketBufferSize octets, zero past the datagram.
  const unsigned char* Packet(size_t i) const { return m_arrPackets[i]; }
  // False for a datagram the listener discards before its handler sees it: from a sender
  // that is no client, or not a well-formed packet.
  bool Admitted(size_t i) const { return m_arrAdmitted[i]; }
  // The octets received of datagram i.
  size_t Length(size_t i) const { return m_arrLengths[i]; }
  // Takes back the reply made for the datagram at `position` (CRadiusRequest::Position):
  // it is not sent, and a repeat of the request is handled again. Harmless when none was
  // made.
  void WithdrawReply(size_t position) {
    if (position < m_arrWithdrawn.size()) m_arrWithdrawn[position] = true;
  }

 private:
  friend class CRadiusThread;
  friend class CRadSecHandlers;

  std::vector<const unsigned char*> m_arrPackets;
  std::vector<size_t> m_arrLengths;
  std::vector<bool> m_arrWithdrawn;
  std::vector<bool> m_arrAdmitted;
};

// The handler of one lane: connections and buffers of its own, the settings its factory
// read shared with the other lanes' handlers. Made and opened by its factory; closed by
// Stop, after the lane's last datagram.
class CRadiusHandler {
 public:
  virtual ~CRadiusHandler() = default;

  // A new set of tables comes into force for the datagrams that follow; it stays alive
  // until the next call.
  virtual void UseTables(const CTableView& tables) = 0;
  // Whether a request of the factory's RequestCode from a listed client is its client's
  // own: its authenticators are right under the port's rules. The shell asks once per
  // request, before anything else sees it; only a request found so is matched against the
  // requests answered lately and kept among them, and Handle finds the answer in
  // request.Authentic(). It writes no record.
  virtual bool Authenticate(const CRadiusRequest& request) = 0;
  // Before the datagrams of one receive, all of which arrived before the call and are in
  // `batch` (a receive that brought none shows the one zero datagram handled for it).
  virtual void BeginBatch(const CRadiusBatch& batch) { static_cast<void>(batch); }
  // One datagram; it may make the reply. False when the listener must stop at once.
  virtual bool Handle(CRadiusRequest& request) = 0;
  // After the datagrams of one receive, before their replies are sent: log records kept
  // for the receive are written here, so a NAS that has its reply finds them written, and
  // replies whose work failed here are withdrawn. Datagrams after a stop were not handled.
  virtual void EndBatch(CRadiusBatch& batch) { static_cast<void>(batch); }
  // A reply the socket would not take.
  virtual void ReplyNotSent() {}
  // Logs the count of the datagrams the listener discarded unanswered in a minute for the
  // reason `keyword` ("INVALID-CLIENT", "MALFORMED") from `sender` ("*": from the senders
  // past those counted one by one). Written at once.
  virtual void LogDiscarded(const char* keyword, const std::string& sender, uint64_t count) = 0;
  // After the lane's last datagram: closes what the handler opened. Writes and reports
  // nothing.
  virtual void Stop() {}
};

// What a start record shows as its request: "-0-" for the NAS address and port after a
// bind, nothing without one.
StringTable StartRecordRequest(bool bound);

// Makes the handlers of one protocol from its settings, read once per start of the
// listener and shared read-only by its lanes, and says what is the protocol's to say: its
// port, its banner, its start and its end.
class CRadiusHandlerFactory {
 public:
  virtual ~CRadiusHandlerFactory() = default;

  // The configuration key of the listener's port ("Auth"), and the port without one.
  virtual const char* PortKey() const = 0;
  virtual uint16_t DefaultPort() const = 0;
  // The console line after the bind, the port following it ("VyrRadius Listening on Port ").
  virtual const char* Banner() const = 0;
  // The code of the requests the handlers answer (Access-Request, Accounting-Request):
  // repeats of those get their first reply again without a handler. And the code of the
  // listener's own answer to a Status-Server on this port.
  virtual unsigned char RequestCode() const = 0;
  virtual unsigned char StatusReplyCode() const = 0;
  // True when the handlers read the attributes in the order they came
  // (CRadiusRequest::AttributesInOrder); keeping it costs the others nothing.
  virtual bool KeepsAttributeOrder() const { return false; }

  // The start, after the socket was bound (`bound`) or could not be: reads the settings,
  // writes the start records, makes the first lane's handler and opens it, and reports the
  // "Started." message. The handler, made whether or not the listener serves, and in
  // *serve whether it may.
  virtual std::unique_ptr<CRadiusHandler> Start(const CTableView& tables, bool bound,
                                                bool* serve) = 0;
  // How many lanes the listener serves with, known once Start has run: each takes
  // receives of its own from the one socket, so a lane waiting on its database leaves the
  // next receive to another.
  virtual size_t Lanes() const { return 1; }
  // The handler of one more lane, after Start: the same settings, connections of its own
  // (opened here; one that failed finds the database again as after an outage). Writes and
  // reports nothing.
  virtual std::unique_ptr<CRadiusHandler> MakeHandler(const CTableView& tables) = 0;
  // After every lane's last datagram and handler Stop: reports "Terminated.".
  virtual void Stop() = 0;
};

}  // namespace vyr
