// HMAC-MD5 (RFC 2104) over the project's MD5: the keyed digest of the RADIUS
// Message-Authenticator. Like MD5_CTX, keys and contexts are plain values owned by their
// callers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/Md5.h"

namespace vyr {

// A key made ready: the MD5 states after the key XOR ipad and the key XOR opad blocks.
// Worked out once per key, it saves two of the block transforms of every digest.
struct HMAC_MD5_KEY {
  MD5_CTX inner;
  MD5_CTX outer;
};

struct HMAC_MD5_CTX {
  MD5_CTX inner;  // fed with the message
  MD5_CTX outer;  // takes the inner digest at the end
};

// Makes ready a key of `keyLen` octets (a key longer than 64 octets is replaced by its MD5
// digest, as RFC 2104 says; an empty key is allowed).
void HmacMd5Key(HMAC_MD5_KEY* ready, const unsigned char* key, size_t keyLen);
// Starts a digest with a ready key.
void HmacMd5Init(HMAC_MD5_CTX* ctx, const HMAC_MD5_KEY& key);
void HmacMd5Update(HMAC_MD5_CTX* ctx, const unsigned char* input, uint32_t len);
// Writes the 16-octet digest and wipes the context.
void HmacMd5Final(unsigned char digest[16], HMAC_MD5_CTX* ctx);
// One-shot digest of len octets.
void HmacMd5Digest(unsigned char digest[16], const unsigned char* key, size_t keyLen,
                   const unsigned char* input, uint32_t len);

// True when the n octets at a and b are equal, in a time that does not depend on where
// they differ (so a forger learns nothing from how long a check takes).
bool EqualOctets(const unsigned char* a, const unsigned char* b, size_t n);

}  // namespace vyr
