// The real program against peers written elsewhere: pyrad as the NAS, radclient, and
// tshark reading the loopback capture of both exchanges as a judge of every packet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/TestSupport.h"

#ifndef VYR_SOURCE_DIR
#error "VYR_SOURCE_DIR must name the source tree"
#endif

namespace vyr {
namespace {

using namespace ::vyr::testing;

const char kPython[] = "/usr/bin/python3";
const char kTshark[] = "/usr/bin/tshark";
const char kRadclient[] = "/usr/bin/radclient";
// 07/08/1999 22:18:12 UTC, the month of the detail log below.
const char kClock[] = "931472292";
// UTF-8 letters whose octets are 0x80 and above, as a NAS sends them.
const char kUtf8Password[] = "P\xC3\xA4sswort-\xC3\xBC\xE2\x82\xAC";

// What pyrad needs to speak the scenarios: the standard attributes they use and the one
// vendor attribute of the accounting records.
const char kPyradDictionary[] = R"(ATTRIBUTE User-Name 1 string
ATTRIBUTE User-Password 2 string
ATTRIBUTE CHAP-Password 3 octets
ATTRIBUTE NAS-IP-Address 4 ipaddr
ATTRIBUTE NAS-Port 5 integer
ATTRIBUTE Service-Type 6 integer
ATTRIBUTE Framed-Protocol 7 integer
ATTRIBUTE Framed-IP-Address 8 ipaddr
ATTRIBUTE Reply-Message 18 string
ATTRIBUTE Class 25 octets
ATTRIBUTE Vendor-Specific 26 octets
ATTRIBUTE Session-Timeout 27 integer
ATTRIBUTE Acct-Status-Type 40 integer
ATTRIBUTE Acct-Delay-Time 41 integer
ATTRIBUTE Acct-Session-Id 44 string
ATTRIBUTE Message-Authenticator 80 octets
VALUE Acct-Status-Type Start 1
VALUE Acct-Status-Type Stop 2
VENDOR Cisco 9
BEGIN-VENDOR Cisco
ATTRIBUTE Cisco-AVPair 1 string
END-VENDOR Cisco
)";

// The peers' packages, or why the test cannot run. As root (CI) a missing package is a
// failure, since scripts/ensure-packages installs them there.
std::string MissingPeers() {
  std::string missing;
  if (RunProgram(kPython, {"-c", "import pyrad.client"}).exitCode != 0) missing += " python3-pyrad";
  if (::access(kTshark, X_OK) != 0) missing += " tshark";
  if (::access(kRadclient, X_OK) != 0) missing += " freeradius-utils";
  return missing;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The server with both RADIUS services on free loopback ports, its clock fixed.
class CInteropServer {
 public:
  CInteropServer() {
    m_run.WriteUser("utf8", "password=" + std::string(kUtf8Password) + "\n");
    m_run.WriteUser("plain", "password=Plain-Secret7\n");
    m_process = std::make_unique<CServerProcess>(
        m_run.Program(), std::vector<std::string>{"-debug"},
        std::map<std::string, std::string>{{"TZ", "UTC"}, {"VYRRADIUS_CLOCK", kClock}});
    m_started = m_process->WaitForOutput("VyrRadius Authentication Service Started.") &&
                m_process->WaitForOutput("VyrRadius Accounting Service Started.");
  }
  bool Started() const { return m_started; }
  CRunLayout& Run() { return m_run; }
  CServerProcess& Process() { return *m_process; }
  std::string DetailLog() const { return ReadFile(m_run.Path("logs/Acct.07.1999.log")); }

  // pyrad_nas.py with the kind and its arguments; its output.
  std::string Pyrad(const std::vector<std::string>& request) {
    if (m_dictionary.empty()) {
      m_dictionary = m_run.Path("pyrad-dictionary");
      WriteFile(m_dictionary, kPyradDictionary);
    }
    std::vector<std::string> args = {"15",
                                     kPython,
                                     std::string(VYR_SOURCE_DIR) + "/server/interop/pyrad_nas.py",
                                     "127.0.0.1",
                                     std::to_string(m_run.AuthPort()),
                                     std::to_string(m_run.AcctPort()),
                                     m_run.Secret(),
                                     m_dictionary};
    args.insert(args.end(), request.begin(), request.end());
    return RunProgram("/usr/bin/timeout", args).output;
  }

  // radclient with the attribute lines for the command ("auth" or "acct"); its output.
  std::string Radclient(const std::string& command, const std::string& attributes) {
    const std::string file = m_run.Path("radclient-" + std::to_string(++m_files));
    WriteFile(file, attributes);
    const uint16_t port = command == "acct" ? m_run.AcctPort() : m_run.AuthPort();
    return RunProgram("/usr/bin/timeout",
                      {"15", kRadclient, "-x", "-t", "2", "-r", "1", "-f", file,
                       "127.0.0.1:" + std::to_string(port), command, m_run.Secret()})
        .output;
  }

 private:
  CRunLayout m_run;
  std::unique_ptr<CServerProcess> m_process;
  bool m_started = false;
  std::string m_dictionary;
  int m_files = 0;
};

// tshark capturing the server's two ports on the loopback interface, bounded in time and
// in packets, into a file it reads back with the RADIUS dissector on those ports.
class CCapture {
 public:
  CCapture(uint16_t authPort, uint16_t acctPort, int packets)
      : m_file(m_dir / "exchange.pcapng"),
        m_decodeAuth("udp.port==" + std::to_string(authPort) + ",radius"),
        m_decodeAcct("udp.port==" + std::to_string(acctPort) + ",radius") {
    const std::string filter =
        "udp port " + std::to_string(authPort) + " or udp port " + std::to_string(acctPort);
    m_tshark = std::make_unique<CServerProcess>(
        kTshark, std::vector<std::string>{"-i", "lo", "-f", filter, "-a", "duration:60", "-c",
                                          std::to_string(packets), "-w", m_file});
    m_started = m_tshark->WaitForOutput("Capturing on");
  }
  bool Started() const { return m_started; }
  // Waits for the capture to end after its count of packets (a packet still in the
  // kernel's buffer when tshark is told to stop early is lost), at most a few seconds;
  // false when tshark did not end cleanly.
  bool Finish() {
    if (m_tshark->WaitExit(std::chrono::seconds(5)) == -1) m_tshark->Signal(SIGINT);
    const bool clean = m_tshark->WaitExit(std::chrono::seconds(10)) == 0;
    return clean;
  }
  std::string Output() const { return m_tshark->Output(); }

  // The packets the display filter keeps, one line each with the fields.
  std::string Read(const std::string& displayFilter, const std::vector<std::string>& fields,
                   const std::string& secret) const {
    std::vector<std::string> args = {"15",
                                     kTshark,
                                     "-r",
                                     m_file,
                                     "-2",
                                     "-d",
                                     m_decodeAuth,
                                     "-d",
                                     m_decodeAcct,
                                     "-o",
                                     "radius.shared_secret:" + secret,
                                     "-o",
                                     "radius.validate_authenticator:TRUE",
                                     "-Y",
                                     displayFilter,
                                     "-T",
                                     "fields",
                                     "-E",
                                     "separator=/s"};
    for (const std::string& f : fields) {
      args.push_back("-e");
      args.push_back(f);
    }
    CRunResult r = RunProgram("/usr/bin/timeout", args);
    // tshark warns on its standard error when it runs as root; only the fields count.
    std::string out;
    for (const std::string& line : Lines(r.output)) {
      if (line.find("Running as user") == std::string::npos) out += line + "\n";
    }
    return r.exitCode == 0 ? out : "tshark failed (" + std::to_string(r.exitCode) + "): " + out;
  }

 private:
  CTempDir m_dir;
  std::string m_file;
  std::string m_decodeAuth;
  std::string m_decodeAcct;
  std::unique_ptr<CServerProcess> m_tshark;
  bool m_started = false;
};

// pyrad as a NAS by PAP and CHAP with a UTF-8 password, accepted and rejected, Status-Server,
// accounting with a vendor attribute and two Class attributes, and radclient besides; every
// packet of the exchange read back by tshark, which must find every reply well formed, with
// a Response Authenticator that checks, and every request answered.
TEST(Interop, PyradAndRadclientAnsweredAndEveryReplyWellFormedForTshark) {
  const std::string missing = MissingPeers();
  if (!missing.empty()) {
    if (::geteuid() == 0) FAIL() << "missing packages (scripts/ensure-packages):" << missing;
    GTEST_SKIP() << "needs the Debian packages" << missing << "; run scripts/ensure-packages";
  }
  CInteropServer server;
  ASSERT_TRUE(server.Started()) << server.Process().Output();
  struct Case {
    const char* label;
    std::vector<std::string> request;
    std::string reply;  // pyrad's first line
  };
  const std::vector<Case> cases = {
      {"PAP, UTF-8 password", {"pap", "utf8", kUtf8Password}, "code=2"},
      {"CHAP, UTF-8 password", {"chap", "utf8", kUtf8Password}, "code=2"},
      {"PAP, the password without its last letter",
       {"pap", "utf8", std::string(kUtf8Password, sizeof kUtf8Password - 4)},
       "code=3"},
      {"CHAP, another password", {"chap", "utf8", "Plain-Secret7"}, "code=3"},
      {"PAP, plain password", {"pap", "plain", "Plain-Secret7"}, "code=2"},
      {"PAP, unknown user", {"pap", "nobody-here", "Plain-Secret7"}, "code=3"},
      {"Status-Server", {"status"}, "code=2"},
      {"Accounting Start",
       {"acct", "Start", "sess-1", "utf8", "class-one", "class-two", "--avpair",
        "audit-session-id=0A0B0C0D"},
       "code=5"},
      {"Accounting Stop",
       {"acct", "Stop", "sess-1", "utf8", "class-one", "class-two", "--avpair",
        "audit-session-id=0A0B0C0D", "ip:addr=10.0.0.7"},
       "code=5"},
  };
  // pyrad's and radclient's requests, each with its reply.
  const size_t exchanges = cases.size() + 2;
  // Capturing on an interface needs root; without it the exchanges still run.
  std::unique_ptr<CCapture> capture;
  if (::geteuid() == 0) {
    capture = std::make_unique<CCapture>(server.Run().AuthPort(), server.Run().AcctPort(),
                                         static_cast<int>(2 * exchanges));
    ASSERT_TRUE(capture->Started()) << capture->Output();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string> lines = Lines(server.Pyrad(c.request));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.reply) << server.Process().Output();
  }

  // radclient on both ports, in the same capture.
  EXPECT_NE(server
                .Radclient("auth",
                           "User-Name = plain\nUser-Password = Plain-Secret7\n"
                           "Message-Authenticator = 0x00\n")
                .find("Received Access-Accept"),
            std::string::npos);
  EXPECT_NE(server
                .Radclient("acct",
                           "User-Name = plain\nAcct-Status-Type = Start\n"
                           "Acct-Session-Id = rc-1\nClass = 0x01ff\n")
                .find("Received Accounting-Response"),
            std::string::npos);

  // The Stop as the detail log holds it: every attribute in the order pyrad sent them,
  // the two Class attributes and both vendor attributes each on a line of their own.
  const std::string detail = server.DetailLog();
  const size_t stop = detail.find("\t10.0.0.7\t3\tSTOP\tutf8\n");
  ASSERT_NE(stop, std::string::npos) << detail;
  const size_t end = detail.find("\n\n", stop);
  EXPECT_EQ(detail.substr(stop, end - stop),
            "\t10.0.0.7\t3\tSTOP\tutf8\n"
            "USER-NAME=utf8\n"
            "NAS-IP-ADDRESS=10.0.0.7\n"
            "NAS-PORT=3\n"
            "ACCT-STATUS-TYPE=STOP\n"
            "ACCT-SESSION-ID=sess-1\n"
            "CLASS=class-one\n"
            "CLASS=class-two\n"
            "VENDOR-SPECIFIC=9:1:audit-session-id=0A0B0C0D\n"
            "VENDOR-SPECIFIC=9:1:ip:addr=10.0.0.7");

  if (!capture) {
    GTEST_SKIP() << "capturing on lo needs root: the exchanges ran, tshark did not judge them";
  }
  ASSERT_TRUE(capture->Finish()) << capture->Output();
  const std::string secret = server.Run().Secret();
  // Every datagram of the exchange is RADIUS to tshark.
  EXPECT_EQ(Lines(capture->Read("radius", {"frame.number"}, secret)).size(), 2 * exchanges);
  EXPECT_EQ(capture->Read("!radius", {"frame.number", "udp.length"}, secret), "");
  // Every request it pairs with its reply is answered, and every such reply's Response
  // Authenticator checks with the secret. tshark 4.0 pairs no Status-Server (pyrad
  // checked that reply's authenticator before printing it).
  const std::string requests = capture->Read("radius.req", {"radius.code"}, secret);
  EXPECT_EQ(Lines(requests).size(), exchanges - 1) << requests;
  EXPECT_EQ(capture->Read("radius.req && !radius.rspframe", {"frame.number"}, secret), "");
  const std::string replies = capture->Read("radius.rsp && radius.reqframe",
                                            {"radius.code", "radius.authenticator.valid"}, secret);
  EXPECT_EQ(Lines(replies).size(), exchanges - 1) << replies;
  for (const std::string& line : Lines(replies)) {
    EXPECT_EQ(line.substr(line.find(' ') + 1), "1") << "reply: " << line;
  }
  // Nothing malformed and nothing the dissector warns about, requests or replies.
  EXPECT_EQ(capture->Read("_ws.malformed || _ws.expert.severity >= warning",
                          {"frame.number", "radius.code", "_ws.expert.message"}, secret),
            "");
}

}  // namespace
}  // namespace vyr
