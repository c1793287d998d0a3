// MD5 (RFC 1321). The context is a plain value owned by its caller; nothing is allocated.
#pragma once

#include <cstdint>

namespace vyr {

struct MD5_CTX {
  uint32_t state[4];
  uint32_t count[2];  // bits fed so far, low word first, modulo 2^64
  unsigned char buffer[64];
};

void MD5Init(MD5_CTX* ctx);
void MD5Update(MD5_CTX* ctx, const unsigned char* input, uint32_t len);
// Writes the digest and wipes the context.
void MD5Final(unsigned char digest[16], MD5_CTX* ctx);
// One-shot digest of len octets (zero octets allowed).
void MD5Digest(unsigned char digest[16], const unsigned char* input, uint32_t len);

}  // namespace vyr
