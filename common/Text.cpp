/*
 * Trims, folds, splits and parses text, and renders octets as log fields or hex digits. Character
 * classes are spelled out as ASCII ranges, so results do not depend on the locale and case folding
 * leaves octets from 0x80 up alone. Several copying functions only wrap an in-place, viewing or
 * appending one, which holds the actual rule. Nothing is kept between calls.
 */
#include "common/Text.h"

#include <cstdint>
#include <cstring>

namespace vyr {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string TrimEnd(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && IsSpace(s[e - 1])) --e;
  return std::string(s.substr(0, e));
}

std::string TrimStart(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && IsSpace(s[b])) ++b;
  return std::string(s.substr(b));
}

std::string_view TrimView(std::string_view s) {
  // The end is cut first and the start then stops at it, so a text of blanks only gives an empty
  // view. The view points into the caller's text and must not outlive it.
  size_t e = s.size();
  while (e > 0 && IsSpace(s[e - 1])) --e;
  size_t b = 0;
  while (b < e && IsSpace(s[b])) ++b;
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

void FoldToLower(std::string* s) {
  for (char& c : *s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  FoldToLower(&out);
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::vector<std::string> SplitTokens(std::string_view s, std::string_view delims) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && delims.find(s[i]) != std::string_view::npos) ++i;
    size_t b = i;
    while (i < s.size() && delims.find(s[i]) == std::string_view::npos) ++i;
    // Nothing is left to add when delimiters end the text: "a,,b," split at "," gives "a" and "b".
    if (i > b) out.emplace_back(s.substr(b, i - b));
  }
  return out;
}

std::string LogFieldText(std::string_view value) {
  std::string out;
  AppendLogFieldText(&out, value);
  return out;
}

namespace {

bool IsLogFieldUnsafe(char c, char separator) {
  // Where char is signed, octets from 0x80 up would be negative and count as control characters
  // without the cast.
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == separator;
}

// True when one of the eight octets of `word` is below 0x20, 0x7F or the separator (its
// octet repeated in `separators`): the usual tests for a zero or smaller octet, eight at once.
bool HasLogFieldUnsafe(uint64_t word, uint64_t separators) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  const auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  // An octet 0x1F minus 0x20 wraps to 0xFF and sets its high bit, while ~word drops octets that
  // had that bit already. A borrow can wrongly mark the octet above a real match, so the result
  // tells only whether there is a match, not where.
  const uint64_t below = (word - kOnes * 0x20) & ~word & kHighs;
  return (below | hasZero(word ^ (kOnes * 0x7F)) | hasZero(word ^ separators)) != 0;
}

}  // namespace

void AppendLogFieldText(std::string* out, std::string_view value, char separator) {
  // Values from a NAS are almost always clean: find the first octet to replace eight at a
  // time, and look at octets one by one only from there.
  const uint64_t separators = 0x0101010101010101ULL * static_cast<unsigned char>(separator);
  size_t clean = 0;
  for (; clean + 8 <= value.size(); clean += 8) {
    uint64_t word;
    // Copied because the text need not be aligned for a uint64_t.
    std::memcpy(&word, value.data() + clean, sizeof word);
    if (HasLogFieldUnsafe(word, separators)) break;
  }
  while (clean < value.size() && !IsLogFieldUnsafe(value[clean], separator)) ++clean;
  // Taken before the append, so neither the text already in *out nor the clean start of the value
  // is scanned again.
  const size_t at = out->size() + clean;
  out->append(value);
  for (char *c = out->data() + at, *end = out->data() + out->size(); c != end; ++c) {
    if (IsLogFieldUnsafe(*c, separator)) *c = '?';
  }
}

long long ParseDecimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  bool neg = false;
  // Only one sign is taken: "-12ab" gives -12, but "+-5" gives 0.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  unsigned long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (v < (1ULL << 62)) v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  long long r = static_cast<long long>(v);
  return neg ? -r : r;
}

namespace {

bool IsIdentifierStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsIdentifierPart(char c) { return IsIdentifierStart(c) || (c >= '0' && c <= '9'); }

bool IsPlainName(const std::string& name, size_t begin, size_t end) {
  if (begin >= end || !IsIdentifierStart(name[begin])) return false;
  for (size_t i = begin + 1; i < end; ++i) {
    if (!IsIdentifierPart(name[i])) return false;
  }
  return true;
}

}  // namespace

bool IsPlainIdentifier(const std::string& name, bool allowSchema) {
  size_t dot = name.find('.');
  if (dot == std::string::npos) return IsPlainName(name, 0, name.size());
  // Only the first dot separates: "a.b.c" fails on its second dot, and ".b" or "a." on an empty
  // part.
  return allowSchema && IsPlainName(name, 0, dot) && IsPlainName(name, dot + 1, name.size());
}

void AppendHexText(std::string* text, std::string_view octets) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const size_t at = text->size();
  // May move the buffer, so octets must not be a view into *text.
  text->resize(at + 2 * octets.size());
  char* out = text->data() + at;
  for (unsigned char c : octets) {
    *out++ = kDigits[c >> 4];
    *out++ = kDigits[c & 0x0F];
  }
}

std::string HexText(std::string_view octets) {
  std::string text;
  AppendHexText(&text, octets);
  return text;
}

bool ParseHexOctets(std::string_view hex, std::string* octets) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // An even length also keeps hex[i + 1] below within the text.
  if (hex.size() % 2 != 0) return false;
  // Collected apart, so *octets is unchanged on failure; empty text succeeds with no octets.
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
  }
  *octets = std::move(out);
  return true;
}

}  // namespace vyr
