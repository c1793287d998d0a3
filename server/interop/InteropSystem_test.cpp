// The real program against peers written elsewhere: pyrad as the NAS, radclient, tshark
// reading the loopback capture of their exchanges as a judge of every packet, and FreeRADIUS
// as a proxy in front.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/FreeradiusProxy.h"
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
const char kFreeradius[] = "/usr/sbin/freeradius";
// 07/08/1999 22:18:12 UTC, the month of the detail log below.
const char kClock[] = "931472292";
// UTF-8 letters whose octets are 0x80 and above, as a NAS sends them.
const char kUtf8Password[] = "P\xC3\xA4sswort-\xC3\xBC\xE2\x82\xAC";

// pyrad reads the server's own dictionary, with the one vendor attribute of the accounting
// records added.
const char kCiscoVendor[] =
    "VENDOR Cisco 9\nBEGIN-VENDOR Cisco\nATTRIBUTE Cisco-AVPair 1 string\n"
    "END-VENDOR Cisco\n";

// Skips the test when pyrad, tshark or radclient is not installed; as root (CI) that is a
// failure: scripts/ensure-packages installs them.
void RequirePeers() {
  const std::string missing = MissingPackages({"python3-pyrad", "tshark", "freeradius-utils"});
  if (missing.empty()) return;
  if (::geteuid() == 0) FAIL() << "missing packages (scripts/ensure-packages):" << missing;
  GTEST_SKIP() << "needs the Debian packages" << missing << "; run scripts/ensure-packages";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The server with both RADIUS services on free loopback ports, its clock fixed; with
// `config`, those keys set first (and ::1 listed as a client beside 127.0.0.1 when they
// name IPAddress).
class CInteropServer {
 public:
  explicit CInteropServer(const StringTable& config = {}) {
    if (!config.empty()) m_run.SetConfig(config);
    if (config.count("IPAddress")) {
      m_run.WriteConfigFile("Clients.cfg",
                            "127.0.0.1\t" + m_run.Secret() + "\n::1\t" + m_run.Secret() + "\n");
    }
    m_run.WriteUser("utf8", "password=" + std::string(kUtf8Password) + "\n");
    m_run.WriteUser("plain", "password=Plain-Secret7\nframed-ip-address=10.1.2.3\n");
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

  // pyrad_nas.py with the kind and its arguments, to the server at `host`; its output.
  std::string Pyrad(const std::vector<std::string>& request,
                    const std::string& host = "127.0.0.1") {
    if (m_dictionary.empty()) {
      m_dictionary = m_run.Path("pyrad-dictionary");
      // pyrad 2.1 reads the type ifid but cannot decode it: octets it takes.
      std::string dictionary = ReadFile(m_run.Path("config/Dictionary.cfg"));
      for (size_t at = dictionary.find("\tifid\n"); at != std::string::npos;
           at = dictionary.find("\tifid\n", at)) {
        dictionary.replace(at, 6, "\toctets\n");
      }
      WriteFile(m_dictionary, dictionary + kCiscoVendor);
    }
    std::vector<std::string> args = {"15",
                                     kPython,
                                     std::string(VYR_SOURCE_DIR) + "/server/interop/pyrad_nas.py",
                                     host,
                                     std::to_string(m_run.AuthPort()),
                                     std::to_string(m_run.AcctPort()),
                                     m_run.Secret(),
                                     m_dictionary};
    args.insert(args.end(), request.begin(), request.end());
    return RunProgram("/usr/bin/timeout", args).output;
  }

  // radclient with the attribute lines for the command ("auth" or "acct"); its output. By
  // default it asks this server; `port` and `secret` send it to another in front, `host`
  // to another address of it ("[::1]").
  std::string Radclient(const std::string& command, const std::string& attributes,
                        uint16_t port = 0, const std::string& secret = "",
                        const std::string& host = "127.0.0.1") {
    const std::string file = m_run.Path("radclient-" + std::to_string(++m_files));
    WriteFile(file, attributes);
    if (port == 0) port = command == "acct" ? m_run.AcctPort() : m_run.AuthPort();
    return RunProgram("/usr/bin/timeout", {"15", kRadclient, "-x", "-t", "3", "-r", "1", "-f", file,
                                           host + ":" + std::to_string(port), command,
                                           secret.empty() ? m_run.Secret() : secret})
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
  // The capture also takes a probe port: datagrams sent there until tshark shows one tell
  // that the capture filter is in force, which "Capturing on" alone does not.
  CCapture(uint16_t authPort, uint16_t acctPort)
      : m_file(m_dir / "exchange.pcapng"),
        m_ports{std::to_string(authPort), std::to_string(acctPort)},
        m_probe(std::to_string(FreePort())) {
    const std::string filter =
        "udp port " + m_ports[0] + " or udp port " + m_ports[1] + " or udp port " + m_probe;
    // -P -T fields: each packet's ports on a line of the output as it comes.
    m_tshark = std::make_unique<CServerProcess>(
        kTshark, std::vector<std::string>{"-i", "lo", "-f", filter, "-a", "duration:60", "-c",
                                          "1000", "-l", "-P", "-T", "fields", "-e", "udp.srcport",
                                          "-e", "udp.dstport", "-w", m_file});
    if (!m_tshark->WaitForOutput("Capturing on")) return;
    CUdpPeer prober;
    m_started = WaitUntil(
        [&] {
          prober.Send(static_cast<uint16_t>(std::stoi(m_probe)), "probe");
          return Seen({m_probe}) > 0;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(50));
  }
  bool Started() const { return m_started; }
  // Waits (a few seconds at most) until tshark has shown a request and a reply for each
  // exchange, then ends the capture; false when it did not end cleanly.
  bool Finish(size_t exchanges) {
    WaitUntil([&] { return Seen(m_ports) >= exchanges * 2; }, std::chrono::seconds(5));
    m_tshark->Signal(SIGINT);
    return m_tshark->WaitExit(std::chrono::seconds(10)) == 0;
  }
  std::string Output() const { return m_tshark->Output(); }

  // The packets the display filter keeps, one line each with the fields; the probes are
  // left out.
  std::string Read(const std::string& displayFilter, const std::vector<std::string>& fields,
                   const std::string& secret) const {
    std::vector<std::string> args = {"15",
                                     kTshark,
                                     "-r",
                                     m_file,
                                     "-2",
                                     "-d",
                                     "udp.port==" + m_ports[0] + ",radius",
                                     "-d",
                                     "udp.port==" + m_ports[1] + ",radius",
                                     "-o",
                                     "radius.shared_secret:" + secret,
                                     "-o",
                                     "radius.validate_authenticator:TRUE",
                                     "-Y",
                                     "(" + displayFilter + ") && udp.port != " + m_probe,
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
  // How many captured packets tshark has shown so far from or to one of the ports.
  size_t Seen(const std::vector<std::string>& ports) const {
    size_t n = 0;
    for (const std::string& line : Lines(Output())) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      for (const std::string& port : ports) {
        if (line.substr(0, tab) == port || line.substr(tab + 1) == port) {
          ++n;
          break;
        }
      }
    }
    return n;
  }

  CTempDir m_dir;
  std::string m_file;
  std::vector<std::string> m_ports;
  std::string m_probe;
  std::unique_ptr<CServerProcess> m_tshark;
  bool m_started = false;
};

// Judges a finished capture of `exchanges` requests with their replies, of which tshark
// pairs all but `unpaired`: every datagram is RADIUS, every paired request answered, every
// paired reply's Response Authenticator checks with the secret, and nothing in the capture
// is malformed or draws an expert item of warning or above.
void ExpectEveryReplyWellFormed(const CCapture& capture, const std::string& secret,
                                size_t exchanges, size_t unpaired) {
  EXPECT_EQ(Lines(capture.Read("radius", {"frame.number"}, secret)).size(), 2 * exchanges);
  EXPECT_EQ(capture.Read("!radius", {"frame.number", "udp.length"}, secret), "");
  const std::string requests = capture.Read("radius.req", {"radius.code"}, secret);
  EXPECT_EQ(Lines(requests).size(), exchanges - unpaired) << requests;
  EXPECT_EQ(capture.Read("radius.req && !radius.rspframe", {"frame.number"}, secret), "");
  const std::string replies = capture.Read("radius.rsp && radius.reqframe",
                                           {"radius.code", "radius.authenticator.valid"}, secret);
  EXPECT_EQ(Lines(replies).size(), exchanges - unpaired) << replies;
  for (const std::string& line : Lines(replies)) {
    EXPECT_EQ(line.substr(line.find(' ') + 1), "1") << "reply: " << line;
  }
  EXPECT_EQ(capture.Read("_ws.malformed || _ws.expert.severity >= warning",
                         {"frame.number", "radius.code", "_ws.expert.message"}, secret),
            "");
}

// pyrad as a NAS by PAP and CHAP with a UTF-8 password, accepted and rejected, Status-Server,
// accounting with a vendor attribute and two Class attributes, and radclient besides; every
// packet of the exchange read back by tshark, which must find every reply well formed, with
// a Response Authenticator that checks, and every request answered.
TEST(Interop, PyradAndRadclientAnsweredAndEveryReplyWellFormedForTshark) {
  RequirePeers();
  if (HasFailure() || IsSkipped()) return;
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
    capture = std::make_unique<CCapture>(server.Run().AuthPort(), server.Run().AcctPort());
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
  ASSERT_TRUE(capture->Finish(exchanges)) << capture->Output();
  // tshark 4.0 pairs no Status-Server with its answer (pyrad checked that reply's
  // authenticator before printing it).
  ExpectEveryReplyWellFormed(*capture, server.Run().Secret(), exchanges, 1);
}

// Each IPv6 reply attribute of a user file, as the user file spells it, and as the
// peers show it.
struct CIpv6Reply {
  const char* line;       // in the user file
  const char* radclient;  // radclient's line of the Access-Accept
  const char* pyrad;      // pyrad_nas.py's line (pyrad takes an interface id as octets)
  const char* field;      // the tshark field and what it shows
  const char* shown;
};
const CIpv6Reply kIpv6Replies[] = {
    {"framed-interface-id=0211:22ff:fe33:4455", "Framed-Interface-Id = 211:22ff:fe33:4455",
     "Framed-Interface-Id=0x021122fffe334455", "radius.Framed_Interface_Id", "021122fffe334455"},
    {"framed-ipv6-prefix=2001:DB8:1:8000::/49", "Framed-IPv6-Prefix = 2001:db8:1:8000::/49",
     "Framed-IPv6-Prefix=2001:db8:1:8000::/49", "radius.Framed_IPv6_Prefix", "003120010db8000180"},
    {"login-ipv6-host=2001:db8::10", "Login-IPv6-Host = 2001:db8::10",
     "Login-IPv6-Host=2001:db8::10", "radius.Login_IPv6_Host", "2001:db8::10"},
    {"framed-ipv6-route=2001:db8:2::/64 2001:db8::1 1",
     "Framed-IPv6-Route = \"2001:db8:2::/64 2001:db8::1 1\"",
     "Framed-IPv6-Route=2001:db8:2::/64 2001:db8::1 1", "radius.Framed_IPv6_Route",
     "2001:db8:2::/64 2001:db8::1 1"},
    {"framed-ipv6-pool=pool-six", "Framed-IPv6-Pool = \"pool-six\"", "Framed-IPv6-Pool=pool-six",
     "radius.Framed_IPv6_Pool", "pool-six"},
    {"delegated-ipv6-prefix=2001:db8:100::/56", "Delegated-IPv6-Prefix = 2001:db8:100::/56",
     "Delegated-IPv6-Prefix=2001:db8:100::/56", "radius.Delegated_IPv6_Prefix",
     "003820010db8010000"},
    {"framed-ipv6-address=2001:db8:0:0:0:0:0:7", "Framed-IPv6-Address = 2001:db8::7",
     "Framed-IPv6-Address=2001:db8::7", "radius.Framed_IPv6_Address", "2001:db8::7"},
    {"dns-server-ipv6-address=2001:4860:4860::8888",
     "DNS-Server-IPv6-Address = 2001:4860:4860::8888",
     "DNS-Server-IPv6-Address=2001:4860:4860::8888", "radius.DNS_Server_IPv6_Address",
     "2001:4860:4860::8888"},
    {"route-ipv6-information=2001:db8:3::/48", "Route-IPv6-Information = 2001:db8:3::/48",
     "Route-IPv6-Information=2001:db8:3::/48", "radius.Route_IPv6_Information", "003020010db80003"},
    {"delegated-ipv6-prefix-pool=pd-pool", "Delegated-IPv6-Prefix-Pool = \"pd-pool\"",
     "Delegated-IPv6-Prefix-Pool=pd-pool", "radius.Delegated_IPv6_Prefix_Pool", "pd-pool"},
    {"stateful-ipv6-address-pool=na-pool", "Stateful-IPv6-Address-Pool = \"na-pool\"",
     "Stateful-IPv6-Address-Pool=na-pool", "radius.Stateful_IPv6_Address_Pool", "na-pool"},
};

// A user file with every IPv6 reply attribute: radclient and pyrad are sent each, decoded
// as written, and tshark finds each on the wire in its form (a prefix with the octets its
// length needs) in a well-formed reply. A value written by hand that its attribute cannot
// carry is left out of the reply, the rest sent. Accounting with IPv6 attributes leaves
// them in the detail record in their RFC 5952 text.
TEST(Interop, Ipv6AttributesReachThePeersAndTheDetailLog) {
  RequirePeers();
  if (HasFailure() || IsSkipped()) return;
  CInteropServer server;
  ASSERT_TRUE(server.Started()) << server.Process().Output();
  std::string file = "password=Six-Secret6\n";
  for (const CIpv6Reply& r : kIpv6Replies) file += std::string(r.line) + "\n";
  server.Run().WriteUser("six", file);
  server.Run().WriteUser("badsix",
                         "password=Six-Secret6\nframed-ipv6-prefix=2001:db8::/129\n"
                         "framed-ipv6-address=2001:db8::1/128\nframed-ip-address=10.1.2.4\n");
  std::unique_ptr<CCapture> capture;
  if (::geteuid() == 0) {
    capture = std::make_unique<CCapture>(server.Run().AuthPort(), server.Run().AcctPort());
    ASSERT_TRUE(capture->Started()) << capture->Output();
  }

  const std::string radclient =
      server.Radclient("auth", "User-Name = six\nUser-Password = Six-Secret6\n");
  ASSERT_NE(radclient.find("Received Access-Accept"), std::string::npos) << radclient;
  const std::string pyrad = server.Pyrad({"pap", "six", "Six-Secret6"});
  ASSERT_EQ(Lines(pyrad).at(0), "code=2") << pyrad;
  for (const CIpv6Reply& r : kIpv6Replies) {
    SCOPED_TRACE(r.line);
    EXPECT_NE(radclient.find(std::string("\t") + r.radclient + "\n"), std::string::npos)
        << radclient;
    EXPECT_NE(pyrad.find(std::string("\n") + r.pyrad + "\n"), std::string::npos) << pyrad;
  }

  const std::string bad =
      server.Radclient("auth", "User-Name = badsix\nUser-Password = Six-Secret6\n");
  EXPECT_NE(bad.find("Received Access-Accept"), std::string::npos) << bad;
  EXPECT_NE(bad.find("\tFramed-IP-Address = 10.1.2.4\n"), std::string::npos) << bad;
  EXPECT_EQ(bad.find("IPv6"), std::string::npos) << bad;
  EXPECT_TRUE(server.Process().WaitForOutput(
      "Reply attribute left out: framed-ipv6-prefix=2001:db8::/129 is no ipv6prefix value."));

  const std::string acct = server.Radclient(
      "acct",
      "User-Name = six\nNAS-IPv6-Address = 2001:DB8:0:0:1:0:0:1\nNAS-Port = 9\n"
      "Acct-Status-Type = Start\nAcct-Session-Id = six-1\n"
      "Framed-IPv6-Prefix = 2001:db8:5::/64\nFramed-Interface-Id = 0211:22ff:fe33:4455\n"
      "Delegated-IPv6-Prefix = 2001:db8:100::/56\nFramed-IPv6-Address = ::ffff:10.1.2.3\n");
  EXPECT_NE(acct.find("Received Accounting-Response"), std::string::npos) << acct;
  const std::string detail = server.DetailLog();
  const size_t start = detail.find("\t9\tSTART\tsix\n");
  ASSERT_NE(start, std::string::npos) << detail;
  EXPECT_EQ(detail.substr(start, detail.find("\n\n", start) - start),
            "\t9\tSTART\tsix\n"
            "USER-NAME=six\n"
            "NAS-IPV6-ADDRESS=2001:db8::1:0:0:1\n"
            "NAS-PORT=9\n"
            "ACCT-STATUS-TYPE=START\n"
            "ACCT-SESSION-ID=six-1\n"
            "FRAMED-IPV6-PREFIX=2001:db8:5::/64\n"
            "FRAMED-INTERFACE-ID=211:22ff:fe33:4455\n"
            "DELEGATED-IPV6-PREFIX=2001:db8:100::/56\n"
            "FRAMED-IPV6-ADDRESS=::ffff:10.1.2.3");

  if (!capture) {
    GTEST_SKIP() << "capturing on lo needs root: the exchanges ran, tshark did not judge them";
  }
  const size_t exchanges = 4;
  ASSERT_TRUE(capture->Finish(exchanges)) << capture->Output();
  ExpectEveryReplyWellFormed(*capture, server.Run().Secret(), exchanges, 0);
  std::vector<std::string> fields;
  std::string shown;
  for (const CIpv6Reply& r : kIpv6Replies) {
    fields.push_back(r.field);
    shown += std::string(shown.empty() ? "" : " ") + r.shown;
  }
  // radclient's Access-Accept and pyrad's.
  const std::string accepts =
      capture->Read("radius.code == 2 && radius.Framed_IPv6_Pool", fields, server.Run().Secret());
  EXPECT_EQ(accepts, shown + "\n" + shown + "\n");
}

// radclient asks FreeRADIUS, which proxies to the server: the NAS gets the server's
// decision with its reply attributes, and the accounting request its answer and record.
// One server listening on 127.0.0.1 and ::1 at once: pyrad and radclient over each family,
// each answered with the secret of its address.
TEST(Interop, PyradAndRadclientOverIPv6AndIPv4InOneRun) {
  const std::string missing = MissingPackages({"python3-pyrad", "freeradius-utils"});
  if (!missing.empty()) {
    if (::geteuid() == 0) FAIL() << "missing packages (scripts/ensure-packages):" << missing;
    GTEST_SKIP() << "needs the Debian packages" << missing << "; run scripts/ensure-packages";
  }
  CInteropServer server(StringTable{{"IPAddress", "127.0.0.1, ::1"}});
  ASSERT_TRUE(server.Started()) << server.Process().Output();
  for (const char* host : {"::1", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    const std::vector<std::string> pap =
        Lines(server.Pyrad({"pap", "plain", "Plain-Secret7"}, host));
    ASSERT_FALSE(pap.empty());
    EXPECT_EQ(pap[0], "code=2") << server.Process().Output();
    const std::string session = std::string("six-") + host;
    const std::vector<std::string> acct =
        Lines(server.Pyrad({"acct", "Start", session, "plain", "class-one"}, host));
    ASSERT_FALSE(acct.empty());
    EXPECT_EQ(acct[0], "code=5");
    const std::string bracketed = std::string(host).find(':') == std::string::npos
                                      ? std::string(host)
                                      : "[" + std::string(host) + "]";
    EXPECT_NE(server
                  .Radclient("auth", "User-Name = plain\nUser-Password = Plain-Secret7\n", 0, "",
                             bracketed)
                  .find("Received Access-Accept"),
              std::string::npos);
    EXPECT_NE(server
                  .Radclient("acct",
                             "User-Name = plain\nAcct-Status-Type = Start\nAcct-Session-Id = rc-" +
                                 session + "\n",
                             0, "", bracketed)
                  .find("Received Accounting-Response"),
              std::string::npos);
    EXPECT_NE(server.DetailLog().find("ACCT-SESSION-ID=" + session), std::string::npos);
  }
}

TEST(Interop, FreeradiusProxyInFrontPassesTheServersAnswers) {
  // FreeRADIUS is not among the project's packages: installed plainly, Debian starts its
  // system service on the standard ports. bench/freeradius/install-freeradius installs it
  // without.
  const std::string missing = MissingPackages({"freeradius", "freeradius-utils"});
  if (!missing.empty()) {
    GTEST_SKIP() << "needs the Debian packages" << missing
                 << "; run bench/freeradius/install-freeradius (and scripts/ensure-packages)";
  }
  CInteropServer server;
  ASSERT_TRUE(server.Started()) << server.Process().Output();
  CFreeradiusProxy proxy(server.Run().AuthPort(), server.Run().AcctPort(), server.Run().Secret());
  ASSERT_TRUE(proxy.Started()) << proxy.Output();
  EXPECT_NE(proxy.Output().find("Listening on proxy address 127.0.0.1 port"), std::string::npos)
      << proxy.Output();

  // As root, tshark judges the leg from FreeRADIUS to the server, Proxy-State and all.
  const size_t exchanges = 4;
  std::unique_ptr<CCapture> capture;
  if (::geteuid() == 0 && MissingPackages({"tshark"}).empty()) {
    capture = std::make_unique<CCapture>(server.Run().AuthPort(), server.Run().AcctPort());
    ASSERT_TRUE(capture->Started()) << capture->Output();
  }

  struct Case {
    const char* label;
    std::string attributes;
    std::vector<std::string> expected;  // in radclient's output
  };
  const std::vector<Case> cases = {
      {"PAP accepted, with the user's reply attribute",
       "User-Name = plain\nUser-Password = Plain-Secret7\n",
       {"Received Access-Accept", "Framed-IP-Address = 10.1.2.3"}},
      {"PAP rejected",
       "User-Name = plain\nUser-Password = Plain-Secret8\n",
       {"Received Access-Reject"}},
      {"CHAP accepted, UTF-8 password",
       "User-Name = utf8\nCHAP-Password = \"" + std::string(kUtf8Password) + "\"\n",
       {"Received Access-Accept"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out =
        server.Radclient("auth", c.attributes, proxy.AuthPort(), CFreeradiusProxy::Secret());
    for (const std::string& text : c.expected) {
      EXPECT_NE(out.find(text), std::string::npos) << text << " in\n" << out << proxy.Output();
    }
  }
  const std::string acct = server.Radclient(
      "acct",
      "User-Name = plain\nNAS-IP-Address = 10.0.0.8\nNAS-Port = 4\nAcct-Status-Type = Start\n"
      "Acct-Session-Id = proxied-1\n",
      proxy.AcctPort(), CFreeradiusProxy::Secret());
  EXPECT_NE(acct.find("Received Accounting-Response"), std::string::npos) << acct;
  const std::string detail = server.DetailLog();
  EXPECT_NE(detail.find("\t10.0.0.8\t4\tSTART\tplain\n"), std::string::npos) << detail;
  EXPECT_NE(detail.find("ACCT-SESSION-ID=proxied-1\n"), std::string::npos) << detail;

  if (!capture) return;
  ASSERT_TRUE(capture->Finish(exchanges)) << capture->Output();
  ExpectEveryReplyWellFormed(*capture, server.Run().Secret(), exchanges, 0);
  // FreeRADIUS adds a Proxy-State to each request it sends on; every reply gives it back.
  EXPECT_EQ(
      capture->Read("radius.req && !radius.Proxy_State", {"frame.number"}, server.Run().Secret()),
      "");
  EXPECT_EQ(
      capture->Read("radius.rsp && !radius.Proxy_State", {"frame.number"}, server.Run().Secret()),
      "");
}

}  // namespace
}  // namespace vyr
