// Attributes of a packet to text and back, driven by the dictionary's types "string",
// "integer", "ipaddr", and for IPv6 (RFC 3162, RFC 4818, RFC 6911) "ipv6addr", "ipv6prefix"
// and "ifid"; an attribute of any other or no type is skipped both ways.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/StringTable.h"
#include "server/config/Tables.h"

namespace vyr {

// The dictionary as the codec uses it on every datagram: the type of each attribute number
// and the number and type of each name, worked out once for a dictionary that stays as it
// is while the index lives.
class CAttributeIndex {
 public:
  // The type words the codec encodes and decodes; any other is None.
  enum class Type : unsigned char { None, String, Integer, IpAddr, Ipv6Addr, Ipv6Prefix, Ifid };
  struct Attribute {
    long long number = 0;    // DictNumbers of the name, read as a number
    Type type = Type::None;  // DictTypes of that number text
    bool hasValues = false;  // some DictValueNumbers key is the name, ":" and a value name
  };

  explicit CAttributeIndex(const CDictionary& dict);
  CAttributeIndex(const CAttributeIndex&) = delete;
  CAttributeIndex& operator=(const CAttributeIndex&) = delete;

  const CDictionary& Dictionary() const { return *m_pDict; }
  // DictTypes of the number's decimal text.
  Type TypeOf(unsigned char number) const { return m_types[number]; }
  // True when the n value octets are a value the number's type allows on the wire: the one
  // length of its type ("integer", "ipaddr" and "date": 4 octets, "ipv6addr": 16, "ifid":
  // 8), and for "ipv6prefix" a Reserved octet, a Prefix-Length of at most 128 and at most
  // 16 prefix octets with no bit set past the Prefix-Length (RFC 3162 section 2.3).
  bool AllowsValue(unsigned char number, const unsigned char* value, size_t n) const;
  // The name's entry; null for a name DictNumbers does not hold.
  const Attribute* Find(const std::string& name) const;
  // DictNames of the number's decimal text (empty when the dictionary names it not).
  const std::string& NameOf(unsigned char number) const { return *m_numberNames[number]; }
  // Whether some DictValueNames key is that name in lower case and ":": whether a value of
  // the number may have a name at all.
  bool MayNameValues(unsigned char number) const { return m_valueNamed[number]; }

 private:
  const CDictionary* m_pDict;
  std::array<Type, 256> m_types{};
  // The one Length octet of an attribute of the number; 0 where its type allows others.
  std::array<unsigned char, 256> m_fixedLengths{};
  std::unordered_map<std::string, Attribute> m_names;
  std::array<const std::string*, 256> m_numberNames{};
  std::array<bool, 256> m_valueNamed{};
};

// The value octets of the last attribute of one type that a decoding walk met; value null
// when there was none. The value lies wholly inside the packet buffer.
struct CRawAttribute {
  unsigned char type = 0;
  const unsigned char* value = nullptr;
  size_t length = 0;
};

// The attributes of a packet as they came, each also where several of one number came:
// its number, its value octets as received, and the text DecodeAttributes made of it
// (for a type the dictionary gives; untyped ones have none). The buffers are kept from
// packet to packet.
struct CAttributesInOrder {
  struct Entry {
    unsigned char type = 0;
    bool typed = false;
    const unsigned char* value = nullptr;
    size_t length = 0;
    size_t textStart = 0;
    size_t textLength = 0;
  };
  std::vector<Entry> entries;
  std::string texts;  // the texts one after another
  void Clear() {
    entries.clear();
    texts.clear();
  }
  std::string_view Text(const Entry& entry) const {
    return std::string_view(texts).substr(entry.textStart, entry.textLength);
  }
};

// Decodes the attributes of a packet buffer (kPacketBufferSize octets, zero past the
// datagram) into the request map, keyed by the attribute number as decimal text, its
// entries set through `nodes`; a later attribute of a number replaces the earlier value.
// The walk runs from octet 20 while below the Length field; zero octets are skipped one by
// one; an attribute Length octet of 0 or 1, or a value running past the buffer, ends it.
// Integers always take four value octets and read as unsigned decimal (0 to 4294967295);
// other attributes, also those the dictionary does not type, take their Length octet's
// size. An IPv6 value that is none (a wrong length, a Prefix-Length over 128, bits set past
// it: what the strict reading refuses) makes no entry, as an untyped one. The same walk
// finds the raw value of raw->type.
// With `inOrder` every attribute the walk met is also kept there, in order.
void DecodeAttributes(const unsigned char* packet, const CAttributeIndex& index,
                      StringTable* request, CTableNodes* nodes, CRawAttribute* raw,
                      CAttributesInOrder* inOrder = nullptr);

// "0" to "255": the request map's key of an attribute number.
const std::string& AttributeNumberText(unsigned char number);

// The text of one value of the type, as DecodeAttributes makes it, into *text (its earlier
// contents replaced): for IPv6 addresses the RFC 5952 form ("2001:db8::1"), for prefixes
// that and "/" and the length ("2001:db8:1::/48", octets the value leaves out being zero),
// for interface ids four groups of hex digits ("211:22ff:fe33:4455"). An integer
// reads the first four of its n octets (n at least 4); n is at most 255, as in an
// attribute. False, *text empty, for IPv6 octets that are no value of the type (see
// CAttributeIndex::AllowsValue); other types always give a text.
bool DecodeAttributeValue(CAttributeIndex::Type type, const unsigned char* value, size_t n,
                          std::string* text);

// One encoded attribute: Type octet, Length octet and at most 253 value octets.
struct CEncodedAttribute {
  unsigned char octets[255];
  size_t size = 0;
};

// Encodes one reply attribute (name as the dictionary spells it) into *out; false when
// nothing is encoded (unknown name, numbers 0 to 5, a type the codec does not encode, IPv6
// text that is no value of its type: see IsValueOfType). An "ipv6prefix" is sent with as
// many prefix octets as its length needs (2001:db8:1::/48: Length 10).
bool EncodeAttribute(const std::string& name, const std::string& value,
                     const CAttributeIndex& index, CEncodedAttribute* out);

}  // namespace vyr
