/*
 * Computes and verifies the HMAC-MD5 value that a RADIUS packet carries in its
 * Message-Authenticator, and decides whether a request may go on given the outcome. Both public
 * checks go through one helper and differ just in whether the header's authenticator field is
 * digested as zeros. A reply is built the other way round: the attribute is put in with a zero
 * value, the header is completed, and then signing fills the value in. The key cache takes no
 * lock, while the rule guards the clients it remembers with a mutex.
 */
#include "server/radius/MessageAuthenticator.h"

#include <cstring>

#include "common/Text.h"
#include "server/radius/Packet.h"

namespace vyr {

namespace {

const unsigned char kZeros[16] = {};

// The HMAC-MD5 of the packet's `length` octets with the 16 octets at `value` read as zero,
// and the authenticator field too where `zeroAuthenticator` says so.
void DigestWithZeroValue(const unsigned char* packet, size_t length, size_t value,
                         const HMAC_MD5_KEY& key, unsigned char digest[16],
                         bool zeroAuthenticator = false) {
  HMAC_MD5_CTX ctx;
  HmacMd5Init(&ctx, key);
  // The packet is const, so the zeros are fed in as separate pieces. For an attribute right after
  // the header, value is kPacketHeaderSize + 2, and the third piece is just its Type and Length
  // octets.
  if (zeroAuthenticator) {
    HmacMd5Update(&ctx, packet, 4);
    HmacMd5Update(&ctx, kZeros, sizeof kZeros);
    HmacMd5Update(&ctx, packet + kPacketHeaderSize,
                  static_cast<uint32_t>(value - kPacketHeaderSize));
  } else {
    HmacMd5Update(&ctx, packet, static_cast<uint32_t>(value));
  }
  HmacMd5Update(&ctx, kZeros, sizeof kZeros);
  // Needs value + 16 <= length, since the subtraction is unsigned; it gives 0 when the attribute
  // is the packet's last.
  HmacMd5Update(&ctx, packet + value + 16, static_cast<uint32_t>(length - value - 16));
  HmacMd5Final(digest, &ctx);
}

// Declared ahead because the two public checks call it before its definition; both unnamed
// namespace blocks are the same namespace.
MessageAuthenticatorState CheckMessageAuthenticatorOf(const unsigned char* packet, size_t received,
                                                      const CProtocolAttributes& found,
                                                      const HMAC_MD5_KEY& key,
                                                      bool zeroAuthenticator);

}  // namespace

CSigningKeys::~CSigningKeys() {
  for (auto& entry : m_keys) std::memset(&entry.second, 0, sizeof entry.second);
}

const HMAC_MD5_KEY& CSigningKeys::For(const std::string& secret) {
  auto it = m_keys.find(secret);
  if (it != m_keys.end()) return it->second;
  // The key is made in place inside the map. References to unordered_map elements survive a
  // rehash, so keys handed out earlier stay usable while others are added.
  HMAC_MD5_KEY& key = m_keys[secret];
  HmacMd5Key(&key, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  return key;
}

void CSigningKeys::Trim() {
  // At 256 keys nothing happens; at 257 the whole map is emptied, not just the excess.
  if (m_keys.size() <= kMaxKeys) return;
  for (auto& entry : m_keys) std::memset(&entry.second, 0, sizeof entry.second);
  m_keys.clear();
}

MessageAuthenticatorState CheckMessageAuthenticator(const unsigned char* packet, size_t received,
                                                    const CProtocolAttributes& found,
                                                    const HMAC_MD5_KEY& key) {
  return CheckMessageAuthenticatorOf(packet, received, found, key, false);
}

MessageAuthenticatorState CheckSignedRequestMessageAuthenticator(const unsigned char* packet,
                                                                 size_t received,
                                                                 const CProtocolAttributes& found,
                                                                 const HMAC_MD5_KEY& key) {
  return CheckMessageAuthenticatorOf(packet, received, found, key, true);
}

namespace {

MessageAuthenticatorState CheckMessageAuthenticatorOf(const unsigned char* packet, size_t received,
                                                      const CProtocolAttributes& found,
                                                      const HMAC_MD5_KEY& key,
                                                      bool zeroAuthenticator) {
  if (found.messageAuthenticatorCount == 0) return MessageAuthenticatorState::Absent;
  // The scan stops at the datagram's end, so a packet shorter than its Length field may
  // still show one; its value cannot be checked over octets that were never sent.
  const size_t length = PacketLengthField(packet);
  // Tested before any digesting: a Length field of 60 in a datagram of 50 octets would otherwise
  // make the HMAC read past what was received.
  if (found.messageAuthenticatorCount > 1 ||
      found.messageAuthenticatorLength != kMessageAuthenticatorSize || length > received) {
    return MessageAuthenticatorState::Invalid;
  }
  const size_t value = found.messageAuthenticator + 2;
  unsigned char digest[16];
  DigestWithZeroValue(packet, length, value, key, digest, zeroAuthenticator);
  return EqualOctets(digest, packet + value, 16) ? MessageAuthenticatorState::Valid
                                                 : MessageAuthenticatorState::Invalid;
}

}  // namespace

void PutMessageAuthenticator(unsigned char* out) {
  out[0] = kMessageAuthenticatorAttribute;
  out[1] = static_cast<unsigned char>(kMessageAuthenticatorSize);
  std::memset(out + 2, 0, 16);
}

void SignMessageAuthenticator(unsigned char* packet, size_t offset, const HMAC_MD5_KEY& key) {
  // The value is digested as zeros: zeroed in place, the packet goes through in one piece.
  unsigned char* value = packet + offset + 2;
  std::memset(value, 0, 16);
  HMAC_MD5_CTX ctx;
  HmacMd5Init(&ctx, key);
  // The Length field sets how much is signed, so it must be final by now.
  HmacMd5Update(&ctx, packet, static_cast<uint32_t>(PacketLengthField(packet)));
  HmacMd5Final(value, &ctx);
}

CMessageAuthenticatorRule::Mode CMessageAuthenticatorRule::Parse(const std::string& text,
                                                                 bool* known) {
  const std::string word = ToLower(Trim(text));
  *known = true;
  if (word == "yes") return Mode::Yes;
  if (word == "auto") return Mode::Auto;
  if (word != "no" && !word.empty()) *known = false;
  return Mode::No;
}

bool CMessageAuthenticatorRule::Admits(const std::string& client, MessageAuthenticatorState state) {
  switch (state) {
    case MessageAuthenticatorState::Invalid:
      return false;
    case MessageAuthenticatorState::Valid:
      if (m_mode == Mode::Auto) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_signers.insert(client);
      }
      return true;
    case MessageAuthenticatorState::Absent:
      break;
  }
  // No admits and Yes refuses without taking the lock, as the mode is const. In Auto, a client's
  // unsigned requests pass until its first valid one is recorded above; an invalid one records
  // nothing.
  if (m_mode != Mode::Auto) return m_mode == Mode::No;
  std::lock_guard<std::mutex> hold(m_lock);
  return m_signers.find(client) == m_signers.end();
}

}  // namespace vyr
