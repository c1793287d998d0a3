#include "server/radius/AttributeCodec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "common/NetAddress.h"
#include "common/Text.h"
#include "server/radius/Packet.h"

namespace vyr {

namespace {

// Longest string value whose Length octet stays within 255.
constexpr size_t kMaxStringValue = 253;
// Value octets of the IPv6 types: an address, an interface id, and at most a prefix's
// Reserved and Prefix-Length octets and its 16 prefix octets.
constexpr size_t kIpv6AddrValue = 16;
constexpr size_t kIfidValue = 8;
constexpr size_t kMaxIpv6PrefixValue = 18;

// "0" to "255", the request map's keys.
const std::array<std::string, 256> kNumberTexts = [] {
  std::array<std::string, 256> texts;
  for (size_t i = 0; i < texts.size(); ++i) texts[i] = std::to_string(i);
  return texts;
}();

// Writes the decimal text of v ending just before `end`; where it begins.
char* PutDecimal(char* end, uint32_t v) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  return end;
}

CAttributeIndex::Type TypeOfWord(const std::string& word) {
  if (word == "string") return CAttributeIndex::Type::String;
  if (word == "integer") return CAttributeIndex::Type::Integer;
  if (word == "ipaddr") return CAttributeIndex::Type::IpAddr;
  if (word == "ipv6addr") return CAttributeIndex::Type::Ipv6Addr;
  if (word == "ipv6prefix") return CAttributeIndex::Type::Ipv6Prefix;
  if (word == "ifid") return CAttributeIndex::Type::Ifid;
  return CAttributeIndex::Type::None;
}

// The prefix of an "ipv6prefix" value of n octets (Reserved, Prefix-Length, prefix octets,
// the ones left out zero); false when it is none (RFC 3162 section 2.3: Length 4 to 20,
// Prefix-Length at most 128, bits past it zero). The Reserved octet is not looked at.
bool ReadIpv6Prefix(const unsigned char* value, size_t n, CNetPrefix* prefix) {
  if (n < 2 || n > kMaxIpv6PrefixValue || value[1] > 128) return false;
  prefix->address.family = 6;
  prefix->address.octets.fill(0);
  std::memcpy(prefix->address.octets.data(), value + 2, n - 2);
  prefix->length = value[1];
  return HostBitsClear(*prefix);
}

// Walks the attributes of a packet buffer and hands each one that lies within the buffer
// to visit(type, key, attribute type, value, value length per its Length octet).
template <typename Visit>
void WalkAttributes(const unsigned char* packet, const CAttributeIndex& index, Visit visit) {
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
    const CAttributeIndex::Type attrType = index.TypeOf(type);
    const size_t step = attrType == CAttributeIndex::Type::Integer ? 4 : n;
    if (step > kPacketBufferSize - pos) return;
    visit(type, kNumberTexts[type], attrType, packet + pos, n);
    pos += step;
  }
}

}  // namespace

const std::string& AttributeNumberText(unsigned char number) { return kNumberTexts[number]; }

