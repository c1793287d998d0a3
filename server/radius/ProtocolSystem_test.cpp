// The protocol of today's NAS units against the real program: Message-Authenticator checks
// and signatures, RequireMessageAuthenticator, Status-Server on both ports, repeated
// requests, Proxy-State and CHAP, asked by radclient and by our own NAS client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "testing/AccountingClient.h"
#include "testing/AuthTestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;
using namespace std::chrono_literals;

// The wire codes stand here as plain numbers, so the tests do not follow a change of the program's
// own constants.
constexpr int kAccept = 2;
constexpr int kReject = 3;
constexpr int kAccountingResponse = 5;
constexpr unsigned char kStatus = 12;

// A whole attribute of 18 octets. The signature is computed over the packet with these 16 value
// octets zero, so a request is built with this placeholder first and SignedAt then fills it in,
// given the offset of its Type octet.
const std::string kZeroSignature = Attr(80, std::string(16, '\0'));

// The attributes of a packet in the order they stand: (type, value).
std::vector<std::pair<int, std::string>> AttributeList(const std::string& packet) {
  std::vector<std::pair<int, std::string>> out;
  // Starts behind the 20 header octets, so the empty text of a missing reply gives an empty list.
  for (size_t pos = 20; pos + 2 <= packet.size();) {
    const size_t n = static_cast<unsigned char>(packet[pos + 1]);
    // A broken attribute ends the list early, and the tests that count attributes then fail on the
    // number.
    if (n < 2 || pos + n > packet.size()) break;
    out.emplace_back(static_cast<unsigned char>(packet[pos]), packet.substr(pos + 2, n - 2));
    pos += n;
  }
  return out;
}

// A PAP Access-Request whose last attribute is a signed Message-Authenticator.
std::string SignedPap(unsigned char id, const std::string& name, const std::string& password,
                      const std::string& secret, const std::string& extra = "") {
  // The placeholder goes last, behind `extra`, so its Type octet stands 18 octets before the end
  // whatever `extra` holds. This needs PapRequest to put these attributes at the end of the
  // packet.
  const std::string request = PapRequest(id, name, password, secret, extra + kZeroSignature);
  return SignedAt(request, request.size() - 18, secret);
}

// The whole program on a fixed clock with both RADIUS services, the clients 127.0.0.1 and
// 127.0.0.2 and the given settings.
class CProtocolServer {
 public:
  // Writes the settings, clients and users but starts nothing, so a test can add users through
  // Layout before it calls Start.
  explicit CProtocolServer(const StringTable& config = {}) {
    m_run.SetConfig(config);
    m_run.WriteConfigFile("Clients.cfg", "127.0.0.1\tloopback-secret\n127.0.0.2\tsecond-secret\n");
    // The address is expected again in the accept records and counts as one of the reply
    // attributes.
    m_run.WriteUser("alice", "password=Alice-Secret1\nframed-ip-address=10.1.2.3\n");
  }
  CRunLayout& Layout() { return m_run; }
  bool Start() {
    // The clock and time zone come in through the environment, which is what lets the log file
    // names and the log date in this class be constants.
    m_process = std::make_unique<CServerProcess>(
        m_run.Program(), std::vector<std::string>{"-debug"},
        std::map<std::string, std::string>{{"TZ", "UTC"}, {"VYRRADIUS_CLOCK", kNoonClock}});
    // Tests send to both ports, and a datagram sent before its port is open would be lost, so both
    // services have to report first.
    if (!m_process->WaitForOutput("VyrRadius Authentication Service Started.") ||
        !m_process->WaitForOutput("VyrRadius Accounting Service Started.")) {
      return false;
    }
    // Marks what the logs hold after start-up as seen, so NewAuthLines and NewDetail return just
    // what the test itself causes.
    m_authLog.Take();
    m_detailSeen = ReadFile(DetailPath()).size();
    return true;
  }
  // Valid after Start has been called; until then m_process is null.
  CServerProcess& Process() { return *m_process; }
  std::string Secret() const { return m_run.Secret(); }
  uint16_t AuthPort() const { return m_run.AuthPort(); }
  uint16_t AcctPort() const { return m_run.AcctPort(); }
  std::string DetailPath() const { return m_run.Path("logs/Acct.07.2026.log"); }
  std::string SummaryPath() const { return m_run.Path("logs/AcctSum.07.2026.log"); }
  // The authentication log lines and the detail log text added since the last call.
  std::vector<std::string> NewAuthLines() { return m_authLog.Take(); }
  std::string NewDetail() {
    const std::string text = ReadFile(DetailPath());
    // substr throws when its start lies past the end, so the mark is capped: a log shorter than at
    // the last call gives empty text.
    const std::string fresh = text.substr(std::min(m_detailSeen, text.size()));
    m_detailSeen = text.size();
    return fresh;
  }

