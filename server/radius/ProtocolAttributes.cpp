/*
 * Finds the attributes the protocol acts on in a raw packet, by two readings that share
 * NoteAttribute. The lenient walk stops quietly at the first attribute that does not fit and keeps
 * what came before; the scan and the Proxy-State copy both run on it. The strict reading has a
 * loop of its own, since it must refuse at that point and ask the index about each value. The
 * results are offsets and pointers into the caller's packet, so that buffer must outlive them.
 */
#include "server/radius/ProtocolAttributes.h"

#include <algorithm>
#include <cstring>

#include "server/radius/AttributeCodec.h"
#include "server/radius/Packet.h"

namespace vyr {

namespace {

// Hands visit(type octet offset, length octet) each attribute that lies whole within the
// packet's end.
template <typename Visit>
void WalkWireAttributes(const unsigned char* packet, size_t received, Visit visit) {
  if (received < kPacketHeaderSize) return;
  // A Length field below 20 puts the end before the starting position, so nothing is visited.
  const size_t end = std::min(PacketLengthField(packet), received);
  size_t pos = kPacketHeaderSize;
  while (pos + 2 <= end) {
    const unsigned char length = packet[pos + 1];
    // A Length octet of 0 would leave pos where it stands and the loop would not end.
    if (length < 2 || length > end - pos) return;
    visit(pos, length);
    pos += length;
  }
}

// Notes in *found the attribute at `pos` if it is one the protocol acts on.
void NoteAttribute(const unsigned char* packet, size_t pos, unsigned char length,
                   CProtocolAttributes* found) {
  const unsigned char* value = packet + pos + 2;
  switch (packet[pos]) {
    case kMessageAuthenticatorAttribute:
      if (found->messageAuthenticatorCount++ == 0) {
        found->messageAuthenticator = pos;
        found->messageAuthenticatorLength = length;
      }
      break;
    case kChapPasswordAttribute:
      found->chapPassword = value;
      // Both walks pass a length of at least 2, so this cannot wrap; an empty value gives 0 beside
      // a non-null pointer.
      found->chapPasswordLength = length - 2u;
      break;
    case kChapChallengeAttribute:
      found->chapChallenge = value;
      found->chapChallengeLength = length - 2u;
      break;
    case kProxyStateAttribute:
      found->proxyState = true;
      // Counts the Type and Length octets too, which is the room a copy needs.
      found->proxyStateOctets += length;
      break;
    case kEapMessageAttribute:
      found->eapMessage = true;
      break;
    default:
      break;
  }
}

}  // namespace

void ScanProtocolAttributes(const unsigned char* packet, size_t received,
                            CProtocolAttributes* found) {
  *found = CProtocolAttributes{};
  WalkWireAttributes(packet, received, [&](size_t pos, unsigned char length) {
    NoteAttribute(packet, pos, length, found);
  });
}

bool ReadWellFormed(const unsigned char* packet, size_t received, const CAttributeIndex& index,
                    CProtocolAttributes* found) {
  *found = CProtocolAttributes{};
  if (received < kPacketHeaderSize || received > kMaxPacketLength) return false;
  const size_t end = PacketLengthField(packet);
  if (end < kPacketHeaderSize || end > received) return false;
  for (size_t pos = kPacketHeaderSize; pos < end;) {
    if (end - pos < 2) return false;
    const unsigned char length = packet[pos + 1];
    if (length < 2 || length > end - pos) return false;
    if (!index.AllowsValue(packet[pos], packet + pos + 2, length - 2u)) return false;
    NoteAttribute(packet, pos, length, found);
    pos += length;
  }
  return true;
}

size_t CopyProxyStates(const unsigned char* request, size_t received, unsigned char* out,
                       size_t room) {
  size_t written = 0;
  bool full = false;
  WalkWireAttributes(request, received, [&](size_t pos, unsigned char length) {
    if (full || request[pos] != kProxyStateAttribute) return;
    // With room 10 and Proxy-States of 5, 8 and 3 octets just the first is copied: `full` keeps
    // the third from closing up behind the missing second.
    if (length > room - written) {
      full = true;
      return;
    }
    std::memcpy(out + written, request + pos, length);
    written += length;
  });
  return written;
}

}  // namespace vyr
