// CHAP (RFC 1994) as a NAS hands it on in an Access-Request (RFC 2865): the NAS challenged
// the user and passes on the user's response, which the server checks against the stored
// password.
#pragma once

#include <cstddef>
#include <string>

namespace vyr {

// True when the CHAP-Password value (the CHAP identifier, then 16 response octets) holds
// the MD5 of the identifier, the password and the challenge. The challenge is the
// CHAP-Challenge value when the request carries one, else its Request Authenticator.
// A value of any other length than 17 octets never matches.
bool CheckChapPassword(const unsigned char* value, size_t length, const std::string& password,
                       const unsigned char* challenge, size_t challengeLength);

}  // namespace vyr
