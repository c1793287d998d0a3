// Fuzz target: packet decoding with the raw User-Password, password unhiding, the
// Accounting-Request check and reply building over arbitrary datagrams, IPv6 values read
// back as they were sent.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/radius/AttributeCodec.h"
#include "server/radius/Packet.h"

namespace {

void AddAttribute(vyr::CDictionary* dict, const std::string& name, const std::string& number,
                  const std::string& type) {
  for (const std::string& key : {name, number}) {
    dict->DictNumbers[key] = number;
    dict->DictNames[key] = name;
    dict->DictTypes[key] = type;
  }
  dict->DictAttributeList.push_back(name);
}

vyr::CDictionary MakeDictionary() {
  vyr::CDictionary dict;
  const char* const attributes[][3] = {
      {"user-name", "1", "string"},          {"user-password", "2", "string"},
      {"nas-ip-address", "4", "ipaddr"},     {"nas-port", "5", "integer"},
      {"service-type", "6", "integer"},      {"framed-ip-address", "8", "ipaddr"},
      {"reply-message", "18", "string"},     {"state", "24", "string"},
      {"vendor-specific", "26", "octets"},   {"session-timeout", "27", "integer"},
      {"acct-status-type", "40", "integer"}, {"acct-session-id", "44", "string"},
      {"wide-number", "300", "string"},      {"nas-ipv6-address", "95", "ipv6addr"},
      {"framed-interface-id", "96", "ifid"}, {"framed-ipv6-prefix", "97", "ipv6prefix"},
  };
  for (const auto& a : attributes) AddAttribute(&dict, a[0], a[1], a[2]);
  dict.DictValueNumbers["service-type:framed-user"] = "2";
  dict.DictValueNames["service-type:2"] = "framed-user";
  return dict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vyr::CDictionary dict = MakeDictionary();
  static const vyr::CAttributeIndex index(dict);
  static const vyr::CDictionary untyped;
  static const vyr::CAttributeIndex untypedIndex(untyped);
  static const std::string secret = "xyzzy5461";

  // Exactly one packet buffer on the heap, so any read past it is caught.
  const size_t received = size < vyr::kPacketBufferSize ? size : vyr::kPacketBufferSize;
  std::vector<unsigned char> packet(vyr::kPacketBufferSize, 0);
  if (received > 0) std::memcpy(packet.data(), data, received);

  vyr::StringTable request;
  // With the dictionary's types, and with none (every attribute its own length).
  for (const vyr::CAttributeIndex* walk : {&untypedIndex, &index}) {
    request.clear();
    vyr::CTableNodes nodes;
    vyr::CRawAttribute raw{2};
    vyr::DecodeAttributes(packet.data(), *walk, &request, &nodes, &raw);
    if (raw.value) {
      const unsigned char* hidden = raw.value;
      const size_t len = raw.length;
      if (hidden < packet.data() || hidden + len > packet.data() + packet.size()) __builtin_trap();
      const std::string password = vyr::UnhidePassword(hidden, len, secret, &packet[4]);
      if (password.size() > vyr::kMaxHiddenPassword) __builtin_trap();
    }
  }
  // The unhiding of the whole input, as if it all were a hidden value.
  if (received >= 16) vyr::UnhidePassword(packet.data() + 16, received - 16, secret, packet.data());

  vyr::CheckRequestAuthenticator(packet.data(), received, secret);
  vyr::CheckRequestAuthenticator(packet.data(), packet.size(), secret);

  // Encode what was decoded, under the names the dictionary gives the numbers.
  vyr::StringTable reply;
  for (const auto& [key, value] : request) reply[vyr::Lookup(dict.DictNames, key)] = value;
  std::vector<unsigned char> out(vyr::kPacketBufferSize, 0);
  const size_t attributes =
      vyr::EncodeReplyAttributes(reply, index, out.data() + vyr::kPacketHeaderSize,
                                 vyr::kPacketBufferSize - vyr::kPacketHeaderSize);
  const size_t length = vyr::CompleteReply(out.data(), packet.data(), 2, attributes, secret);
  if (length < vyr::kPacketHeaderSize || length > vyr::kPacketBufferSize) __builtin_trap();
  if (vyr::PacketLengthField(out.data()) != length || out[1] != packet[1]) __builtin_trap();
  // IPv6 values are sent as they were read: the reply decodes to the same texts.
  vyr::StringTable again;
  vyr::CTableNodes nodes;
  vyr::CRawAttribute raw{0};
  vyr::DecodeAttributes(out.data(), index, &again, &nodes, &raw);
  for (const char* key : {"95", "96", "97"}) {
    if (vyr::Lookup(request, key) != vyr::Lookup(again, key)) __builtin_trap();
  }
  return 0;
}
