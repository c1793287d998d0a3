/*
 * Puts replies together in the caller's buffer and does the MD5 work tied to the shared secret:
 * signing replies, unhiding passwords and checking accounting requests. Attributes are written
 * first, behind the 20 octets left for the header; the header is completed last, since its Length
 * field and the digest depend on them. CompleteReply signs with the secret, while
 * CompleteTokenReply fills the same 20 octets without MD5. Nothing is kept between calls, and the
 * reply functions leave it to the caller to supply a large enough buffer.
 */
#include "server/radius/Packet.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "common/HmacMd5.h"
#include "common/Md5.h"
#include "server/radius/AttributeCodec.h"

namespace vyr {

namespace {

void FeedSecret(MD5_CTX* ctx, const std::string& secret) {
  MD5Update(ctx, reinterpret_cast<const unsigned char*>(secret.data()),
            static_cast<uint32_t>(secret.size()));
}

}  // namespace

size_t EncodeReplyAttributes(const StringTable& reply, const CAttributeIndex& index,
                             unsigned char* out, size_t room, bool* complete) {
  size_t length = 0;
  for (const auto& [name, value] : reply) {
    CEncodedAttribute attr;
    // A name that does not encode is passed over and does not clear *complete; only lack of room
    // does.
    if (!EncodeAttribute(name, value, index, &attr)) continue;
    // `length` never passes `room`, so the subtraction cannot wrap: with room 30 and 24 octets
    // written, an attribute of 6 still fits and one of 7 ends the loop.
    if (attr.size > room - length) {
      if (complete) *complete = false;
      break;
    }
    std::memcpy(out + length, attr.octets, attr.size);
    length += attr.size;
  }
  return length;
}

size_t FittingAttributes(const unsigned char* attributes, size_t length, size_t room) {
  size_t kept = 0;
  while (kept + 2 <= length) {
    const size_t size = attributes[kept + 1];
    // A size below 2 would not cover the attribute's own header, and 0 would keep the loop in
    // place for ever. Sizes 6 and 24 with room 20 give 6.
    if (size < 2 || size > length - kept || size > room - kept) break;
    kept += size;
  }
  return kept;
}

void PutReplyHeader(unsigned char* reply, const unsigned char* request, unsigned char code,
                    size_t attributesLength) {
  const size_t length = kPacketHeaderSize + attributesLength;
  reply[0] = code;
  reply[1] = request[1];
  reply[2] = static_cast<unsigned char>(length >> 8);
  reply[3] = static_cast<unsigned char>(length);
  std::memcpy(reply + 4, request + 4, 16);
}

size_t CompleteReply(unsigned char* reply, const unsigned char* request, unsigned char code,
                     size_t attributesLength, const std::string& secret) {
  const size_t length = kPacketHeaderSize + attributesLength;
  PutReplyHeader(reply, request, code, attributesLength);

  // Response Authenticator: MD5 of the reply, the request's authenticator in its place, and
  // the secret.
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reply, static_cast<uint32_t>(length));
  FeedSecret(&ctx, secret);
  // Overwrites octets 4-19 only after they were hashed as the request's authenticator.
  MD5Final(reply + 4, &ctx);
  return length;
}

size_t CompleteTokenReply(unsigned char* reply, const unsigned char* request, unsigned char code,
                          size_t attributesLength) {
  const size_t length = kPacketHeaderSize + attributesLength;
  reply[0] = code;
  reply[1] = 0;
  reply[2] = static_cast<unsigned char>(length >> 8);
  reply[3] = static_cast<unsigned char>(length & 0xFF);
  std::memcpy(reply + 4, request + 4, 4);
  std::memset(reply + 8, 0, 12);
  return length;
}

// Needs 26 octets at `reply`: the attribute goes in behind the header first, then
// CompleteTokenReply fills the header.
size_t MakeProtocolError(unsigned char* reply, const unsigned char* request) {
  // Error-Cause (101), 506 as a four-octet integer.
  const unsigned char cause[] = {101, 6, 0, 0, 0x01, 0xFA};
  std::memcpy(reply + kPacketHeaderSize, cause, sizeof cause);
  return CompleteTokenReply(reply, request, kProtocolError, sizeof cause);
}

std::string PlainPassword(const unsigned char* value, size_t len) {
  const size_t used = std::min(len, kMaxHiddenPassword);
  const auto* text = reinterpret_cast<const char*>(value);
  return std::string(text, std::find(text, text + used, '\0'));
}

std::string UnhidePassword(const unsigned char* hidden, size_t len, const std::string& secret,
                           const unsigned char requestAuth[16]) {
  len = std::min(len, kMaxHiddenPassword);
  std::array<unsigned char, kMaxHiddenPassword> plain{};
  unsigned char chain[16];
  std::memcpy(chain, requestAuth, 16);

  // Each round makes 16 keystream octets from the secret and the previous hidden block, or the
  // Request Authenticator in the first round. For 20 octets the second round starts at 16 with a
  // blockLen of 4.
  for (size_t start = 0; start < len; start += 16) {
    unsigned char b[16];
    MD5_CTX ctx;
    MD5Init(&ctx);
    FeedSecret(&ctx, secret);
    MD5Update(&ctx, chain, 16);
    MD5Final(b, &ctx);

    // A short last block chains as if padded with zeros; only received octets are plaintext.
    const size_t blockLen = std::min<size_t>(16, len - start);
    std::memset(chain, 0, sizeof chain);
    std::memcpy(chain, hidden + start, blockLen);
    // `chain` keeps the hidden octets, not the plaintext, because the next round's MD5 needs them.
    for (size_t j = 0; j < blockLen; ++j) plain[start + j] = chain[j] ^ b[j];
  }

  size_t end = 0;
  while (end < len && plain[end] != 0) ++end;
  std::string password(reinterpret_cast<const char*>(plain.data()), end);
  plain.fill(0);
  return password;
}

bool CheckRequestAuthenticator(const unsigned char* packet, size_t length,
                               const std::string& secret) {
  if (length < kPacketHeaderSize) return false;
  const size_t field = PacketLengthField(packet);
  // A field below 20 would make the attribute length further down wrap around to a huge count.
  if (field < kPacketHeaderSize || field > length) return false;

  static const unsigned char kZeros[16] = {};
  unsigned char digest[16];
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, packet, 4);
  MD5Update(&ctx, kZeros, 16);
  MD5Update(&ctx, packet + kPacketHeaderSize, static_cast<uint32_t>(field - kPacketHeaderSize));
  FeedSecret(&ctx, secret);
  MD5Final(digest, &ctx);

  return EqualOctets(digest, packet + 4, 16);
}

}  // namespace vyr
