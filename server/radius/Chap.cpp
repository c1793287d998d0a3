/*
 * Recomputes the CHAP digest from identifier, password and challenge, in that order, and compares
 * it with the response received.
 */
#include "server/radius/Chap.h"

#include "common/HmacMd5.h"
#include "common/Md5.h"

namespace vyr {

bool CheckChapPassword(const unsigned char* value, size_t length, const std::string& password,
                       const unsigned char* challenge, size_t challengeLength) {
  // The reads of value[0] and of the 16 octets from value + 1 depend on this check.
  if (length != 17) return false;
  unsigned char digest[16];
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, value, 1);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(password.data()),
            static_cast<uint32_t>(password.size()));
  MD5Update(&ctx, challenge, static_cast<uint32_t>(challengeLength));
  MD5Final(digest, &ctx);
  return EqualOctets(digest, value + 1, 16);
}

}  // namespace vyr