  // radclient's output for the attribute lines sent to a port with a command.
  std::string Radclient(uint16_t port, const std::string& command, const std::string& attributes,
                        const std::string& secret = "loopback-secret") {
    // The options below give radclient one try and one second, so an unanswered request is not
    // sent again and ends in about a second. -x prints the packets, which is the text the tests
    // search.
    WriteFile(m_run.Path("request"), attributes);
    return RunProgram("/usr/bin/radclient",
                      {"-x", "-t", "1", "-r", "1", "-f", m_run.Path("request"),
                       "127.0.0.1:" + std::to_string(port), command, secret})
        .output;
  }

 private:
  // Has to stand before m_authLog, whose initialiser calls its Path. Members are destroyed in
  // reverse order, so the process also goes before the layout it runs in.
  CRunLayout m_run;
  std::unique_ptr<CServerProcess> m_process;
  CAuthLogTail m_authLog{m_run.Path("logs/") + kNoonLogName, kNoonDate};
  // The length of the detail log at the last look; what lies beyond it is new.
  size_t m_detailSeen = 0;
};

// Sends the datagram and waits for the reply (empty text: none came).
std::string Ask(CUdpPeer& nas, uint16_t port, const std::string& datagram,
                std::chrono::milliseconds limit = 2000ms) {
  // A test that expects silence waits out the whole limit, so such calls pass a shorter one than
  // the default.
  nas.Send(port, datagram);
  return nas.Receive(limit);
}

// The listener handles datagrams in order: once a later request is answered, one it
// discarded has been handled too.
void AnswerMarker(CProtocolServer& server, unsigned char id) {
  // A peer of its own, so the marker's reply cannot be taken for one to the request under test.
  // The marker leaves an ACCESS-ACCEPT line of its own in the log, which callers must allow for in
  // what they expect.
  CUdpPeer nas;
  const std::string reply =
      Ask(nas, server.AuthPort(), PapRequest(id, "alice", "Alice-Secret1", server.Secret()));
  // A failure here ends this helper, not the test that called it.
  ASSERT_FALSE(reply.empty()) << "no answer to the marker";
}

TEST(ProtocolSystem, AcceptsAndRejectsCarryAMessageAuthenticatorFirst) {
  CProtocolServer server;
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  const std::string secret = server.Secret();

  // radclient checks the reply's Message-Authenticator itself and drops a wrong one.
  std::string out = server.Radclient(server.AuthPort(), "auth",
                                     "User-Name = alice\nUser-Password = Alice-Secret1\n");
  EXPECT_NE(out.find("Received Access-Accept"), std::string::npos) << out;
  EXPECT_NE(out.find("Message-Authenticator = 0x"), std::string::npos) << out;
  out =
      server.Radclient(server.AuthPort(), "auth",
                       "User-Name = alice\nUser-Password = wrong\nMessage-Authenticator = 0x00\n");
  EXPECT_NE(out.find("Received Access-Reject"), std::string::npos) << out;
  EXPECT_NE(out.find("Message-Authenticator = 0x"), std::string::npos) << out;

  // The last row sends code 4, an Accounting-Request, to the authentication port; it too is to be
  // answered with a signed reject and not with silence.
  const struct {
    const char* label;
    std::string request;
    int code;
  } cases[] = {
      {"accept of an unsigned request", PapRequest(1, "alice", "Alice-Secret1", secret), kAccept},
      {"accept of a signed request", SignedPap(2, "alice", "Alice-Secret1", secret), kAccept},
      {"reject", PapRequest(3, "alice", "wrong", secret), kReject},
      {"reject of another code", Packet(4, 4, Attr(1, "alice"), RequestAuthenticator(4)), kReject},
  };
  CUdpPeer nas;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string reply = Ask(nas, server.AuthPort(), c.request);
    CReply parsed = ParseReply(reply, c.request, secret);
    EXPECT_EQ(parsed.code, c.code);
    EXPECT_TRUE(parsed.authenticatorOk);
    EXPECT_TRUE(SignedFirst(reply, c.request, secret));
    // An accept carries the Message-Authenticator, the Service-Type and alice's Framed-IP-Address,
    // which makes three; a reject carries the Message-Authenticator alone.
    EXPECT_EQ(AttributeList(reply).size(), c.code == kAccept ? 3u : 1u);
  }
}

