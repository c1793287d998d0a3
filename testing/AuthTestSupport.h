// Test-only helpers of the authentication system tests: Access-Requests built octet by
// octet, replies checked against their Response Authenticator, the authentication log read
// as it grows, and the real program started in a temporary home.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/HmacMd5.h"
#include "common/LinkCodec.h"
#include "testing/AdminTestPeer.h"
#include "testing/RadiusTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr::testing {

// 2026-07-08 12:00:00 UTC: far from a date change while a test runs.
inline constexpr const char* kNoonClock = "1783512000";
inline constexpr const char* kNoonLogName = "Auth.07.08.2026.log";
inline constexpr const char* kNoonDate = "07/08/2026";

inline std::string Attr(unsigned char type, const std::string& value) {
  std::string a;
  a += static_cast<char>(type);
  a += static_cast<char>(value.size() + 2);
  return a + value;
}

inline std::string IntAttr(unsigned char type, uint32_t v) {
  const char value[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
  return Attr(type, std::string(value, 4));
}

inline std::string IpAttr(unsigned char type, unsigned char a, unsigned char b, unsigned char c,
                          unsigned char d) {
  const char value[4] = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                         static_cast<char>(d)};
  return Attr(type, std::string(value, 4));
}

// A Request Authenticator that differs from one identifier to the next.
inline std::string RequestAuthenticator(unsigned char id) {
  std::string auth(16, '\0');
  for (size_t i = 0; i < 16; ++i) auth[i] = static_cast<char>(id * 31 + i * 7 + 1);
  return auth;
}

// A packet: code, identifier, Length field (20 plus the attributes unless given), the
// authenticator and the attribute octets.
inline std::string Packet(unsigned char code, unsigned char id, const std::string& attributes,
                          const std::string& auth, long lengthField = -1) {
  const size_t length = lengthField < 0 ? 20 + attributes.size() : static_cast<size_t>(lengthField);
  std::string p;
  p += static_cast<char>(code);
  p += static_cast<char>(id);
  p += static_cast<char>(length >> 8);
  p += static_cast<char>(length);
  return p + auth + attributes;
}

// The hidden value of a password as a NAS sends it.
inline std::string HiddenPassword(const std::string& password, const std::string& secret,
                                  const std::string& auth) {
  std::vector<unsigned char> hidden =
      HidePassword(password, secret, reinterpret_cast<const unsigned char*>(auth.data()));
  return std::string(hidden.begin(), hidden.end());
}

// An Access-Request with User-Name, the hidden User-Password and further attributes.
inline std::string PapRequest(unsigned char id, const std::string& name,
                              const std::string& password, const std::string& secret,
                              const std::string& extra = "") {
  const std::string auth = RequestAuthenticator(id);
  return Packet(1, id, Attr(1, name) + Attr(2, HiddenPassword(password, secret, auth)) + extra,
                auth);
}

// The HMAC-MD5 of the data keyed with the secret, as 16 octets.
inline std::string HmacOf(const std::string& secret, const std::string& data) {
  unsigned char digest[16];
  HmacMd5Digest(digest, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                reinterpret_cast<const unsigned char*>(data.data()),
                static_cast<uint32_t>(data.size()));
  return std::string(reinterpret_cast<const char*>(digest), 16);
}

// The packet with the value of its Message-Authenticator at `offset` (the Type octet)
// worked out with the secret.
inline std::string SignedAt(std::string packet, size_t offset, const std::string& secret) {
  packet.replace(offset + 2, 16, std::string(16, '\0'));
  packet.replace(offset + 2, 16, HmacOf(secret, packet));
  return packet;
}

// True when the reply's first attribute is a Message-Authenticator worked out over the
// reply with the request's authenticator in place of its own.
inline bool SignedFirst(const std::string& reply, const std::string& request,
                        const std::string& secret) {
  if (reply.size() < 38 || reply[20] != 80 || reply[21] != 18 || request.size() < 20) {
    return false;
  }
  std::string input = reply;
  input.replace(4, 16, request.substr(4, 16));
  input.replace(22, 16, std::string(16, '\0'));
  return HmacOf(secret, input) == reply.substr(22, 16);
}

struct CReply {
  int code = -1;  // -1: no reply within the time limit
  unsigned char id = 0;
  bool authenticatorOk = false;
  // The first attribute is a Message-Authenticator whose value is the HMAC-MD5 of the
  // reply with the request's authenticator in place of its own.
  bool signedFirst = false;
  std::map<int, std::string> attributes;  // raw value octets by type, but for that one
};

