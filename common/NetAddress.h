// IPv4 and IPv6 addresses and prefixes between text and octets, with no system call: the
// forms RFC 4291 section 2.2 allows are read, and IPv6 is written as RFC 5952 has it (lower
// case, no leading zeros in a group, the longest run of two or more zero groups, the first
// of equal runs, written "::", and an IPv4-mapped address as ::ffff: and dotted decimal).
// Zone indexes ("%eth0") and brackets are not part of an address here.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vyr {

struct CNetAddress {
  // 4 or 6; 0 for no address.
  int family = 0;
  // Network order; an IPv4 address in the first four, the rest zero.
  std::array<unsigned char, 16> octets{};

  size_t Size() const { return family == 4 ? 4 : family == 6 ? 16 : 0; }
  // Bits of an address of the family: 32 or 128 (0 for none).
  unsigned Bits() const { return static_cast<unsigned>(Size() * 8); }
  friend bool operator==(const CNetAddress&, const CNetAddress&) = default;
};

// An address and the number of leading bits that make the network.
struct CNetPrefix {
  CNetAddress address;
  unsigned length = 0;
  friend bool operator==(const CNetPrefix&, const CNetPrefix&) = default;
};

// Dotted decimal: exactly four parts of 1 to 3 digits, each at most 255, none with a
// leading zero (as inet_pton reads them). False, *out untouched, for other text.
bool ParseIPv4Octets(std::string_view text, unsigned char out[4]);
// Any RFC 4291 text form: eight groups of 1 to 4 hex digits in either case, one "::" for a
// run of zero groups, the last 32 bits optionally in dotted decimal. False, *out untouched,
// for other text.
bool ParseIPv6Octets(std::string_view text, unsigned char out[16]);
// The RFC 5952 text of the 16 octets.
std::string FormatIPv6Octets(const unsigned char octets[16]);

// An IPv4 address, else an IPv6 address; false, *out untouched, for neither.
bool ParseNetAddress(std::string_view text, CNetAddress* out);
// Dotted decimal or RFC 5952 text; empty for no address.
std::string FormatNetAddress(const CNetAddress& address);

// An address, "/" and the prefix length in decimal without a sign or leading zeros (at most
// 32 or 128 by the family). Bits past the length may be set; see HostBitsClear. False, *out
// untouched, for other text.
bool ParseNetPrefix(std::string_view text, CNetPrefix* out);
// An IPv6 network as RFC 3162 carries it: ParseNetPrefix of an IPv6 address with no bit
// set past the length. False, *out untouched, for other text.
bool ParseIPv6Prefix(std::string_view text, CNetPrefix* out);
// The address's text, "/" and the length.
std::string FormatNetPrefix(const CNetPrefix& prefix);
// True when no bit past the length is set (2001:db8::/32, not 2001:db8::1/32).
bool HostBitsClear(const CNetPrefix& prefix);
// Clears every bit past the length.
void ClearHostBits(CNetPrefix* prefix);
// True when the address is of the prefix's family and its first `length` bits are the
// prefix's.
bool PrefixContains(const CNetPrefix& prefix, const CNetAddress& address);

// True for ::ffff:a.b.c.d, the form a dual-stack socket gives an IPv4 peer.
bool IsIPv4Mapped(const CNetAddress& address);
// The IPv4 address inside an IPv4-mapped one; any other address as it is.
CNetAddress UnmapIPv4(const CNetAddress& address);

// An IPv6 interface identifier (RFC 3162 Framed-Interface-Id, 8 octets): four groups of 1
// to 4 hex digits in either case, separated by ":". False, *out untouched, for other text.
bool ParseInterfaceId(std::string_view text, unsigned char out[8]);
// Four groups of lower-case hex digits without leading zeros, as in an IPv6 address but
// never shortened by "::": "211:22ff:fe33:4455", "0:0:0:1".
std::string FormatInterfaceId(const unsigned char octets[8]);

}  // namespace vyr
