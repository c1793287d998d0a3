/*
 * Builds RADIUS accounting requests, sends a numbered burst of them over UDP while collecting the
 * replies, and then compares the server's detail and summary texts with what the burst should have
 * left there. The request number i decides everything about a request, so BurstRequest and
 * Expected must derive the same values from it and be changed together. RunAccountingBurst marks
 * in isAnswered which numbers got a valid reply, and TallyBurst takes that result to tell lost
 * records from records without a reply.
 */
#include "testing/AccountingClient.h"

#include <poll.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>

#include "common/Md5.h"
#include "common/Text.h"
#include "platform/Socket.h"

namespace vyr::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Returns the 16 raw octets and not hex text, as they go into packets and are compared there
// directly.
std::string Digest(const std::string& data) {
  unsigned char digest[16];
  MD5Digest(digest, reinterpret_cast<const unsigned char*>(data.data()),
            static_cast<uint32_t>(data.size()));
  return std::string(reinterpret_cast<const char*>(digest), 16);
}

// The Response Authenticator a reply of 20 octets to `request` carries.
std::string ResponseAuthenticator(const std::string& request, const std::string& secret) {
  // Code 5, the request's identifier and the length 20 as two octets. The explicit lengths are
  // needed because a literal starting with a zero octet would otherwise give an empty string. Such
  // a reply has no attributes, so the secret follows the authenticator directly.
  std::string header = std::string("\x05", 1) + request[1] + std::string("\x00\x14", 2);
  return Digest(header + request.substr(4, 16) + secret);
}

struct CExpected {
  std::string header;  // after the time stamp
  // A multimap makes the comparison independent of the order of different attributes, while an
  // attribute written twice still counts as a difference.
  std::multimap<std::string, std::string> lines;
  std::string summary;  // after the time stamp; empty for a Start
};

// Odd numbers are Stops, even ones Starts. For i = 3601 this gives a STOP of user601 on port 3601
// with a session time of 1, 3601 octets in and 7202 out.
CExpected Expected(size_t i) {
  const bool stop = i % 2 == 1;
  const std::string user = "user" + std::to_string(i % 1000);
  const std::string port = std::to_string(i);
  const std::string session = "burst-" + std::to_string(i);
  CExpected e;
  e.header = "\t10.0.0.1\t" + port + "\t" + (stop ? "STOP" : "START") + "\t" + user;
  e.lines = {{"USER-NAME", user},
             {"NAS-IP-ADDRESS", "10.0.0.1"},
             {"NAS-PORT", port},
             {"ACCT-STATUS-TYPE", stop ? "STOP" : "START"},
             {"ACCT-SESSION-ID", session}};
  if (stop) {
    const std::string time = std::to_string(i % 3600);
    const std::string in = std::to_string(i);
    const std::string out = std::to_string(2 * i);
    e.lines.insert(
        {{"ACCT-SESSION-TIME", time}, {"ACCT-INPUT-OCTETS", in}, {"ACCT-OUTPUT-OCTETS", out}});
    e.summary =
        ";10.0.0.1;" + port + ";" + user + ";" + session + ";" + time + ";" + in + ";" + out;
  }
  return e;
}

// The request number of a session text "burst-<i>", or -1.
long long BurstNumber(const std::string& session, size_t count) {
  // A text of six characters is the prefix with no number after it.
  if (session.compare(0, 6, "burst-") != 0 || session.size() == 6) return -1;
  for (size_t k = 6; k < session.size(); ++k) {
    if (session[k] < '0' || session[k] > '9') return -1;
  }
  long long n = ParseDecimal(session.substr(6));
  // Callers use the result as an index, so a number at or above count is refused: with a count of
  // 10, "burst-12" gives -1.
  return n >= 0 && static_cast<size_t>(n) < count ? n : -1;
}

// A last line without LF is kept, and an LF at the very end adds no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

// The length octet counts the type and itself as well, so "bob" gets 5. One octet holds at most
// 255, which limits the value to 253 octets.
std::string RadiusAttribute(unsigned char type, const std::string& value) {
  return std::string(1, static_cast<char>(type)) +
         std::string(1, static_cast<char>(value.size() + 2)) + value;
}

// Most significant octet first: 258 becomes 0, 0, 1, 2, and the whole attribute takes 6 octets.
std::string IntegerAttribute(unsigned char type, uint32_t value) {
  std::string octets;
  for (int shift = 24; shift >= 0; shift -= 8) {
    octets += static_cast<char>((value >> shift) & 0xFF);
  }
  return RadiusAttribute(type, octets);
}

