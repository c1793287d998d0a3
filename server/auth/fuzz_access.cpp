// Fuzz target: the whole decision on one datagram, as the listener makes it. The input's
// first octet picks the user folder (normal, accept-all or update default record), its
// second the sender (a listed or an unlisted loopback address); the rest is the datagram,
// sent over loopback to a real listener socket. Every well-formed datagram of the listed
// sender must be answered with an Access-Accept or Access-Reject of at most 4096 octets
// carrying the request's identifier and a Message-Authenticator first, but for an
// Access-Request whose Message-Authenticator is wrong and a Status-Server without a valid
// one, which are discarded; nothing else is answered. Every datagram is decided on its own
// (the requests answered lately are off here: mutated copies of one request share its key,
// and fuzz_repeats drives that table).
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/SystemLog.h"
#include "server/auth/AuthHandler.h"
#include "server/config/DictionaryFile.h"
#include "server/config/Tables.h"
#include "server/radius/AttributeCodec.h"
#include "server/radius/MessageAuthenticator.h"
#include "server/radius/Packet.h"
#include "server/radius/ProtocolAttributes.h"
#include "server/radius/RadiusListener.h"

namespace {

constexpr const char* kDictionary =
    "ATTRIBUTE User-Name 1 string\n"
    "ATTRIBUTE User-Password 2 string\n"
    "ATTRIBUTE CHAP-Password 3 string\n"
    "ATTRIBUTE NAS-IP-Address 4 ipaddr\n"
    "ATTRIBUTE NAS-Port 5 integer\n"
    "ATTRIBUTE Service-Type 6 integer\n"
    "ATTRIBUTE Framed-Protocol 7 integer\n"
    "ATTRIBUTE Framed-IP-Address 8 ipaddr\n"
    "ATTRIBUTE Reply-Message 18 string\n"
    "ATTRIBUTE Vendor-Specific 26 octets\n"
    "ATTRIBUTE Session-Timeout 27 integer\n"
    "ATTRIBUTE Idle-Timeout 28 integer\n"
    "ATTRIBUTE Calling-Station-Id 31 string\n"
    "ATTRIBUTE Wide-Number 300 string\n"
    "VALUE Service-Type Framed-User 2\n"
    "VALUE Framed-Protocol PPP 1\n";

constexpr const char* kUsers[][2] = {
    {"alice", "password=Alice-Secret1\nframed-protocol=ppp\nframed-ip-address=10.1.2.3\n"},
    {"station", "password=pw\ncalling-station-id=5551234\n"},
    {"timed",
     "password=pw\nvyrradius-time-intervals=2\nvyrradius-start-time1=08:00\n"
     "vyrradius-stop-time1=17:30\n"},
    {"inactive", "password=pw\nvyrradius-active=0\n"},
    {"upd", "password=update\nreply-message=Welcome\n"},
};

constexpr const char* kDefaults[] = {
    "service-type=framed-user\npassword=Default-Pass\n",
    "password=accept\nsession-timeout=600\n",
    "password=update\n",
};

// A free loopback port: one the kernel hands out, let go again for the listener.
uint16_t FreeLoopbackPort() {
  vyr::CSocket probe;
  if (vyr::OpenUdpSocket(&probe) != 0 || vyr::BindSocket(probe, "127.0.0.1", 0) != 0) {
    __builtin_trap();
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(probe.Fd(), reinterpret_cast<sockaddr*>(&bound), &len);
  return ntohs(bound.sin_port);
}

// One listener per user folder (normal, accept-all and update default record), each
// choosing its folder when it starts; bound, started, and served one receive at a time by
// the fuzz thread.
struct CFuzzListener {
  std::string home;
  std::vector<std::unique_ptr<vyr::CRadiusListener>> listeners;
  std::vector<sockaddr_in> to;
  vyr::CSocket listed, unlisted;

  CFuzzListener() {
    char tmpl[] = "/tmp/vyr-fuzz-access-XXXXXX";
    home = ::mkdtemp(tmpl);
    // Start messages would go to the system log.
    vyr::SetSystemLogSink([](const vyr::SystemLogRecord&) {});
    vyr::WriteWholeFile(home + "/Dictionary.cfg", kDictionary);
    auto tables = std::make_shared<vyr::CServerTables>();
    vyr::ReadDictionaryFile(&tables->Dictionary, home + "/Dictionary.cfg");
    tables->ConfigTable = {{"IPAddress", "127.0.0.1"},
                           {"LogFilePath", home},
                           {"LogExtension", ".log"},
                           {"LogAttributes", "4,6,7,8,31,1,2"},
                           {"DuplicateWindow", "0"}};
    tables->ClientSecrets = {{"127.0.0.1", "loopback-secret"}};
    tables->NasTable = {{"10.0.0.9:idle-timeout", "300"}, {":framed-protocol", "ppp"}};

    for (int mode = 0; mode < 3; ++mode) {
      std::string dir = home + "/users" + std::to_string(mode);
      ::mkdir(dir.c_str(), 0700);
      vyr::WriteWholeFile(dir + "/default", kDefaults[mode]);
      for (const auto& user : kUsers) vyr::WriteWholeFile(dir + "/" + user[0], user[1]);
      tables->ConfigTable["UserPath"] = dir;
      vyr::PublishTables(std::make_shared<vyr::CServerTables>(*tables));

      auto listener =
          std::make_unique<vyr::CRadiusListener>(std::make_unique<vyr::CAuthHandlerFactory>());
      const uint16_t port = FreeLoopbackPort();
      if (listener->BindSocket(port) != 0 || !listener->StartHandler(true)) __builtin_trap();
      in_addr loopback{};
      vyr::ParseIPv4("127.0.0.1", &loopback);
      to.push_back(vyr::MakeAddress(loopback, port));
      listeners.push_back(std::move(listener));
    }
    for (auto [sock, address] : {std::pair{&listed, "127.0.0.1"}, {&unlisted, "127.0.0.2"}}) {
      if (vyr::OpenUdpSocket(sock) != 0 || vyr::BindSocket(*sock, address, 0) != 0) {
        __builtin_trap();
      }
      vyr::SetReceiveTimeout(*sock, 5000);
    }
  }
  ~CFuzzListener() {
    listeners.clear();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CFuzzListener fuzz;
  if (size < 2 || size - 2 > vyr::kPacketBufferSize) return 0;
  const size_t mode = data[0] % 3;
  vyr::CRadiusListener& l = *fuzz.listeners[mode];
  vyr::CSocket& nas = data[1] & 1 ? fuzz.unlisted : fuzz.listed;
  const uint8_t* datagram = data + 2;
  const size_t length = size - 2;

  if (vyr::SendDatagram(nas, datagram, length, fuzz.to[mode]) < 0) __builtin_trap();
  if (!l.ServeBatch()) __builtin_trap();

  // Whether the datagram must be answered, from its Message-Authenticator.
  std::vector<unsigned char> packet(vyr::kPacketBufferSize, 0);
  std::copy(datagram, datagram + length, packet.begin());
  vyr::CProtocolAttributes found;
  vyr::ScanProtocolAttributes(packet.data(), length, &found);
  static vyr::CSigningKeys keys;
  const bool listed = (data[1] & 1) == 0;
  const bool valid = listed && vyr::CheckMessageAuthenticator(packet.data(), length, found,
                                                              keys.For("loopback-secret")) ==
                                   vyr::MessageAuthenticatorState::Valid;
  const unsigned char code = length > 0 ? datagram[0] : 0;
  // Only a well-formed packet of a listed client is answered.
  static const vyr::CAttributeIndex index(vyr::CurrentTables()->Dictionary);
  vyr::CProtocolAttributes strict;
  const bool wellFormed = vyr::ReadWellFormed(packet.data(), length, index, &strict);
  bool answered = true;
  if (!listed || !wellFormed) {
    answered = false;
  } else if (code == vyr::kStatusServer) {
    answered = valid;
  } else if (code == vyr::kAccessRequest && listed && found.messageAuthenticatorCount > 0) {
    answered = valid;
  }

  // The listener has sent what it sends before ServeBatch returns.
  unsigned char reply[vyr::kPacketBufferSize];
  const long n = answered ? ::recv(nas.Fd(), reply, sizeof reply, 0)
                          : ::recv(nas.Fd(), reply, sizeof reply, MSG_DONTWAIT);
  if (n < 0 && !answered) return 0;
  if (n < static_cast<long>(vyr::kPacketHeaderSize + vyr::kMessageAuthenticatorSize)) {
    __builtin_trap();
  }
  const int result = reply[0];
  if (result != 2 && result != 3) __builtin_trap();
  if (reply[1] != (length > 1 ? datagram[1] : 0)) __builtin_trap();
  if (vyr::PacketLengthField(reply) != static_cast<size_t>(n) ||
      n > static_cast<long>(vyr::kMaxPacketLength)) {
    __builtin_trap();
  }
  if (reply[20] != vyr::kMessageAuthenticatorAttribute || reply[21] != 18) __builtin_trap();
  // A reject carries nothing else but the request's Proxy-States.
  for (long pos = 38; result == 3 && pos < n; pos += reply[pos + 1]) {
    if (pos + 2 > n || reply[pos] != vyr::kProxyStateAttribute || reply[pos + 1] < 2) {
      __builtin_trap();
    }
  }
  return 0;
}
