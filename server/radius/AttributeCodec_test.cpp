/*
 * Checks the attribute codec in both directions against octets written as hex. Decoding tests lay
 * attributes into a packet buffer, run the walk with the test dictionary and compare the whole
 * request map, so an entry too many fails as well as a missing one. Encoding tests send one name
 * and value through EncodeReplyAttributes and compare the exact octets, an empty result meaning
 * that nothing was encoded. The last part joins the two, building a reply and decoding it again,
 * and ends with dictionaries that give the codec no usable type.
 */
#include "server/radius/AttributeCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/radius/Packet.h"
#include "server/radius/ProtocolAttributes.h"
#include "testing/RadiusTestSupport.h"

namespace vyr {
namespace {

using testing::BuildReply;
using testing::DecodeWith;
using testing::FromHex;
using testing::InBuffer;
using testing::MakePacket;
using testing::TestDictionary;

using Octets = std::vector<unsigned char>;

// Decodes into a new map and drops the raw attribute DecodeWith returns. The packet has to be a
// full buffer of kPacketBufferSize octets, because the walk is bounded by that size and by the
// Length field, not by the vector's size.
StringTable Decode(const Octets& packet) {
  StringTable request;
  DecodeWith(packet, TestDictionary(), &request);
  return request;
}

// Requests from the RFC's examples, keyed by attribute number. Number 2 comes out as the hidden
// octets of the packet: decoding does not recover the password. In the CHAP request number 3 is 17
// octets, the identifier 0x16 and the 16 octets of the response.
TEST(DecodeAttributes, RfcExampleRequests) {
  const struct {
    const char* request;
    StringTable expected;
  } cases[] = {
      {testing::kRfcTelnetRequest,
       {{"1", "nemo"},
        {"2", "\x0d\xbe\x70\x8d\x93\xd4\x13\xce\x31\x96\xe4\x3f\x78\x2a\x0a\xee"},
        {"4", "192.168.1.16"},
        {"5", "3"}}},
      {testing::kRfcChapRequest,
       {{"1", "flopsy"},
        {"3", "\x16\xe9\x75\x57\xc3\x16\x18\x58\x95\xf2\x93\xff\x63\x44\x07\x72\x75"},
        {"4", "192.168.1.16"},
        {"5", "20"},
        {"6", "2"},
        {"7", "1"}}},
      {testing::kRfcResponseRequest,
       {{"1", "mopsy"},
        {"2", "\x69\x2c\x1f\x20\x5f\xc0\x81\xb9\x19\xb9\x51\x95\xf5\x61\xa5\x81"},
        {"4", "192.168.1.16"},
        {"5", "7"},
        {"24", "32769430"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Decode(InBuffer(FromHex(c.request))), c.expected);
  }
}

// The rows about length follow from how the walk steps. An integer takes four value octets
// whatever its Length: after 05 08 00 00 00 07 the next attribute starts at 01 05, which a step of
// six octets would have swallowed. The Length field only decides whether another attribute begins:
// with 22 the one at octet 20 still starts and is read to its end at octet 25, while with 23 the
// walk stops after 01 03 61.
TEST(DecodeAttributes, Cases) {
  const struct {
    const char* name;
    const char* attributes;  // hex after the header
    // Values other than -1 go into the header as they are, which lets a row claim less or more
    // than its attributes hold. With 400 the walk runs on over the zero octets behind the datagram
    // and finds nothing more there.
    long lengthField;        // -1: 20 plus the attribute octets
    // The complete map; untyped numbers such as 0x63 must leave no key in it.
    StringTable expected;
  } cases[] = {
      {"string cut at a zero octet", "01 06 61 62 63 00", -1, {{"1", "abc"}}},
      {"string of zero octets", "01 02", -1, {{"1", ""}}},
      {"integer all ones", "1b 06 ff ff ff ff", -1, {{"27", "4294967295"}}},
      {"integer 1500", "0c 06 00 00 05 dc", -1, {{"12", "1500"}}},
      {"integer 2^31", "1b 06 80 00 00 00", -1, {{"27", "2147483648"}}},
      {"integer zero", "1b 06 00 00 00 00", -1, {{"27", "0"}}},
      {"integer takes 6 octets whatever its length says",
       "05 08 00 00 00 07 01 05 61 62 63",
       -1,
       {{"5", "7"}, {"1", "abc"}}},
      {"ipaddr", "08 06 0a 01 02 03", -1, {{"8", "10.1.2.3"}}},
      {"ipaddr of two octets", "08 04 0a 01", -1, {{"8", "10.1"}}},
      {"ipaddr of no octets", "08 02", -1, {{"8", ""}}},
      {"unknown number skipped", "63 05 01 02 03 01 06 6e 65 6d 6f", -1, {{"1", "nemo"}}},
      {"untyped attribute skipped", "37 06 00 00 00 01 01 03 61", -1, {{"1", "a"}}},
      {"vendor-specific as any number", "1a 06 00 00 00 09 01 03 61", -1, {{"1", "a"}}},
      {"two reply messages keep the second", "12 05 6f 6e 65 12 05 74 77 6f", -1, {{"18", "two"}}},
      {"zero octet between attributes",
       "01 03 61 00 00 05 06 00 00 00 02",
       -1,
       {{"1", "a"}, {"5", "2"}}},
      {"attribute length 0 ends the walk", "01 03 61 05 00 00 00 00 02 12 03 62", -1, {{"1", "a"}}},
      {"attribute length 1 ends the walk", "01 03 61 12 01 62 01 03 63", -1, {{"1", "a"}}},
      {"length field 20 gives no attributes", "01 03 61", 20, {}},
      {"length field below 20 gives no attributes", "01 03 61", 4, {}},
      {"length field zero gives no attributes", "01 03 61", 0, {}},
      {"length field above the datagram", "01 03 61", 400, {{"1", "a"}}},
      {"length field above the buffer", "01 03 61", 0xFFFF, {{"1", "a"}}},
      {"attributes past the length field ignored", "01 03 61 12 03 62", 23, {{"1", "a"}}},
      {"value running past the length field is read", "01 05 61 62 63", 22, {{"1", "abc"}}},
  };
  // The trace names the failing row, and EXPECT lets the rows after it run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(MakePacket(kAccessRequest, 1, FromHex(c.attributes), c.lengthField)),
              c.expected);
  }
}

// The IPv6 types (test dictionary: 95 and 168 ipv6addr, 96 ifid, 97 ipv6prefix). A value
// that is none of its type makes no entry, and the walk goes on after it.
TEST(DecodeAttributes, Ipv6Values) {
  // Ten zero octets. With 20 01 0d b8 before and 00 01 behind they make the 16 octets of
  // 2001:db8::1, so the Length octet is 0x12, which is 18.
  const std::string zeros10 = "00 00 00 00 00 00 00 00 00 00";
  // Rows with a refused value mostly end in 01 03 61: finding 1 = a there shows that the walk
  // stepped over the bad value by its Length. For prefixes, 20 01 0d b8 00 01 is good with
  // Prefix-Length 0x30 (48) and refused with 0x2f (47), because the last 1 bit is then past the
  // prefix. Length 3 leaves one value octet, fewer than the two a prefix starts with, and Length
  // 21 leaves 19, more than the 18 it may have.
  const struct {
    const char* name;
    // A std::string and not a const char*, since the rows are joined with zeros10 and the joined
    // text has to live as long as the table.
    std::string attributes;
    StringTable expected;
  } cases[] = {
      {"address", "5f 12 20 01 0d b8 " + zeros10 + " 00 01", {{"95", "2001:db8::1"}}},
      {"address with the longer zero run compressed",
       "a8 12 20 01 0d b8 00 00 00 01 00 00 00 00 00 00 00 01",
       {{"168", "2001:db8:0:1::1"}}},
      {"unspecified address", "a8 12 00 00 00 00 00 00 " + zeros10, {{"168", "::"}}},
      {"IPv4-mapped address",
       "a8 12 " + zeros10 + " ff ff 0a 01 02 03",
       {{"168", "::ffff:10.1.2.3"}}},
      {"address of 15 octets", "5f 11 20 01 0d b8 " + zeros10 + " 01 01 03 61", {{"1", "a"}}},
      {"address of 17 octets", "5f 13 20 01 0d b8 " + zeros10 + " 00 00 01 01 03 61", {{"1", "a"}}},
      {"interface id", "60 0a 02 11 22 ff fe 33 44 55", {{"96", "211:22ff:fe33:4455"}}},
      {"interface id of 7 octets", "60 09 02 11 22 ff fe 33 44 01 03 61", {{"1", "a"}}},
      {"prefix with its octets only", "61 0a 00 30 20 01 0d b8 00 01", {{"97", "2001:db8:1::/48"}}},
      {"prefix of all 16 octets",
       "61 14 00 40 20 01 0d b8 00 01 00 00 00 00 00 00 00 00 00 00",
       {{"97", "2001:db8:1::/64"}}},
      {"prefix of an odd length",
       "61 0b 00 31 20 01 0d b8 00 01 80",
       {{"97", "2001:db8:1:8000::/49"}}},
      {"host route", "61 14 00 80 20 01 0d b8 " + zeros10 + " 00 01", {{"97", "2001:db8::1/128"}}},
      {"the default route", "61 04 00 00", {{"97", "::/0"}}},
      {"prefix octets shorter than the length read as zero",
       "61 06 00 40 20 01",
       {{"97", "2001::/64"}}},
      {"Reserved octet not zero", "61 0a 07 30 20 01 0d b8 00 01", {{"97", "2001:db8:1::/48"}}},
      {"Prefix-Length 129", "61 14 00 81 20 01 0d b8 " + zeros10 + " 00 00 01 03 61", {{"1", "a"}}},
      {"Prefix-Length 255", "61 04 00 ff 01 03 61", {{"1", "a"}}},
      {"bit set past the Prefix-Length", "61 0a 00 2f 20 01 0d b8 00 01 01 03 61", {{"1", "a"}}},
      {"octet set past the Prefix-Length",
       "61 0b 00 30 20 01 0d b8 00 01 80 01 03 61",
       {{"1", "a"}}},
      {"prefix of Length 3", "61 03 00 01 03 61", {{"1", "a"}}},
      {"prefix of Length 21",
       "61 15 00 80 " + zeros10 + " 00 00 00 00 00 00 00 01 03 61",
       {{"1", "a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(MakePacket(kAccountingRequest, 1, FromHex(c.attributes))), c.expected);
  }
}

// Decoding does not empty the map it is given: number 1 is replaced by the packet's value and 99,
// which the packet lacks, stays. A caller reusing a map has to clear it first.
TEST(DecodeAttributes, AddsToTheMapAndReplacesSameNumbers) {
  StringTable request = {{"1", "old"}, {"99", "kept"}};
  DecodeWith(MakePacket(kAccessRequest, 1, FromHex("01 05 6e 65 77")), TestDictionary(), &request);
  EXPECT_EQ(request, (StringTable{{"1", "new"}, {"99", "kept"}}));
}

// An attribute placed at the end of the buffer, with a Length field that covers it.
Octets AtBufferEnd(size_t offset, const Octets& attribute) {
  // The Length field of 0xFFFF is cut to the buffer size, so the walk reaches the far end over
  // zero octets skipped one by one. The leading 01 03 61 gives each row an entry that must survive
  // whatever happens at the end.
  Octets packet = MakePacket(kAccessRequest, 1, FromHex("01 03 61"), 0xFFFF);
  // Copies over octets that are already there and does not lengthen the packet, so offset plus the
  // attribute's size must not exceed the buffer.
  std::copy(attribute.begin(), attribute.end(), packet.begin() + static_cast<long>(offset));
  return packet;
}

TEST(DecodeAttributes, NeverReadsPastTheBuffer) {
  // Index of the last octet of the buffer; an attribute of k octets that just fits starts at last
  // - (k - 1), as the six octets at last - 5 do.
  const size_t last = kPacketBufferSize - 1;
  // Each attribute is judged by the octets the walk would take. The string with Length 0x0A claims
  // eight value octets where four are left, and is dropped whole, not shortened. The integer with
  // Length 2 claims none but still takes four, and only two are left. A type in the last octet has
  // no Length octet to read, so the walk ends before looking for one.
  const struct {
    const char* name;
    size_t offset;
    Octets attribute;
    StringTable expected;
  } cases[] = {
      {"type in the last octet", last, {0x12}, {{"1", "a"}}},
      {"string running past the end", last - 5, {0x12, 0x0A, 'x', 'y', 'z', 'w'}, {{"1", "a"}}},
      {"string ending at the end",
       last - 4,
       {0x12, 0x05, 'x', 'y', 'z'},
       {{"1", "a"}, {"18", "xyz"}}},
      {"integer running past the end", last - 4, {0x05, 0x06, 0, 0, 0}, {{"1", "a"}}},
      {"short integer reads four octets past the end", last - 3, {0x05, 0x02, 0, 0}, {{"1", "a"}}},
      {"integer ending at the end", last - 5, {0x05, 0x06, 0, 0, 0, 9}, {{"1", "a"}, {"5", "9"}}},
      {"ipaddr running past the end", last - 4, {0x08, 0x07, 1, 2, 3}, {{"1", "a"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(AtBufferEnd(c.offset, c.attribute)), c.expected);
  }
}

// The attribute looked for is number 2. Its octets come back as received, so zero octets do not
// cut them as they cut a string's text, and the last one met wins. The dictionary matters too: in
// 05 08 00 00 00 07 02 04 01 01 an integer type makes the walk take four octets after 05 08 and
// find 02 04. Untyped, number 5 takes six, the walk goes on at 01 01, and that Length of 1 ends
// it.
TEST(RawAttribute, Cases) {
  const struct {
    const char* name;
    const char* attributes;
    long lengthField;
    bool useDictionary;
    // Kept apart from the value, because an attribute that is there with no octets differs from
    // one that is absent.
    bool found;
    const char* value;  // hex
  } cases[] = {
      {"present", "01 06 6e 65 6d 6f 02 06 00 01 02 03", -1, true, true, "00 01 02 03"},
      {"zero octets kept", "02 06 00 00 61 00", -1, true, true, "00 00 61 00"},
      {"last of several", "02 04 01 01 02 04 02 02", -1, true, true, "02 02"},
      {"absent", "01 06 6e 65 6d 6f", -1, true, false, ""},
      {"past the length field", "01 03 61 02 04 01 01", 23, true, false, ""},
      {"after an ending length octet", "01 01 02 04 01 01", -1, true, false, ""},
      {"integer rule with the dictionary", "05 08 00 00 00 07 02 04 01 01", -1, true, true,
       "01 01"},
      {"own lengths where the dictionary types nothing", "05 08 00 00 00 07 02 04 01 01", -1, false,
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held in a variable because raw.value points into this buffer and is read further down.
    const Octets packet = MakePacket(kAccessRequest, 1, FromHex(c.attributes), c.lengthField);
    StringTable request;
    const CRawAttribute raw =
        DecodeWith(packet, c.useDictionary ? TestDictionary() : CDictionary{}, &request);
    // Fatal, since a row that disagrees on whether the attribute was found has no value to
    // compare; it ends the whole test, leaving out the rows after it.
    ASSERT_EQ(raw.value != nullptr, c.found);
    if (raw.value) {
      EXPECT_EQ(Octets(raw.value, raw.value + raw.length), FromHex(c.value));
    }
  }
}

TEST(RawAttribute, ValueLiesInsideTheBuffer) {
  // An integer-typed number 5 claiming 200 octets at the end: found only when inside.
  const Octets packet = AtBufferEnd(kPacketBufferSize - 6, {0x05, 0xC8, 0, 0, 0, 1});
  StringTable request;
  // Length 0xC8 leaves 198 value octets claimed and only four in the buffer. The walk is content
  // with the four an integer takes, but a raw value is handed out with its claimed length, which
  // would reach past the end, so none is reported.
  EXPECT_EQ(DecodeWith(packet, TestDictionary(), &request, 5).value, nullptr);
}

// One attribute encoded as a reply's attributes are, in `room` octets.
Octets Encode(const std::string& name, const std::string& value, size_t room = 255) {
  // The index keeps a pointer to the dictionary and not a copy, so the dictionary has to outlive
  // it.
  const CAttributeIndex index(TestDictionary());
  // Filled with 0xEE so that an octet counted in the size but not written shows up in the
  // comparison; zeros could pass for a real value.
  Octets out(255, 0xEE);
  const size_t n = EncodeReplyAttributes({{name, value}}, index, out.data(), room);
  // Cut to what was written, so a refused attribute gives an empty vector, equal to FromHex of an
  // empty text.
  out.resize(n);
  return out;
}

// Numbers and IPv4 addresses are read leniently: text that is no number gives 0, and a value too
// large keeps its low bits. So 4294967297, which is 2^32 + 1, is sent as 1, and the address part
// 300 as 300 - 256 = 44, or 0x2c. A value name counts only together with its attribute:
// framed-user is not found under framed-protocol and is then read as a number, giving 0.
TEST(EncodeAttribute, Cases) {
  const struct {
    const char* name;
    // Strings and not char pointers, so that a value can hold a zero octet: "ab\0cd" is built with
    // its size of 5 and encoded up to the zero.
    std::string attribute;
    std::string value;
    const char* expected;  // hex, empty: nothing encoded
  } cases[] = {
      {"string", "reply-message", "hi", "12 04 68 69"},
      {"empty string", "reply-message", "", "12 02"},
      {"string up to a zero octet", "reply-message", std::string("ab\0cd", 5), "12 04 61 62"},
      {"integer 1500", "framed-mtu", "1500", "0c 06 00 00 05 dc"},
      {"integer 4294967295", "session-timeout", "4294967295", "1b 06 ff ff ff ff"},
      {"integer -1", "session-timeout", "-1", "1b 06 ff ff ff ff"},
      {"integer keeps the low 32 bits", "session-timeout", "4294967297", "1b 06 00 00 00 01"},
      {"integer with blanks, sign and trailing text", "session-timeout", "  +42abc",
       "1b 06 00 00 00 2a"},
      {"integer without digits", "session-timeout", "abc", "1b 06 00 00 00 00"},
      {"named value sent as its number", "service-type", "framed-user", "06 06 00 00 00 02"},
      {"named value zero", "login-service", "telnet", "0f 06 00 00 00 00"},
      {"value name of another attribute not used", "framed-protocol", "framed-user",
       "07 06 00 00 00 00"},
      {"ipaddr", "login-ip-host", "10.1.2.3", "0e 06 0a 01 02 03"},
      {"ipaddr of three parts", "login-ip-host", "10.1.2", "0e 06 0a 01 02 00"},
      {"ipaddr part 300 gives 44", "framed-ip-address", "300.1.2.3", "08 06 2c 01 02 03"},
      {"ipaddr of more parts", "framed-ip-address", "1.2.3.4.5", "08 06 01 02 03 04"},
      {"ipaddr empty", "framed-ip-address", "", "08 06 00 00 00 00"},
      {"ipaddr empty parts skipped", "framed-ip-address", ".10..1.2.", "08 06 0a 01 02 00"},
      {"number above 255 as its low 8 bits", "wide-number", "x", "2c 03 78"},
      {"user-name never sent", "user-name", "nemo", ""},
      {"user-password never sent", "user-password", "x", ""},
      {"chap-password never sent", "chap-password", "x", ""},
      {"nas-ip-address never sent", "nas-ip-address", "1.2.3.4", ""},
      {"nas-port never sent", "nas-port", "3", ""},
      {"unknown name", "no-such-attribute", "x", ""},
      {"number as name", "18", "x", "12 03 78"},
      {"type the codec does not encode", "event-timestamp", "5", ""},
      {"octets type", "vendor-specific", "x", ""},
      {"names are exact", "Reply-Message", "x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.attribute, c.value), FromHex(c.expected));
  }
}

TEST(EncodeAttribute, Ipv6Values) {
  const std::string zeros = "00 00 00 00 00 00 00 00 00 00";
  // Unlike the lenient IPv4 and integer rows, text that is no value of an IPv6 type encodes
  // nothing at all; 2001:db8::1/64 is refused, not masked to its prefix. A prefix is sent with
  // (length + 7) / 8 octets after its four leading ones: 48 gives 6 and Length 0x0a, 49 gives 7
  // and 0x0b, 128 gives 16 and 0x14, and 0 gives none and Length 4.
  const struct {
    const char* name;
    std::string attribute;
    std::string value;
    std::string expected;  // hex, empty: nothing encoded
  } cases[] = {
      {"address", "framed-ipv6-address", "2001:db8::1", "a8 12 20 01 0d b8 " + zeros + " 00 01"},
      {"address in capitals", "framed-ipv6-address", "2001:DB8::1",
       "a8 12 20 01 0d b8 " + zeros + " 00 01"},
      {"IPv4-mapped address", "framed-ipv6-address", "::ffff:10.1.2.3",
       "a8 12 " + zeros + " ff ff 0a 01 02 03"},
      {"NAS-IPv6-Address is no request-only number", "nas-ipv6-address", "::1",
       "5f 12 00 00 00 00 00 " + zeros + " 01"},
      {"IPv4 text for an IPv6 address", "framed-ipv6-address", "10.1.2.3", ""},
      {"prefix for an IPv6 address", "framed-ipv6-address", "2001:db8::/32", ""},
      {"address with a zone", "framed-ipv6-address", "fe80::1%eth0", ""},
      {"address with a blank", "framed-ipv6-address", " 2001:db8::1", ""},
      {"empty address", "framed-ipv6-address", "", ""},
      {"prefix with the octets its length needs", "framed-ipv6-prefix", "2001:db8:1::/48",
       "61 0a 00 30 20 01 0d b8 00 01"},
      {"prefix of an odd length", "framed-ipv6-prefix", "2001:db8:1:8000::/49",
       "61 0b 00 31 20 01 0d b8 00 01 80"},
      {"host route", "framed-ipv6-prefix", "2001:db8::1/128",
       "61 14 00 80 20 01 0d b8 " + zeros + " 00 01"},
      {"the default route", "framed-ipv6-prefix", "::/0", "61 04 00 00"},
      {"prefix length 129", "framed-ipv6-prefix", "2001:db8::/129", ""},
      {"bits set past the prefix length", "framed-ipv6-prefix", "2001:db8::1/64", ""},
      {"IPv4 prefix", "framed-ipv6-prefix", "10.0.0.0/8", ""},
      {"prefix without a length", "framed-ipv6-prefix", "2001:db8::", ""},
      {"interface id", "framed-interface-id", "0211:22ff:fe33:4455",
       "60 0a 02 11 22 ff fe 33 44 55"},
      {"interface id of short groups", "framed-interface-id", "211:22ff:fe33:1",
       "60 0a 02 11 22 ff fe 33 00 01"},
      {"interface id written as an address", "framed-interface-id", "::1", ""},
      {"interface id of three groups", "framed-interface-id", "0:0:1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.attribute, c.value), FromHex(c.expected));
  }
}

TEST(EncodeAttribute, LongStringIsCutTo253Octets) {
  const Octets out = Encode("reply-message", std::string(300, 'm'));
  // Two octets of header and 253 of value. The Length octet counts both, and one more would no
  // longer fit into it. Fatal, because the checks below index into the result.
  ASSERT_EQ(out.size(), 255u);
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(Octets(out.begin() + 2, out.end()), Octets(253, 'm'));
}

// An attribute is written whole or not at all: "hi" needs four octets, and with room for three it
// is left out, not shortened. An integer needs six, so five are too few.
TEST(EncodeAttribute, NothingWhenThereIsNoRoom) {
  EXPECT_EQ(Encode("reply-message", "hi", 3), Octets{});
  EXPECT_EQ(Encode("reply-message", "hi", 4), FromHex("12 04 68 69"));
  EXPECT_EQ(Encode("framed-mtu", "1", 5), Octets{});
  EXPECT_EQ(Encode("framed-mtu", "1", 0), Octets{});
}

TEST(AttributeCodec, EncodedRepliesDecodeBack) {
  const StringTable reply = {{"reply-message", "welcome"},
                             {"session-timeout", "3600"},
                             {"framed-ip-address", "10.0.0.7"},
                             {"service-type", "framed-user"}};
  const Octets request = MakePacket(kAccessRequest, 3, {});
  // A full buffer of zeros, not just the reply's length, because Decode walks it as a packet
  // buffer.
  Octets work(kPacketBufferSize, 0);
  const size_t length =
      BuildReply(work.data(), request.data(), kAccessAccept, reply, "s", TestDictionary());
  // The header's 20 octets, then 2 + 7 for "welcome" and 6 for each of the three four-octet
  // values, 47 in all.
  EXPECT_EQ(length, 20u + 9 + 6 + 6 + 6);
  // The way back is by number: service-type went in as framed-user and comes out as 2, since
  // decoding does not turn values into their names.
  EXPECT_EQ(Decode(work),
            (StringTable{{"18", "welcome"}, {"27", "3600"}, {"8", "10.0.0.7"}, {"6", "2"}}));
}

// What the server sends reads back as the text it was given in its RFC 5952 form, and the
// strict reading admits it.
TEST(AttributeCodec, Ipv6RepliesDecodeBackAndAreWellFormed) {
  const StringTable reply = {{"framed-ipv6-address", "2001:DB8:0:0:0:0:0:7"},
                             {"framed-ipv6-prefix", "2001:db8:1:8000::/49"},
                             {"framed-interface-id", "211:22ff:fe33:4455"}};
  const Octets request = MakePacket(kAccessRequest, 3, {});
  Octets work(kPacketBufferSize, 0);
  const size_t length =
      BuildReply(work.data(), request.data(), kAccessAccept, reply, "s", TestDictionary());
  // The header's 20 octets, 2 + 16 for the address, 4 + 7 for the /49 prefix and 2 + 8 for the
  // interface id, 59 in all.
  EXPECT_EQ(length, 20u + 18 + 11 + 10);
  const CAttributeIndex index(TestDictionary());
  CProtocolAttributes found;
  // Given the reply's own length and not the buffer's, so the zeros behind the reply are not part
  // of what is judged.
  EXPECT_TRUE(ReadWellFormed(work.data(), length, index, &found));
  EXPECT_EQ(Decode(work), (StringTable{{"168", "2001:db8::7"},
                                       {"97", "2001:db8:1:8000::/49"},
                                       {"96", "211:22ff:fe33:4455"}}));
}

TEST(DecodeAttributes, LeadingZeroNumbersInTheDictionaryNeverMatch) {
  // Types are looked up by the decimal text of the number, here "40" for octet 0x28. The
  // dictionary's "040" is another key, so the attribute counts as untyped and makes no entry.
  const CDictionary dict = testing::DictionaryFromText("ATTRIBUTE Acct-Status-Type 040 integer\n");
  StringTable request;
  DecodeWith(MakePacket(kAccountingRequest, 1, FromHex("28 06 00 00 00 02")), dict, &request);
  EXPECT_TRUE(request.empty());
}

// With no types the walk still steps through the packet by each Length octet, but none of the
// attributes becomes an entry.
TEST(DecodeAttributes, EmptyDictionaryDecodesNothing) {
  const CDictionary dict = testing::DictionaryFromText("");
  StringTable request;
  DecodeWith(InBuffer(FromHex(testing::kRfcTelnetRequest)), dict, &request);
  EXPECT_TRUE(request.empty());
}

}  // namespace
}  // namespace vyr
