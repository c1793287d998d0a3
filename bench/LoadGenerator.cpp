#include "bench/LoadGenerator.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "common/Md5.h"
#include "platform/Socket.h"
#include "platform/Tls.h"

namespace vyr::bench {

namespace {

// A NAS's Request Authenticators are unpredictable and never repeat (RFC 2865 section 3).
// A run that sent those of the run before it, from a source port the system handed out
// again, would send what the server takes for changed copies of the requests it answered
// within its DuplicateWindow: it drops them.
uint64_t SeedOf(long worker) {
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32) ^ device() ^ static_cast<uint64_t>(worker);
}

using Clock = std::chrono::steady_clock;

constexpr size_t kHeader = 20;
// Requests are small; replies get room for any attributes a server adds.
constexpr size_t kRequestRoom = 256;
constexpr size_t kReplyRoom = 4096;
// Datagrams moved per sendmmsg or recvmmsg call.
constexpr unsigned kReceiveBatch = 64;
constexpr auto kTimeoutScan = std::chrono::milliseconds(10);
// RFC 6613: a Length below the header or above the largest packet ends the stream.
constexpr size_t kLargestPacket = 4096;
constexpr int kTlsHandshakeMs = 10000;

// State of one identifier on one socket. The authenticator is kept as sent because the reply's
// digest covers it, and expectAccept is set for Access-Requests only.
struct CSlot {
  bool busy = false;
  bool expectAccept = false;
  long number = 0;
  Clock::time_point sent;
  unsigned char auth[16];
};

// One source socket, the 256 identifiers it may have in flight and its send batch.
struct CSource {
  CSocket sock;
  std::array<CSlot, 256> slots;
  unsigned nextId = 0;
  int inFlight = 0;
  unsigned pending = 0;
  std::array<std::array<unsigned char, kRequestRoom>, 256> requests;
  std::array<unsigned, 256> pendingIds;
  std::array<iovec, 256> iov;
  std::array<mmsghdr, 256> msgs;
  // Over TLS: the session, what has arrived of the stream and not yet made a whole
  // packet, and whether the connection has ended.
  std::unique_ptr<CTlsSession> tls;
  std::vector<unsigned char> stream;
  bool closed = false;
};

// Appends one attribute and moves the cursor past it. The length octet counts the type and length
// octets too, so a 4-octet value gives 6 and the longest value that fits is 253 octets.
void Put(unsigned char** p, unsigned char type, const void* value, size_t len) {
  (*p)[0] = type;
  (*p)[1] = static_cast<unsigned char>(len + 2);
  std::memcpy(*p + 2, value, len);
  *p += len + 2;
}

void PutInteger(unsigned char** p, unsigned char type, uint32_t v) {
  // Most significant octet first, whatever the host's byte order: 1000 becomes 0, 0, 3, 232.
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  Put(p, type, b, 4);
}

void Digest(unsigned char out[16], const unsigned char* a, size_t alen, const std::string& b) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, a, static_cast<uint32_t>(alen));
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(b.data()),
            static_cast<uint32_t>(b.size()));
  MD5Final(out, &ctx);
}

// The User-Password value of RFC 2865 section 5.2: the password padded to 16-octet
// blocks, each XORed with MD5 of the secret and the previous block (the authenticator
// first). Returns the value length.
size_t HidePassword(const std::string& password, const std::string& secret,
                    const unsigned char auth[16], unsigned char out[128]) {
  // Rounds up to whole blocks, with at least one and at most eight: 0 to 16 characters give 16
  // octets, 17 give 32, and anything past 128 is cut off.
  const size_t len = std::min<size_t>(128, std::max<size_t>(16, (password.size() + 15) / 16 * 16));
  std::memset(out, 0, len);
  std::memcpy(out, password.data(), std::min(password.size(), len));
  std::string key = secret;
  key.append(reinterpret_cast<const char*>(auth), 16);
  for (size_t block = 0; block < len; block += 16) {
    unsigned char b[16];
    Digest(b, reinterpret_cast<const unsigned char*>(key.data()), key.size(), "");
    for (int i = 0; i < 16; ++i) out[block + i] ^= b[i];
    // The next block is keyed by the hidden octets just written, not by the plain ones, so the
    // blocks must be done in order.
    key = secret;
    key.append(reinterpret_cast<const char*>(out + block), 16);
  }
  return len;
}

