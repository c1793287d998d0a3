/*
 * Computes a keyed MD5 digest by hashing the message in one state and that result in a second,
 * each started from a differently masked key. A key is made ready once and copied into a context
 * for each message. The context then takes the message in pieces, in order, and is finished last.
 */
#include "common/HmacMd5.h"

#include <cstring>

namespace vyr {

void HmacMd5Key(HMAC_MD5_KEY* ready, const unsigned char* key, size_t keyLen) {
  unsigned char block[64] = {};
  // An 80-octet key becomes its 16-octet digest and 48 zeros, a 4-octet key gets 60 zeros, and one
  // of exactly 64 octets is used as it is.
  if (keyLen > sizeof block) {
    MD5Digest(block, key, static_cast<uint32_t>(keyLen));
  } else if (keyLen > 0) {
    std::memcpy(block, key, keyLen);
  }
  unsigned char pad[64];
  for (size_t i = 0; i < sizeof block; ++i) pad[i] = static_cast<unsigned char>(block[i] ^ 0x36);
  MD5Init(&ready->inner);
  MD5Update(&ready->inner, pad, sizeof pad);
  for (size_t i = 0; i < sizeof block; ++i) pad[i] = static_cast<unsigned char>(block[i] ^ 0x5c);
  MD5Init(&ready->outer);
  MD5Update(&ready->outer, pad, sizeof pad);
  std::memset(block, 0, sizeof block);
  std::memset(pad, 0, sizeof pad);
}

// Copies both states, so the ready key stays unchanged for further messages.
void HmacMd5Init(HMAC_MD5_CTX* ctx, const HMAC_MD5_KEY& key) {
  ctx->inner = key.inner;
  ctx->outer = key.outer;
}

void HmacMd5Update(HMAC_MD5_CTX* ctx, const unsigned char* input, uint32_t len) {
  MD5Update(&ctx->inner, input, len);
}

void HmacMd5Final(unsigned char digest[16], HMAC_MD5_CTX* ctx) {
  unsigned char innerDigest[16];
  MD5Final(innerDigest, &ctx->inner);
  // The inner digest must be finished first: it is the message of the outer state.
  MD5Update(&ctx->outer, innerDigest, sizeof innerDigest);
  MD5Final(digest, &ctx->outer);
  std::memset(innerDigest, 0, sizeof innerDigest);
}

void HmacMd5Digest(unsigned char digest[16], const unsigned char* key, size_t keyLen,
                   const unsigned char* input, uint32_t len) {
  HMAC_MD5_KEY ready;
  HmacMd5Key(&ready, key, keyLen);
  HMAC_MD5_CTX ctx;
  HmacMd5Init(&ctx, ready);
  HmacMd5Update(&ctx, input, len);
  HmacMd5Final(digest, &ctx);
  std::memset(&ready, 0, sizeof ready);
}

bool EqualOctets(const unsigned char* a, const unsigned char* b, size_t n) {
  unsigned char diff = 0;
  // OR keeps every difference found, and there is no early exit; with n of 0 the result is true.
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace vyr
