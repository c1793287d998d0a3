// A one-thread UDP responder: the fastest a one-thread request/reply server can be on this
// machine. Every Access-Request gets an Access-Accept and every Accounting-Request an
// Accounting-Response, 20 octets with a correct Response Authenticator over a fixed
// secret; nothing is checked, decoded, looked up or logged. One recvfrom and one sendto
// per datagram, like the server's listeners.
//
//   trivial_responder [--address A] [--port P] [--secret S]
//
// Prints "listening on A:P" once bound (port 0 picks a free one) and runs until killed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/Md5.h"
#include "platform/Socket.h"

namespace {

constexpr size_t kHeader = 20;

void Usage() {
  std::fprintf(stderr, "usage: trivial_responder [--address A] [--port P] [--secret S]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  std::string secret = "loopback-secret";
  long port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) Usage();
    if (arg == "--address") {
      address = argv[++i];
    } else if (arg == "--port") {
      port = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--secret") {
      secret = argv[++i];
    } else {
      Usage();
    }
  }

  vyr::CSocket sock;
  if (vyr::OpenUdpSocket(&sock) != 0 ||
      vyr::BindSocket(sock, address, static_cast<uint16_t>(port)) != 0) {
    std::perror("trivial_responder: bind");
    return 1;
  }
  vyr::SetReceiveBuffer(sock, 8 * 1024 * 1024);
  sockaddr_in bound{};
  socklen_t boundLen = sizeof bound;
  ::getsockname(sock.Fd(), reinterpret_cast<sockaddr*>(&bound), &boundLen);
  std::printf("listening on %s:%u\n", address.c_str(), ntohs(bound.sin_port));
  std::fflush(stdout);

  // The digest input is code, identifier, length, request authenticator and the secret;
  // only the first 20 octets change per datagram.
  std::string digestInput(kHeader, '\0');
  digestInput += secret;
  auto* input = reinterpret_cast<unsigned char*>(digestInput.data());
  unsigned char packet[4096];
  for (;;) {
    sockaddr_in peer{};
    long n = vyr::ReceiveDatagram(sock, packet, sizeof packet, &peer);
    if (n < static_cast<long>(kHeader)) continue;
    unsigned char code;
    if (packet[0] == 1) {
      code = 2;
    } else if (packet[0] == 4) {
      code = 5;
    } else {
      continue;
    }
    input[0] = code;
    input[1] = packet[1];
    input[2] = 0;
    input[3] = kHeader;
    std::memcpy(input + 4, packet + 4, 16);
    packet[0] = code;
    packet[2] = 0;
    packet[3] = kHeader;
    vyr::MD5Digest(packet + 4, input, static_cast<uint32_t>(digestInput.size()));
    vyr::SendDatagram(sock, packet, kHeader, peer);
  }
}