TEST(ProtocolSystem, WrongMessageAuthenticatorsAreDiscardedAndLogged) {
  CProtocolServer server;
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  const std::string secret = server.Secret();
  const std::string nasAttributes = IpAttr(4, 10, 0, 0, 9) + IntAttr(5, 7);
  const std::string good = SignedPap(1, "alice", "Alice-Secret1", secret, nasAttributes);
  std::string wrongValue = good;
  // The signature is the last attribute, so the last octet belongs to its value.
  wrongValue[wrongValue.size() - 1] ^= 1;
  std::string changedAfter = good;
  // 20 header octets and the attribute's Type and Length come before it. The record then names
  // "blice", the name as it arrived.
  changedAfter[22] = 'b';  // the User-Name's first octet
  // Its Length octet is 17 where a Message-Authenticator has 18, so there is no full value to
  // compare.
  const std::string shortOne = PapRequest(4, "alice", "Alice-Secret1", secret,
                                          nasAttributes + Attr(80, std::string(15, '\0')));
  // Signed below at size - 36 and then at size - 18. The later signature is made over the finished
  // packet and so is right by itself; the request has to be refused for carrying two.
  const std::string twice = PapRequest(5, "alice", "Alice-Secret1", secret,
                                       nasAttributes + kZeroSignature + kZeroSignature);
  const struct {
    const char* label;
    std::string request;
    std::string user;
  } cases[] = {
      {"a value octet changed", wrongValue, "alice"},
      {"the User-Name changed after signing", changedAfter, "blice"},
      {"signed with another secret", SignedPap(3, "alice", "Alice-Secret1", "other", nasAttributes),
       "alice"},
      {"15 value octets", shortOne, "alice"},
      {"two of them",
       SignedAt(SignedAt(twice, twice.size() - 36, secret), twice.size() - 18, secret), "alice"},
  };
  CUdpPeer nas;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Ask(nas, server.AuthPort(), c.request, 300ms), "");
    // Silence alone does not show that the request has been read. Once the marker is answered, the
    // log holds the discard and then the marker's accept, and the comparison below takes both in
    // that order.
    AnswerMarker(server, 100);
    EXPECT_EQ(server.NewAuthLines(),
              (std::vector<std::string>{
                  LogRecord("10.0.0.9", "7", "BAD-MESSAGE-AUTHENTICATOR", c.user),
                  LogRecord("", "", "ACCESS-ACCEPT", "alice") + "service-type=framed-user\t"
                                                                "framed-ip-address=10.1.2.3\t"}));
  }
  // The untouched request passes, so the discards above come from the changes. It shares
  // Identifier and Request Authenticator with the first two rows, whose discards must not count as
  // an earlier answer to it.
  EXPECT_EQ(ParseReply(Ask(nas, server.AuthPort(), good), good, secret).code, kAccept);

  // radclient signs when asked to.
  const std::string out = server.Radclient(
      server.AuthPort(), "auth",
      "User-Name = alice\nUser-Password = Alice-Secret1\nMessage-Authenticator = 0x00\n");
  EXPECT_NE(out.find("Received Access-Accept"), std::string::npos) << out;
  // One line for the good request and one for radclient's; the loop has already taken the earlier
  // ones.
  EXPECT_EQ(server.NewAuthLines().size(), 2u);

  // And an Accounting-Request it signs is stored and answered.
  const std::string acct = server.Radclient(
      server.AcctPort(), "acct",
      "User-Name = bob\nAcct-Status-Type = Start\nAcct-Session-Id = signed-by-radclient\n"
      "Message-Authenticator = 0x00\n");
  EXPECT_NE(acct.find("Received Accounting-Response"), std::string::npos) << acct;
  EXPECT_NE(acct.find("Message-Authenticator"), std::string::npos) << acct;
  EXPECT_EQ(CountOf(server.NewDetail(), "signed-by-radclient"), 1);
}

