// Load generator for RADIUS over TLS: PAP Access-Requests on several TLS connections
// (TLS-PSK), each keeping a window of requests in flight, identifiers rotating on each
// connection. Prints the requests answered, accepted and lost, and requests per second.
//
//   vyr_radsec_loadgen PORT PSK-IDENTITY PSK-HEX [connections=16] [window=16]
//                      [seconds=5] [users=10000]
//
// User i is "user" and i in five digits, its password "pass" and the same digits, as
// bench/make-users writes them; the shared secret is "radsec".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/Md5.h"
#include "common/Text.h"
#include "platform/Socket.h"
#include "platform/Tls.h"

namespace {

constexpr const char* kSecret = "radsec";

std::string Attribute(unsigned char type, const std::string& value) {
  return std::string(1, static_cast<char>(type)) + static_cast<char>(value.size() + 2) + value;
}

// An Access-Request for user n with its password hidden under the secret.
std::string Request(unsigned char id, long n) {
  char digits[24];  // room for any long, so the optimised build sees no truncation
  std::snprintf(digits, sizeof digits, "%05ld", n);
  std::string authenticator(16, '\0');
  for (int i = 0; i < 16; ++i) authenticator[i] = static_cast<char>(id * 7 + i * 13 + n);
  std::string password = std::string("pass") + digits;
  password.resize(16, '\0');
  std::string hidden(16, '\0');
  unsigned char digest[16];
  const std::string input = kSecret + authenticator;
  vyr::MD5Digest(digest, reinterpret_cast<const unsigned char*>(input.data()),
                 static_cast<uint32_t>(input.size()));
  for (int i = 0; i < 16; ++i) hidden[i] = static_cast<char>(password[i] ^ digest[i]);
  const std::string attributes = Attribute(1, std::string("user") + digits) + Attribute(2, hidden);
  const size_t length = 20 + attributes.size();
  std::string packet = {1, static_cast<char>(id), static_cast<char>(length >> 8),
                        static_cast<char>(length & 0xFF)};
  return packet + authenticator + attributes;
}

struct CCounts {
  std::atomic<long> answered{0};
  std::atomic<long> accepted{0};
  std::atomic<long> failed{0};
};

void RunConnection(uint16_t port, const vyr::CTlsContext& context, long window, long users,
                   std::chrono::steady_clock::time_point end, CCounts* counts) {
  vyr::CSocket sock;
  if (vyr::OpenTcpSocket(&sock) != 0 || vyr::ConnectSocket(sock, "127.0.0.1", port) != 0) {
    ++counts->failed;
    return;
  }
  vyr::CTlsSession session(context);
  if (session.Connect(sock, 5000) != 0) {
    ++counts->failed;
    return;
  }
  long n = std::rand() % users;
  unsigned char id = 0;
  std::string out;
  for (long i = 0; i < window; ++i) out += Request(id++, n++ % users);
  if (session.Send(out.data(), out.size(), 5000) < 0) return;
  long inFlight = window;
  std::string buffer;
  char buf[16384];
  while (inFlight > 0) {
    const long got = session.Receive(buf, sizeof buf, 3000);
    if (got <= 0) break;
    buffer.append(buf, static_cast<size_t>(got));
    out.clear();
    size_t at = 0;
    while (buffer.size() - at >= 20) {
      const size_t length = (static_cast<size_t>(static_cast<unsigned char>(buffer[at + 2])) << 8) |
                            static_cast<unsigned char>(buffer[at + 3]);
      if (buffer.size() - at < length) break;
      ++counts->answered;
      if (buffer[at] == 2) ++counts->accepted;
      --inFlight;
      at += length;
      if (std::chrono::steady_clock::now() < end) {
        out += Request(id++, n++ % users);
        ++inFlight;
      }
    }
    buffer.erase(0, at);
    if (!out.empty() && session.Send(out.data(), out.size(), 5000) < 0) break;
  }
  counts->failed += inFlight;
  session.Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: vyr_radsec_loadgen PORT PSK-IDENTITY PSK-HEX [connections] [window] "
                 "[seconds] [users]\n");
    return 2;
  }
  const auto number = [&](int i, long fallback) {
    return argc > i ? static_cast<long>(vyr::ParseDecimal(argv[i])) : fallback;
  };
  const uint16_t port = static_cast<uint16_t>(number(1, 2083));
  vyr::CTlsClientOptions options;
  options.strPskIdentity = argv[2];
  if (!vyr::ParseHexOctets(argv[3], &options.strPskKey)) return 2;
  const long connections = number(4, 16);
  const long window = number(5, 16);
  const long seconds = number(6, 5);
  const long users = number(7, 10000);
  std::string error;
  auto context = vyr::CTlsContext::MakeClient(options, &error);
  if (!context) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  CCounts counts;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (long i = 0; i < connections; ++i) {
    threads.emplace_back(RunConnection, port, std::cref(*context), window, users, end, &counts);
  }
  for (std::thread& t : threads) t.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("answered=%ld accepted=%ld lost=%ld seconds=%.2f rps=%.0f\n", counts.answered.load(),
              counts.accepted.load(), counts.failed.load(), elapsed,
              elapsed > 0 ? static_cast<double>(counts.answered.load()) / elapsed : 0.0);
  return counts.answered.load() > 0 ? 0 : 1;
}
