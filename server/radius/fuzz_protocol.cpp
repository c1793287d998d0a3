// Fuzz target: the protocol checks over arbitrary datagrams: the strict reading and the
// scan for the raw protocol attributes, the Message-Authenticator check (a packet signed here must
// then check as valid), Proxy-State copying, the CHAP check and the table of answered requests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/radius/AttributeCodec.h"
#include "server/radius/Chap.h"
#include "server/radius/DuplicateTable.h"
#include "server/radius/MessageAuthenticator.h"
#include "server/radius/Packet.h"
#include "server/radius/ProtocolAttributes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vyr::CSigningKeys keys;
  const vyr::HMAC_MD5_KEY& key = keys.For("loopback-secret");
  static vyr::CDuplicateTable duplicates(std::chrono::seconds(5), 64, 64);
  if (size < vyr::kPacketHeaderSize || size > vyr::kPacketBufferSize) return 0;
  // Exactly the datagram on the heap, so any read past it is caught.
  std::vector<unsigned char> packet(data, data + size);

  vyr::CProtocolAttributes found;
  vyr::ScanProtocolAttributes(packet.data(), size, &found);

  // The strict reading finds what the lenient scan finds in a packet it admits, and admits
  // only packets whose attributes fill their Length field exactly.
  static const vyr::CDictionary dict = [] {
    vyr::CDictionary d;
    d.DictTypes = {{"1", "string"},    {"4", "ipaddr"}, {"5", "integer"},    {"55", "date"},
                   {"95", "ipv6addr"}, {"96", "ifid"},  {"97", "ipv6prefix"}};
    return d;
  }();
  static const vyr::CAttributeIndex index(dict);
  vyr::CProtocolAttributes strict;
  if (vyr::ReadWellFormed(packet.data(), size, index, &strict)) {
    const size_t end = vyr::PacketLengthField(packet.data());
    if (size > vyr::kMaxPacketLength || end > size) __builtin_trap();
    size_t pos = vyr::kPacketHeaderSize;
    while (pos < end) {
      const size_t length = packet[pos + 1];
      if (length < 2 || (packet[pos] == 5 && length != 6)) __builtin_trap();
      if ((packet[pos] == 95 && length != 18) || (packet[pos] == 96 && length != 10)) {
        __builtin_trap();
      }
      // A prefix: Length 4 to 20, Prefix-Length at most 128.
      if (packet[pos] == 97 && (length < 4 || length > 20 || packet[pos + 3] > 128)) {
        __builtin_trap();
      }
      pos += length;
    }
    if (pos != end || strict.messageAuthenticator != found.messageAuthenticator ||
        strict.messageAuthenticatorCount != found.messageAuthenticatorCount ||
        strict.proxyState != found.proxyState || strict.eapMessage != found.eapMessage ||
        strict.chapPasswordLength != found.chapPasswordLength) {
      __builtin_trap();
    }
  }
  const auto state = vyr::CheckMessageAuthenticator(packet.data(), size, found, key);
  if ((state == vyr::MessageAuthenticatorState::Absent) != (found.messageAuthenticatorCount == 0)) {
    __builtin_trap();
  }
  if (found.messageAuthenticatorCount == 1 &&
      found.messageAuthenticatorLength == vyr::kMessageAuthenticatorSize &&
      vyr::PacketLengthField(packet.data()) <= size) {
    vyr::SignMessageAuthenticator(packet.data(), found.messageAuthenticator, key);
    if (vyr::CheckMessageAuthenticator(packet.data(), size, found, key) !=
        vyr::MessageAuthenticatorState::Valid) {
      __builtin_trap();
    }
  }

  // Proxy-States copied into a room that depends on the input; each is copied whole.
  const size_t room = packet[1] % 64 * 4;
  std::vector<unsigned char> out(room);
  const size_t copied = vyr::CopyProxyStates(packet.data(), size, out.data(), room);
  if (copied > room) __builtin_trap();
  for (size_t pos = 0; pos < copied; pos += out[pos + 1]) {
    if (out[pos] != vyr::kProxyStateAttribute || out[pos + 1] < 2) __builtin_trap();
  }
  if (copied > 0 && !found.proxyState) __builtin_trap();

  if (found.chapPassword) {
    const unsigned char* challenge = found.chapChallenge ? found.chapChallenge : &packet[4];
    const size_t challengeLength = found.chapChallenge ? found.chapChallengeLength : 16;
    vyr::CheckChapPassword(found.chapPassword, found.chapPasswordLength, "Alice-Secret1", challenge,
                           challengeLength);
  }

  // A request answered is found again at once with its reply, octet for octet, while a
  // copy that differs in its identity gets nothing; a second one of the same key while
  // the first is handled gets nothing either.
  // Each input a window after the last, so what the last one left has aged out.
  static auto now = vyr::CDuplicateTable::Clock::now();
  now += std::chrono::seconds(6);
  uint32_t address;
  std::memcpy(&address, &packet[4], sizeof address);
  const uint16_t port = static_cast<uint16_t>(packet[8] << 8 | packet[9]);
  static vyr::CDuplicateTable::Claim claims[3];
  // An identity is never longer than the longest packet.
  const size_t identity = std::min(size, vyr::CDuplicateTable::kMaxReply);
  for (auto& claim : claims) {
    claim.address = address;
    claim.port = port;
    claim.packet = packet.data();
    claim.identity = packet.data();
    claim.identityLength = identity;
  }
  claims[2].identityLength = identity - 1;
  duplicates.ClaimAll(claims, 1, now);
  if (claims[0].outcome != vyr::CDuplicateTable::Outcome::New) __builtin_trap();
  duplicates.ClaimAll(claims + 1, 1, now);
  if (claims[1].outcome != vyr::CDuplicateTable::Outcome::Drop) __builtin_trap();
  claims[0].answer = packet.data();
  claims[0].answerLength = size % 300;
  duplicates.SettleAll(claims, 1, now);
  duplicates.ClaimAll(claims + 1, 2, now);
  const bool kept = size % 300 > 0;
  if (claims[1].outcome !=
          (kept ? vyr::CDuplicateTable::Outcome::Repeat : vyr::CDuplicateTable::Outcome::New) ||
      (kept && (claims[1].reply.size() != size % 300 ||
                std::memcmp(claims[1].reply.data(), packet.data(), size % 300) != 0))) {
    __builtin_trap();
  }
  if (claims[2].outcome != vyr::CDuplicateTable::Outcome::Drop) __builtin_trap();
  claims[1].answer = nullptr;
  duplicates.SettleAll(claims + 1, 1, now);
  return 0;
}