// Unsigned and signed requests in turn from the first client, then an unsigned one from
// the second, under each setting and an unknown one.
TEST(ProtocolSystem, RequireMessageAuthenticatorSettings) {
  const struct {
    const char* setting;
    bool unsignedFirst;  // before the client signed anything
    bool unsignedLater;  // after it sent a signed request
    bool unsignedOther;  // from a client that never signed
  } cases[] = {
      {"No", true, true, true},
      {"Auto", true, false, true},
      {"Yes", false, false, false},
      {"Always", true, true, true},  // unknown: No, and said so
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // A new program for each setting, so what Auto learned about a client in one row cannot reach
    // the next.
    CProtocolServer server(StringTable{{"RequireMessageAuthenticator", c.setting}});
    ASSERT_TRUE(server.Start()) << server.Process().Output();
    // Compares two truths, so the message must appear for the unknown setting and must be absent
    // for the three known ones.
    EXPECT_EQ(server.Process().Output().find(
                  "Unknown RequireMessageAuthenticator in VyrRadius.cfg.  Using No.") !=
                  std::string::npos,
              std::string(c.setting) == "Always");
    const std::string secret = server.Secret();
    CUdpPeer first("127.0.0.1");
    CUdpPeer second("127.0.0.2");
    // The decision is in the log before its reply leaves: an accept's reply is waited for
    // long (a busy machine can hold it up), and no reply to a discard is judged once the
    // discard is written.
    std::vector<std::string> lines;
    // NewAuthLines hands out a line once, so the lines are gathered here. WaitUntil calls this
    // repeatedly and stops at the first line that has come.
    const auto take = [&] {
      for (std::string& line : server.NewAuthLines()) lines.push_back(std::move(line));
      return !lines.empty();
    };
    const auto answered = [&](CUdpPeer& nas, const std::string& request) {
      // Lines of the previous request go first; otherwise the wait would end at once and lines[0]
      // would judge the wrong request.
      lines.clear();
      nas.Send(server.AuthPort(), request);
      WaitUntil(take, 10s);
      const bool accepted =
          !lines.empty() && lines[0].find("\tACCESS-ACCEPT\t") != std::string::npos;
      const bool reply = !nas.Receive(accepted ? 10s : 300ms).empty();
      // Picks up a line written after the first, so that a request logged twice fails the count of
      // one in expectLog.
      take();
      return reply;
    };
    const auto expectLog = [&](bool admitted, const char* label) {
      SCOPED_TRACE(label);
      const std::string keyword = admitted ? "ACCESS-ACCEPT" : "BAD-MESSAGE-AUTHENTICATOR";
      // Guards lines[0] below, which must not be read when no line came.
      ASSERT_EQ(lines.size(), 1u);
      // Only the start is compared, because an accept's line goes on with the reply attributes.
      EXPECT_EQ(lines[0].find(LogRecord("", "", keyword, "alice")), 0u) << lines[0];
    };
    // The four requests have Identifiers 1 to 4, so none can pass for a repeat of an earlier one
    // and be answered without a decision.
    EXPECT_EQ(answered(first, PapRequest(1, "alice", "Alice-Secret1", secret)), c.unsignedFirst);
    expectLog(c.unsignedFirst, "unsigned first");
    EXPECT_TRUE(answered(first, SignedPap(2, "alice", "Alice-Secret1", secret)));
    expectLog(true, "signed");
    EXPECT_EQ(answered(first, PapRequest(3, "alice", "Alice-Secret1", secret)), c.unsignedLater);
    expectLog(c.unsignedLater, "unsigned later");
    // The second client has a secret of its own in Clients.cfg; with the first one's the password
    // would not decode.
    EXPECT_EQ(answered(second, PapRequest(4, "alice", "Alice-Secret1", "second-secret")),
              c.unsignedOther);
    expectLog(c.unsignedOther, "unsigned from the other client");
  }
}

