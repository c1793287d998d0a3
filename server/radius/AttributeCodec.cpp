#include "server/radius/AttributeCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/Text.h"
#include "server/radius/Packet.h"

namespace vyr {

namespace {

// Longest string value whose Length octet stays within 255.
constexpr size_t kMaxStringValue = 253;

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
    const std::string key = std::to_string(type);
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
  if (typeWord == "integer") {
    const uint32_t v = (static_cast<uint32_t>(value[0]) << 24) |
                       (static_cast<uint32_t>(value[1]) << 16) |
                       (static_cast<uint32_t>(value[2]) << 8) | value[3];
    return std::to_string(static_cast<int32_t>(v));
  }
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(value[i]);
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
uint32_t LowWord(const std::string& text) {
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

  std::string text = value;
  auto named = dict.DictValueNumbers.find(name + ":" + value);
  if (named != dict.DictValueNumbers.end()) text = named->second;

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
    const std::vector<std::string> parts = SplitTokens(text, ".");
    p[1] = 6;
    for (size_t i = 0; i < 4; ++i) {
      p[2 + i] = i < parts.size() ? static_cast<unsigned char>(LowWord(parts[i]) & 0xFF) : 0;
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