bool DecodeAttributeValue(CAttributeIndex::Type type, const unsigned char* value, size_t n,
                          std::string* text) {
  text->clear();
  switch (type) {
    case CAttributeIndex::Type::String: {
      const size_t len = static_cast<size_t>(std::find(value, value + n, 0) - value);
      text->assign(reinterpret_cast<const char*>(value), len);
      return true;
    }
    case CAttributeIndex::Type::Ipv6Addr:
      if (n != kIpv6AddrValue) return false;
      *text = FormatIPv6Octets(value);
      return true;
    case CAttributeIndex::Type::Ifid:
      if (n != kIfidValue) return false;
      *text = FormatInterfaceId(value);
      return true;
    case CAttributeIndex::Type::Ipv6Prefix: {
      CNetPrefix prefix;
      if (!ReadIpv6Prefix(value, n, &prefix)) return false;
      *text = FormatNetPrefix(prefix);
      return true;
    }
    default:
      break;
  }
  if (type == CAttributeIndex::Type::Integer) {
    const uint32_t v = (static_cast<uint32_t>(value[0]) << 24) |
                       (static_cast<uint32_t>(value[1]) << 16) |
                       (static_cast<uint32_t>(value[2]) << 8) | value[3];
    // RFC 2865 integers are unsigned: octet counts and session times pass 2^31.
    char digits[10];
    const char* start = PutDecimal(digits + sizeof digits, v);
    text->assign(start, static_cast<size_t>(digits + sizeof digits - start));
    return true;
  }
  // Each octet as up to three digits and a point, written from the end in one buffer.
  char dotted[4 * 255];
  char* start = dotted + sizeof dotted;
  for (size_t i = n; i > 0; --i) {
    start = PutDecimal(start, value[i - 1]);
    if (i > 1) *--start = '.';
  }
  text->assign(start, static_cast<size_t>(dotted + sizeof dotted - start));
  return true;
}