TEST(ProtocolSystem, StatusServerOnBothPortsAnswersOnlySignedRequestsOfClients) {
  CProtocolServer server;
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  const std::string secret = server.Secret();

  std::string out = server.Radclient(server.AuthPort(), "status", "Message-Authenticator = 0x00\n");
  EXPECT_NE(out.find("Received Access-Accept"), std::string::npos) << out;
  out = server.Radclient(server.AcctPort(), "status", "Message-Authenticator = 0x00\n");
  EXPECT_NE(out.find("Received Accounting-Response"), std::string::npos) << out;
  // Without a Message-Authenticator radclient waits in vain.
  out = server.Radclient(server.AuthPort(), "status", "NAS-Port = 1\n");
  EXPECT_EQ(out.find("Received"), std::string::npos) << out;

  // The signature is the sole attribute, so its Type octet stands at 20, the offset given to
  // SignedAt below.
  const std::string status = Packet(kStatus, 9, kZeroSignature, RequestAuthenticator(9));
  const struct {
    const char* label;
    const char* from;
    std::string request;
    bool answered;
  } cases[] = {
      {"signed", "127.0.0.1", SignedAt(status, 20, secret), true},
      {"unsigned", "127.0.0.1", Packet(kStatus, 9, "", RequestAuthenticator(9)), false},
      {"signed with another secret", "127.0.0.1", SignedAt(status, 20, "other"), false},
      {"from an unlisted sender", "127.0.0.3", SignedAt(status, 20, ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CUdpPeer nas(c.from);
    // The same request goes to both ports, and the port decides the code of the answer:
    // Access-Accept for authentication, Accounting-Response for accounting.
    for (auto [port, code] : {std::pair{server.AuthPort(), kAccept},
                              std::pair{server.AcctPort(), kAccountingResponse}}) {
      const std::string reply = Ask(nas, port, c.request, 300ms);
      ASSERT_EQ(!reply.empty(), c.answered);
      if (!c.answered) continue;
      CReply parsed = ParseReply(reply, c.request, secret);
      EXPECT_EQ(parsed.code, code);
      EXPECT_TRUE(parsed.authenticatorOk);
      EXPECT_TRUE(SignedFirst(reply, c.request, secret));
      // The Message-Authenticator and nothing else: an Access-Accept given to a status request
      // grants no service.
      EXPECT_EQ(AttributeList(reply).size(), 1u);
    }
  }
  // No user decision, no accounting record.
  AnswerMarker(server, 100);
  // The one line is the marker's own.
  EXPECT_EQ(server.NewAuthLines().size(), 1u);
  EXPECT_EQ(server.NewDetail(), "");
}

// A repeat within the window gets the first reply again and leaves no second record; after
// the window, or with the window off, it is processed again. (Stops are kept no longer
// here: StopKeyWindow 0; the keys of stored requests last to the end of the second after
// the window.)
TEST(ProtocolSystem, RepeatedRequestsAreAnsweredOnceAndRecordedOnce) {
  // A window of 1 and the rest of the second in which it ends come to at most two seconds, so the
  // pause of 2100ms lies past both. The rows without a pause repeat the requests at once.
  const struct {
    const char* window;
    std::chrono::milliseconds pause;
    size_t records;
  } cases[] = {
      {"", 0ms, 1},             // the default, 5 seconds
      {"1", 2100ms, 2},         // repeated after the window
      {"0", 0ms, 2},            // off
      {"99999999999", 0ms, 1},  // over a day: the default, said so
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("DuplicateWindow \"") + c.window + "\"");
    StringTable config{{"StopKeyWindow", "0"}};
    // The row with the empty text leaves the setting out of the file altogether, which is how the
    // default is tested.
    if (*c.window) config["DuplicateWindow"] = c.window;
    CProtocolServer server(config);
    ASSERT_TRUE(server.Start()) << server.Process().Output();
    // Just the row of eleven digits is longer than 10 characters, so the message is expected there
    // and must be absent in the others.
    EXPECT_EQ(server.Process().Output().find(
                  "DuplicateWindow Over One Day in VyrRadius.cfg.  Using 5.") != std::string::npos,
              std::string(c.window).size() > 10);
    const std::string secret = server.Secret();
    CUdpPeer nas;

    const std::string access = PapRequest(7, "alice", "Alice-Secret1", secret);
    // Attribute 40 with value 2 is Acct-Status-Type Stop and 44 is the Acct-Session-Id. The
    // Identifier 7 is the same as in the Access-Request, but it goes to the other port.
    const std::string stop = AccountingRequest(
        7, RadiusAttribute(1, "bob") + IntegerAttribute(40, 2) + RadiusAttribute(44, "s-1"),
        secret);
    const std::string firstAccess = Ask(nas, server.AuthPort(), access);
    const std::string firstStop = Ask(nas, server.AcctPort(), stop);
    ASSERT_EQ(ParseReply(firstAccess, access, secret).code, kAccept);
    ASSERT_TRUE(IsAccountingResponse(firstStop, stop, secret));
    std::this_thread::sleep_for(c.pause);
    const std::string secondAccess = Ask(nas, server.AuthPort(), access);
    const std::string secondStop = Ask(nas, server.AcctPort(), stop);
    // The replies match in every row, also where the request is processed anew, because the same
    // request, secret and user record give the same octets. What tells the rows apart is the
    // number of records counted below.
    EXPECT_EQ(secondAccess, firstAccess);
    EXPECT_EQ(secondStop, firstStop);

    // The same Identifier with a new Request Authenticator is a new request.
    const std::string next = Packet(1, 7, access.substr(20), std::string(16, 'n'));
    const std::string nextReply = Ask(nas, server.AuthPort(), next);
    EXPECT_EQ(ParseReply(nextReply, next, secret).code, kReject);

    // The extra line is the reject of the request with the new Request Authenticator.
    EXPECT_EQ(server.NewAuthLines().size(), c.records + 1);
    const std::string detail = server.NewDetail();
    size_t records = 0;
    // The tabs and the line end around the words make this match whole fields and not a part of a
    // longer name.
    for (size_t at = detail.find("\tSTOP\tbob\n"); at != std::string::npos;
         at = detail.find("\tSTOP\tbob\n", at + 1)) {
      ++records;
    }
    EXPECT_EQ(records, c.records) << detail;
    // The summary log must agree with the detail log: one line for each time the Stop was
    // processed.
    EXPECT_EQ(ReadLines(server.SummaryPath()).size(), c.records);
  }
}

// A copy of an answered Access-Request under its Identifier and Request Authenticator but
// with other octets gets nothing: not with a broken Message-Authenticator (discarded and
// logged as such), nor, unsigned, with another attribute. The NAS's own repeat still
// gets the first reply, and nothing is decided twice.
TEST(ProtocolSystem, ACopyOfAnAnsweredRequestWithOtherOctetsGetsNothing) {
  CProtocolServer server;
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  const std::string secret = server.Secret();
  const std::string zeros(16, '\0');
  // The signature is made last and over the whole request, so this request is valid as sent and
  // its broken copy differs from it in one bit.
  std::string signedRequest = PapRequest(21, "alice", "Alice-Secret1", secret, Attr(80, zeros));
  signedRequest = SignedAt(signedRequest, signedRequest.size() - 18, secret);
  std::string brokenSignature = signedRequest;
  brokenSignature.back() = static_cast<char>(brokenSignature.back() ^ 1);
  const std::string unsignedRequest = PapRequest(22, "alice", "Alice-Secret1", secret);
  std::string otherAttribute = unsignedRequest + Attr(31, "spoofed");
  // Octet 3 is the low half of the Length field. Without this change the added attribute would lie
  // past the Length and count as padding. Setting this octet alone is enough while the packet
  // stays below 256 octets.
  otherAttribute[3] = static_cast<char>(otherAttribute.size());

  // The last column is the log record the copy must leave; the second copy is to vanish without
  // one.
  const struct {
    const char* label;
    std::string request;
    std::string copy;
    std::string record;
  } cases[] = {
      {"a broken Message-Authenticator", signedRequest, brokenSignature,
       LogRecord("", "", "BAD-MESSAGE-AUTHENTICATOR", "alice")},
      {"an unsigned request with another attribute", unsignedRequest, otherAttribute, ""},
  };
  CUdpPeer nas;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string first = Ask(nas, server.AuthPort(), c.request);
    ASSERT_EQ(ParseReply(first, c.request, secret).code, kAccept);
    // Also takes the first decision out of the log, so that the lines read further down stem from
    // the copy, the repeat and the marker.
    EXPECT_EQ(server.NewAuthLines().size(), 1u);
    EXPECT_EQ(Ask(nas, server.AuthPort(), c.copy, 300ms), "");
    // Asked after the copy, so it also shows that the copy has not replaced the stored reply.
    EXPECT_EQ(Ask(nas, server.AuthPort(), c.request), first);
    AnswerMarker(server, 100);
    const std::vector<std::string> lines = server.NewAuthLines();
    std::vector<std::string> expected;
    if (!c.record.empty()) expected.push_back(c.record);
    // The copy's record, if it leaves one, and the marker's line. The repeat answered just above
    // must add none.
    ASSERT_EQ(lines.size(), expected.size() + 1);
    if (!c.record.empty()) {
      EXPECT_EQ(lines[0], c.record);
    }
  }
}