class CWorker {
 public:
  CWorker(const CLoadOptions& o, const CSocketAddress& to, const CTlsContext* tls, long first,
          long stride, long window, std::vector<Outcome>* outcomes)
      : m_o(o),
        m_to(to),
        m_tls(tls),
        m_next(first),
        m_stride(stride),
        m_window(window),
        m_outcomes(outcomes),
        m_random(SeedOf(first)) {}

  // Opens one of the worker's sockets (over TLS: connects and shakes hands); false on
  // failure with the reason in *error.
  bool AddSource(std::string* error) {
    auto s = std::make_unique<CSource>();
    if (m_tls) {
      if (!Connect(s.get(), error)) return false;
    } else {
      const bool six = m_to.IsIPv6();
      if (OpenUdpSocket(&s->sock, m_to.Family()) != 0 ||
          BindSocket(s->sock, six ? "::" : "0.0.0.0", 0) != 0) {
        *error = "cannot open a source socket";
        return false;
      }
      SetReceiveBuffer(s->sock, 4 * 1024 * 1024);
    }
    m_polls.push_back({s->sock.Fd(), POLLIN, 0});
    m_sources.push_back(std::move(s));
    return true;
  }

  void Run(Clock::time_point start) {
    m_start = start;
    m_lastAnswer = start;
    m_stopSending = start + std::chrono::seconds(m_o.seconds);
    Clock::time_point lastScan = start;
    std::vector<unsigned char> replies(kReceiveBatch * kReplyRoom);
    std::array<iovec, kReceiveBatch> iov;
    std::array<mmsghdr, kReceiveBatch> msgs;
    while (Sending() || m_inFlight > 0) {
      Fill();
      ::poll(m_polls.data(), m_polls.size(), 5);
      for (size_t i = 0; i < m_sources.size(); ++i) {
        if (!(m_polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        CSource& s = *m_sources[i];
        if (s.tls) {
          ReceiveStream(s);
          if (s.closed) m_polls[i].fd = -1;
          continue;
        }
        for (;;) {
          for (unsigned k = 0; k < kReceiveBatch; ++k) {
            iov[k] = {replies.data() + k * kReplyRoom, kReplyRoom};
            msgs[k] = {};
            msgs[k].msg_hdr.msg_iov = &iov[k];
            msgs[k].msg_hdr.msg_iovlen = 1;
          }
          const int n = ::recvmmsg(s.sock.Fd(), msgs.data(), kReceiveBatch, MSG_DONTWAIT, nullptr);
          if (n <= 0) break;
          const Clock::time_point got = Clock::now();
          for (int k = 0; k < n; ++k) {
            Answer(s, replies.data() + k * kReplyRoom, msgs[k].msg_len, got);
          }
          if (static_cast<unsigned>(n) < kReceiveBatch) break;
        }
      }
      const Clock::time_point now = Clock::now();
      if (now - lastScan >= kTimeoutScan || (!Sending() && m_inFlight > 0)) {
        lastScan = now;
        ExpireSlots(now);
      }
      // Every connection ended: nothing more can be sent or answered.
      if (m_tls && std::all_of(m_sources.begin(), m_sources.end(),
                               [](const auto& source) { return source->closed; })) {
        break;
      }
    }
    // The server is told the connections end, so it frees them at once.
    for (auto& source : m_sources) {
      if (source->tls && !source->closed) source->tls->Close();
    }
  }

  CLoadResult m_counts;
  std::vector<float> m_latencies;
  Clock::time_point m_lastAnswer;

 private:
  bool Sending() const {
    // The stop flag overrides both limits. Otherwise a positive request count decides, and the
    // clock is used only without one.
    if (m_o.stop && m_o.stop->load()) return false;
    return m_o.requests > 0 ? m_next < m_o.requests : Clock::now() < m_stopSending;
  }

  // Tops the window up: requests are built into each source's batch in turn, then every
  // batch goes out in one call.
  void Fill() {
    if (m_inFlight >= m_window || !Sending()) return;
    const Clock::time_point now = Clock::now();
    size_t tried = 0;
    while (m_inFlight < m_window && (m_o.requests > 0 ? m_next < m_o.requests : true) &&
           tried < m_sources.size()) {
      CSource& s = *m_sources[m_nextSource];
      m_nextSource = (m_nextSource + 1) % m_sources.size();
      if (s.inFlight >= 256 || s.closed) {
        ++tried;
        continue;
      }
      tried = 0;
      while (s.slots[s.nextId].busy) s.nextId = (s.nextId + 1) % 256;
      const unsigned id = s.nextId;
      s.nextId = (s.nextId + 1) % 256;
      CSlot& slot = s.slots[id];
      slot.busy = true;
      slot.number = m_o.firstNumber + m_next;
      slot.sent = now;
      const size_t len = Build(s.requests[s.pending].data(), id, &slot);
      s.iov[s.pending] = {s.requests[s.pending].data(), len};
      s.pendingIds[s.pending] = id;
      ++s.pending;
      ++s.inFlight;
      ++m_inFlight;
      ++m_counts.sent;
      m_next += m_stride;
    }
    for (auto& source : m_sources) Flush(*source);
  }

  void Flush(CSource& s) {
    if (s.tls) {
      FlushStream(s);
      return;
    }
    for (unsigned k = 0; k < s.pending; ++k) {
      s.msgs[k] = {};
      s.msgs[k].msg_hdr.msg_name = const_cast<sockaddr*>(m_to.Get());
      s.msgs[k].msg_hdr.msg_namelen = m_to.Length();
      s.msgs[k].msg_hdr.msg_iov = &s.iov[k];
      s.msgs[k].msg_hdr.msg_iovlen = 1;
    }
    unsigned done = 0;
    while (done < s.pending) {
      const int n = ::sendmmsg(s.sock.Fd(), s.msgs.data() + done, s.pending - done, 0);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        // A request that could not be sent stays in its slot and times out as lost.
        break;
      }
      done += static_cast<unsigned>(n);
    }
    s.pending = 0;
  }

  bool Connect(CSource* s, std::string* error) {
    const std::string where = m_o.host + ":" + std::to_string(m_o.port);
    if (OpenTcpSocket(&s->sock, m_to.Family()) != 0 || ConnectSocket(s->sock, m_to) != 0) {
      *error = "cannot connect to " + where;
      return false;
    }
    SetNoDelay(s->sock);
    s->tls = std::make_unique<CTlsSession>(*m_tls);
    if (s->tls->Connect(s->sock, kTlsHandshakeMs) != 0) {
      *error = "TLS handshake with " + where + " failed: " + s->tls->Error();
      return false;
    }
    // A PSK handshake shows no certificate: the key proved the server.
    const std::string presented = s->tls->PeerFingerprint();
    const bool byPsk = presented.empty() && !m_o.tlsPskKey.empty();
    if (!m_o.tlsTrust.empty() && !byPsk && !SameFingerprint(presented, m_o.tlsTrust)) {
      *error = where + " presented the certificate " + presented + ", not the trusted one";
      return false;
    }
    return true;
  }

  // The batch of a connection: a record per packet, or the packets back to back in one.
  void FlushStream(CSource& s) {
    if (s.pending == 0) return;
    if (m_o.tlsRecordPerPacket) {
      const unsigned pending = s.pending;
      s.pending = 0;
      for (unsigned k = 0; k < pending && !s.closed; ++k) {
        if (s.tls->Send(s.iov[k].iov_base, s.iov[k].iov_len, static_cast<int>(m_o.timeoutMs)) < 0) {
          Close(s);
        }
      }
      return;
    }
    m_streamOut.clear();
    for (unsigned k = 0; k < s.pending; ++k) {
      const auto* octets = static_cast<const unsigned char*>(s.iov[k].iov_base);
      m_streamOut.insert(m_streamOut.end(), octets, octets + s.iov[k].iov_len);
    }
    s.pending = 0;
    if (s.tls->Send(m_streamOut.data(), m_streamOut.size(), static_cast<int>(m_o.timeoutMs)) < 0) {
      Close(s);
    }
  }

  // Takes what has arrived on a connection and answers each whole packet in it.
  void ReceiveStream(CSource& s) {
    unsigned char piece[16384];
    for (;;) {
      const long n = s.tls->ReceiveNow(piece, sizeof piece);
      if (n == CTlsSession::kWouldBlock) break;
      if (n <= 0) {
        Close(s);
        break;
      }
      s.stream.insert(s.stream.end(), piece, piece + n);
    }
    const Clock::time_point got = Clock::now();
    size_t at = 0;
    while (s.stream.size() - at >= 4) {
      const size_t len = (static_cast<size_t>(s.stream[at + 2]) << 8) | s.stream[at + 3];
      if (len < kHeader || len > kLargestPacket) {
        Close(s);
        break;
      }
      if (s.stream.size() - at < len) break;
      Answer(s, s.stream.data() + at, len, got);
      at += len;
    }
    s.stream.erase(s.stream.begin(), s.stream.begin() + static_cast<long>(at));
  }

  // A connection that ended: its requests in flight are lost.
  void Close(CSource& s) {
    if (s.closed) return;
    s.closed = true;
    for (CSlot& slot : s.slots) {
      if (!slot.busy) continue;
      slot.busy = false;
      --s.inFlight;
      --m_inFlight;
      ++m_counts.lost;
    }
  }

  // Writes request slot.number with identifier `id` into `p`; returns its length.
  size_t Build(unsigned char* p, unsigned id, CSlot* slot) {
    const long n = slot->number;
    const bool acct = m_o.mode == LoadMode::Acct;
    char digits[24];
    // In accounting a Start and its Stop share a user: with 10000 users, requests 10006 and 10007
    // both give "05003".
    std::snprintf(digits, sizeof digits, "%05ld", (acct ? n / 2 : n) % m_o.users);
    const std::string user = m_o.userPrefix + digits;
    // Attributes are written first, leaving room for the header, since its Length is known only at
    // the end.
    unsigned char* q = p + kHeader;
    Put(&q, 1, user.data(), user.size());
    if (!acct) {
      for (int i = 0; i < 16; i += 8) {
        const uint64_t r = m_random();
        std::memcpy(slot->auth + i, &r, 8);
      }
      // With rejectEvery 4, requests 3, 7, 11 and so on carry the wrong password, a quarter of
      // them all.
      slot->expectAccept = m_o.rejectEvery <= 0 || (n + 1) % m_o.rejectEvery != 0;
      const std::string password =
          slot->expectAccept ? m_o.passwordPrefix + digits : "wrong-" + std::string(digits);
      unsigned char hidden[128];
      const size_t hiddenLen = HidePassword(password, m_o.secret, slot->auth, hidden);
      Put(&q, 2, hidden, hiddenLen);
    }
    static const unsigned char kLoopback[4] = {127, 0, 0, 1};
    Put(&q, 4, kLoopback, 4);
    PutInteger(&q, 5, static_cast<uint32_t>(n));
    if (acct) {
      // Even numbers are Starts and odd ones Stops, so each pair n and n + 1 from an even n makes
      // one session.
      const bool stop = n % 2 == 1;
      PutInteger(&q, 40, stop ? 2 : 1);
      const std::string session = SessionId(n);
      Put(&q, 44, session.data(), session.size());
      if (stop) {
        PutInteger(&q, 46, 60);
        PutInteger(&q, 42, 1000);
        PutInteger(&q, 43, 2000);
      }
    }
    const size_t len = static_cast<size_t>(q - p);
    p[0] = acct ? 4 : 1;
    p[1] = static_cast<unsigned char>(id);
    p[2] = static_cast<unsigned char>(len >> 8);
    p[3] = static_cast<unsigned char>(len);
    if (acct) {
      // The Request Authenticator of RFC 2866: MD5 over the packet with sixteen zero
      // octets in its place, then the secret.
      std::memset(p + 4, 0, 16);
      // Code, Identifier, Length and all attributes must be in place by now, because the digest
      // covers them.
      Digest(slot->auth, p, len, m_o.secret);
    }
    std::memcpy(p + 4, slot->auth, 16);
    return len;
  }

  void Answer(CSource& s, const unsigned char* reply, size_t n, Clock::time_point got) {
    if (n < 2) return;
    // The identifier is one octet, so it cannot index past the 256 slots.
    CSlot& slot = s.slots[reply[1]];
    // A late answer to a request already counted as lost has no slot any more.
    if (!slot.busy) return;
    // The slot is freed before the reply is checked, so a reply with a wrong authenticator also
    // ends its request and counts as answered.
    slot.busy = false;
    --s.inFlight;
    --m_inFlight;
    ++m_counts.answered;
    m_lastAnswer = got;
    m_latencies.push_back(std::chrono::duration<float, std::milli>(got - slot.sent).count());
    Outcome outcome;
    if (!Authentic(reply, n, slot.auth)) {
      ++m_counts.badAuthenticators;
      outcome = Outcome::BadAuthenticator;
    } else if (m_o.mode == LoadMode::Acct) {
      if (reply[0] == 5) {
        ++m_counts.responded;
      } else {
        ++m_counts.unexpected;
      }
      outcome = Outcome::Responded;
    } else {
      if (reply[0] == 2) {
        ++m_counts.accepted;
      } else if (reply[0] == 3) {
        ++m_counts.rejected;
      }
      // The second test is needed for other codes: when a reject is expected, such a code is also
      // "not an accept" and would pass the first test.
      if ((reply[0] == 2) != slot.expectAccept || (reply[0] != 2 && reply[0] != 3)) {
        ++m_counts.unexpected;
      }
      outcome = reply[0] == 2 ? Outcome::Accepted : Outcome::Rejected;
    }
    // Gives back the worker's own counter value, so the vector starts at 0 whatever firstNumber
    // is. Lost requests are never written and stay Unanswered.
    const long index = slot.number - m_o.firstNumber;
    if (m_outcomes && index < static_cast<long>(m_outcomes->size())) {
      (*m_outcomes)[static_cast<size_t>(index)] = outcome;
    }
  }

  // True when the reply's Length field is its size and its Response Authenticator is the
  // MD5 of Code, Identifier, Length, the request's authenticator, the attributes and the
  // secret.
  bool Authentic(const unsigned char* reply, size_t n, const unsigned char requestAuth[16]) const {
    // The size test comes first: it guards the reads of the Length octets and keeps n - kHeader
    // below from wrapping around.
    if (n < kHeader || ((static_cast<size_t>(reply[2]) << 8) | reply[3]) != n) return false;
    unsigned char digest[16];
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, reply, 4);
    MD5Update(&ctx, requestAuth, 16);
    MD5Update(&ctx, reply + kHeader, static_cast<uint32_t>(n - kHeader));
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(m_o.secret.data()),
              static_cast<uint32_t>(m_o.secret.size()));
    MD5Final(digest, &ctx);
    return std::memcmp(digest, reply + 4, 16) == 0;
  }

  // Gives the identifiers of overdue requests back and counts them as lost, which also makes room
  // in the window for Fill.
  void ExpireSlots(Clock::time_point now) {
    const auto timeout = std::chrono::milliseconds(m_o.timeoutMs);
    for (auto& source : m_sources) {
      if (source->inFlight == 0) continue;
      for (CSlot& slot : source->slots) {
        if (slot.busy && now - slot.sent > timeout) {
          slot.busy = false;
          --source->inFlight;
          --m_inFlight;
          ++m_counts.lost;
        }
      }
    }
  }

  const CLoadOptions& m_o;
  const CSocketAddress m_to;
  const CTlsContext* m_tls;
  std::vector<unsigned char> m_streamOut;
  long m_next;
  const long m_stride;
  const long m_window;
  std::vector<Outcome>* m_outcomes;
  // Seeded from the worker's first number, so workers draw different authenticators and a worker
  // draws the same sequence in every run.
  std::mt19937_64 m_random;
  std::vector<std::unique_ptr<CSource>> m_sources;
  std::vector<pollfd> m_polls;
  size_t m_nextSource = 0;
  long m_inFlight = 0;
  Clock::time_point m_start;
  Clock::time_point m_stopSending;
};

}  // namespace

