// A one-thread UDP responder: the fastest a one-thread request/reply server can be on this
// machine. Every Access-Request gets an Access-Accept and every Accounting-Request an
// Accounting-Response, 20 octets with a correct Response Authenticator over a fixed
// secret; nothing is checked, decoded, looked up or logged. By default one recvfrom and
// one sendto per datagram, like the server's listeners; --batch N moves up to N datagrams
// per recvmmsg and sendmmsg call instead, the most one thread can answer here (and a check
// that the load generator is not the bottleneck).
//
//   trivial_responder [--address A] [--port P] [--secret S] [--batch N]
//
// Prints "listening on A:P" once bound (port 0 picks a free one) and runs until killed.
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/Md5.h"
#include "platform/Socket.h"

namespace {

constexpr size_t kHeader = 20;
constexpr size_t kRoom = 4096;
constexpr long kMaxBatch = 256;

void Usage() {
  std::fprintf(stderr,
               "usage: trivial_responder [--address A] [--port P] [--secret S] [--batch N]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  std::string secret = "loopback-secret";
  long port = 0;
  long batch = 1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) Usage();
    if (arg == "--address") {
      address = argv[++i];
    } else if (arg == "--port") {
      port = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--secret") {
      secret = argv[++i];
    } else if (arg == "--batch") {
      batch = std::strtol(argv[++i], nullptr, 10);
      if (batch < 1 || batch > kMaxBatch) Usage();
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
  // Turns a request into its reply in place; false for anything but a request.
  auto answer = [&](unsigned char* packet, long n) {
    if (n < static_cast<long>(kHeader)) return false;
    unsigned char code;
    if (packet[0] == 1) {
      code = 2;
    } else if (packet[0] == 4) {
      code = 5;
    } else {
      return false;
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
    return true;
  };

  static unsigned char packets[kMaxBatch][kRoom];
  if (batch == 1) {
    for (;;) {
      sockaddr_in peer{};
      long n = vyr::ReceiveDatagram(sock, packets[0], kRoom, &peer);
      if (answer(packets[0], n)) vyr::SendDatagram(sock, packets[0], kHeader, peer);
    }
  }
  static sockaddr_in peers[kMaxBatch];
  static iovec iov[kMaxBatch];
  static mmsghdr in[kMaxBatch];
  static mmsghdr out[kMaxBatch];
  for (;;) {
    for (long k = 0; k < batch; ++k) {
      iov[k] = {packets[k], kRoom};
      in[k] = {};
      in[k].msg_hdr.msg_name = &peers[k];
      in[k].msg_hdr.msg_namelen = sizeof peers[k];
      in[k].msg_hdr.msg_iov = &iov[k];
      in[k].msg_hdr.msg_iovlen = 1;
    }
    // Blocks for the first datagram, then takes what is queued.
    int n = ::recvmmsg(sock.Fd(), in, static_cast<unsigned>(batch), MSG_WAITFORONE, nullptr);
    if (n <= 0) continue;
    unsigned replies = 0;
    for (int k = 0; k < n; ++k) {
      if (!answer(packets[k], in[k].msg_len)) continue;
      out[replies] = {};
      out[replies].msg_hdr.msg_name = &peers[k];
      out[replies].msg_hdr.msg_namelen = sizeof peers[k];
      iov[k].iov_len = kHeader;
      out[replies].msg_hdr.msg_iov = &iov[k];
      out[replies].msg_hdr.msg_iovlen = 1;
      ++replies;
    }
    for (unsigned sent = 0; sent < replies;) {
      int m = ::sendmmsg(sock.Fd(), out + sent, replies - sent, 0);
      if (m <= 0) break;
      sent += static_cast<unsigned>(m);
    }
  }
}