TEST(ProtocolSystem, ProxyStatesComeBackInOrder) {
  CProtocolServer server;
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  const std::string secret = server.Secret();
  // The zero octet shows that values are copied as octets and not as text that ends there; its
  // length is given because the literal would otherwise stop at it. 253 octets is the longest
  // value, with a Length octet of 255.
  const std::vector<std::string> states = {std::string("a\0b", 3), "second",
                                           std::string(253, '\xff')};
  std::string proxy;
  for (const std::string& s : states) proxy += Attr(33, s);

  const struct {
    const char* label;
    uint16_t port;
    std::string request;
  } cases[] = {
      {"accept", server.AuthPort(), PapRequest(1, "alice", "Alice-Secret1", secret, proxy)},
      {"reject", server.AuthPort(), PapRequest(2, "alice", "wrong", secret, proxy)},
      {"Accounting-Response", server.AcctPort(),
       AccountingRequest(3, RadiusAttribute(1, "bob") + IntegerAttribute(40, 1) + proxy, secret)},
  };
  CUdpPeer nas;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string reply = Ask(nas, c.port, c.request);
    EXPECT_TRUE(ParseReply(reply, c.request, secret).authenticatorOk);
    std::vector<std::string> echoed;
    for (const auto& [type, value] : AttributeList(reply)) {
      if (type == 33) echoed.push_back(value);
    }
    // Comparing the whole lists catches a lost, altered, doubled or reordered Proxy-State alike.
    EXPECT_EQ(echoed, states);
  }
}

