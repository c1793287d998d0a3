// Fuzz target: the table of answered requests of a real accounting listener over loopback,
// driven with a script of genuine requests, their repeats, and forged datagrams around
// them: copies with the genuine key but other octets, spoofed keys under other Request
// Authenticators, copies from an unlisted address, copies with a broken
// Message-Authenticator, taken in receives of one or many. Every input has requests of its
// own; each must leave at most one detail record, exactly one once it was answered, and
// every answer to it must be the first, octet for octet.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "common/HmacMd5.h"
#include "common/Md5.h"
#include "platform/Socket.h"
#include "platform/SystemLog.h"
#include "server/acct/FuzzAcctListener.h"
#include "server/config/DictionaryFile.h"
#include "server/radius/Packet.h"
#include "server/radius/RadiusListener.h"

namespace {

const char kSecret[] = "fuzz-secret";
constexpr int kRequests = 4;

struct CHarness : vyr::CFuzzAcctListener {
  CHarness() : CFuzzAcctListener(kSecret, {{"AcctSync", "No"}, {"DuplicateWindow", "60"}}) {}
};

std::string Attribute(unsigned char type, const std::string& value) {
  return std::string(1, static_cast<char>(type)) + static_cast<char>(value.size() + 2) + value;
}

// The Request Authenticator of an Accounting-Request, over its octets and the secret.
void Sign(std::string* packet) {
  const std::string input =
      packet->substr(0, 4) + std::string(16, '\0') + packet->substr(20) + kSecret;
  unsigned char digest[16];
  vyr::MD5Digest(digest, reinterpret_cast<const unsigned char*>(input.data()),
                 static_cast<uint32_t>(input.size()));
  packet->replace(4, 16, reinterpret_cast<const char*>(digest), 16);
}

// An Accounting-Request with the attributes, a Message-Authenticator last where asked for
// (worked out with the authenticator field as zeros), and its Request Authenticator.
std::string Request(unsigned char id, const std::string& attributes, bool signature) {
  std::string body = attributes;
  if (signature) body += Attribute(80, std::string(16, '\0'));
  const size_t length = 20 + body.size();
  std::string packet = std::string{4, static_cast<char>(id), static_cast<char>(length >> 8),
                                   static_cast<char>(length)} +
                       std::string(16, '\0') + body;
  if (signature) {
    unsigned char digest[16];
    vyr::HmacMd5Digest(digest, reinterpret_cast<const unsigned char*>(kSecret), sizeof kSecret - 1,
                       reinterpret_cast<const unsigned char*>(packet.data()),
                       static_cast<uint32_t>(packet.size()));
    packet.replace(packet.size() - 16, 16, reinterpret_cast<const char*>(digest), 16);
  }
  Sign(&packet);
  return packet;
}

// The detail log text added since the last call.
std::string NewDetail(const std::string& logs) {
  static std::map<std::string, size_t> seen;
  std::string added;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    const std::string name = entry.path().filename();
    if (name.compare(0, 5, "Acct.") != 0) continue;
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    size_t& at = seen[name];
    const off_t size = ::lseek(fd, 0, SEEK_END);
    std::string text(static_cast<size_t>(size) - at, '\0');
    if (::pread(fd, text.data(), text.size(), static_cast<off_t>(at)) !=
        static_cast<ssize_t>(text.size())) {
      __builtin_trap();
    }
    ::close(fd);
    added += text;
    at = static_cast<size_t>(size);
    if (at > (1 << 20)) {
      std::filesystem::resize_file(entry.path(), 0);
      at = 0;
    }
  }
  return added;
}

size_t CountOf(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CHarness h;
  static unsigned long long input = 0;
  ++input;
  NewDetail(h.logs);
  std::string genuine[kRequests];
  std::string session[kRequests];
  for (int k = 0; k < kRequests; ++k) {
    session[k] = "r" + std::to_string(input) + "-" + std::to_string(k) + ";";
    // Two of them share an Identifier, one is signed.
    genuine[k] = Request(
        static_cast<unsigned char>(k == 3 ? 0 : k),
        Attribute(1, "bob") + Attribute(40, std::string("\0\0\0\2", 4)) + Attribute(44, session[k]),
        k == 2);
  }
  std::string first[kRequests];
  bool pending = false;
  auto serve = [&] {
    if (!pending) return;
    h.listener->ServeBatch();
    pending = false;
    for (vyr::CSocket* sock : {&h.listed, &h.unlisted}) {
      pollfd fd{sock->Fd(), POLLIN, 0};
      while (::poll(&fd, 1, 0) > 0) {
        unsigned char reply[vyr::kPacketBufferSize];
        sockaddr_in peer{};
        const long n = vyr::ReceiveDatagram(*sock, reply, sizeof reply, &peer);
        if (n < 0) continue;
        // Only the listed NAS is answered, and only for its genuine requests.
        if (sock != &h.listed || n != 20) __builtin_trap();
        int answered = -1;
        for (int k = 0; k < kRequests; ++k) {
          std::string check = std::string(reinterpret_cast<const char*>(reply), 4) +
                              genuine[k].substr(4, 16) + kSecret;
          unsigned char digest[16];
          vyr::MD5Digest(digest, reinterpret_cast<const unsigned char*>(check.data()),
                         static_cast<uint32_t>(check.size()));
          if (reply[1] == static_cast<unsigned char>(genuine[k][1]) &&
              std::memcmp(digest, reply + 4, 16) == 0) {
            answered = k;
          }
        }
        if (answered < 0) __builtin_trap();
        const std::string octets(reinterpret_cast<const char*>(reply), static_cast<size_t>(n));
        if (first[answered].empty()) first[answered] = octets;
        if (first[answered] != octets) __builtin_trap();
      }
    }
  };
  for (size_t i = 0; i + 1 < size && i < 64; i += 2) {
    const int op = data[i] & 7;
    const int k = (data[i] >> 3) % kRequests;
    const uint8_t param = data[i + 1];
    std::string datagram = genuine[k];
    vyr::CSocket* from = &h.listed;
    switch (op) {
      case 0:
        break;
      case 1:
        from = &h.unlisted;
        break;
      case 2:  // the genuine key, one octet of the rest changed
        datagram[20 + param % (datagram.size() - 20)] ^= static_cast<char>(param | 1);
        break;
      case 3:  // a spoofed key: the genuine Identifier under another authenticator
        datagram[4 + param % 16] ^= static_cast<char>(param | 1);
        break;
      case 4:  // a broken Message-Authenticator under a right Request Authenticator
        datagram = Request(static_cast<unsigned char>(genuine[k][1]),
                           Attribute(1, "bob") + Attribute(40, std::string("\0\0\0\2", 4)) +
                               Attribute(44, session[k]) +
                               Attribute(80, std::string(16, static_cast<char>(param))),
                           false);
        break;
      case 5:  // the copy cut short by its Length field
        datagram[3] = static_cast<char>(datagram[3] - 1 - param % 4);
        break;
      default:
        serve();
        continue;
    }
    if (vyr::SendDatagram(*from, datagram.data(), datagram.size(), h.to) >= 0) pending = true;
    if (param & 0x80) serve();
  }
  serve();
  const std::string detail = NewDetail(h.logs);
  for (int k = 0; k < kRequests; ++k) {
    const size_t records = CountOf(detail, session[k] + "\n");
    if (records > 1 || (!first[k].empty() && records != 1)) __builtin_trap();
  }
  return 0;
}
