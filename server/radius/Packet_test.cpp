/*
 * Tests reply encoding, password unhiding and the accounting check against packets with known
 * octets and against digests worked out a second way. Replies are made with the support function
 * BuildReply and then judged by two helpers here: AttributesOf compares attributes whatever their
 * order, and ResponseAuthenticatorOf computes the expected digest with Md5Of instead of
 * CompleteReply. Passwords go the other way round, hidden by HidePassword and recovered by
 * UnhidePassword. The accounting tests start from fixed signed packets and change one thing at a
 * time.
 */
#include "server/radius/Packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "server/radius/AttributeCodec.h"
#include "testing/RadiusTestSupport.h"

namespace vyr {
namespace {

using testing::BuildReply;
using testing::DecodeWith;
using testing::FromHex;
using testing::HidePassword;
using testing::InBuffer;
using testing::kRfcSecret;
using testing::MakePacket;
using testing::Md5Of;
using testing::TestDictionary;

using Octets = std::vector<unsigned char>;

// The attributes of a packet, each with its header, in no order.
std::multiset<Octets> AttributesOf(const unsigned char* packet, size_t length) {
  // A multiset, so that an attribute occurring twice also counts twice when two packets are
  // compared or the attributes are counted.
  std::multiset<Octets> out;
  // The walk needs two readable octets, type and length, to go on. A length octet below 2 ends it,
  // as a step of 0 would never get further.
  for (size_t pos = kPacketHeaderSize; pos + 1 < length && packet[pos + 1] >= 2;
       pos += packet[pos + 1]) {
    out.emplace(packet + pos, packet + pos + packet[pos + 1]);
  }
  return out;
}

// MD5 of Code, Identifier, Length, the Request Authenticator, the attributes and secret.
Octets ResponseAuthenticatorOf(const unsigned char* reply, size_t length,
                               const unsigned char* requestAuth, const std::string& secret) {
  // Octets 4-19 of the reply are left out, since they hold the digest to be judged; the request's
  // authenticator takes their place, as it did when the digest was made.
  Octets input(reply, reply + 4);
  input.insert(input.end(), requestAuth, requestAuth + 16);
  input.insert(input.end(), reply + kPacketHeaderSize, reply + length);
  input.insert(input.end(), secret.begin(), secret.end());
  return Md5Of(input);
}

// This one tests the helper rather than the server's code: for three published pairs of request
// and reply, the recomputed digest has to equal octets 4-19 of the reply. The encoding tests below
// can then use the helper as their yardstick.
TEST(ResponseAuthenticator, CheckerAgreesWithTheRfcExamples) {
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {testing::kRfcTelnetRequest, testing::kRfcTelnetAccept},
      {testing::kRfcChapRequest, testing::kRfcChapAccept},
      {testing::kRfcResponseRequest, testing::kRfcResponseReject},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const Octets request = FromHex(c.request);
    const Octets reply = FromHex(c.reply);
    EXPECT_EQ(ResponseAuthenticatorOf(reply.data(), reply.size(), &request[4], kRfcSecret),
              Octets(reply.begin() + 4, reply.begin() + 20));
  }
}

// A reply buffer as the listener's out-slots are: of the packet size, never cleared.
Octets ReplyBuffer(unsigned char leftover = 0) { return Octets(kPacketBufferSize, leftover); }

TEST(EncodeReply, RejectWithoutAttributesIsTheRfcPacket) {
  const Octets request = InBuffer(FromHex(testing::kRfcResponseRequest));
  Octets work = ReplyBuffer();
  const size_t length =
      BuildReply(work.data(), request.data(), kAccessReject, {}, kRfcSecret, TestDictionary());
  ASSERT_EQ(length, 20u);
  // Without attributes there is no order to differ in, so the whole packet can be compared octet
  // for octet, the authenticator included.
  EXPECT_EQ(Octets(work.begin(), work.begin() + 20), FromHex(testing::kRfcResponseReject));
}

// The encoded attributes follow the order of the table, which need not be the order in the RFC
// packet, and another order gives another MD5. The test therefore compares the first four octets
// directly, the attributes as a multiset, and the authenticator with one recomputed over the reply
// as it was built, not with the RFC's.
TEST(EncodeReply, AcceptsCarryTheRfcAttributesAndAuthenticator) {
  const struct {
    const char* name;
    const char* request;
    const char* expected;
    StringTable reply;
  } cases[] = {
      {"telnet",
       testing::kRfcTelnetRequest,
       testing::kRfcTelnetAccept,
       {{"service-type", "login-user"},
        {"login-service", "telnet"},
        {"login-ip-host", "192.168.1.3"}}},
      {"framed",
       testing::kRfcChapRequest,
       testing::kRfcChapAccept,
       {{"service-type", "framed-user"},
        {"framed-protocol", "ppp"},
        {"framed-ip-address", "255.255.255.254"},
        {"framed-routing", "2"},  // the example's octets say 2, its text says None
        {"framed-compression", "van-jacobson-tcp-ip"},
        {"framed-mtu", "1500"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Octets request = InBuffer(FromHex(c.request));
    const Octets expected = FromHex(c.expected);
    Octets work = ReplyBuffer();
    const size_t length = BuildReply(work.data(), request.data(), kAccessAccept, c.reply,
                                     kRfcSecret, TestDictionary());
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(Octets(work.begin(), work.begin() + 4),
              Octets(expected.begin(), expected.begin() + 4));
    EXPECT_EQ(AttributesOf(work.data(), length), AttributesOf(expected.data(), expected.size()));
    EXPECT_EQ(Octets(work.begin() + 4, work.begin() + 20),
              ResponseAuthenticatorOf(work.data(), length, &request[4], kRfcSecret));
  }
}

// A reply is the same whatever its buffer held before: leftovers of earlier, longer
// replies are neither sent nor signed.
TEST(EncodeReply, LeftoversInTheReplyBufferChangeNothing) {
  const StringTable reply = {{"reply-message", "a reply of some length"}};
  const Octets request = MakePacket(kAccessRequest, 7, FromHex("01 06 6e 65 6d 6f"));
  const Octets requestAuth(request.begin() + 4, request.begin() + 20);
  // The reference reply, made in a buffer of zeros; each reply over leftovers has to match it
  // octet for octet.
  Octets clean = ReplyBuffer();
  const size_t cleanLength =
      BuildReply(clean.data(), request.data(), kAccessAccept, reply, "s", TestDictionary());
  // 20 octets of leftovers cover just the header, 200 reach past the end of the 44-octet reply,
  // and the last size fills the whole buffer.
  for (size_t used : {size_t{20}, size_t{200}, size_t{4000}, kPacketBufferSize}) {
    SCOPED_TRACE(used);
    Octets work = ReplyBuffer();
    // Leftovers of earlier replies within the octets in use.
    for (size_t i = 0; i < used; ++i) work[i] = 0xAB;
    const size_t length =
        BuildReply(work.data(), request.data(), kAccessAccept, reply, "s", TestDictionary());
    // The text has 22 characters; with the attribute's type and length octets that makes 24,
    // behind the 20-octet header.
    ASSERT_EQ(length, 20u + 24u);
    EXPECT_EQ(work[0], kAccessAccept);
    EXPECT_EQ(work[1], 7);
    EXPECT_EQ(PacketLengthField(work.data()), length);
    EXPECT_EQ(Octets(work.begin() + 4, work.begin() + 20),
              ResponseAuthenticatorOf(work.data(), length, requestAuth.data(), "s"));
    EXPECT_EQ(Octets(work.begin(), work.begin() + static_cast<long>(length)),
              Octets(clean.begin(), clean.begin() + static_cast<long>(cleanLength)));
  }
}

TEST(EncodeReply, HeaderCases) {
  // The identifiers differ from case to case, so a fixed one would be noticed. The empty secret
  // still has to give a digest, and the one of 300 octets has to be hashed whole.
  const struct {
    const char* name;
    unsigned char code;
    unsigned char id;
    std::string secret;
  } cases[] = {
      {"identifier copied", kAccessAccept, 0x2A, "testing123"},
      {"accounting response", kAccountingResponse, 0x07, "testing123"},
      {"unknown sender has the empty secret", kAccessReject, 0x99, ""},
      {"long secret", kAccessReject, 0x01, std::string(300, 'k')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Octets request = MakePacket(kAccessRequest, c.id, FromHex("01 06 6e 65 6d 6f"));
    // The digest in the reply is made from the request's authenticator, so that is saved from the
    // request and not read back from the reply, where the digest has replaced it.
    const Octets requestAuth(request.begin() + 4, request.begin() + 20);
    Octets work = ReplyBuffer();
    const size_t length =
        BuildReply(work.data(), request.data(), c.code, {}, c.secret, TestDictionary());
    ASSERT_EQ(length, 20u);
    EXPECT_EQ(work[0], c.code);
    EXPECT_EQ(work[1], c.id);
    EXPECT_EQ(PacketLengthField(work.data()), 20u);
    // With no attributes: MD5 of the 20-octet header with the Request Authenticator in place.
    Octets header(work.begin(), work.begin() + 4);
    header.insert(header.end(), requestAuth.begin(), requestAuth.end());
    header.insert(header.end(), c.secret.begin(), c.secret.end());
    EXPECT_EQ(Octets(work.begin() + 4, work.begin() + 20), Md5Of(header));
  }
}

TEST(EncodeReply, AReplyOverLeftoversSaysItsOwnLengthAndDecodesToItsAttributes) {
  // The request is filled with 0xEE as well, so its Length field reads 0xEEEE, or 61166. A reply
  // that took its length from the request or from its own old contents would show it.
  Octets request(kPacketBufferSize, 0xEE);
  request[1] = 5;
  Octets work = ReplyBuffer(0xEE);
  StringTable reply = {{"reply-message", "hello"}};
  const size_t length =
      BuildReply(work.data(), request.data(), kAccessAccept, reply, "s", TestDictionary());
  // 20 octets of header, 2 of attribute header and the 5 of "hello".
  ASSERT_EQ(length, 27u);
  EXPECT_EQ(work[1], 5);
  EXPECT_EQ(PacketLengthField(work.data()), 27u);
  // What a NAS receives is the reply's own octets.
  Octets received = InBuffer(Octets(work.begin(), work.begin() + 27));
  StringTable decoded;
  DecodeWith(received, TestDictionary(), &decoded);
  // The decoded table is keyed by the attribute's number, and Reply-Message is type 18.
  EXPECT_EQ(decoded, (StringTable{{"18", "hello"}}));
}

TEST(EncodeReply, RequestOnlyAndUntypedAttributesAreLeftOut) {
  const Octets request = MakePacket(kAccessRequest, 1, {});
  Octets work = ReplyBuffer();
  const StringTable reply = {{"user-name", "nemo"},    {"user-password", "x"},
                             {"chap-password", "x"},   {"nas-ip-address", "1.2.3.4"},
                             {"nas-port", "3"},        {"event-timestamp", "5"},
                             {"vendor-specific", "x"}, {"no-such-attribute", "x"}};
  // 20 octets are the header alone: the names are left out without an error, and what remains is
  // still a complete reply.
  EXPECT_EQ(BuildReply(work.data(), request.data(), kAccessAccept, reply, "s", TestDictionary()),
            20u);
}

TEST(EncodeReply, StopsWhenTheNextAttributeWouldNotFit) {
  std::string text;
  StringTable reply;
  for (int n = 100; n < 200; ++n) {
    // Gives each number from 100 to 199 a string attribute of its own, so the dictionary knows
    // every filler name put into the reply.
    text += "ATTRIBUTE filler-" + std::to_string(n) + " " + std::to_string(n) + " string\n";
    // 253 octets of text and 2 of header make 255, the most an attribute's length octet can
    // express. A hundred of them are 25500 octets, well past the 16536 of the buffer.
    reply["filler-" + std::to_string(n)] = std::string(253, 'f');
  }
  const CDictionary dict = testing::DictionaryFromText(text);
  const Octets request = MakePacket(kAccessRequest, 1, {});
  const Octets requestAuth(request.begin() + 4, request.begin() + 20);
  Octets work = ReplyBuffer();
  const size_t length =
      BuildReply(work.data(), request.data(), kAccessAccept, reply, "secret", dict);
  EXPECT_LE(length, kPacketBufferSize);
  // Fewer than 255 octets may stay unused, or another attribute would have fitted. 64 attributes
  // give 20 + 64 * 255 = 16340; a 65th would need 16595.
  EXPECT_GT(length, kPacketBufferSize - 255);
  EXPECT_EQ(PacketLengthField(work.data()), length);
  // No attribute may be cut: what follows the header is a whole number of 255-octet attributes,
  // and walking them in the next check finds that same number.
  EXPECT_EQ((length - kPacketHeaderSize) % 255, 0u);
  EXPECT_EQ(AttributesOf(work.data(), length).size(), (length - kPacketHeaderSize) / 255);
  // The digest has to cover the attributes that were kept and nothing of those left out.
  EXPECT_EQ(Octets(work.begin() + 4, work.begin() + 20),
            ResponseAuthenticatorOf(work.data(), length, requestAuth.data(), "secret"));
}

TEST(UnhidePassword, RfcExamples) {
  const struct {
    const char* request;
    const char* password;
  } cases[] = {
      {testing::kRfcTelnetRequest, "arctangent"},
      {testing::kRfcChallengeRequest, "challenge"},
      {testing::kRfcResponseRequest, "99101462"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const Octets packet = InBuffer(FromHex(c.request));
    StringTable request;
    const CRawAttribute hidden = DecodeWith(packet, TestDictionary(), &request);
    // The value is read through this pointer below, so a packet in which no hidden password was
    // found has to stop the test here.
    ASSERT_NE(hidden.value, nullptr);
    // Each of these passwords is shorter than 16 characters and so fills one padded block.
    ASSERT_EQ(hidden.length, 16u);
    // The chain starts from the Request Authenticator, which stands at octet 4 of the packet.
    EXPECT_EQ(UnhidePassword(hidden.value, hidden.length, kRfcSecret, &packet[4]), c.password);
  }
}

// An arbitrary but fixed Request Authenticator. Hiding and unhiding have to use the same one,
// since the first keystream block is made from it.
const unsigned char kAuth[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

TEST(UnhidePassword, RoundTripCases) {
  // The literal with 0xE9 is written in two parts because a hex escape also takes in the hex
  // digits after it, and d, e and f are such digits. The password with a zero octet is given its
  // length of 5, or the string would already end at the zero.
  const struct {
    const char* name;
    std::string password;
    std::string secret;
    // The password's length rounded up to a multiple of 16: 20 characters give 32, which makes the
    // second block depend on the first hidden one. Checking it shows that a case covers the number
    // of blocks it is meant to.
    size_t hiddenLength;
    // Differs from `password` only where that contains a zero octet, because unhiding stops there.
    std::string expected;
  } cases[] = {
      {"8 characters in 16 octets", "secret12", "testing123", 16, "secret12"},
      {"20 characters in 32 octets", "abcdefghijklmnopqrst", "testing123", 32,
       "abcdefghijklmnopqrst"},
      {"16 characters fill a block", "0123456789abcdef", "testing123", 16, "0123456789abcdef"},
      {"128 characters", std::string(128, 'p'), "testing123", 128, std::string(128, 'p')},
      {"octet 0xE9 kept as it is",
       "abc\xE9"
       "def",
       "testing123", 16,
       "abc\xE9"
       "def"},
      {"UTF-8 kept octet for octet", "p\xC3\xA4ss\xE2\x82\xAC", "testing123", 16,
       "p\xC3\xA4ss\xE2\x82\xAC"},
      {"octets 0x80 and 0xFF kept", "ab\x80\xFF", "testing123", 16, "ab\x80\xFF"},
      {"a zero octet still ends it", std::string("ab\0cd", 5), "testing123", 16, "ab"},
      {"empty secret", "password", "", 16, "password"},
      {"secret of 240 octets", "password", std::string(240, 'k'), 16, "password"},
      {"secret longer than 240 octets", "longsecretpass", std::string(400, 'k'), 16,
       "longsecretpass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Octets hidden = HidePassword(c.password, c.secret, kAuth);
    ASSERT_EQ(hidden.size(), c.hiddenLength);
    EXPECT_EQ(UnhidePassword(hidden.data(), hidden.size(), c.secret, kAuth), c.expected);
  }
}

TEST(UnhidePassword, EmptyHiddenValueGivesTheEmptyPassword) {
  // With length 0 no block is processed, so the null pointer is never read.
  EXPECT_EQ(UnhidePassword(nullptr, 0, "testing123", kAuth), "");
}

TEST(UnhidePassword, ZeroOctetInTheHiddenValueDoesNotEndIt) {
  // Choose the first password octet equal to the first keystream octet: it hides to zero.
  std::string secret;
  unsigned char first = 0;
  // Tries one secret after another until the first keystream octet can serve as a password
  // character. Zero is refused because it would end the password at once, and values from 0x80 up
  // because they are not ASCII. `first` starts at 0, so at least one secret is tried.
  for (int i = 0; first == 0 || first >= 0x80; ++i) {
    secret = "secret" + std::to_string(i);
    Octets input(secret.begin(), secret.end());
    input.insert(input.end(), kAuth, kAuth + 16);
    // The first keystream block is the MD5 of the secret followed by the Request Authenticator,
    // the same input UnhidePassword uses in its first round.
    first = Md5Of(input)[0];
  }
  const std::string password = std::string(1, static_cast<char>(first)) + "rest of it";
  const Octets hidden = HidePassword(password, secret, kAuth);
  // Without a zero in the hidden value the test would prove nothing. The end of the password has
  // to be looked for in the plaintext, not in the hidden octets.
  ASSERT_EQ(hidden[0], 0);
  EXPECT_EQ(UnhidePassword(hidden.data(), hidden.size(), secret, kAuth), password);
}

TEST(UnhidePassword, OctetsPastThe128thAreNotUsed) {
  const std::string secret = "testing123";
  Octets hidden = HidePassword(std::string(128, 'p'), secret, kAuth);
  // Two more octets that would unhide to "xx" if a ninth block were read.
  Octets input(secret.begin(), secret.end());
  // A ninth block would chain from the eighth, so its keystream is the MD5 of the secret and the
  // last 16 hidden octets.
  input.insert(input.end(), hidden.end() - 16, hidden.end());
  const Octets b9 = Md5Of(input);
  hidden.push_back(static_cast<unsigned char>('x' ^ b9[0]));
  hidden.push_back(static_cast<unsigned char>('x' ^ b9[1]));
  // 130 octets go in. Without the limit of 128 the result would be two characters longer and end
  // in "xx".
  EXPECT_EQ(UnhidePassword(hidden.data(), hidden.size(), secret, kAuth), std::string(128, 'p'));
}

TEST(UnhidePassword, ShortLastBlockGivesOnlyTheReceivedOctets) {
  const Octets hidden = HidePassword("abcdefghij", "testing123", kAuth);
  // The hidden value has 16 octets, of which only the first 10 are passed. Unhiding has to stop at
  // the given length, as no zero octet has been reached by then; the same goes for 4 octets in the
  // next line.
  EXPECT_EQ(UnhidePassword(hidden.data(), 10, "testing123", kAuth), "abcdefghij");
  EXPECT_EQ(UnhidePassword(hidden.data(), 4, "testing123", kAuth), "abcd");
}

TEST(UnhidePassword, WrongSecretGivesAnotherPassword) {
  const Octets hidden = HidePassword("arctangent", "right", kAuth);
  // A wrong secret is not reported: the hidden value carries no check of its own, so the caller
  // simply gets other octets.
  EXPECT_NE(UnhidePassword(hidden.data(), hidden.size(), "wrong", kAuth), "arctangent");
}

// Built and signed with an independent MD5: Acct-Status-Type Stop, User-Name "nemo",
// Acct-Session-Id "0001", NAS-IP-Address 192.168.1.16; and one without attributes.
const char* const kSignedAccounting =
    "04 07 00 2c c4 bd ff 78 ce 99 5a 75 52 84 8b d4 67 c8 9a b4 28 06 00 00 00 02 01 06 6e 65"
    "6d 6f 2c 06 30 30 30 31 04 06 c0 a8 01 10";
// The Length field is 0x0014, or 20, so the digest covers only the first four octets, sixteen
// zeros and the secret, "s3cret" in the test below.
const char* const kSignedEmptyAccounting =
    "04 09 00 14 23 45 51 e1 18 fd fb 06 b5 a5 18 5e c9 f8 f8 ed";

TEST(CheckRequestAuthenticator, Cases) {
  const Octets signedPacket = FromHex(kSignedAccounting);
  // Copies the packet and replaces one octet without signing it again, so the authenticator still
  // belongs to the unchanged packet.
  auto changed = [&](size_t at, unsigned char value) {
    Octets p = signedPacket;
    p[at] = value;
    return p;
  };
  // Octet 25 is the last of Acct-Status-Type, so setting it to 1 turns Stop into Start. The Length
  // field is 44: 0x2d claims 45, one more than there are, and 0xff in the high octet claims 65324.
  // The case of 19 octets passes the full packet but a smaller readable count, and that count has
  // to decide.
  const struct {
    const char* name;
    Octets packet;
    size_t length;  // octets readable; 0: the packet's own size
    std::string secret;
    bool expected;
  } cases[] = {
      {"signed request", signedPacket, 0, "xyzzy5461", true},
      {"no attributes", FromHex(kSignedEmptyAccounting), 0, "s3cret", true},
      {"wrong secret", signedPacket, 0, "xyzzy5462", false},
      {"empty secret", signedPacket, 0, "", false},
      {"attribute octet changed", changed(25, 1), 0, "xyzzy5461", false},
      {"identifier changed", changed(1, 8), 0, "xyzzy5461", false},
      {"authenticator changed", changed(4, 0), 0, "xyzzy5461", false},
      {"length field above the octets", changed(3, 0x2d), 0, "xyzzy5461", false},
      {"length field far above", changed(2, 0xff), 0, "xyzzy5461", false},
      {"length field below 20", changed(3, 19), 0, "xyzzy5461", false},
      {"length field zero", changed(3, 0), 0, "xyzzy5461", false},
      {"fewer octets than a header", signedPacket, 19, "xyzzy5461", false},
      {"more octets than the length field",
       [&] {
         Octets p = signedPacket;
         // The 156 octets of 0xAB lie past the Length field of 44 and have to stay out of the
         // digest.
         p.resize(200, 0xAB);
         return p;
       }(),
       0, "xyzzy5461", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t length = c.length ? c.length : c.packet.size();
    EXPECT_EQ(CheckRequestAuthenticator(c.packet.data(), length, c.secret), c.expected);
  }
}

TEST(CheckRequestAuthenticator, InAZeroedBufferCountsUpToTheLengthField) {
  const Octets buffer = InBuffer(FromHex(kSignedAccounting));
  // The size of the whole buffer is passed, not the 44 octets of the packet, so only the Length
  // field tells where the attributes end. Hashing the zeros after them would give another digest.
  EXPECT_TRUE(CheckRequestAuthenticator(buffer.data(), buffer.size(), "xyzzy5461"));
}

}  // namespace
}  // namespace vyr