namespace {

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

CAttributeIndex::CAttributeIndex(const CDictionary& dict) : m_pDict(&dict) {
  for (size_t i = 0; i < m_types.size(); ++i) {
    const std::string& word = Lookup(dict.DictTypes, kNumberTexts[i]);
    m_types[i] = TypeOfWord(word);
    // Four value octets: a number, an IPv4 address, seconds since 1970.
    if (word == "integer" || word == "ipaddr" || word == "date") m_fixedLengths[i] = 6;
    if (m_types[i] == Type::Ipv6Addr) m_fixedLengths[i] = 2 + kIpv6AddrValue;
    if (m_types[i] == Type::Ifid) m_fixedLengths[i] = 2 + kIfidValue;
  }
  for (const auto& [name, numberText] : dict.DictNumbers) {
    m_names.emplace(name, Attribute{ParseDecimal(numberText),
                                    TypeOfWord(Lookup(dict.DictTypes, numberText)), false});
  }
  // A value key is a name, ":" and a value name, and a name may hold ":" itself.
  for (const auto& [key, number] : dict.DictValueNumbers) {
    for (size_t colon = key.find(':'); colon != std::string::npos;
         colon = key.find(':', colon + 1)) {
      auto named = m_names.find(key.substr(0, colon));
      if (named != m_names.end()) named->second.hasValues = true;
    }
  }
  // The same for the names of value names, which are read by number.
  std::unordered_set<std::string> valueNamed;
  for (const auto& [key, name] : dict.DictValueNames) {
    for (size_t colon = key.find(':'); colon != std::string::npos;
         colon = key.find(':', colon + 1)) {
      valueNamed.insert(key.substr(0, colon));
    }
  }
  for (size_t i = 0; i < m_numberNames.size(); ++i) {
    m_numberNames[i] = &Lookup(dict.DictNames, kNumberTexts[i]);
    m_valueNamed[i] =
        !m_numberNames[i]->empty() && valueNamed.count(ToLower(*m_numberNames[i])) > 0;
  }
}

bool CAttributeIndex::AllowsValue(unsigned char number, const unsigned char* value,
                                  size_t n) const {
  if (m_fixedLengths[number] != 0) return n + 2 == m_fixedLengths[number];
  CNetPrefix prefix;
  return m_types[number] != Type::Ipv6Prefix || ReadIpv6Prefix(value, n, &prefix);
}

const CAttributeIndex::Attribute* CAttributeIndex::Find(const std::string& name) const {
  auto found = m_names.find(name);
  return found == m_names.end() ? nullptr : &found->second;
}

void DecodeAttributes(const unsigned char* packet, const CAttributeIndex& index,
                      StringTable* request, CTableNodes* nodes, CRawAttribute* raw,
                      CAttributesInOrder* inOrder) {
  // The text of each value is put together in a buffer kept by the thread.
  thread_local std::string text;
  raw->value = nullptr;
  if (inOrder) inOrder->Clear();
  WalkAttributes(
      packet, index,
      [&](unsigned char t, const std::string& key, CAttributeIndex::Type type,
          const unsigned char* value, size_t n) {
        // An integer may claim more octets than the walk lets it take.
        const bool inBuffer = n <= kPacketBufferSize - static_cast<size_t>(value - packet);
        if (t == raw->type && inBuffer) {
          raw->value = value;
          raw->length = n;
        }
        // An IPv6 value that is none is kept as an untyped one.
        if (type == CAttributeIndex::Type::None || !DecodeAttributeValue(type, value, n, &text)) {
          if (inOrder && inBuffer) inOrder->entries.push_back({t, false, value, n, 0, 0});
          return;
        }
        nodes->Set(request, key, text);
        if (inOrder) {
          inOrder->entries.push_back(
              {t, true, value, inBuffer ? n : 0, inOrder->texts.size(), text.size()});
          inOrder->texts += text;
        }
      });
}

bool EncodeAttribute(const std::string& name, const std::string& value,
                     const CAttributeIndex& index, CEncodedAttribute* out) {
  const CAttributeIndex::Attribute* attribute = index.Find(name);
  // Unknown names read as 0; 1 to 5 are request-only attributes.
  if (!attribute || attribute->number < 6) return false;
  const long long number = attribute->number;

  const std::string* text = &value;
  if (attribute->hasValues) {
    // The key "name:value" is put together in a buffer kept by the thread.
    thread_local std::string valueKey;
    valueKey.assign(name);
    valueKey += ':';
    valueKey += value;
    const StringTable& values = index.Dictionary().DictValueNumbers;
    auto named = values.find(valueKey);
    if (named != values.end()) text = &named->second;
  }

  unsigned char* p = out->octets;
  p[0] = static_cast<unsigned char>(number & 0xFF);
  switch (attribute->type) {
    case CAttributeIndex::Type::String: {
      const size_t len = std::min(std::strlen(text->c_str()), kMaxStringValue);
      p[1] = static_cast<unsigned char>(len + 2);
      std::memcpy(p + 2, text->data(), len);
      out->size = len + 2;
      break;
    }
    case CAttributeIndex::Type::Integer:
      p[1] = 6;
      PutBigEndian(p + 2, LowWord(*text));
      out->size = 6;
      break;
    case CAttributeIndex::Type::IpAddr: {
      // The first four non-empty parts between points, each read as a decimal number.
      p[1] = 6;
      std::memset(p + 2, 0, 4);
      const std::string_view all(*text);
      size_t part = 0;
      for (size_t at = 0; at < all.size() && part < 4;) {
        size_t end = all.find('.', at);
        if (end == std::string_view::npos) end = all.size();
        if (end > at) p[2 + part++] = static_cast<unsigned char>(LowWord(all.substr(at, end - at)));
        at = end + 1;
      }
      out->size = 6;
      break;
    }
    case CAttributeIndex::Type::Ipv6Addr:
      if (!ParseIPv6Octets(*text, p + 2)) return false;
      p[1] = 2 + kIpv6AddrValue;
      out->size = p[1];
      break;
    case CAttributeIndex::Type::Ifid:
      if (!ParseInterfaceId(*text, p + 2)) return false;
      p[1] = 2 + kIfidValue;
      out->size = p[1];
      break;
    case CAttributeIndex::Type::Ipv6Prefix: {
      CNetPrefix prefix;
      if (!ParseIPv6Prefix(*text, &prefix)) return false;
      // As many prefix octets as the length needs: those past it are zero.
      const size_t octets = (prefix.length + 7) / 8;
      p[1] = static_cast<unsigned char>(4 + octets);
      p[2] = 0;
      p[3] = static_cast<unsigned char>(prefix.length);
      std::memcpy(p + 4, prefix.address.octets.data(), octets);
      out->size = p[1];
      break;
    }
    case CAttributeIndex::Type::None:
      return false;
  }
  return true;
}

}  // namespace vyr