// No reply is longer than 4096 octets: a user record whose reply attributes would not fit
// loses its last ones, reported, and the request's Proxy-States keep their room.
TEST(ProtocolSystem, RepliesStayWithin4096Octets) {
  CProtocolServer server;
  // Sixteen attributes of 255 octets make 4080, which leaves too little room for the header and
  // the Message-Authenticator, so at least one is lost even without a Proxy-State.
  std::string record = "password=Wide-Secret1\n";
  const char* names[] = {"filter-id",
                         "reply-message",
                         "callback-number",
                         "callback-id",
                         "framed-route",
                         "state",
                         "class",
                         "called-station-id",
                         "nas-identifier",
                         "login-lat-service",
                         "login-lat-node",
                         "login-lat-group",
                         "framed-appletalk-zone",
                         "acct-multi-session-id",
                         "connect-info",
                         "framed-pool"};
  for (const char* name : names) record += std::string(name) + "=" + std::string(253, 'w') + "\n";
  server.Layout().WriteUser("wide", record);
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  const std::string secret = server.Secret();
  std::string proxy;
  for (char c : {'a', 'b', 'c'}) proxy += Attr(33, std::string(253, c));
  // The header, Message-Authenticator and Service-Type take 20 + 18 + 6 = 44 octets. Fifteen
  // attributes of 255 bring that to 3869, and one more would make 4124, so 15 and the Service-Type
  // give 16. Three Proxy-States take 765 of the room, which leaves space for 12 and the
  // Service-Type, 13.
  const struct {
    const char* label;
    std::string request;
    size_t attributes;  // besides the Message-Authenticator and the Proxy-States, the
                        // default record's Service-Type among them
    size_t proxyStates;
  } cases[] = {
      {"without Proxy-State", PapRequest(1, "wide", "Wide-Secret1", secret), 16, 0},
      {"with three long Proxy-States", PapRequest(2, "wide", "Wide-Secret1", secret, proxy), 13, 3},
  };
  CUdpPeer nas;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string reply = Ask(nas, server.AuthPort(), c.request);
    EXPECT_LE(reply.size(), 4096u);
    const CReply parsed = ParseReply(reply, c.request, secret);
    EXPECT_EQ(parsed.code, kAccept);
    EXPECT_TRUE(parsed.authenticatorOk);
    size_t attributes = 0, proxyStates = 0;
    for (const auto& [type, value] : AttributeList(reply)) {
      if (type == 33) {
        // Counted apart, because these must come through in full while the user's attributes give
        // way.
        ++proxyStates;
      } else if (type != 80) {
        ++attributes;
      }
    }
    EXPECT_EQ(attributes, c.attributes);
    EXPECT_EQ(proxyStates, c.proxyStates);
  }
  // Waits for the text, as the program's output may reach the test later than its reply.
  EXPECT_TRUE(server.Process().WaitForOutput(
      "Reply attributes of wide left out: the reply would be longer than 4096 octets."))
      << server.Process().Output();
}

