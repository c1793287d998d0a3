/*
 * Checks the address, prefix and interface identifier conversions in both directions. Tables of
 * chosen texts cover the accepted forms, the refused ones and the canonical spelling, while two
 * random tests compare the results with inet_pton and inet_ntop. The generators have constant
 * seeds, so a failing round comes back on the next run, and SCOPED_TRACE names the text at fault.
 * The tests share no state and can run in any order.
 */
#include "common/NetAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace vyr {
namespace {

// Each text either reads as the address whose canonical text is `canonical`, or (canonical
// empty) is no address at all.
TEST(NetAddress, ParsesEveryTextFormAndRefusesTheRest) {
  // A family of 0 marks a text that must be refused; its canonical text is then unused.
  struct Case {
    const char* text;
    int family;
    const char* canonical;
  };
  const Case cases[] = {
      {"10.1.2.3", 4, "10.1.2.3"},
      {"0.0.0.0", 4, "0.0.0.0"},
      {"255.255.255.255", 4, "255.255.255.255"},
      {"2001:db8::1", 6, "2001:db8::1"},
      {"2001:DB8:0:0:0:0:0:1", 6, "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", 6, "2001:db8::1"},
      {"::", 6, "::"},
      {"::1", 6, "::1"},
      {"1::", 6, "1::"},
      {"1:2:3:4:5:6:7::", 6, "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", 6, "0:2:3:4:5:6:7:8"},
      {"::ffff:10.1.2.3", 6, "::ffff:10.1.2.3"},
      {"::FFFF:a01:203", 6, "::ffff:10.1.2.3"},
      {"64:ff9b::10.1.2.3", 6, "64:ff9b::a01:203"},
      {"1:2:3:4:5:6:10.1.2.3", 6, "1:2:3:4:5:6:a01:203"},
      // Not addresses: IPv4 of other shapes.
      {"", 0, ""},
      {"10.1.2", 0, ""},
      {"10.1.2.3.4", 0, ""},
      {"10.1.2.256", 0, ""},
      {"10.01.2.3", 0, ""},
      {"10..2.3", 0, ""},
      {"10.1.2.3 ", 0, ""},
      {" 10.1.2.3", 0, ""},
      {"+10.1.2.3", 0, ""},
      // Not addresses: IPv6 of other shapes.
      {":", 0, ""},
      {":::", 0, ""},
      {":1::2", 0, ""},
      {"1::2:", 0, ""},
      {"1::2::3", 0, ""},
      {"1:2:3:4:5:6:7", 0, ""},
      {"1:2:3:4:5:6:7:8:9", 0, ""},
      {"1::2:3:4:5:6:7:8", 0, ""},
      {"12345::1", 0, ""},
      {"2001:db8::g", 0, ""},
      {"fe80::1%eth0", 0, ""},
      {"[2001:db8::1]", 0, ""},
      {"2001:db8::1/64", 0, ""},
      {"::10.1.2.3:1", 0, ""},
      {"1:2:3:4:5:6:7:10.1.2.3", 0, ""},
      {"::ffff:10.1.2", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CNetAddress address;
    // Neither parser sets 9, so any write to the output on a refused text shows up below.
    address.family = 9;
    const bool parsed = ParseNetAddress(c.text, &address);
    EXPECT_EQ(parsed, c.family != 0);
    if (!parsed) {
      EXPECT_EQ(address.family, 9) << "a refused text leaves the address as it was";
      continue;
    }
    EXPECT_EQ(address.family, c.family);
    EXPECT_EQ(FormatNetAddress(address), c.canonical);
    // The canonical text reads back as the same address.
    CNetAddress again;
    // Reading the written text back guards against a form that looks right but that the parser
    // would refuse or take for another address.
    ASSERT_TRUE(ParseNetAddress(FormatNetAddress(address), &again));
    // Compares the family and all 16 octets, including those an IPv4 address leaves unused.
    EXPECT_EQ(again, address);
  }
}

// RFC 5952 section 4: the rules the text is written by.
TEST(NetAddress, WritesTheRfc5952Form) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  // Expected texts are written out by hand here, so these rules are checked even where the
  // system's own output differs.
  const Case cases[] = {
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of two equal runs
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longer run, though later
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group is not "::"
      {"2001:DB8:AAAA:BBBB:CCCC:DDDD:EEEE:0001", "2001:db8:aaaa:bbbb:cccc:dddd:eeee:1"},
      {"0:0:0:0:0:ffff:0:0", "::ffff:0.0.0.0"},
      // IPv4-compatible addresses are deprecated (RFC 4291 2.5.5.1): plain hex, where
      // inet_ntop writes ::0.2.0.3.
      {"::2:3", "::2:3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned char octets[16];
    // Calls the octet parser directly, so family detection plays no part in this test.
    ASSERT_TRUE(ParseIPv6Octets(c.text, octets));
    EXPECT_EQ(FormatIPv6Octets(octets), c.canonical);
  }
}

// Against the system's own conversions, over addresses with many zero runs.
TEST(NetAddress, AgreesWithTheSystemConversions) {
  std::mt19937 random(27);
  for (int round = 0; round < 20000; ++round) {
    unsigned char octets[16] = {};
    for (int g = 0; g < 8; ++g) {
      // About half the groups stay zero, and about a third of the others are below 16. That gives
      // many zero runs of different lengths and positions and many one-digit groups, which evenly
      // spread 16-bit values would hardly ever produce.
      if (random() % 2) continue;
      const unsigned v = random() % 3 == 0 ? random() % 16 : random() & 0xFFFF;
      octets[2 * g] = static_cast<unsigned char>(v >> 8);
      octets[2 * g + 1] = static_cast<unsigned char>(v);
    }
    const std::string text = FormatIPv6Octets(octets);
    SCOPED_TRACE(text);
    unsigned char system[16];
    // The system must read our text as the same octets. This checks the meaning for every round,
    // including those whose spelling is not compared below.
    ASSERT_EQ(inet_pton(AF_INET6, text.c_str(), system), 1);
    EXPECT_EQ(std::memcmp(system, octets, 16), 0);
    // The one difference: glibc writes ::/96 with its last two groups dotted.
    const bool compatible = std::all_of(octets, octets + 12, [](unsigned char o) { return !o; }) &&
                            (octets[12] | octets[13]) != 0;
    // "::" and "::1" are still compared, as their octets 12 and 13 are zero; "::2:3" has a 2 in
    // octet 13 and is left out.
    if (!compatible) {
      char expected[INET6_ADDRSTRLEN];
      ASSERT_NE(inet_ntop(AF_INET6, octets, expected, sizeof expected), nullptr);
      EXPECT_EQ(text, expected);
    }
    unsigned char back[16];
    // Our own parser must also undo our own formatter, whatever the system makes of the text.
    ASSERT_TRUE(ParseIPv6Octets(text, back));
    EXPECT_EQ(std::memcmp(back, octets, 16), 0);
  }
}

// Texts made of the characters of addresses are read as the system reads them.
TEST(NetAddress, ReadsTextsAsTheSystemDoes) {
  std::mt19937 random(2027);
  // Repeated characters are weights: 4 of the 19 are "0" and 4 are ":", so separators and short
  // groups come up often enough to form addresses.
  static constexpr char kAlphabet[] = "0000111fffF::::...9";
  int addresses = 0;
  for (int round = 0; round < 200000; ++round) {
    // Lengths run from 0 to 23, so the empty text is tried too.
    std::string text(random() % 24, ' ');
    // The - 1 leaves out the terminating null. Inside the text it would end the string early for
    // inet_pton, while our parser would see the whole of it.
    for (char& c : text) c = kAlphabet[random() % (sizeof kAlphabet - 1)];
    SCOPED_TRACE(text);
    unsigned char ours[16] = {}, system[16] = {};
    const bool parsed = ParseIPv6Octets(text, ours);
    // Both verdicts must agree, so a text wrongly accepted fails just as one wrongly refused does.
    ASSERT_EQ(parsed, inet_pton(AF_INET6, text.c_str(), system) == 1);
    if (parsed) {
      ++addresses;
      EXPECT_EQ(std::memcmp(ours, system, 16), 0);
    }
    in_addr v4;
    // Only the verdict is compared for IPv4; the octets were already checked above, so ours can be
    // reused as scratch space.
    ASSERT_EQ(ParseIPv4Octets(text, ours), inet_pton(AF_INET, text.c_str(), &v4) == 1);
  }
  // Most random texts are no address. Without this count the octet comparison could pass by hardly
  // ever running.
  EXPECT_GT(addresses, 100);
}

TEST(NetAddress, PrefixesReadTheirLengthWithinTheFamily) {
  // The last two fields matter only for a text that parses.
  struct Case {
    const char* text;
    bool parsed;
    const char* canonical;
    bool hostBitsClear;
  };
  // The rows with 8000 turn on bit 49, the top bit of the fourth group: it is inside a /49 but a
  // host bit of a /48. The length 4294967344 is 2^32 + 48, which would pass as 48 if it wrapped in
  // 32 bits.
  const Case cases[] = {
      {"2001:db8:1::/48", true, "2001:db8:1::/48", true},
      {"2001:DB8:1:0:0:0:0:0/48", true, "2001:db8:1::/48", true},
      {"::/0", true, "::/0", true},
      {"2001:db8::1/128", true, "2001:db8::1/128", true},
      {"2001:db8::1/64", true, "2001:db8::1/64", false},
      {"2001:db8:1:8000::/49", true, "2001:db8:1:8000::/49", true},
      {"2001:db8:1:8000::/48", true, "2001:db8:1:8000::/48", false},
      {"10.20.0.0/16", true, "10.20.0.0/16", true},
      {"10.20.0.1/16", true, "10.20.0.1/16", false},
      {"0.0.0.0/0", true, "0.0.0.0/0", true},
      {"2001:db8::/129", false, "", false},
      {"10.0.0.0/33", false, "", false},
      {"2001:db8::/048", false, "", false},
      {"2001:db8::/+48", false, "", false},
      {"2001:db8::/", false, "", false},
      {"2001:db8::", false, "", false},
      {"/48", false, "", false},
      {"2001:db8::/48/1", false, "", false},
      {"2001:db8::/4294967344", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CNetPrefix prefix;
    ASSERT_EQ(ParseNetPrefix(c.text, &prefix), c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(FormatNetPrefix(prefix), c.canonical);
    EXPECT_EQ(HostBitsClear(prefix), c.hostBitsClear);
    // An IPv6 network as RFC 3162 carries it: no bit set past the length.
    CNetPrefix network;
    // Uses a separate output, so the prefix parsed above stays as it was for the clearing step.
    // IPv4 rows must be refused here even with their host bits clear.
    EXPECT_EQ(ParseIPv6Prefix(c.text, &network), prefix.address.family == 6 && c.hostBitsClear);
    // Also run on prefixes whose host bits are clear already, where it has nothing to change.
    ClearHostBits(&prefix);
    EXPECT_TRUE(HostBitsClear(prefix));
  }
}

TEST(NetAddress, PrefixHoldsTheAddressesOfItsNetworkAndFamily) {
  CNetPrefix net48, net49, v4;
  ASSERT_TRUE(ParseNetPrefix("2001:db8:1::/48", &net48));
  ASSERT_TRUE(ParseNetPrefix("2001:db8:1:8000::/49", &net49));
  ASSERT_TRUE(ParseNetPrefix("10.20.0.0/16", &v4));
  // Points at the prefixes parsed above, so those must be read before the table is used.
  struct Case {
    const CNetPrefix* prefix;
    const char* address;
    bool inside;
  };
  // Octet 6 decides the /49 rows: its mask is 0x80, which keeps 0x80 of 0x80 but 0 of 0x7f, so
  // 7fff falls outside.
  const Case cases[] = {
      {&net48, "2001:db8:1::1", true},
      {&net48, "2001:db8:1:ffff:ffff:ffff:ffff:ffff", true},
      {&net48, "2001:db8:2::", false},
      {&net49, "2001:db8:1:8000::1", true},
      {&net49, "2001:db8:1:7fff::1", false},
      {&v4, "10.20.255.255", true},
      {&v4, "10.21.0.0", false},
      // The other family never matches, mapped or not: callers unmap first.
      {&v4, "::ffff:10.20.0.1", false},
      {&net48, "10.20.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    CNetAddress address;
    ASSERT_TRUE(ParseNetAddress(c.address, &address));
    EXPECT_EQ(PrefixContains(*c.prefix, address), c.inside);
  }
}

TEST(NetAddress, MappedAddressesUnmapToTheirIPv4Address) {
  CNetAddress mapped, plain, v4;
  ASSERT_TRUE(ParseNetAddress("::ffff:192.0.2.7", &mapped));
  // Dotted at the end but without the ffff group, so it is not mapped and must come back
  // unchanged.
  ASSERT_TRUE(ParseNetAddress("::192.0.2.7", &plain));
  ASSERT_TRUE(ParseNetAddress("192.0.2.7", &v4));
  EXPECT_TRUE(IsIPv4Mapped(mapped));
  // The comparison takes in the twelve unused octets, so leftovers of the mapped form would fail
  // it.
  EXPECT_EQ(UnmapIPv4(mapped), v4);
  EXPECT_FALSE(IsIPv4Mapped(plain));
  EXPECT_EQ(UnmapIPv4(plain), plain);
  EXPECT_FALSE(IsIPv4Mapped(v4));
  EXPECT_EQ(UnmapIPv4(v4), v4);
}

TEST(NetAddress, InterfaceIdsAreFourGroupsOfHex) {
  struct Case {
    const char* text;
    const char* canonical;  // empty: refused
  };
  // The eight-part row is refused because text is left after four groups, and "::1" because its
  // first group has no digit.
  const Case cases[] = {
      {"0211:22ff:fe33:4455", "211:22ff:fe33:4455"},
      {"211:22FF:FE33:4455", "211:22ff:fe33:4455"},
      {"0000:0000:0000:0001", "0:0:0:1"},
      {"0:0:0", ""},
      {"0:0:0:0:0", ""},
      {"::1", ""},
      {"0:0:0:12345", ""},
      {"0:0:0:1:", ""},
      {"02:11:22:ff:fe:33:44:55", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Filled with ones, so zero octets in a parsed identifier must really have been written.
    unsigned char octets[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const bool parsed = ParseInterfaceId(c.text, octets);
    ASSERT_EQ(parsed, *c.canonical != '\0');
    if (parsed) {
      EXPECT_EQ(FormatInterfaceId(octets), c.canonical);
    }
  }
}

}  // namespace
}  // namespace vyr
