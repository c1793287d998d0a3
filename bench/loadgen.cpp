// Load generator for PAP Access-Requests or Accounting-Requests: keeps a window of
// requests in flight over several source sockets (and threads), rotates the identifiers of
// each socket, checks every reply's Response Authenticator and prints counts, requests per
// second and the p50/p99 latency.
//
//   vyr_loadgen [--host=127.0.0.1] [--port=1645] [--secret=loopback-secret]
//               [--mode=auth|acct] [--users=10000] [--user-prefix=user]
//               [--password-prefix=pass] [--requests=N | --seconds=10] [--window=256]
//               [--sockets=8] [--threads=1] [--timeout-ms=2000] [--reject-every=0]
//               [--first-number=0] [--transport=udp|tls] [--certificate=F --key=F]
//               [--psk=IDENTITY:HEX] [--trust=FINGERPRINT] [--records=packet|batch]
//
// User i (0 to users-1) is the prefix and i in five digits ("user00042"), with the password
// prefix and the same digits. --reject-every=N sends every Nth request with a wrong
// password, so the reject path is measured too. --mode=acct sends Accounting-Requests,
// a Start and a Stop for each session in turn. --first-number=N numbers the requests from
// N on (an even N keeps a Start and its Stop together), so that runs against one
// accounting table do not repeat each other's sessions. --transport=tls sends over RADIUS
// over TLS (RFC 6614) instead: --sockets connections to the TLS port, the client proving
// itself with --certificate and --key (PEM files) or --psk (the identity and the key in
// hex), and --trust the SHA-256 fingerprint the server's certificate must have (any is
// taken without it). The secret over TLS is "radsec". --records=batch writes each batch of
// requests of a connection in one TLS record instead of one record per request.
#include <cstdio>
#include <string>

#include "bench/LoadGenerator.h"
#include "common/Text.h"
#include "platform/Tls.h"

namespace {

bool ParseOptions(int argc, char** argv, vyr::bench::CLoadOptions* o) {
  long port = o->port;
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
      port = number;
    } else if (name == "secret") {
      o->secret = value;
    } else if (name == "mode") {
      if (value != "auth" && value != "acct") return false;
      o->mode = value == "acct" ? vyr::bench::LoadMode::Acct : vyr::bench::LoadMode::Auth;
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
    } else if (name == "threads") {
      o->threads = number;
    } else if (name == "timeout-ms") {
      o->timeoutMs = number;
    } else if (name == "reject-every") {
      o->rejectEvery = number;
    } else if (name == "first-number") {
      o->firstNumber = number;
    } else if (name == "transport") {
      if (value != "udp" && value != "tls") return false;
      o->tls = value == "tls";
    } else if (name == "certificate") {
      o->tlsCertificate = value;
    } else if (name == "key") {
      o->tlsKey = value;
    } else if (name == "psk") {
      const size_t colon = value.find(':');
      if (colon == std::string::npos || colon == 0) return false;
      o->tlsPskIdentity = value.substr(0, colon);
      if (!vyr::ParseHexOctets(value.substr(colon + 1), &o->tlsPskKey) || o->tlsPskKey.empty()) {
        return false;
      }
    } else if (name == "records") {
      if (value != "packet" && value != "batch") return false;
      o->tlsRecordPerPacket = value == "packet";
    } else if (name == "trust") {
      if (!vyr::SameFingerprint(value, value)) return false;
      o->tlsTrust = value;
    } else {
      return false;
    }
  }
  o->port = static_cast<uint16_t>(port);
  return port > 0 && port < 65536 && o->users > 0 && o->window > 0 && o->sockets > 0 &&
         o->threads > 0 && o->timeoutMs > 0 && o->firstNumber >= 0 &&
         (o->requests > 0 || o->seconds > 0);
}

}  // namespace

int main(int argc, char** argv) {
  vyr::bench::CLoadOptions o;
  if (!ParseOptions(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: vyr_loadgen [--host=A] [--port=N] [--secret=S] [--mode=auth|acct] "
                 "[--users=N] [--user-prefix=P] [--password-prefix=P] "
                 "[--requests=N | --seconds=N] [--window=N] [--sockets=N] [--threads=N] "
                 "[--timeout-ms=N] [--reject-every=N] [--first-number=N] "
                 "[--transport=udp|tls] [--certificate=F --key=F] [--psk=IDENTITY:HEX] "
                 "[--trust=FINGERPRINT] [--records=packet|batch]\n");
    return 2;
  }
  vyr::bench::CLoadResult r;
  std::string error;
  if (!vyr::bench::RunLoad(o, &r, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("sent %ld\n", r.sent);
  std::printf("answered %ld\n", r.answered);
  std::printf("accepted %ld\n", r.accepted);
  std::printf("rejected %ld\n", r.rejected);
  std::printf("responded %ld\n", r.responded);
  std::printf("lost %ld\n", r.lost);
  std::printf("bad authenticators %ld\n", r.badAuthenticators);
  std::printf("unexpected outcomes %ld\n", r.unexpected);
  std::printf("requests per second %.0f\n", r.RequestsPerSecond());
  std::printf("p50 latency ms %.3f\n", r.p50Ms);
  std::printf("p99 latency ms %.3f\n", r.p99Ms);
  return 0;
}