TEST(ProtocolSystem, ChapIsCheckedAgainstTheStoredPassword) {
  CProtocolServer server;
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  const std::string accepted = LogRecord("", "", "ACCESS-ACCEPT", "alice") +
                               "service-type=framed-user\t"
                               "framed-ip-address=10.1.2.3\t";
  // radclient turns the plain password into the CHAP response itself. The first row sends no
  // challenge, so the server has to use the Request Authenticator; the challenge in the second has
  // 18 octets, more than the 16 of that field, so it must be read from its attribute.
  const struct {
    const char* label;
    std::string attributes;
    const char* received;
    std::string record;
  } cases[] = {
      {"the Request Authenticator as the challenge",
       "User-Name = alice\nCHAP-Password = Alice-Secret1\n", "Received Access-Accept", accepted},
      {"a CHAP-Challenge",
       "User-Name = alice\nCHAP-Password = Alice-Secret1\n"
       "CHAP-Challenge = 0x00112233445566778899aabbccddeeff0011\n",
       "Received Access-Accept", accepted},
      {"a wrong password", "User-Name = alice\nCHAP-Password = Alice-Secret2\n",
       "Received Access-Reject", LogRecord("", "", "BAD-PASSWORD", "alice")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = server.Radclient(server.AuthPort(), "auth", c.attributes);
    EXPECT_NE(out.find(c.received), std::string::npos) << out;
    // Comparing the full list also shows that the request was decided once.
    EXPECT_EQ(server.NewAuthLines(), std::vector<std::string>{c.record});
  }

  // Update mode cannot learn a password from a CHAP response.
  server.Layout().WriteUser("default", "password=update\n");
  const std::string out =
      server.Radclient(server.AuthPort(), "auth", "User-Name = alice\nCHAP-Password = anything\n");
  EXPECT_NE(out.find("Received Access-Reject"), std::string::npos) << out;
  // The password sent is not alice's, yet the record is to say NO-PASSWORD and not BAD-PASSWORD:
  // the response is a digest, so there is no password in it to learn.
  EXPECT_EQ(server.NewAuthLines(),
            std::vector<std::string>{LogRecord("", "", "NO-PASSWORD", "alice")});
  // Update mode stores what it learns in the user's file, so an unchanged file shows that nothing
  // was taken over.
  EXPECT_EQ(ReadFile(server.Layout().Path("users/alice")),
            "password=Alice-Secret1\nframed-ip-address=10.1.2.3\n");
}

// A password is compared octet for octet, UTF-8 as any other: PAP and CHAP give one
// answer, asked by radclient.
TEST(ProtocolSystem, AUtf8PasswordPassesByPapAndChapAlike) {
  CProtocolServer server;
  const std::string password = "p\xC3\xA4ssw\xC3\xB6rd-\xE2\x82\xAC";
  server.Layout().WriteUser("jose", "password=" + password + "\n");
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  // The two rejected rows show that the high octets count. One password differs from the stored
  // one in its last octet alone, AC against AD; the other is its text up to the first high octet,
  // so a comparison that ended there would accept both.
  const struct {
    const char* label;
    std::string attributes;
    const char* received;
    const char* keyword;
  } cases[] = {
      {"PAP", "User-Name = jose\nUser-Password = \"" + password + "\"\n", "Received Access-Accept",
       "ACCESS-ACCEPT"},
      {"CHAP", "User-Name = jose\nCHAP-Password = \"" + password + "\"\n", "Received Access-Accept",
       "ACCESS-ACCEPT"},
      {"PAP, the same but its last octet",
       "User-Name = jose\nUser-Password = \"p\xC3\xA4ssw\xC3\xB6rd-\xE2\x82\xAD\"\n",
       "Received Access-Reject", "BAD-PASSWORD"},
      {"PAP, the high octets left out", "User-Name = jose\nUser-Password = \"p\"\n",
       "Received Access-Reject", "BAD-PASSWORD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = server.Radclient(server.AuthPort(), "auth", c.attributes);
    EXPECT_NE(out.find(c.received), std::string::npos) << out;
    const std::vector<std::string> lines = server.NewAuthLines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 looks at the start of the line alone; an accept's line continues with
    // reply attributes.
    EXPECT_EQ(lines[0].rfind(LogRecord("", "", c.keyword, "jose"), 0), 0u) << lines[0];
  }
}

// A server without EAP answers an EAP-Message with Access-Reject (RFC 2869 section 5.13),
// even beside a right password; a broken Message-Authenticator is still discarded first.
TEST(ProtocolSystem, AnEapMessageIsRejected) {
  CProtocolServer server;
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  const std::string secret = server.Secret();
  // The length 10 is given because of the zero octet, and equals the message's own length octet,
  // 0x0a. The literal is split because the "a" of "alice" is a hex digit and would otherwise be
  // read as part of the escape before it.
  const std::string eap = Attr(79, std::string("\x02\x01\x00\x0a\x01"
                                               "alice",
                                               10));
  CUdpPeer nas;
  std::string broken = SignedPap(2, "alice", "Alice-Secret1", secret, eap);
  // Flips a bit in the signature, which SignedPap puts last. The record below must then name the
  // Message-Authenticator and not EAP, which shows which check comes first.
  broken[broken.size() - 1] ^= 1;
  EXPECT_EQ(Ask(nas, server.AuthPort(), broken, 500ms), "");
  EXPECT_EQ(server.NewAuthLines(),
            std::vector<std::string>{LogRecord("", "", "BAD-MESSAGE-AUTHENTICATOR", "alice")});
  const std::string request = SignedPap(1, "alice", "Alice-Secret1", secret, eap);
  const CReply reply = ParseReply(Ask(nas, server.AuthPort(), request), request, secret);
  EXPECT_EQ(reply.code, kReject);
  EXPECT_TRUE(reply.authenticatorOk);
  EXPECT_EQ(server.NewAuthLines(),
            std::vector<std::string>{LogRecord("", "", "EAP-NOT-SUPPORTED", "alice")});
  // radclient, an EAP identity response and the password.
  const std::string out = server.Radclient(
      server.AuthPort(), "auth",
      "User-Name = alice\nUser-Password = Alice-Secret1\nEAP-Message = 0x0201000a01616c696365\n"
      "Message-Authenticator = 0x00\n");
  EXPECT_NE(out.find("Received Access-Reject"), std::string::npos) << out;
  // The hex text given to radclient is the same ten octets as `eap`, so both ways of asking must
  // end in the same record.
  EXPECT_EQ(server.NewAuthLines(),
            std::vector<std::string>{LogRecord("", "", "EAP-NOT-SUPPORTED", "alice")});
}

}  // namespace
}  // namespace vyr
