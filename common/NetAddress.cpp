/*
 * Reads and writes IP addresses, prefixes and interface identifiers by hand, working on octets in
 * network order. The parsers fill a local value and copy it out after the last check, so a refused
 * text leaves no trace in the caller's output. Whole addresses go through the IPv4 and IPv6 octet
 * parsers in turn, and prefixes add a length on top of that. Host-bit checks, clearing and
 * matching share one mask function, which works one octet at a time. Nothing is kept between
 * calls.
 */
#include "common/NetAddress.h"

#include <cstring>

namespace vyr {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Takes either case; -1 tells ReadHexGroup that the group ends here.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a group of 1 to 4 hex digits at text[*at]; false when there is none.
bool ReadHexGroup(std::string_view text, size_t* at, unsigned* group) {
  unsigned v = 0;
  size_t digits = 0;
  // Up to five digits are taken, one more than allowed, so that "12345" ends with digits == 5 and
  // is refused instead of being read as 1234 with a 5 left over.
  for (; *at < text.size() && digits < 5; ++*at, ++digits) {
    const int d = HexValue(text[*at]);
    if (d < 0) break;
    v = v << 4 | static_cast<unsigned>(d);
  }
  // *at has already moved past the digits when this refuses, so a caller must not go on from it.
  if (digits == 0 || digits > 4) return false;
  *group = v;
  return true;
}

// Appends the group's hex digits without leading zeros.
void AppendHexGroup(std::string* out, unsigned group) {
  bool started = false;
  // Goes from the top digit down: 0x0a01 skips the leading 0, then writes a, 0 and 1. The shift ==
  // 0 test makes a zero group come out as "0" instead of nothing.
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned d = group >> shift & 0xF;
    if (d != 0 || started || shift == 0) {
      *out += kHexDigits[d];
      started = true;
    }
  }
}

void AppendDotted(std::string* out, const unsigned char* octets) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *out += '.';
    *out += std::to_string(octets[i]);
  }
}

// Reads a decimal number of 1 to `maxDigits` digits without a leading zero (but "0").
bool ReadPlainDecimal(std::string_view text, size_t maxDigits, unsigned* value) {
  // The digit limit also keeps v from overflowing: the callers pass 3, so v is at most 999, and
  // the tighter range check is theirs.
  if (text.empty() || text.size() > maxDigits || (text[0] == '0' && text.size() > 1)) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

bool ParseIPv4Octets(std::string_view text, unsigned char out[4]) {
  unsigned char octets[4];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    // An empty part, as in "10..2.3", gives an empty piece here, which ReadPlainDecimal refuses.
    size_t end = at;
    while (end < text.size() && text[end] != '.') ++end;
    unsigned v = 0;
    if (!ReadPlainDecimal(text.substr(at, end - at), 3, &v) || v > 255) return false;
    octets[i] = static_cast<unsigned char>(v);
    at = end;
  }
  // Refuses whatever follows the fourth part, such as ".4" in "10.1.2.3.4".
  if (at != text.size()) return false;
  std::memcpy(out, octets, 4);
  return true;
}

