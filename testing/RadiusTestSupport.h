// Test-only helpers of the tests of packets, the codec and the logs: the one way tests
// build a dictionary (text read through the real file reader), the tables' view of a
// configuration, packet buffers built from hex, decoding and replies as the listener
// makes them, and password hiding as a NAS does it.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Md5.h"
#include "server/config/DictionaryFile.h"
#include "server/config/Tables.h"
#include "server/radius/AttributeCodec.h"
#include "server/radius/Packet.h"
#include "server/radius/TableView.h"

namespace vyr::testing {

inline constexpr const char* kTestDictionaryText = R"(# Attributes of the tests
ATTRIBUTE User-Name          1  string
ATTRIBUTE User-Password      2  string
ATTRIBUTE CHAP-Password      3  string
ATTRIBUTE NAS-IP-Address     4  ipaddr
ATTRIBUTE NAS-Port           5  integer
ATTRIBUTE Service-Type       6  integer
ATTRIBUTE Framed-Protocol    7  integer
ATTRIBUTE Framed-IP-Address  8  ipaddr
ATTRIBUTE Framed-Routing     10 integer
ATTRIBUTE Framed-MTU         12 integer
ATTRIBUTE Framed-Compression 13 integer
ATTRIBUTE Login-IP-Host      14 ipaddr
ATTRIBUTE Login-Service      15 integer
ATTRIBUTE Reply-Message      18 string
ATTRIBUTE State              24 string
ATTRIBUTE Vendor-Specific    26 octets
ATTRIBUTE Session-Timeout    27 integer
ATTRIBUTE Acct-Status-Type   40 integer
ATTRIBUTE Acct-Session-Id    44 string
ATTRIBUTE Event-Timestamp    55 date
ATTRIBUTE NAS-IPv6-Address   95 ipv6addr
ATTRIBUTE Framed-Interface-Id 96 ifid
ATTRIBUTE Framed-IPv6-Prefix 97 ipv6prefix
ATTRIBUTE Framed-IPv6-Address 168 ipv6addr
ATTRIBUTE Wide-Number        300 string
VALUE Service-Type       Login-User          1
VALUE Service-Type       Framed-User         2
VALUE Framed-Protocol    PPP                 1
VALUE Framed-Routing     None                0
VALUE Framed-Compression Van-Jacobson-TCP-IP 1
VALUE Login-Service      Telnet              0
VALUE Acct-Status-Type   Start               1
VALUE Acct-Status-Type   Stop                2
)";

// The example packets of RFC 2865 section 7, all with the secret "xyzzy5461".
inline constexpr const char* kRfcSecret = "xyzzy5461";
inline constexpr const char* kRfcTelnetRequest =
    "01 00 00 38 0f 40 3f 94 73 97 80 57 bd 83 d5 cb 98 f4 22 7a 01 06 6e 65 6d 6f 02 12 0d be"
    "70 8d 93 d4 13 ce 31 96 e4 3f 78 2a 0a ee 04 06 c0 a8 01 10 05 06 00 00 00 03";
inline constexpr const char* kRfcTelnetAccept =
    "02 00 00 26 86 fe 22 0e 76 24 ba 2a 10 05 f6 bf 9b 55 e0 b2 06 06 00 00 00 01 0f 06 00 00"
    "00 00 0e 06 c0 a8 01 03";
inline constexpr const char* kRfcChapRequest =
    "01 01 00 47 2a ee 86 f0 8d 0d 55 96 9c a5 97 8e 0d 33 67 a2 01 08 66 6c 6f 70 73 79 03 13"
    "16 e9 75 57 c3 16 18 58 95 f2 93 ff 63 44 07 72 75 04 06 c0 a8 01 10 05 06 00 00 00 14 06"
    "06 00 00 00 02 07 06 00 00 00 01";
inline constexpr const char* kRfcChapAccept =
    "02 01 00 38 15 ef bc 7d ab 26 cf a3 dc 34 d9 c0 3c 86 01 a4 06 06 00 00 00 02 07 06 00 00"
    "00 01 08 06 ff ff ff fe 0a 06 00 00 00 02 0d 06 00 00 00 01 0c 06 00 00 05 dc";
inline constexpr const char* kRfcChallengeRequest =
    "01 02 00 39 f3 a4 7a 1f 6a 6d 76 71 0b 94 7a b9 30 41 a0 39 01 07 6d 6f 70 73 79 02 12 33"
    "65 75 73 77 82 89 b5 70 88 5e 15 08 48 25 c5 04 06 c0 a8 01 10 05 06 00 00 00 07";
inline constexpr const char* kRfcResponseRequest =
    "01 03 00 43 b1 22 55 6d 42 8a 13 d0 d6 25 38 07 c4 57 ec f0 01 07 6d 6f 70 73 79 02 12 69"
    "2c 1f 20 5f c0 81 b9 19 b9 51 95 f5 61 a5 81 04 06 c0 a8 01 10 05 06 00 00 00 07 18 10 33"
    "32 37 36 39 34 33 30";