std::string AddressAttribute(unsigned char type, const std::string& dotted) {
  std::string octets;
  for (const std::string& part : SplitTokens(dotted, ".")) {
    octets += static_cast<char>(ParseDecimal(part) & 0xFF);
  }
  return RadiusAttribute(type, octets);
}

std::string AccountingRequest(unsigned char id, const std::string& attributes,
                              const std::string& secret, unsigned char code) {
  const size_t length = 20 + attributes.size();
  std::string packet;
  packet += static_cast<char>(code);
  packet += static_cast<char>(id);
  packet += static_cast<char>((length >> 8) & 0xFF);
  packet += static_cast<char>(length & 0xFF);
  // The authenticator is an MD5 over the packet with these 16 octets zero, followed by the secret.
  // It can be filled in only once the length and the attributes are in place.
  packet += std::string(16, '\0');
  packet += attributes;
  packet.replace(4, 16, Digest(packet + secret));
  return packet;
}

bool IsAccountingResponse(const std::string& reply, const std::string& request,
                          const std::string& secret) {
  // The size checks come first because the indexing and the substr calls after them need 20 octets
  // in both packets.
  return reply.size() == 20 && request.size() >= 20 && reply[0] == '\x05' &&
         reply[1] == request[1] && reply[2] == '\0' && reply[3] == '\x14' &&
         reply.substr(4, 16) == ResponseAuthenticator(request, secret);
}

std::string BurstRequest(size_t i, const std::string& secret) {
  const bool stop = i % 2 == 1;
  std::string attributes =
      RadiusAttribute(1, "user" + std::to_string(i % 1000)) + AddressAttribute(4, "10.0.0.1") +
      IntegerAttribute(5, static_cast<uint32_t>(i)) + IntegerAttribute(40, stop ? 2 : 1) +
      RadiusAttribute(44, "burst-" + std::to_string(i));
  if (stop) {
    attributes += IntegerAttribute(46, static_cast<uint32_t>(i % 3600)) +
                  IntegerAttribute(42, static_cast<uint32_t>(i)) +
                  IntegerAttribute(43, static_cast<uint32_t>(2 * i));
  }
  // The identifier is one octet and repeats every 256 requests, so numbers 0 and 256 share it; the
  // session text still makes their authenticators differ.
  return AccountingRequest(static_cast<unsigned char>(i & 0xFF), attributes, secret);
}

// A second thread sends while the calling thread receives, so replies are taken in during the
// burst. The sender writes only sent and sendSeconds, the receiving loop the other fields, and the
// join comes before the result is returned. At least one socket is needed, since requests are
// dealt out by i modulo their number.
CBurstResult RunAccountingBurst(uint16_t port, const std::string& secret, size_t count, int sockets,
                                std::chrono::milliseconds quiet) {
  CBurstResult result;
  result.isAnswered.assign(count, false);
  std::vector<std::string> requests(count);
  // Every reply names its request through its Response Authenticator.
  std::unordered_map<std::string, size_t> byAuthenticator;
  byAuthenticator.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    requests[i] = BurstRequest(i, secret);
    byAuthenticator.emplace(ResponseAuthenticator(requests[i], secret), i);
  }

  std::vector<std::unique_ptr<CSocket>> socks;
  for (int s = 0; s < sockets; ++s) {
    auto sock = std::make_unique<CSocket>();
    // On a failure nothing has been sent, and the result shows every request as unanswered.
    if (OpenUdpSocket(sock.get()) != 0 || BindSocket(*sock, "127.0.0.1", 0) != 0) return result;
    SetReceiveBuffer(*sock, 4 * 1024 * 1024);
    socks.push_back(std::move(sock));
  }
  in_addr loopback{};
  ParseIPv4("127.0.0.1", &loopback);
  const sockaddr_in server = MakeAddress(loopback, port);

  const auto start = Clock::now();
  std::atomic<bool> sending{true};
  std::thread sender([&] {
    for (size_t i = 0; i < count; ++i) {
      const std::string& r = requests[i];
      if (SendDatagram(*socks[i % socks.size()], r.data(), r.size(), server) ==
          static_cast<long>(r.size())) {
        ++result.sent;
      }
    }
    result.sendSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Set last, because the receiving loop may end only after the whole burst has been sent.
    sending = false;
  });

  std::vector<pollfd> fds;
  for (const auto& sock : socks) fds.push_back({sock->Fd(), POLLIN, 0});
  auto lastReply = Clock::now();
  char buf[4096];
  for (;;) {
    // The 50 ms limit brings the loop back to the end condition when no reply comes. Quiet time
    // counts from the last datagram, or from the start of the loop when there was none.
    int ready = ::poll(fds.data(), fds.size(), 50);
    if (ready <= 0) {
      if (!sending && Clock::now() - lastReply >= quiet) break;
      continue;
    }
    for (size_t s = 0; s < fds.size(); ++s) {
      if (!(fds[s].revents & POLLIN)) continue;
      sockaddr_in from{};
      long n = ReceiveDatagram(*socks[s], buf, sizeof buf, &from);
      if (n < 0) continue;
      lastReply = Clock::now();
      result.seconds = std::chrono::duration<double>(lastReply - start).count();
      std::string reply(buf, static_cast<size_t>(n));
      auto it =
          reply.size() == 20 ? byAuthenticator.find(reply.substr(4, 16)) : byAuthenticator.end();
      // Finding the authenticator says nothing about the reply's own code, identifier and length
      // octets, so the full check is still made.
      if (it == byAuthenticator.end() ||
          !IsAccountingResponse(reply, requests[it->second], secret)) {
        ++result.badReplies;
      } else if (result.isAnswered[it->second]) {
        ++result.duplicateReplies;
      } else {
        result.isAnswered[it->second] = true;
        ++result.answered;
        if (it->second % 2 == 1) ++result.answeredStops;
      }
    }
    // A round woken by a socket error or a failed receive does not move lastReply. Without this
    // check, a socket that keeps reporting an error would keep the loop from ending.
    if (!sending && Clock::now() - lastReply >= quiet) break;
  }
  sender.join();
  return result;
}