bool ParseIPv6Octets(std::string_view text, unsigned char out[16]) {
  unsigned char octets[16] = {};
  // Groups before "::" go from the front, those after it are gathered and moved to the end.
  size_t filled = 0;  // octets written
  long gap = -1;      // where "::" stands, in octets; -1 when there is none
  size_t at = 0;
  // A leading "::" is taken before the loop because each turn of the loop starts at a group, and
  // here there is none in front of the colons.
  if (text.substr(0, 2) == "::") {
    gap = 0;
    at = 2;
    if (at == text.size()) {
      std::memcpy(out, octets, 16);
      return true;
    }
  } else if (!text.empty() && text[0] == ':') {
    return false;
  }
  while (true) {
    // A dotted IPv4 address may stand for the last two groups.
    const size_t groupEnd = text.find(':', at);
    const std::string_view piece = text.substr(
        at, groupEnd == std::string_view::npos ? std::string_view::npos : groupEnd - at);
    if (piece.find('.') != std::string_view::npos) {
      // The dotted part must be the last piece and needs four free octets: after seven groups
      // filled is 14, and 18 is past the end.
      if (groupEnd != std::string_view::npos || filled + 4 > 16) return false;
      if (!ParseIPv4Octets(piece, octets + filled)) return false;
      filled += 4;
      break;
    }
    unsigned group = 0;
    size_t read = at;
    // The room check comes before the two writes below, so a ninth group is refused instead of
    // written past the array.
    if (filled + 2 > 16 || !ReadHexGroup(text, &read, &group)) return false;
    octets[filled++] = static_cast<unsigned char>(group >> 8);
    octets[filled++] = static_cast<unsigned char>(group);
    at = read;
    if (at == text.size()) break;
    if (text[at] != ':') return false;
    ++at;
    // A second colon right after the separator makes "::". It may stand once only, since two gaps
    // would leave their lengths open.
    if (at < text.size() && text[at] == ':') {
      if (gap >= 0) return false;
      gap = static_cast<long>(filled);
      ++at;
      if (at == text.size()) break;
    } else if (at == text.size()) {
      return false;  // a single ":" at the end
    }
  }
  if (gap < 0) {
    if (filled != 16) return false;
  } else {
    // "::" stands for at least one zero group.
    if (filled > 14) return false;
    // For "2001:db8::1" filled is 6 and gap is 4, so tail is 2: octets 4 and 5 move to 14 and 15,
    // and the ten octets from 4 on are zeroed. The move can overlap itself when the tail is long,
    // hence memmove.
    const size_t tail = filled - static_cast<size_t>(gap);
    std::memmove(octets + 16 - tail, octets + gap, tail);
    std::memset(octets + gap, 0, 16 - tail - static_cast<size_t>(gap));
  }
  std::memcpy(out, octets, 16);
  return true;
}

std::string FormatIPv6Octets(const unsigned char octets[16]) {
  unsigned groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<unsigned>(octets[2 * i]) << 8 | octets[2 * i + 1];
  // The longest run of zero groups, the first of equal ones; one group alone stays "0".
  int bestStart = -1, bestLength = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Strictly greater, so an equal run further on does not replace the first.
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  if (bestLength < 2) bestStart = -1;
  std::string text;
  // Eight groups of four digits and seven colons make 39 characters, the longest text written
  // here.
  text.reserve(40);
  const bool mapped = bestStart == 0 && bestLength == 5 && groups[5] == 0xFFFF;
  const int hexGroups = mapped ? 6 : 8;
  for (int i = 0; i < hexGroups; ++i) {
    if (i == bestStart) {
      text += "::";
      // Steps to the last group of the run; the loop's own ++i then leaves it.
      i += bestLength - 1;
      continue;
    }
    // After "::" the separator is already there, and the first group takes none.
    if (!text.empty() && text.back() != ':') text += ':';
    AppendHexGroup(&text, groups[i]);
  }
  if (mapped) {
    text += ':';
    AppendDotted(&text, octets + 12);
  }
  return text;
}

bool ParseNetAddress(std::string_view text, CNetAddress* out) {
  CNetAddress address;
  // A refusal leaves the octets zero, so the IPv6 attempt starts from a clean address.
  if (ParseIPv4Octets(text, address.octets.data())) {
    address.family = 4;
  } else if (ParseIPv6Octets(text, address.octets.data())) {
    address.family = 6;
  } else {
    return false;
  }
  *out = address;
  return true;
}

std::string FormatNetAddress(const CNetAddress& address) {
  if (address.family == 6) return FormatIPv6Octets(address.octets.data());
  std::string text;
  if (address.family == 4) AppendDotted(&text, address.octets.data());
  return text;
}