std::string SessionId(long n) {
  char text[24];
  // Halving gives a Start and its Stop one id: requests 510 and 511 both yield "000000ff".
  std::snprintf(text, sizeof text, "%08lx", n / 2);
  return text;
}

bool RunLoad(const CLoadOptions& o, CLoadResult* result, std::string* error) {
  *result = CLoadResult{};
  CSocketAddress to;
  if (!ResolveAddress(o.host, o.port, &to)) {
    *error = "unknown host " + o.host;
    return false;
  }
  const long sockets = std::max(1L, o.sockets);
  // Each source holds 256 identifiers; the window never needs more than that.
  const long window = std::clamp(o.window, 1L, sockets * 256);
  const long threads = std::clamp(o.threads, 1L, std::min(sockets, window));
  if (o.keepOutcomes && o.requests > 0) {
    result->outcomes.assign(static_cast<size_t>(o.requests), Outcome::Unanswered);
  }
  std::vector<Outcome>* outcomes = result->outcomes.empty() ? nullptr : &result->outcomes;

  std::unique_ptr<CTlsContext> tls;
  if (o.tls) {
    CTlsClientOptions client;
    client.strCertificate = o.tlsCertificate;
    client.strKey = o.tlsKey;
    client.strPskIdentity = o.tlsPskIdentity;
    client.strPskKey = o.tlsPskKey;
    tls = CTlsContext::MakeClient(client, error);
    if (!tls) return false;
  }

  std::vector<std::unique_ptr<CWorker>> workers;
  for (long t = 0; t < threads; ++t) {
    const long share = window / threads + (t < window % threads ? 1 : 0);
    workers.push_back(std::make_unique<CWorker>(o, to, tls.get(), t, threads, share, outcomes));
  }
  for (long i = 0; i < sockets; ++i) {
    if (!workers[static_cast<size_t>(i % threads)]->AddSource(error)) return false;
  }

  const Clock::time_point start = Clock::now();
  std::vector<std::thread> running;
  for (size_t t = 1; t < workers.size(); ++t) {
    running.emplace_back([&, t] { workers[t]->Run(start); });
  }
  workers[0]->Run(start);
  for (std::thread& th : running) th.join();

  std::vector<float> latencies;
  Clock::time_point lastAnswer = start;
  for (const auto& w : workers) {
    const CLoadResult& c = w->m_counts;
    result->sent += c.sent;
    result->answered += c.answered;
    result->accepted += c.accepted;
    result->rejected += c.rejected;
    result->responded += c.responded;
    result->lost += c.lost;
    result->badAuthenticators += c.badAuthenticators;
    result->unexpected += c.unexpected;
    latencies.insert(latencies.end(), w->m_latencies.begin(), w->m_latencies.end());
    lastAnswer = std::max(lastAnswer, w->m_lastAnswer);
  }
  result->seconds = std::chrono::duration<double>(lastAnswer - start).count();
  auto percentile = [&](double p) -> double {
    if (latencies.empty()) return 0;
    const size_t i = std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()));
    std::nth_element(latencies.begin(), latencies.begin() + static_cast<long>(i), latencies.end());
    return latencies[i];
  };
  result->p50Ms = percentile(0.50);
  result->p99Ms = percentile(0.99);
  return true;
}

}  // namespace vyr::bench
