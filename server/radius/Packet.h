// RADIUS packets as the listeners read and write them: the buffer size, the reply with its
// Response Authenticator, password unhiding and the Accounting-Request check.
#pragma once

#include <cstddef>
#include <string>

#include "common/StringTable.h"
#include "server/config/Tables.h"
#include "server/radius/AttributeCodec.h"

namespace vyr {

// Every packet buffer of a listener; octets past a received datagram read as zero. It
// holds more than a packet may, so a datagram too long to be one is seen as such.
inline constexpr size_t kPacketBufferSize = 16536;
// The longest packet RFC 2865 allows: no longer datagram is read, no longer reply is sent.
inline constexpr size_t kMaxPacketLength = 4096;
// Code, Identifier, Length and Authenticator.
inline constexpr size_t kPacketHeaderSize = 20;
// Octets of a hidden User-Password that are unhidden; the rest is not used.
inline constexpr size_t kMaxHiddenPassword = 128;

inline constexpr unsigned char kAccessRequest = 1;
inline constexpr unsigned char kAccessAccept = 2;
inline constexpr unsigned char kAccessReject = 3;
inline constexpr unsigned char kAccountingRequest = 4;
inline constexpr unsigned char kAccountingResponse = 5;

// The Length field (octets 2-3, network order) of a packet of at least 4 octets.
inline size_t PacketLengthField(const unsigned char* packet) {
  return (static_cast<size_t>(packet[2]) << 8) | packet[3];
}

// The reply attributes in the map's order, encoded at `out` while they fit in `room` octets
// (the first that does not fit, and all after it, are left out, and *complete, when given,
// is cleared); the octets written.
size_t EncodeReplyAttributes(const StringTable& reply, const CAttributeIndex& index,
                             unsigned char* out, size_t room, bool* complete = nullptr);
// The octets of the first whole attributes of `attributes` (`length` octets of encoded
// attributes) that fit in `room` octets.
size_t FittingAttributes(const unsigned char* attributes, size_t length, size_t room);
// Writes the header of a reply to `request` whose attributes are `attributesLength` octets:
// the code, the request's Identifier, the Length field and the Request Authenticator,
// which CompleteReply replaces.
void PutReplyHeader(unsigned char* reply, const unsigned char* request, unsigned char code,
                    size_t attributesLength);
// Completes the reply to `request` in `reply`, a buffer of its own whose attributes,
// `attributesLength` octets, already stand after the header: the code, the request's
// Identifier, the Length field and the Response Authenticator computed over the request's
// authenticator and the secret (empty for an unknown sender). The reply length.
size_t CompleteReply(unsigned char* reply, const unsigned char* request, unsigned char code,
                     size_t attributesLength, const std::string& secret);

// CompleteReply for RADIUS/1.1 (RFC 9765): the code, a zero Reserved-1 octet, the Length
// field, the request's Token (octets 4-7) and twelve zero octets; no MD5. The reply length.
size_t CompleteTokenReply(unsigned char* reply, const unsigned char* request, unsigned char code,
                          size_t attributesLength);

// The RADIUS/1.1 answer to a request the server took but cannot decide (RFC 9765 section
// 5.1): a Protocol-Error (code 52) with the request's Token and Error-Cause 506, Resources
// Unavailable, so the client sends it elsewhere. The reply length.
inline constexpr unsigned char kProtocolError = 52;
size_t MakeProtocolError(unsigned char* reply, const unsigned char* request);

// The plaintext of a hidden User-Password value: at most kMaxHiddenPassword octets are
// used, taken as they are (UTF-8 included) up to the first zero octet. The secret is used
// whole, whatever its length.
std::string UnhidePassword(const unsigned char* hidden, size_t len, const std::string& secret,
                           const unsigned char requestAuth[16]);
// The same for a User-Password carried as it is (RADIUS/1.1): its first kMaxHiddenPassword
// octets up to the first zero octet.
std::string PlainPassword(const unsigned char* value, size_t len);

// True when octets 4-19 of an Accounting-Request equal the MD5 of its Code, Identifier,
// Length, sixteen zero octets, its attributes up to the Length field and the secret.
// `length` is the number of octets that may be read at `packet` (the received datagram);
// a Length field below 20 or above `length` fails the check.
bool CheckRequestAuthenticator(const unsigned char* packet, size_t length,
                               const std::string& secret);

}  // namespace vyr