CBurstTally TallyBurst(const std::string& detailText, const std::string& summaryText,
                       const CBurstResult& burst) {
  CBurstTally tally;
  const size_t count = burst.isAnswered.size();
  std::vector<int> seen(count, 0);

  size_t start = 0;
  // A record ends at an empty line. Whatever follows the last one is counted in octets as
  // unterminated and not parsed.
  for (size_t end; (end = detailText.find("\n\n", start)) != std::string::npos; start = end + 2) {
    std::vector<std::string> lines = SplitLines(detailText.substr(start, end - start));
    long long number = -1;
    std::multimap<std::string, std::string> attributes;
    for (size_t k = 1; k < lines.size(); ++k) {
      size_t eq = lines[k].find('=');
      if (eq == std::string::npos) continue;
      attributes.insert({lines[k].substr(0, eq), lines[k].substr(eq + 1)});
      if (lines[k].compare(0, eq, "ACCT-SESSION-ID") == 0) {
        number = BurstNumber(lines[k].substr(eq + 1), count);
      }
    }
    if (number < 0) {
      ++tally.otherRecords;
      continue;
    }
    const size_t i = static_cast<size_t>(number);
    ++tally.records;
    // Counts at the second sighting only, so a request recorded four times is still one duplicated
    // request.
    if (++seen[i] == 2) ++tally.duplicated;
    const CExpected e = Expected(i);
    const std::string& header = lines.empty() ? "" : lines[0];
    // The first 19 characters are the time stamp, which is skipped. Lines without "=" were left
    // out of the attributes, so the last comparison of sizes fails a record that holds one.
    if (header.size() == 19 + e.header.size() &&
        header.compare(19, e.header.size(), e.header) == 0 && attributes == e.lines &&
        attributes.size() == lines.size() - 1) {
      ++tally.complete;
    }
  }
  tally.unterminated = detailText.size() - start;

  for (size_t i = 0; i < count; ++i) {
    // An answered request without a record is a loss, since the server had confirmed it; a record
    // without a reply is counted separately.
    if (burst.isAnswered[i] && seen[i] == 0) ++tally.answeredMissing;
    if (!burst.isAnswered[i] && seen[i] > 0) ++tally.unanswered;
  }

  std::vector<bool> summarised(count, false);
  for (const std::string& line : SplitLines(summaryText)) {
    std::vector<std::string> fields = SplitTokens(line, ";");
    // Field 4 is the session, after the stamp, address, port and user. A line counts once per
    // request, so a repeat is bad, and so is a line for a Start, whose expected summary is empty.
    long long number = fields.size() > 4 ? BurstNumber(fields[4], count) : -1;
    if (number >= 0 && !summarised[static_cast<size_t>(number)] && line.size() >= 19 &&
        line.substr(19) == Expected(static_cast<size_t>(number)).summary) {
      summarised[static_cast<size_t>(number)] = true;
      ++tally.summaryLines;
    } else {
      ++tally.badSummaryLines;
    }
  }
  return tally;
}

}  // namespace vyr::testing