inline constexpr const char* kRfcResponseReject =
    "03 03 00 14 a4 2f 4f ca 45 91 6c 4e 09 c8 34 0f 9e 74 6a a0";

// Reads dictionary text through the real file reader.
inline CDictionary DictionaryFromText(const std::string& text) {
  static int counter = 0;
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("vyr_radius_dict_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".cfg");
  {
    std::ofstream out(path);
    out << text;
  }
  CDictionary dict;
  const int result = ReadDictionaryFile(&dict, path.string());
  std::filesystem::remove(path);
  if (result != 0) std::fprintf(stderr, "dictionary %s not read\n", path.c_str());
  return dict;
}

inline const CDictionary& TestDictionary() {
  static const CDictionary dict = DictionaryFromText(kTestDictionaryText);
  return dict;
}

// The view a listener has of tables holding this configuration and dictionary.
inline CTableView ViewOf(const StringTable& config, const CDictionary& dict = {}) {
  auto tables = std::make_shared<CServerTables>();
  tables->ConfigTable = config;
  tables->Dictionary = dict;
  return CTableView(std::move(tables));
}

// Decodes a packet buffer into *request as the listener does; the raw value of attribute
// `rawType` that the same walk found.
inline CRawAttribute DecodeWith(const std::vector<unsigned char>& packet, const CDictionary& dict,
                                StringTable* request, unsigned char rawType = 2) {
  const CAttributeIndex index(dict);
  CTableNodes nodes;
  CRawAttribute raw{rawType};
  DecodeAttributes(packet.data(), index, request, &nodes, &raw);
  return raw;
}

// The reply to the request in `request` built into `reply` (kPacketBufferSize octets) as
// the listener builds it: the attributes after the header, then the header completed.
// Its length.
inline size_t BuildReply(unsigned char* reply, const unsigned char* request, unsigned char code,
                         const StringTable& attributes, const std::string& secret,
                         const CDictionary& dict) {
  const CAttributeIndex index(dict);
  const size_t n = EncodeReplyAttributes(attributes, index, reply + kPacketHeaderSize,
                                         kPacketBufferSize - kPacketHeaderSize);
  return CompleteReply(reply, request, code, n, secret);
}

inline std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<unsigned char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// A zeroed packet buffer holding the octets at its start.
inline std::vector<unsigned char> InBuffer(const std::vector<unsigned char>& octets) {
  std::vector<unsigned char> buf(kPacketBufferSize, 0);
  std::copy(octets.begin(), octets.begin() + std::min(octets.size(), buf.size()), buf.begin());
  return buf;
}

// A packet buffer with a header (authenticator 0x01..0x10), the attribute octets and a
// Length field of 20 plus those octets unless one is given.
inline std::vector<unsigned char> MakePacket(unsigned char code, unsigned char id,
                                             const std::vector<unsigned char>& attributes,
                                             long lengthField = -1) {
  std::vector<unsigned char> octets = {code, id, 0, 0};
  for (unsigned char i = 1; i <= 16; ++i) octets.push_back(i);
  octets.insert(octets.end(), attributes.begin(), attributes.end());
  const size_t length = lengthField < 0 ? octets.size() : static_cast<size_t>(lengthField);
  octets[2] = static_cast<unsigned char>(length >> 8);
  octets[3] = static_cast<unsigned char>(length);
  return InBuffer(octets);
}

inline std::vector<unsigned char> Md5Of(const std::vector<unsigned char>& input) {
  std::vector<unsigned char> digest(16);
  MD5Digest(digest.data(), input.data(), static_cast<uint32_t>(input.size()));
  return digest;
}

// Hides a password as a NAS does: padded with zeros to 16-octet blocks, each XORed with
// MD5 of the secret and the previous hidden block (the Request Authenticator first).
inline std::vector<unsigned char> HidePassword(const std::string& password,
                                               const std::string& secret,
                                               const unsigned char requestAuth[16]) {
  std::vector<unsigned char> plain(password.begin(), password.end());
  plain.resize((plain.size() + 15) / 16 * 16, 0);
  std::vector<unsigned char> hidden;
  std::vector<unsigned char> previous(requestAuth, requestAuth + 16);
  for (size_t start = 0; start < plain.size(); start += 16) {
    std::vector<unsigned char> input(secret.begin(), secret.end());
    input.insert(input.end(), previous.begin(), previous.end());
    const std::vector<unsigned char> b = Md5Of(input);
    for (size_t j = 0; j < 16; ++j) previous[j] = plain[start + j] ^ b[j];
    hidden.insert(hidden.end(), previous.begin(), previous.end());
  }
  return hidden;
}

}  // namespace vyr::testing
