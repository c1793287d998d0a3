// Fuzz target: one accounting pass of a real listener over loopback. The first input octet
// steers the NAS stand-in (bit 0: give the datagram a correct Request Authenticator, bit 1:
// send from an address the clients table does not list); the rest is the datagram. After
// each pass the detail log must have gained nothing or whole records, and any reply must
// be an Accounting-Response to a listed client, carrying nothing but the request's
// Proxy-States (and, answering a Status-Server, a Message-Authenticator first).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "common/Md5.h"
#include "platform/Socket.h"
#include "platform/SystemLog.h"
#include "server/acct/FuzzAcctListener.h"
#include "server/config/DictionaryFile.h"
#include "server/radius/Packet.h"
#include "server/radius/ProtocolAttributes.h"
#include "server/radius/RadiusListener.h"

namespace {

const char kSecret[] = "fuzz-secret";

struct CHarness : vyr::CFuzzAcctListener {
  CHarness() : CFuzzAcctListener(kSecret, {{"LogSummaryAttributes", "44,46,42,43"}}) {}
  std::map<std::string, size_t> seen;  // detail log octets checked so far, by file name
};

void Sign(std::string* packet) {
  if (packet->size() < vyr::kPacketHeaderSize) return;
  const auto* octets = reinterpret_cast<const unsigned char*>(packet->data());
  size_t length = vyr::PacketLengthField(octets);
  if (length < vyr::kPacketHeaderSize || length > packet->size()) return;
  std::string signedPart =
      packet->substr(0, 4) + std::string(16, '\0') + packet->substr(20, length - 20) + kSecret;
  unsigned char digest[16];
  vyr::MD5Digest(digest, reinterpret_cast<const unsigned char*>(signedPart.data()),
                 static_cast<uint32_t>(signedPart.size()));
  packet->replace(4, 16, reinterpret_cast<const char*>(digest), 16);
}

bool IsRecord(const std::string& text) {
  // Header: "MM/DD/YYYY HH:MM:SS", a tab, the other fields.
  static const char kStamp[] = "99/99/9999 99:99:99\t";
  if (text.size() < sizeof kStamp) return false;
  for (size_t k = 0; k + 1 < sizeof kStamp; ++k) {
    const char c = text[k];
    if (kStamp[k] == '9' ? (c < '0' || c > '9') : c != kStamp[k]) return false;
  }
  // Then NAME=VALUE lines and one empty line, which ends the record.
  size_t pos = text.find('\n');
  while (pos != std::string::npos && pos + 1 < text.size()) {
    const size_t next = text.find('\n', pos + 1);
    if (next == std::string::npos) return false;
    // One record ends here; a count of discarded datagrams may come before the next.
    if (next == pos + 1) return next + 1 == text.size() || IsRecord(text.substr(next + 1));
    const std::string line = text.substr(pos + 1, next - pos - 1);
    const size_t eq = line.find('=');
    if (eq == 0 || eq == std::string::npos) return false;
    for (size_t k = 0; k < eq; ++k) {
      const char c = line[k];
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    pos = next;
  }
  return false;
}

// What a pass added to the detail logs is nothing or whole records.
void CheckDetailLogs(CHarness& h) {
  for (const auto& entry : std::filesystem::directory_iterator(h.logs)) {
    const std::string name = entry.path().filename();
    if (name.compare(0, 5, "Acct.") != 0) continue;
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    size_t& seen = h.seen[name];
    const off_t size = ::lseek(fd, 0, SEEK_END);
    std::string added(static_cast<size_t>(size) - seen, '\0');
    const bool read = ::pread(fd, added.data(), added.size(), static_cast<off_t>(seen)) ==
                      static_cast<ssize_t>(added.size());
    ::close(fd);
    if (!read || (!added.empty() && !IsRecord(added))) __builtin_trap();
    seen = static_cast<size_t>(size);
    // Keep the files small over a long run.
    if (seen > (1 << 20)) {
      std::filesystem::resize_file(entry.path(), 0);
      seen = 0;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CHarness h;
  // The start record the listener wrote is not the work of a pass.
  static const bool started = (CheckDetailLogs(h), true);
  static_cast<void>(started);
  if (size == 0) return 0;
  const uint8_t control = data[0];
  // The receive buffer takes at most kPacketBufferSize octets; a little more shows the cut.
  std::string datagram(reinterpret_cast<const char*>(data + 1),
                       std::min(size - 1, vyr::kPacketBufferSize + 64));
  if (control & 1) Sign(&datagram);

  vyr::CSocket& from = (control & 2) ? h.unlisted : h.listed;
  in_addr loopback{};
  vyr::ParseIPv4("127.0.0.1", &loopback);
  if (vyr::SendDatagram(from, datagram.data(), datagram.size(),
                        vyr::MakeAddress(loopback, h.port)) < 0) {
    return 0;
  }
  // A wake-up datagram ends the loop; the listener itself is unchanged and serves on.
  h.listener->ServeBatch();

  pollfd fd{from.Fd(), POLLIN, 0};
  while (::poll(&fd, 1, 0) > 0) {
    unsigned char reply[vyr::kPacketBufferSize];
    sockaddr_in peer{};
    const long n = vyr::ReceiveDatagram(from, reply, sizeof reply, &peer);
    if (n < 0) continue;
    // No sender that is no client, and no packet that is not well-formed, is answered.
    if ((control & 2) || datagram.size() > vyr::kMaxPacketLength ||
        n > static_cast<long>(vyr::kMaxPacketLength)) {
      __builtin_trap();
    }
    if (n < 20 || datagram.size() < 20 || reply[0] != vyr::kAccountingResponse ||
        reply[1] != static_cast<unsigned char>(datagram[1]) ||
        vyr::PacketLengthField(reply) != static_cast<size_t>(n)) {
      __builtin_trap();
    }
    long pos = 20;
    if (datagram[0] == vyr::kStatusServer) {
      if (n < 38 || reply[20] != vyr::kMessageAuthenticatorAttribute || reply[21] != 18) {
        __builtin_trap();
      }
      pos = 38;
    }
    for (; pos < n; pos += reply[pos + 1]) {
      if (pos + 2 > n || reply[pos] != vyr::kProxyStateAttribute || reply[pos + 1] < 2) {
        __builtin_trap();
      }
    }
  }
  CheckDetailLogs(h);
  return 0;
}
