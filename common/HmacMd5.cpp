#include "common/HmacMd5.h"

#include <cstring>

namespace vyr {

void HmacMd5Init(HMAC_MD5_CTX* ctx, const unsigned char* key, size_t keyLen) {
  unsigned char block[64] = {};
  if (keyLen > sizeof block) {
    MD5Digest(block, key, static_cast<uint32_t>(keyLen));
  } else if (keyLen > 0) {
    std::memcpy(block, key, keyLen);
  }
  unsigned char innerKey[64];
  for (size_t i = 0; i < sizeof block; ++i) {
    innerKey[i] = static_cast<unsigned char>(block[i] ^ 0x36);
    ctx->outerKey[i] = static_cast<unsigned char>(block[i] ^ 0x5c);
  }
  MD5Init(&ctx->inner);
  MD5Update(&ctx->inner, innerKey, sizeof innerKey);
  std::memset(block, 0, sizeof block);
  std::memset(innerKey, 0, sizeof innerKey);
}

void HmacMd5Update(HMAC_MD5_CTX* ctx, const unsigned char* input, uint32_t len) {
  MD5Update(&ctx->inner, input, len);
}

void HmacMd5Final(unsigned char digest[16], HMAC_MD5_CTX* ctx) {
  unsigned char innerDigest[16];
  MD5Final(innerDigest, &ctx->inner);
  MD5_CTX outer;
  MD5Init(&outer);
  MD5Update(&outer, ctx->outerKey, sizeof ctx->outerKey);
  MD5Update(&outer, innerDigest, sizeof innerDigest);
  MD5Final(digest, &outer);
  std::memset(innerDigest, 0, sizeof innerDigest);
  std::memset(ctx, 0, sizeof *ctx);
}

void HmacMd5Digest(unsigned char digest[16], const unsigned char* key, size_t keyLen,
                   const unsigned char* input, uint32_t len) {
  HMAC_MD5_CTX ctx;
  HmacMd5Init(&ctx, key, keyLen);
  HmacMd5Update(&ctx, input, len);
  HmacMd5Final(digest, &ctx);
}

bool EqualOctets(const unsigned char* a, const unsigned char* b, size_t n) {
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace vyr
