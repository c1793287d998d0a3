// A one-thread UDP responder: the fastest a one-thread request/reply server can be on this
// machine. Every Access-Request gets an Access-Accept and every Accounting-Request an
// Accounting-Response, 20 octets with a correct Response Authenticator over a fixed
// secret; nothing is checked, decoded, looked up or logged. By default one recvfrom and
// one sendto per datagram, like the server's listeners; --batch N moves up to N datagrams
// per recvmmsg and sendmmsg call instead, the most one thread can answer here (and a check
// that the load generator is not the bottleneck). --threads T runs T threads on the one
// socket, as the server's lanes share theirs: with --batch, the most this machine answers.
//
//   trivial_responder [--address A] [--port P] [--secret S] [--batch N] [--threads T]
//
// Prints "listening on A:P" once bound (port 0 picks a free one) and runs until killed.
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Md5.h"
#include "platform/Socket.h"

namespace {

constexpr size_t kHeader = 20;
constexpr size_t kRoom = 4096;
constexpr long kMaxBatch = 256;
constexpr long kMaxThreads = 64;

void Usage() {
  std::fprintf(stderr,
               "usage: trivial_responder [--address A] [--port P] [--secret S] [--batch N] "
               "[--threads T]\n");
  std::exit(2);
}

// One answering thread: its own buffers and digest input, the shared socket.
class CResponder {
 public:
  CResponder(vyr::CSocket& sock, const std::string& secret, long batch)
      : m_sock(sock), m_batch(batch), m_digestInput(kHeader, '\0') {
    m_digestInput += secret;
  }

  [[noreturn]] void Run() {
    if (m_batch == 1) {
      for (;;) {
        sockaddr_in peer{};
        long n = vyr::ReceiveDatagram(m_sock, m_packets[0], kRoom, &peer);
        if (Answer(m_packets[0], n)) vyr::SendDatagram(m_sock, m_packets[0], kHeader, peer);
      }
    }
    for (;;) {
      for (long k = 0; k < m_batch; ++k) {
        m_iov[k] = {m_packets[k], kRoom};
        m_in[k] = {};
        m_in[k].msg_hdr.msg_name = &m_peers[k];
        m_in[k].msg_hdr.msg_namelen = sizeof m_peers[k];
        m_in[k].msg_hdr.msg_iov = &m_iov[k];
        m_in[k].msg_hdr.msg_iovlen = 1;
      }
      // Blocks for the first datagram, then takes what is queued.
      int n =
          ::recvmmsg(m_sock.Fd(), m_in, static_cast<unsigned>(m_batch), MSG_WAITFORONE, nullptr);
      if (n <= 0) continue;
      unsigned replies = 0;
      for (int k = 0; k < n; ++k) {
        if (!Answer(m_packets[k], m_in[k].msg_len)) continue;
        m_out[replies] = {};
        m_out[replies].msg_hdr.msg_name = &m_peers[k];
        m_out[replies].msg_hdr.msg_namelen = sizeof m_peers[k];
        m_iov[k].iov_len = kHeader;
        m_out[replies].msg_hdr.msg_iov = &m_iov[k];
        m_out[replies].msg_hdr.msg_iovlen = 1;
        ++replies;
      }
      for (unsigned sent = 0; sent < replies;) {
        int m = ::sendmmsg(m_sock.Fd(), m_out + sent, replies - sent, 0);
        if (m <= 0) break;
        sent += static_cast<unsigned>(m);
      }
    }
  }

 private:
  // Turns a request into its reply in place; false for anything but a request. The digest
  // input is code, identifier, length, request authenticator and the secret; only the
  // first 20 octets change per datagram.
  bool Answer(unsigned char* packet, long n) {
    if (n < static_cast<long>(kHeader)) return false;
    unsigned char code;
    if (packet[0] == 1) {
      code = 2;
    } else if (packet[0] == 4) {
      code = 5;
    } else {
      return false;
    }
    auto* input = reinterpret_cast<unsigned char*>(m_digestInput.data());
    input[0] = code;
    input[1] = packet[1];
    input[2] = 0;
    input[3] = kHeader;
    std::memcpy(input + 4, packet + 4, 16);
    packet[0] = code;
    packet[2] = 0;
    packet[3] = kHeader;
    vyr::MD5Digest(packet + 4, input, static_cast<uint32_t>(m_digestInput.size()));
    return true;
  }

  vyr::CSocket& m_sock;
  const long m_batch;
  std::string m_digestInput;
  unsigned char m_packets[kMaxBatch][kRoom];
  sockaddr_in m_peers[kMaxBatch];
  iovec m_iov[kMaxBatch];
  mmsghdr m_in[kMaxBatch];
  mmsghdr m_out[kMaxBatch];
};

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  std::string secret = "loopback-secret";
  long port = 0;
  long batch = 1;
  long threads = 1;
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
    } else if (arg == "--threads") {
      threads = std::strtol(argv[++i], nullptr, 10);
      if (threads < 1 || threads > kMaxThreads) Usage();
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

  std::vector<std::unique_ptr<CResponder>> responders;
  for (long t = 0; t < threads; ++t) {
    responders.push_back(std::make_unique<CResponder>(sock, secret, batch));
  }
  // Runs until killed: the other threads are never joined.
  for (long t = 1; t < threads; ++t) {
    std::thread([r = responders[static_cast<size_t>(t)].get()] { r->Run(); }).detach();
  }
  responders[0]->Run();
}