// Splits a reply and checks its Length field and Response Authenticator against the
// request it answers.
inline CReply ParseReply(const std::string& reply, const std::string& request,
                         const std::string& secret) {
  CReply r;
  if (reply.size() < 20) return r;
  r.code = static_cast<unsigned char>(reply[0]);
  r.id = static_cast<unsigned char>(reply[1]);
  const size_t length = (static_cast<size_t>(static_cast<unsigned char>(reply[2])) << 8) |
                        static_cast<unsigned char>(reply[3]);
  std::string requestAuth = request.size() > 4 ? request.substr(4, 16) : std::string();
  requestAuth.resize(16, '\0');
  const std::string input = reply.substr(0, 4) + requestAuth + reply.substr(20) + secret;
  const std::vector<unsigned char> digest =
      Md5Of(std::vector<unsigned char>(input.begin(), input.end()));
  r.authenticatorOk =
      length == reply.size() && std::string(digest.begin(), digest.end()) == reply.substr(4, 16);
  r.signedFirst = SignedFirst(reply, request, secret);
  size_t pos = r.signedFirst ? 38 : 20;
  while (pos + 2 <= reply.size()) {
    const size_t n = static_cast<unsigned char>(reply[pos + 1]);
    if (n < 2 || pos + n > reply.size()) {
      r.authenticatorOk = false;
      break;
    }
    r.attributes[static_cast<unsigned char>(reply[pos])] = reply.substr(pos + 2, n - 2);
    pos += n;
  }
  return r;
}

// A NAS stand-in on one loopback address.
class CNas {
 public:
  explicit CNas(uint16_t port, const std::string& bindAddress = "127.0.0.1")
      : m_port(port), m_peer(bindAddress) {}
  // Sends the datagram and reads the reply, checked with the secret the server should use.
  CReply Ask(const std::string& request, const std::string& replySecret,
             std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    m_peer.Send(m_port, request);
    return ParseReply(m_peer.Receive(limit), request, replySecret);
  }

 private:
  uint16_t m_port;
  CUdpPeer m_peer;
};

// The authentication log as it grows: each call returns the lines added since the last
// one, without their time stamp, and counts the time stamps not of the expected date.
class CAuthLogTail {
 public:
  CAuthLogTail(std::string path, std::string date) : m_path(std::move(path)), m_date(date) {}
  std::vector<std::string> Take() {
    std::vector<std::string> lines = ReadLines(m_path);
    std::vector<std::string> fresh;
    for (size_t i = m_seen; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      // "%m/%d/%Y %H:%M:%S" then the tab.
      if (line.size() < 20 || line.compare(0, m_date.size(), m_date) != 0 || line[10] != ' ' ||
          line[13] != ':' || line[16] != ':' || line[19] != '\t') {
        ++m_badStamps;
      }
      fresh.push_back(line.size() >= 19 ? line.substr(19) : line);
    }
    m_seen = lines.size();
    return fresh;
  }
  int BadStamps() const { return m_badStamps; }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
  std::string m_date;
  size_t m_seen = 0;
  int m_badStamps = 0;
};

// The record of a decision without attributes, after the time stamp.
inline std::string LogRecord(const std::string& nas, const std::string& port,
                             const std::string& keyword, const std::string& user) {
  return "\t" + nas + "\t" + port + "\t" + keyword + "\t" + user + "\t";
}

// The real program in a temporary home, started with -xauth on a fixed clock.
class CAuthServer {
 public:
  CRunLayout& Layout() { return m_run; }
  std::string Secret() const { return m_run.Secret(); }
  uint16_t Port() const { return m_run.AuthPort(); }
  // False when the listener did not report its start.
  bool Start(const std::string& clock = kNoonClock) {
    m_process = std::make_unique<CServerProcess>(
        m_run.Program(), std::vector<std::string>{"-xauth"},
        std::map<std::string, std::string>{{"TZ", "UTC"}, {"VYRRADIUS_CLOCK", clock}});
    return m_process->WaitForOutput("VyrRadius Authentication Service Started.");
  }
  CServerProcess& Process() { return *m_process; }
  // Stops the authentication service through the administration port and waits for its
  // end; false when it did not end.
  bool StopService() {
    CAdminPeer admin(m_run.AdminPort());
    if (!admin.Send(LinkCipher("STOP_AUTH", Secret())) || admin.ReceiveUntilClosed() != "SUCCESS") {
      return false;
    }
    return m_process->WaitForOutput("VyrRadius Authentication Service Terminated.");
  }
  std::string LogPath(const std::string& name = kNoonLogName) const {
    return m_run.Path("logs/" + name);
  }

 private:
  CRunLayout m_run;
  std::unique_ptr<CServerProcess> m_process;
};

}  // namespace vyr::testing