bool ParseNetPrefix(std::string_view text, CNetPrefix* out) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  CNetPrefix prefix;
  unsigned length = 0;
  // The order matters: Bits() gives 32 or 128 only once the address has been read. A second slash
  // stays in the length text and is refused there as a non-digit or as too long.
  if (!ParseNetAddress(text.substr(0, slash), &prefix.address) ||
      !ReadPlainDecimal(text.substr(slash + 1), 3, &length) || length > prefix.address.Bits()) {
    return false;
  }
  prefix.length = length;
  *out = prefix;
  return true;
}

bool ParseIPv6Prefix(std::string_view text, CNetPrefix* out) {
  CNetPrefix prefix;
  if (!ParseNetPrefix(text, &prefix) || prefix.address.family != 6 || !HostBitsClear(prefix)) {
    return false;
  }
  *out = prefix;
  return true;
}

std::string FormatNetPrefix(const CNetPrefix& prefix) {
  return FormatNetAddress(prefix.address) + "/" + std::to_string(prefix.length);
}

namespace {

// The mask of the prefix's bits within octet i.
unsigned char PrefixMask(unsigned length, size_t i) {
  // For length 49, octets 0 to 5 are whole (0xFF), octet 6 gets 0xFF00 >> 1 = 0x7F80, cut to 0x80,
  // and the rest get 0. With a length divisible by 8 the cut leaves 0.
  const size_t whole = length / 8;
  if (i < whole) return 0xFF;
  if (i > whole) return 0;
  return static_cast<unsigned char>(0xFF00u >> (length % 8));
}

}  // namespace

bool HostBitsClear(const CNetPrefix& prefix) {
  // Covers all 16 octets for IPv4 too, so the unused twelve must be zero for the result to be
  // true.
  for (size_t i = 0; i < prefix.address.octets.size(); ++i) {
    if (prefix.address.octets[i] & ~PrefixMask(prefix.length, i)) return false;
  }
  return true;
}

void ClearHostBits(CNetPrefix* prefix) {
  for (size_t i = 0; i < prefix->address.octets.size(); ++i) {
    prefix->address.octets[i] &= PrefixMask(prefix->length, i);
  }
}

bool PrefixContains(const CNetPrefix& prefix, const CNetAddress& address) {
  if (address.family != prefix.address.family || prefix.length > address.Bits()) return false;
  // With length 0 every mask is 0, so any address of the family matches.
  for (size_t i = 0; i < address.Size(); ++i) {
    const unsigned char mask = PrefixMask(prefix.length, i);
    if ((address.octets[i] & mask) != (prefix.address.octets[i] & mask)) return false;
  }
  return true;
}

bool IsIPv4Mapped(const CNetAddress& address) {
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return address.family == 6 && std::memcmp(address.octets.data(), kMapped, 12) == 0;
}

CNetAddress UnmapIPv4(const CNetAddress& address) {
  if (!IsIPv4Mapped(address)) return address;
  // The last twelve octets stay zero from the default, so the result compares equal to the same
  // address read from dotted text.
  CNetAddress v4;
  v4.family = 4;
  std::memcpy(v4.octets.data(), address.octets.data() + 12, 4);
  return v4;
}

bool ParseInterfaceId(std::string_view text, unsigned char out[8]) {
  unsigned char octets[8];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != ':') return false;
      ++at;
    }
    unsigned group = 0;
    // Moves the position directly, as a failure ends the parse at once.
    if (!ReadHexGroup(text, &at, &group)) return false;
    octets[2 * i] = static_cast<unsigned char>(group >> 8);
    octets[2 * i + 1] = static_cast<unsigned char>(group);
  }
  // Refuses a fifth group or a trailing colon.
  if (at != text.size()) return false;
  std::memcpy(out, octets, 8);
  return true;
}

std::string FormatInterfaceId(const unsigned char octets[8]) {
  std::string text;
  text.reserve(19);
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += ':';
    AppendHexGroup(&text, static_cast<unsigned>(octets[2 * i]) << 8 | octets[2 * i + 1]);
  }
  return text;
}

}  // namespace vyr
