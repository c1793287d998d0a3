/*
 * Checks CheckChapPassword against fixed responses in one table. Each row that must fail changes a
 * single input of a row that must match, so a failure points at the input that was not taken into
 * account.
 */
#include "server/radius/Chap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/RadiusTestSupport.h"

namespace vyr {
namespace {

using testing::FromHex;
using Octets = std::vector<unsigned char>;

// Responses worked out apart from this code (Python's hashlib): CHAP identifier 0x16,
// the password "Alice-Secret1", and as the challenge either the Request Authenticator
// 00 01 .. 0f or the 26 octets of "0123456789abcdef-challenge".
TEST(Chap, ResponseIsTheDigestOfIdentifierPasswordAndChallenge) {
  const Octets authenticator = FromHex("000102030405060708090a0b0c0d0e0f");
  const std::string longChallenge = "0123456789abcdef-challenge";
  const Octets challenge(longChallenge.begin(), longChallenge.end());
  const Octets byAuthenticator = FromHex("16 6b165dfc80f2d9b95c59a16f112dc711");
  const Octets byChallenge = FromHex("16 90c49da0f03ebe0bfa761f062cb974fb");
  // An empty password adds no octets to the digest, and the response still matches when it was
  // made that way.
  const Octets emptyPassword = FromHex("16 8c42d35bee64b05757021b6c302f6d18");
  // The digest octets stay and only the identifier changes from 0x16 to 0x17, so the mismatch
  // shows that octet 0 is part of what is hashed.
  Octets otherIdentifier = byAuthenticator;
  otherIdentifier[0] = 0x17;
  // The first 17 of these 18 octets are a correct response, so only the length can make it fail.
  Octets longer = byAuthenticator;
  longer.push_back(0);

  const struct {
    const char* label;
    Octets value;
    std::string password;
    // 16 or 26 octets long, which shows that the challenge is hashed at its full given length.
    Octets challenge;
    bool match;
  } cases[] = {
      {"Request Authenticator as the challenge", byAuthenticator, "Alice-Secret1", authenticator,
       true},
      {"CHAP-Challenge", byChallenge, "Alice-Secret1", challenge, true},
      {"response to the other challenge", byChallenge, "Alice-Secret1", authenticator, false},
      {"wrong password", byAuthenticator, "Alice-Secret2", authenticator, false},
      {"password in other case", byAuthenticator, "alice-secret1", authenticator, false},
      {"other identifier", otherIdentifier, "Alice-Secret1", authenticator, false},
      {"empty password", emptyPassword, "", authenticator, true},
      {"value one octet short", Octets(byAuthenticator.begin(), byAuthenticator.end() - 1),
       "Alice-Secret1", authenticator, false},
      {"value one octet long", longer, "Alice-Secret1", authenticator, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CheckChapPassword(c.value.data(), c.value.size(), c.password, c.challenge.data(),
                                c.challenge.size()),
              c.match);
  }
}

}  // namespace
}  // namespace vyr
