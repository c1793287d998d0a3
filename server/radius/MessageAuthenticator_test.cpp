#include "server/radius/MessageAuthenticator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/radius/Packet.h"
#include "server/radius/ProtocolAttributes.h"
#include "testing/RadiusTestSupport.h"

namespace vyr {
namespace {

using testing::FromHex;
using Octets = std::vector<unsigned char>;

const std::string kSecret = "loopback-secret";

// Values worked out apart from this code (Python's hmac and hashlib), secret
// "loopback-secret", Request Authenticator 00 01 .. 0f. The request: User-Name "alice",
// the Message-Authenticator, NAS-Port 7.
const char* const kSignedRequest =
    "012a0033000102030405060708090a0b0c0d0e0f 0107616c696365"
    "5012cd47b4918022adc3229f3c217ab45964 050600000007";
// Its Access-Accept: the Message-Authenticator, then Framed-IP-Address 10.1.2.3.
const char* const kSignedAccept =
    "022a002cc28f400867da5bc2c9238599d713ab06 5012b2c34e2f8a8f758cee9c88220f0f7de1"
    "08060a010203";

// One cache serves the helpers. A reference from For lasts only until the next call, so each
// helper uses it within the same expression.
CSigningKeys& Keys() {
  static CSigningKeys keys;
  return keys;
}

// The scan and the check are given the datagram's size, not the larger buffer's, so a Length field
// above the octets received can be told apart.
MessageAuthenticatorState Check(const Octets& datagram, const std::string& secret = kSecret) {
  const Octets buffer = testing::InBuffer(datagram);
  CProtocolAttributes found;
  ScanProtocolAttributes(buffer.data(), datagram.size(), &found);
  return CheckMessageAuthenticator(buffer.data(), datagram.size(), found, Keys().For(secret));
}

// A request with these attributes and a Length field that counts them.
Octets Request(const Octets& attributes) {
  Octets packet = FromHex("01 07 00 00 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
  packet.insert(packet.end(), attributes.begin(), attributes.end());
  // Only the low Length octet is written and the high one stays 0, so the packet must not exceed
  // 255 octets.
  packet[3] = static_cast<unsigned char>(packet.size());
  return packet;
}

// The same request signed with the secret (the attribute at `offset` filled in).
Octets Signed(Octets packet, size_t offset, const std::string& secret = kSecret) {
  SignMessageAuthenticator(packet.data(), offset, Keys().For(secret));
  return packet;
}

TEST(MessageAuthenticator, RequestSignedElsewhereIsValidAndAnyChangeBreaksIt) {
  const Octets request = FromHex(kSignedRequest);
  EXPECT_EQ(Check(request), MessageAuthenticatorState::Valid);
  EXPECT_EQ(Check(request, "other-secret"), MessageAuthenticatorState::Invalid);
  EXPECT_EQ(Check(request, ""), MessageAuthenticatorState::Invalid);
  // The code, the Identifier, the Request Authenticator, a User-Name octet, a value
  // octet of the Message-Authenticator and the last octet of the packet.
  for (size_t at : {0u, 1u, 9u, 23u, 30u, 50u}) {
    SCOPED_TRACE("octet " + std::to_string(at));
    Octets changed = request;
    // Octet 30 lies in the value (29 to 44), which the digest reads as zero, so there the stored
    // value is what changes; at the other positions the computed digest changes. No Type or Length
    // octet is touched, so the scan still finds one attribute.
    changed[at] ^= 0x01;
    EXPECT_EQ(Check(changed), MessageAuthenticatorState::Invalid);
  }
}

TEST(MessageAuthenticator, FormsThatAreNotOneValidAttribute) {
  const Octets name = FromHex("01 07 61 6c 69 63 65");
  const Octets zeroed = FromHex("50 12 00000000000000000000000000000000");
  Octets one = name;
  one.insert(one.end(), zeroed.begin(), zeroed.end());
  Octets two = one;
  two.insert(two.end(), zeroed.begin(), zeroed.end());
  // The first attribute starts at 27, after the 20-octet header and the 7-octet name, and the
  // second at 45, which is 18 further. Two are refused by their count, whatever their values.
  const Octets signedTwo = Signed(Signed(Request(two), 27), 45);
  Octets longer = Signed(Request(one), 27);
  // The Length field goes from 45 to 49 and four zeros are added before signing, because the
  // digest covers as many octets as the field says.
  longer[3] += 4;
  longer.insert(longer.end(), 4, 0);
  SignMessageAuthenticator(longer.data(), 27, Keys().For(kSecret));
  // Leaves 45 octets under a Length field of 49. The dropped octets were zeros, as octets past a
  // datagram read in a packet buffer, so the digest could still match; comparing the field with
  // the octets received is what refuses the packet.
  const Octets truncated(longer.begin(), longer.end() - 4);

  const struct {
    const char* label;
    Octets datagram;
    MessageAuthenticatorState state;
  } cases[] = {
      {"none", Request(name), MessageAuthenticatorState::Absent},
      {"type 80 inside another attribute's value",
       Request(FromHex("01 14 50 12 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")),
       MessageAuthenticatorState::Absent},
      {"one in the padding past the Length field",
       [&] {
         // Request has already set the Length field to 27, so the 18 octets added next lie outside
         // the packet proper.
         Octets padded = Request(name);
         padded.insert(padded.end(), zeroed.begin(), zeroed.end());
         return padded;
       }(),
       MessageAuthenticatorState::Absent},
      {"a value of 15 octets",
       Request(FromHex("01 07 61 6c 69 63 65 50 11 000000000000000000000000000000")),
       MessageAuthenticatorState::Invalid},
      {"a value of 17 octets",
       Request(FromHex("01 07 61 6c 69 63 65 50 13 0000000000000000000000000000000000")),
       MessageAuthenticatorState::Invalid},
      {"two, each signed", signedTwo, MessageAuthenticatorState::Invalid},
      {"a packet shorter than its Length field", truncated, MessageAuthenticatorState::Invalid},
      {"signed here", Signed(Request(one), 27), MessageAuthenticatorState::Valid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Check(c.datagram), c.state);
  }
}

// Keys are kept per secret; past the limit they are made again, and still right. A key
// handed out stays valid while others are made, up to the next Trim (a listener holds the
// keys of a whole receive).
TEST(MessageAuthenticator, KeysOfManySecretsStayRight) {
  const Octets request = FromHex(kSignedRequest);
  CSigningKeys keys;
  const Octets buffer = testing::InBuffer(request);
  CProtocolAttributes found;
  ScanProtocolAttributes(buffer.data(), request.size(), &found);
  for (int i = 0; i < 600; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    keys.Trim();
    const HMAC_MD5_KEY& own = keys.For(kSecret);
    ASSERT_EQ(CheckMessageAuthenticator(buffer.data(), request.size(), found,
                                        keys.For("secret-" + std::to_string(i))),
              MessageAuthenticatorState::Invalid);
    ASSERT_EQ(CheckMessageAuthenticator(buffer.data(), request.size(), found, own),
              MessageAuthenticatorState::Valid);
  }
}

// A reply carries it first, worked out with the Request Authenticator in place before the
// Response Authenticator replaces it.
TEST(MessageAuthenticator, ReplySignedBeforeItsResponseAuthenticator) {
  const Octets request = FromHex(kSignedRequest);
  // Starting from the request puts its Identifier and Request Authenticator where the signing
  // expects them.
  Octets reply = testing::InBuffer(request);
  reply[0] = kAccessAccept;
  PutMessageAuthenticator(&reply[kPacketHeaderSize]);
  const Octets framed = FromHex("08 06 0a 01 02 03");
  // The attribute fills octets 20 to 37, so the next one starts at 38 and its 6 octets end the
  // packet at 44.
  std::copy(framed.begin(), framed.end(), reply.begin() + 38);
  // The request had 51 octets; this clears what is left of it past the reply.
  std::fill(reply.begin() + 44, reply.end(), 0);
  reply[2] = 0;
  reply[3] = 44;
  SignMessageAuthenticator(reply.data(), kPacketHeaderSize, Keys().For(kSecret));
  // The 24 attribute octets are 18 and 6. This must follow the signing, since it overwrites the
  // Request Authenticator that the digest covers.
  const size_t length = CompleteReply(reply.data(), request.data(), kAccessAccept, 24, kSecret);
  EXPECT_EQ(Octets(reply.begin(), reply.begin() + static_cast<long>(length)),
            FromHex(kSignedAccept));
}

TEST(MessageAuthenticatorRule, ModesAdmitPerClient) {
  using Mode = CMessageAuthenticatorRule::Mode;
  using State = MessageAuthenticatorState;
  const struct {
    Mode mode;
    const char* label;
    bool absentFirst;       // from a client that never sent one
    bool validThenAbsent;   // from a client that has sent a valid one
    bool absentFromOthers;  // from another client after that
  } cases[] = {
      {Mode::No, "No", true, true, true},
      {Mode::Auto, "Auto", true, false, true},
      {Mode::Yes, "Yes", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The rule keeps its signers between calls, so each mode needs a fresh one and the order of
    // the calls below matters.
    CMessageAuthenticatorRule rule(c.mode);
    EXPECT_EQ(rule.Admits("10.0.0.1", State::Absent), c.absentFirst);
    EXPECT_FALSE(rule.Admits("10.0.0.1", State::Invalid));
    // A wrong one does not make the client a signer.
    EXPECT_EQ(rule.Admits("10.0.0.1", State::Absent), c.absentFirst);
    EXPECT_TRUE(rule.Admits("10.0.0.1", State::Valid));
    EXPECT_EQ(rule.Admits("10.0.0.1", State::Absent), c.validThenAbsent);
    EXPECT_EQ(rule.Admits("10.0.0.2", State::Absent), c.absentFromOthers);
    EXPECT_FALSE(rule.Admits("10.0.0.2", State::Invalid));
  }
}

TEST(MessageAuthenticatorRule, ParsesTheThreeWordsInAnyCase) {
  using Mode = CMessageAuthenticatorRule::Mode;
  const struct {
    const char* text;
    Mode mode;
    bool known;
  } cases[] = {
      {"", Mode::No, true},       {"No", Mode::No, true},        {"AUTO", Mode::Auto, true},
      {"auto", Mode::Auto, true}, {" Yes ", Mode::Yes, true},    {"yes", Mode::Yes, true},
      {"true", Mode::No, false},  {"Required", Mode::No, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // Starts as the opposite of the expected answer, so the test fails if Parse leaves it
    // unwritten.
    bool known = !c.known;
    EXPECT_EQ(CMessageAuthenticatorRule::Parse(c.text, &known), c.mode);
    EXPECT_EQ(known, c.known);
  }
}

TEST(ProxyState, CopiedInOrderWhileTheyFit) {
  const Octets request = Request(
      FromHex("21 05 aa 00 bb  01 05 62 6f 62  21 03 cc  50 12 00000000000000000000000000000000"
              "21 06 00 01 02 03"));
  // The three attributes of type 0x21, of 5, 3 and 6 octets, without the two of other types
  // between them.
  const Octets states = FromHex("21 05 aa 00 bb  21 03 cc  21 06 00 01 02 03");
  const Octets buffer = testing::InBuffer(request);
  CProtocolAttributes found;
  ScanProtocolAttributes(buffer.data(), request.size(), &found);
  EXPECT_TRUE(found.proxyState);

  const struct {
    size_t room;
    size_t copied;
  } cases[] = {{64, 14}, {14, 14}, {13, 8}, {8, 8}, {7, 5}, {4, 0}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("room " + std::to_string(c.room));
    Octets out(64, 0xee);
    EXPECT_EQ(CopyProxyStates(buffer.data(), request.size(), out.data(), c.room), c.copied);
    EXPECT_EQ(Octets(out.begin(), out.begin() + static_cast<long>(c.copied)),
              Octets(states.begin(), states.begin() + static_cast<long>(c.copied)));
    // The octet after the copied ones must keep its filler, which shows that no part of the next
    // attribute was written.
    EXPECT_EQ(out[c.copied], 0xee);
  }

  // An attribute running past the Length field ends the walk: nothing after it is copied.
  Octets broken = Request(FromHex("21 03 aa  01 40 62 6f 62  21 03 cc"));
  // The second attribute starts at 23 and claims 0x40 = 64 octets in a packet of 31, so only the
  // first 3 octets are copied. The temporary output vector lives until the call has returned.
  EXPECT_EQ(
      CopyProxyStates(broken.data(), broken.size(), std::vector<unsigned char>(64).data(), 64), 3u);
  const Octets none = Request(FromHex("01 05 62 6f 62"));
  // The struct still says true from the first scan, so the scan has to reset it for the
  // expectation to hold.
  ScanProtocolAttributes(none.data(), none.size(), &found);
  EXPECT_FALSE(found.proxyState);
}

}  // namespace
}  // namespace vyr
