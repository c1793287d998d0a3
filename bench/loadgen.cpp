// Load generator for PAP Access-Requests: keeps a window of requests in flight over several
// source sockets, rotates the identifiers of each socket, checks every reply's Response
// Authenticator and prints counts, requests per second and the p50/p99 latency.
//
//   vyr_loadgen [--host=127.0.0.1] [--port=1645] [--secret=loopback-secret]
//               [--users=10000] [--user-prefix=user] [--password-prefix=pass]
//               [--requests=N | --seconds=10] [--window=256] [--sockets=8]
//               [--timeout-ms=2000] [--reject-every=0]
//
// User i (0 to users-1) is the prefix and i in five digits ("user00042"), with the password
// prefix and the same digits. --reject-every=N sends every Nth request with a wrong
// password, so the reject path is measured too.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/Md5.h"
#include "common/Text.h"
#include "platform/Socket.h"
#include "server/radius/Packet.h"
#include "server/radius/RadiusTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

struct COptions {
  std::string host = "127.0.0.1";
  long port = 1645;
  std::string secret = "loopback-secret";
  long users = 10000;
  std::string userPrefix = "user";
  std::string passwordPrefix = "pass";
  long requests = 0;
  long seconds = 10;
  long window = 256;
  long sockets = 8;
  long timeoutMs = 2000;
  long rejectEvery = 0;
};

bool ParseOptions(int argc, char** argv, COptions* o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos) return false;
    const std::string name = arg.substr(2, eq - 2);
    const std::string value = arg.substr(eq + 1);
    const long number = static_cast<long>(vyr::ParseDecimal(value));
    if (name == "host") {
      o->host = value;
    } else if (name == "port") {
      o->port = number;
    } else if (name == "secret") {
      o->secret = value;
    } else if (name == "users") {
      o->users = number;
    } else if (name == "user-prefix") {
      o->userPrefix = value;
    } else if (name == "password-prefix") {
      o->passwordPrefix = value;
    } else if (name == "requests") {
      o->requests = number;
    } else if (name == "seconds") {
      o->seconds = number;
    } else if (name == "window") {
      o->window = number;
    } else if (name == "sockets") {
      o->sockets = number;
    } else if (name == "timeout-ms") {
      o->timeoutMs = number;
    } else if (name == "reject-every") {
      o->rejectEvery = number;
    } else {
      return false;
    }
  }
  return o->port > 0 && o->port < 65536 && o->users > 0 && o->window > 0 && o->sockets > 0 &&
         o->timeoutMs > 0 && (o->requests > 0 || o->seconds > 0);
}

struct CSlot {
  bool busy = false;
  bool expectAccept = false;
  Clock::time_point sent;
  unsigned char auth[16];
};

// One source socket and the 256 identifiers it may have in flight.
struct CSource {
  vyr::CSocket sock;
  std::array<CSlot, 256> slots;
  unsigned nextId = 0;
  int inFlight = 0;
};

struct CCounts {
  long sent = 0, answered = 0, accepted = 0, rejected = 0, lost = 0, badAuth = 0, unexpected = 0;
};

void Append(std::string* p, unsigned char type, const std::string& value) {
  p->push_back(static_cast<char>(type));
  p->push_back(static_cast<char>(value.size() + 2));
  *p += value;
}

// The request of user `index` with a fresh authenticator; the password is wrong on purpose
// when `accept` is false.
std::string BuildRequest(const COptions& o, unsigned char id, long index, bool accept,
                         std::mt19937_64& random, unsigned char auth[16]) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%05ld", index);
  for (int i = 0; i < 16; i += 8) {
    const uint64_t r = random();
    std::memcpy(auth + i, &r, 8);
  }
  const std::string password = accept ? o.passwordPrefix + digits : "wrong-" + std::string(digits);
  const std::vector<unsigned char> hidden = vyr::testing::HidePassword(password, o.secret, auth);
  std::string p = {1, static_cast<char>(id), 0, 0};
  p.append(reinterpret_cast<const char*>(auth), 16);
  Append(&p, 1, o.userPrefix + digits);
  Append(&p, 2, std::string(hidden.begin(), hidden.end()));
  Append(&p, 4, std::string("\x7f\x00\x00\x01", 4));
  const uint32_t port = static_cast<uint32_t>(index % 1000);
  Append(&p, 5, {0, 0, static_cast<char>(port >> 8), static_cast<char>(port)});
  p[2] = static_cast<char>(p.size() >> 8);
  p[3] = static_cast<char>(p.size());
  return p;
}

// True when the reply's Length field is its size and its Response Authenticator is the MD5
// of Code, Identifier, Length, the request's authenticator, the attributes and the secret.
bool ReplyAuthentic(const unsigned char* reply, size_t n, const unsigned char requestAuth[16],
                    const std::string& secret) {
  if (n < vyr::kPacketHeaderSize || vyr::PacketLengthField(reply) != n) return false;
  unsigned char digest[16];
  vyr::MD5_CTX ctx;
  vyr::MD5Init(&ctx);
  vyr::MD5Update(&ctx, reply, 4);
  vyr::MD5Update(&ctx, requestAuth, 16);
  vyr::MD5Update(&ctx, reply + 20, static_cast<uint32_t>(n - 20));
  vyr::MD5Update(&ctx, reinterpret_cast<const unsigned char*>(secret.data()),
                 static_cast<uint32_t>(secret.size()));
  vyr::MD5Final(digest, &ctx);
  return std::memcmp(digest, reply + 4, 16) == 0;
}

double Percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const size_t i = std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()));
  return sorted[i];
}

}  // namespace

int main(int argc, char** argv) {
  COptions o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: vyr_loadgen [--host=A] [--port=N] [--secret=S] [--users=N] "
                 "[--user-prefix=P] [--password-prefix=P] [--requests=N | --seconds=N] "
                 "[--window=N] [--sockets=N] [--timeout-ms=N] [--reject-every=N]\n");
    return 2;
  }
  in_addr address{};
  if (!vyr::ResolveIPv4(o.host, &address)) {
    std::fprintf(stderr, "unknown host %s\n", o.host.c_str());
    return 1;
  }
  const sockaddr_in to = vyr::MakeAddress(address, static_cast<uint16_t>(o.port));
  // Each source can hold 256 identifiers; the window never needs more than that.
  o.window = std::min(o.window, o.sockets * 256);

  std::vector<CSource> sources(static_cast<size_t>(o.sockets));
  std::vector<pollfd> polls;
  for (CSource& s : sources) {
    if (vyr::OpenUdpSocket(&s.sock) != 0 || vyr::BindSocket(s.sock, "0.0.0.0", 0) != 0) {
      std::fprintf(stderr, "cannot open a source socket\n");
      return 1;
    }
    vyr::SetReceiveBuffer(s.sock, 4 * 1024 * 1024);
    polls.push_back({s.sock.Fd(), POLLIN, 0});
  }

  std::mt19937_64 random(20260708);
  CCounts counts;
  std::vector<double> latencies;
  const auto timeout = std::chrono::milliseconds(o.timeoutMs);
  const Clock::time_point start = Clock::now();
  const Clock::time_point stopSending = start + std::chrono::seconds(o.seconds);
  Clock::time_point lastAnswer = start;
  long inFlight = 0;
  size_t nextSource = 0;
  unsigned char reply[vyr::kPacketBufferSize];

  auto sending = [&] {
    return o.requests > 0 ? counts.sent < o.requests : Clock::now() < stopSending;
  };
  while (sending() || inFlight > 0) {
    // Fill the window, taking the sources in turn.
    while (inFlight < o.window && sending()) {
      CSource& s = sources[nextSource];
      nextSource = (nextSource + 1) % sources.size();
      if (s.inFlight >= 256) continue;
      while (s.slots[s.nextId].busy) s.nextId = (s.nextId + 1) % 256;
      const unsigned id = s.nextId;
      s.nextId = (s.nextId + 1) % 256;
      CSlot& slot = s.slots[id];
      const long index = counts.sent % o.users;
      slot.expectAccept = o.rejectEvery <= 0 || (counts.sent + 1) % o.rejectEvery != 0;
      const std::string request = BuildRequest(o, static_cast<unsigned char>(id), index,
                                               slot.expectAccept, random, slot.auth);
      slot.sent = Clock::now();
      if (vyr::SendDatagram(s.sock, request.data(), request.size(), to) < 0) {
        std::fprintf(stderr, "send failed\n");
        return 1;
      }
      slot.busy = true;
      ++s.inFlight;
      ++inFlight;
      ++counts.sent;
    }

    ::poll(polls.data(), polls.size(), 10);
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < sources.size(); ++i) {
      CSource& s = sources[i];
      if (polls[i].revents & POLLIN) {
        for (;;) {
          const ssize_t n = ::recv(s.sock.Fd(), reply, sizeof reply, MSG_DONTWAIT);
          if (n < 0) break;
          if (n < 2) continue;
          CSlot& slot = s.slots[reply[1]];
          // A late answer to a request already counted as lost has no slot any more.
          if (!slot.busy) continue;
          const Clock::time_point got = Clock::now();
          slot.busy = false;
          --s.inFlight;
          --inFlight;
          ++counts.answered;
          lastAnswer = got;
          latencies.push_back(std::chrono::duration<double, std::milli>(got - slot.sent).count());
          if (!ReplyAuthentic(reply, static_cast<size_t>(n), slot.auth, o.secret)) {
            ++counts.badAuth;
            continue;
          }
          if (reply[0] == 2) {
            ++counts.accepted;
          } else if (reply[0] == 3) {
            ++counts.rejected;
          }
          if ((reply[0] == 2) != slot.expectAccept) ++counts.unexpected;
        }
      }
      for (CSlot& slot : s.slots) {
        if (slot.busy && now - slot.sent > timeout) {
          slot.busy = false;
          --s.inFlight;
          --inFlight;
          ++counts.lost;
        }
      }
    }
  }

  std::sort(latencies.begin(), latencies.end());
  const double seconds = std::chrono::duration<double>(lastAnswer - start).count();
  std::printf("sent %ld\n", counts.sent);
  std::printf("answered %ld\n", counts.answered);
  std::printf("accepted %ld\n", counts.accepted);
  std::printf("rejected %ld\n", counts.rejected);
  std::printf("lost %ld\n", counts.lost);
  std::printf("bad authenticators %ld\n", counts.badAuth);
  std::printf("unexpected outcomes %ld\n", counts.unexpected);
  std::printf("requests per second %.0f\n", seconds > 0 ? counts.answered / seconds : 0.0);
  std::printf("p50 latency ms %.3f\n", Percentile(latencies, 0.50));
  std::printf("p99 latency ms %.3f\n", Percentile(latencies, 0.99));
  return 0;
}
