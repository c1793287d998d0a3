/*
 * Holds the strict reading of a datagram to a table of good and broken packets, then compares what
 * it finds with the lenient scan. A row sets the attribute octets, the Length field and the
 * received count independently, so it can break one rule and leave the others kept. The second
 * test reads one packet both ways and expects the same findings.
 */
#include "server/radius/ProtocolAttributes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/radius/AttributeCodec.h"
#include "server/radius/Packet.h"
#include "testing/RadiusTestSupport.h"

namespace vyr {
namespace {

using Octets = std::vector<unsigned char>;

// The Length octet counts itself and the Type, so "alice" gets 7. A value may have at most 253
// octets, as the Length must fit in one octet.
Octets Attribute(unsigned char type, const std::string& value) {
  Octets a(value.size() + 2);
  a[0] = type;
  a[1] = static_cast<unsigned char>(value.size() + 2);
  std::copy(value.begin(), value.end(), a.begin() + 2);
  return a;
}

Octets Join(std::initializer_list<Octets> parts) {
  Octets all;
  for (const Octets& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The strict reading of a datagram: what arrived, the Length field and every attribute's
// Length octet against its dictionary type (the test dictionary: 5 integer, 4 ipaddr,
// 55 date, 1 string, 26 untyped, 95 ipv6addr, 96 ifid, 97 ipv6prefix).
TEST(ReadWellFormed, Cases) {
  const CAttributeIndex index(testing::TestDictionary());
  const Octets name = Attribute(1, "alice");
  const Octets port = Attribute(5, std::string(4, '\0'));
  // 4096 octets in all: fifteen attributes of 255 octets and one of 251.
  Octets longest;
  // With the 20 header octets this makes 20 + 15 * 255 + 251 = 4096.
  for (int i = 0; i < 15; ++i) longest = Join({longest, Attribute(26, std::string(253, 'v'))});
  longest = Join({longest, Attribute(26, std::string(249, 'v'))});
  // Rows written with Octets{...} carry a Length octet at odds with the octets behind it, which
  // Attribute cannot produce. In the prefix rows the second value octet is the prefix length in
  // bits: 0x30 is 48, which the six octets after it fill exactly, while 0x2f is 47 and leaves the
  // lowest bit of the last octet, set there, outside the prefix.
  const struct {
    const char* label;
    Octets attributes;
    long lengthField;  // -1: 20 plus the attributes
    long received;     // -1: the packet as built
    bool wellFormed;
  } cases[] = {
      {"no attributes", {}, -1, -1, true},
      {"string, integer, address, date",
       Join({name, port, Attribute(4, "abcd"), Attribute(55, "abcd")}), -1, -1, true},
      {"an empty string", Attribute(1, ""), -1, -1, true},
      {"an untyped attribute of any length", Attribute(26, std::string(7, 'v')), -1, -1, true},
      {"octets past the Length field", name, 20, -1, true},
      {"the longest packet", longest, -1, -1, true},
      {"19 octets received", {}, -1, 19, false},
      {"Length field 19", name, 19, -1, false},
      {"Length field past what arrived", name, 40, -1, false},
      {"more than 4096 octets received", Attribute(26, std::string(250, 'v')), 20, 4097, false},
      {"Length field over 4096", Attribute(26, std::string(250, 'v')), 4097, 4097, false},
      {"attribute Length 0", Join({Octets{1, 0}, name}), -1, -1, false},
      {"attribute Length 1", Join({name, Octets{1, 1}}), -1, -1, false},
      {"a lone Type octet at the end", Join({name, Octets{1}}), -1, -1, false},
      {"attribute past the Length field", Join({name, Octets{1, 9, 'a'}}), -1, -1, false},
      {"integer of Length 3", Join({Octets{5, 3, 0}, name}), -1, -1, false},
      {"integer of Length 7", Join({Attribute(5, std::string(5, '\0'))}), -1, -1, false},
      {"address of Length 5", Attribute(4, "abc"), -1, -1, false},
      {"date of Length 2", Attribute(55, ""), -1, -1, false},
      {"a zero octet as padding", Join({name, Octets{0}}), -1, -1, false},
      {"IPv6 address, interface id and prefix",
       Join({Attribute(95, std::string(16, '\1')), Attribute(96, std::string(8, '\1')),
             Attribute(97, std::string("\0\x30\x20\x01\x0d\xb8\0\x01", 8))}),
       -1, -1, true},
      {"IPv6 address of 15 octets", Attribute(95, std::string(15, '\1')), -1, -1, false},
      {"interface id of 9 octets", Attribute(96, std::string(9, '\1')), -1, -1, false},
      {"IPv6 prefix /0 without octets", Attribute(97, std::string(2, '\0')), -1, -1, true},
      {"IPv6 prefix of Length 3", Attribute(97, std::string(1, '\0')), -1, -1, false},
      {"IPv6 prefix of Length 21", Attribute(97, std::string("\0\x80", 2) + std::string(17, '\0')),
       -1, -1, false},
      {"IPv6 Prefix-Length 129", Attribute(97, std::string("\0\x81", 2) + std::string(16, '\0')),
       -1, -1, false},
      {"IPv6 prefix with a bit past its length",
       Attribute(97, std::string("\0\x2f\x20\x01\x0d\xb8\0\x01", 8)), -1, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Octets packet = testing::MakePacket(1, 7, c.attributes, c.lengthField);
    // The count may exceed what the row built: 4097 is refused by the size check before the first
    // octet is read.
    const size_t received =
        c.received >= 0 ? static_cast<size_t>(c.received) : 20 + c.attributes.size();
    CProtocolAttributes found;
    EXPECT_EQ(ReadWellFormed(packet.data(), received, index, &found), c.wellFormed);
  }
}

// The one walk also finds what the protocol acts on, as the lenient scan does.
TEST(ReadWellFormed, FindsTheProtocolAttributes) {
  const CAttributeIndex index(testing::TestDictionary());
  const Octets attributes =
      Join({Attribute(33, "one"), Attribute(79, "\x02\x01\x00\x04"), Attribute(33, "second"),
            Attribute(80, std::string(16, '\0')), Attribute(60, "challenge")});
  const Octets packet = testing::MakePacket(1, 7, attributes);
  CProtocolAttributes strict;
  // Fatal on failure, because a refused packet leaves the findings incomplete and the checks below
  // would say nothing.
  ASSERT_TRUE(ReadWellFormed(packet.data(), 20 + attributes.size(), index, &strict));
  CProtocolAttributes lenient;
  ScanProtocolAttributes(packet.data(), 20 + attributes.size(), &lenient);
  EXPECT_TRUE(strict.eapMessage);
  EXPECT_TRUE(strict.proxyState);
  // Whole attributes are counted here, "one" and "second" with two octets more than their text,
  // whereas chapChallengeLength is the value alone, 9 for "challenge".
  EXPECT_EQ(strict.proxyStateOctets, 5u + 8u);
  // Compared with the other walk and not with a fixed offset: the two loops are separate code and
  // have to agree.
  EXPECT_EQ(strict.messageAuthenticator, lenient.messageAuthenticator);
  EXPECT_EQ(strict.messageAuthenticatorCount, 1u);
  EXPECT_EQ(strict.chapChallengeLength, 9u);
  EXPECT_EQ(lenient.eapMessage, true);
}

}  // namespace
}  // namespace vyr
