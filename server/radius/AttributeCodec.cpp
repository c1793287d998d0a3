#include "server/radius/AttributeCodec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/Text.h"
#include "server/radius/Packet.h"

namespace vyr {

namespace {

// Longest string value whose Length octet stays within 255.
constexpr size_t kMaxStringValue = 253;

// "0" to "255", the request map's keys.
const std::array<std::string, 256> kNumberTexts = [] {
  std::array<std::string, 256> texts;
  for (size_t i = 0; i < texts.size(); ++i) texts[i] = std::to_string(i);
  return texts;
}();

// Appends the decimal text of v.
void AppendDecimal(std::string* out, uint32_t v, bool negative = false) {
  char digits[12];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  if (negative) out->push_back('-');
  while (n > 0) out->push_back(digits[--n]);
}

// Walks the attributes of a packet buffer and hands each one that lies within the buffer
// to visit(type, key, type word, value, value length per its Length octet).
template <typename Visit>
void WalkAttributes(const unsigned char* packet, const CDictionary* dict, Visit visit) {
  static const std::string kNoType;
  const size_t end = std::min(PacketLengthField(packet), kPacketBufferSize);
  size_t pos = kPacketHeaderSize;
  while (pos < end) {
    const unsigned char type = packet[pos];
    if (type == 0) {
      ++pos;
      continue;
    }
    if (pos + 1 >= kPacketBufferSize) return;
    const unsigned attrLength = packet[pos + 1];
    if (attrLength < 2) return;
    const size_t n = attrLength - 2;
    pos += 2;
    const std::string& key = kNumberTexts[type];
    const std::string& typeWord = dict ? Lookup(dict->DictTypes, key) : kNoType;
    const size_t step = typeWord == "integer" ? 4 : n;
    if (step > kPacketBufferSize - pos) return;
    visit(type, key, typeWord, packet + pos, n);
    pos += step;
  }
}

std::string DecodeValue(const std::string& typeWord, const unsigned char* value, size_t n) {
  if (typeWord == "string") {
    const size_t len = static_cast<size_t>(std::find(value, value + n, 0) - value);
    return std::string(reinterpret_cast<const char*>(value), len);
  }
  std::string text;
  if (typeWord == "integer") {
    const uint32_t v = (static_cast<uint32_t>(value[0]) << 24) |
                       (static_cast<uint32_t>(value[1]) << 16) |
                       (static_cast<uint32_t>(value[2]) << 8) | value[3];
    // As a signed 32-bit number.
    const bool negative = (v & 0x80000000u) != 0;
    AppendDecimal(&text, negative ? 0u - v : v, negative);
    return text;
  }
  text.reserve(n * 4);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) text += '.';
    AppendDecimal(&text, value[i]);
  }
  return text;
}

void PutBigEndian(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// The low 32 bits of a decimal text read as atoi reads it.
uint32_t LowWord(std::string_view text) {
  return static_cast<uint32_t>(static_cast<unsigned long long>(ParseDecimal(text)));
}

}  // namespace

void DecodeAttributes(const unsigned char* packet, const CDictionary& dict, StringTable* request) {
  WalkAttributes(packet, &dict,
                 [request](unsigned char, const std::string& key, const std::string& typeWord,
                           const unsigned char* value, size_t n) {
                   if (typeWord == "string" || typeWord == "integer" || typeWord == "ipaddr") {
                     (*request)[key] = DecodeValue(typeWord, value, n);
                   }
                 });
}

bool FindRawAttribute(const unsigned char* packet, unsigned char type, const unsigned char** value,
                      size_t* len, const CDictionary* dict) {
  bool found = false;
  WalkAttributes(packet, dict,
                 [&](unsigned char t, const std::string&, const std::string&,
                     const unsigned char* v, size_t n) {
                   // An integer may claim more octets than the walk lets it take.
                   if (t != type || n > kPacketBufferSize - static_cast<size_t>(v - packet)) {
                     return;
                   }
                   *value = v;
                   *len = n;
                   found = true;
                 });
  return found;
}

bool EncodeAttribute(const std::string& name, const std::string& value, const CDictionary& dict,
                     CEncodedAttribute* out) {
  const std::string& numberText = Lookup(dict.DictNumbers, name);
  const long long number = ParseDecimal(numberText);
  // Unknown names read as 0; 1 to 5 are request-only attributes.
  if (number < 6) return false;

  // The key "name:value" is put together in a buffer kept by the thread.
  thread_local std::string valueKey;
  valueKey.assign(name);
  valueKey += ':';
  valueKey += value;
  auto named = dict.DictValueNumbers.find(valueKey);
  const std::string& text = named != dict.DictValueNumbers.end() ? named->second : value;

  const std::string& typeWord = Lookup(dict.DictTypes, numberText);
  unsigned char* p = out->octets;
  p[0] = static_cast<unsigned char>(number & 0xFF);
  if (typeWord == "string") {
    const size_t len = std::min(std::strlen(text.c_str()), kMaxStringValue);
    p[1] = static_cast<unsigned char>(len + 2);
    std::memcpy(p + 2, text.data(), len);
    out->size = len + 2;
  } else if (typeWord == "integer") {
    p[1] = 6;
    PutBigEndian(p + 2, LowWord(text));
    out->size = 6;
  } else if (typeWord == "ipaddr") {
    // The first four non-empty parts between points, each read as a decimal number.
    p[1] = 6;
    std::memset(p + 2, 0, 4);
    const std::string_view all(text);
    size_t part = 0;
    for (size_t at = 0; at < all.size() && part < 4;) {
      size_t end = all.find('.', at);
      if (end == std::string_view::npos) end = all.size();
      if (end > at) p[2 + part++] = static_cast<unsigned char>(LowWord(all.substr(at, end - at)));
      at = end + 1;
    }
    out->size = 6;
  } else {
    return false;
  }
  return true;
}

size_t EncodeAttribute(const std::string& name, const std::string& value, const CDictionary& dict,
                       unsigned char* out, size_t room) {
  CEncodedAttribute encoded;
  if (!EncodeAttribute(name, value, dict, &encoded) || encoded.size > room) return 0;
  std::memcpy(out, encoded.octets, encoded.size);
  return encoded.size;
}

}  // namespace vyr
