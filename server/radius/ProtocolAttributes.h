// The codes and attributes the protocol itself acts on, beyond the text the codec decodes:
// Status-Server, the Message-Authenticator, CHAP and Proxy-State, read as raw octets.
#pragma once

#include <cstddef>

namespace vyr {

class CAttributeIndex;

inline constexpr unsigned char kStatusServer = 12;

inline constexpr unsigned char kChapPasswordAttribute = 3;
inline constexpr unsigned char kProxyStateAttribute = 33;
inline constexpr unsigned char kChapChallengeAttribute = 60;
inline constexpr unsigned char kEapMessageAttribute = 79;
inline constexpr unsigned char kMessageAuthenticatorAttribute = 80;

// Where those attributes lie in a received packet. One walk finds them, over the
// attributes as they are laid out on the wire (Type, Length, value) from octet 20 up to
// the Length field or the end of the datagram, whichever comes first; a Length octet below
// 2, or an attribute running past that end, ends the walk.
struct CProtocolAttributes {
  // Offset of the first Message-Authenticator's Type octet (0: none), its Length octet,
  // and how many the packet carries.
  size_t messageAuthenticator = 0;
  unsigned char messageAuthenticatorLength = 0;
  unsigned messageAuthenticatorCount = 0;
  // The value octets of the last CHAP-Password and CHAP-Challenge; null when absent.
  const unsigned char* chapPassword = nullptr;
  size_t chapPasswordLength = 0;
  const unsigned char* chapChallenge = nullptr;
  size_t chapChallengeLength = 0;
  // True when the packet carries at least one Proxy-State, and their octets together.
  bool proxyState = false;
  size_t proxyStateOctets = 0;
  // True when the packet carries an EAP-Message.
  bool eapMessage = false;
};

// Walks the packet of `received` octets (at least 20) as described above.
void ScanProtocolAttributes(const unsigned char* packet, size_t received,
                            CProtocolAttributes* found);

// True when the datagram of `received` octets is a well-formed packet (RFC 2865 sections 3
// and 5): at least 20 and at most kMaxPacketLength octets arrived, its Length field is at
// least 20 and no more than arrived (octets past it are padding), and its attributes fill
// it exactly, each with a Length octet of at least 2 that stays within the Length field and
// a value its dictionary type allows (CAttributeIndex::AllowsValue). The same one walk
// fills *found as ScanProtocolAttributes does; for a packet that is not well-formed *found
// is left incomplete.
bool ReadWellFormed(const unsigned char* packet, size_t received, const CAttributeIndex& index,
                    CProtocolAttributes* found);

// Copies every Proxy-State attribute of the request, in order and unchanged, to `out` while
// they fit in `room` octets (one that does not fit, and all after it, are left out). The
// octets written.
size_t CopyProxyStates(const unsigned char* request, size_t received, unsigned char* out,
                       size_t room);

}  // namespace vyr
