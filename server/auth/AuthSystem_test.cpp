// The authentication service of the real program, asked over loopback as a NAS asks it:
// by our own client (octets built by hand) and by radclient.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "testing/AuthTestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;

// RADIUS packet codes: 2 is Access-Accept and 3 is Access-Reject. The tests compare with -1 where
// no reply may come.
constexpr int kAccept = 2;
constexpr int kReject = 3;

const std::string kNas = IpAttr(4, 10, 0, 0, 9) + IntAttr(5, 7);

// An attribute on the wire is a type octet, a length octet and the value. Dropping the first two
// leaves the four value octets, the form in which CReply holds its attributes: IntValue(2) is 00
// 00 00 02.
std::string IntValue(uint32_t v) { return IntAttr(0, v).substr(2); }

// The outcome field of a log record read without its time stamp.
std::string KeywordOf(const std::string& record) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = record.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(record.substr(start, tab - start));
  }
  return fields.size() > 3 ? fields[3] : std::string();
}

// Runs radclient with the attribute lines; its output.
std::string Radclient(uint16_t port, const std::string& secret, const std::string& attributes) {
  // radclient reads the attributes from a file in this folder, so the folder has to live until the
  // program has ended. With -x it prints the packets, which the callers search; -t 2 and -r 1
  // limit it to one try of two seconds.
  CTempDir dir;
  WriteFile(dir / "request", attributes);
  CRunResult r =
      RunProgram("/usr/bin/radclient", {"-x", "-t", "2", "-r", "1", "-f", dir / "request",
                                        "127.0.0.1:" + std::to_string(port), "auth", secret});
  return r.output;
}

// Users of the reject and default-record tests: one with a password and a reply attribute,
// one not active, one tied to a calling station and one with no allowed time.
void WriteCommonUsers(CRunLayout& run) {
  run.WriteUser("alice", "user-name=alice\npassword=Alice-Secret1\nframed-ip-address=10.1.2.3\n");
  run.WriteUser("inactive", "password=pw-inactive\nvyrradius-active=0\n");
  run.WriteUser("station", "password=pw-station\ncalling-station-id=5551234\n");
  run.WriteUser("never", "password=pw-never\nvyrradius-time-intervals=0\n");
}

// Reject paths, each with its log record, and names that must never reach a file.
TEST(AuthSystem, EveryRejectAnswersAccessRejectAndLogsItsKeyword) {
  // Configuration files and settings go into the layout before Start, as the server takes them
  // from there. User files can also be written while it runs, which later tests rely on.
  CAuthServer server;
  CRunLayout& run = server.Layout();
  WriteCommonUsers(run);
  run.WriteUser("capstation", "password=pw-cap\ncalling-station-id=ABC123\n");
  run.WriteUser("nopass", "framed-protocol=ppp\n");
  // Files a name with a separator or a point would reach if it were used as a path.
  run.WriteUser("a\\b", "password=pw-path\n");
  run.WriteUser("a:b", "password=pw-path\n");
  // This folder serves two cases: "sub/alice" would reach a real user file through it, and "sub"
  // alone names something in the user folder that is no file.
  std::filesystem::create_directory(run.Path("users/sub"));
  run.WriteUser("sub/alice", "password=pw-path\n");
  // A second client, so that K and X come from a client that is not the server itself.
  run.WriteConfigFile("Clients.cfg", "127.0.0.1\tloopback-secret\n127.0.0.4\tloopback-secret\n");
  ASSERT_TRUE(server.Start()) << server.Process().Output();

  const std::string secret = server.Secret();
  // The password hiding mixes the secret with the Request Authenticator, so each hand-built packet
  // must carry in its header the same value that HiddenPassword was given.
  const std::string auth = RequestAuthenticator(9);
  // Code 0x4B is the letter K and Identifier 0x58 the letter X. The packet has no attributes, so
  // its record has no NAS fields and no user name.
  const std::string wake = Packet(0x4B, 0x58, "", std::string(16, '\x01'));
  struct Case {
    const char* label;
    const char* from;
    std::string datagram;
    // The secret the reply is checked with, which is the one listed for the sending address. It
    // stays the same even where the request hides its password with another secret.
    std::string replySecret;
    std::string record;
  };
  // CHAP-Password holds one identifier octet and a 16-octet response, so 17 times 'c' is well
  // formed and fails only in the comparison. A password of one zero octet unhides to an empty
  // text, which must not match a user who has no password at all.
  const std::vector<Case> cases = {
      {"Accounting-Request on the authentication port", "127.0.0.1",
       Packet(4, 1, Attr(1, "alice") + kNas, auth), secret,
       LogRecord("10.0.0.9", "7", "NO-REQUEST", "alice")},
      {"K and X from another address", "127.0.0.4", wake, secret,
       LogRecord("", "", "NO-REQUEST", "")},
      {"no User-Password", "127.0.0.1", Packet(1, 2, Attr(1, "alice") + kNas, auth), secret,
       LogRecord("10.0.0.9", "7", "NO-PASSWORD", "alice")},
      {"a CHAP response of another password", "127.0.0.1",
       Packet(1, 3, Attr(1, "alice") + Attr(3, std::string(17, 'c')) + kNas, auth), secret,
       LogRecord("10.0.0.9", "7", "BAD-PASSWORD", "alice")},
      {"CHAP-Password without octets", "127.0.0.1",
       Packet(1, 3, Attr(1, "alice") + Attr(3, "") + kNas, auth), secret,
       LogRecord("10.0.0.9", "7", "NO-PASSWORD", "alice")},
      {"User-Password without octets", "127.0.0.1",
       Packet(1, 4, Attr(1, "alice") + Attr(2, "") + kNas, auth), secret,
       LogRecord("10.0.0.9", "7", "NO-PASSWORD", "alice")},
      {"no User-Name", "127.0.0.1",
       Packet(1, 6, Attr(2, HiddenPassword("Alice-Secret1", secret, auth)) + kNas, auth), secret,
       LogRecord("10.0.0.9", "7", "NO-USERNAME", "")},
      {"empty User-Name", "127.0.0.1",
       Packet(1, 7, Attr(1, "") + Attr(2, HiddenPassword("Alice-Secret1", secret, auth)), auth),
       secret, LogRecord("", "", "NO-USERNAME", "")},
      {"unknown user", "127.0.0.1", PapRequest(9, "bob", "Alice-Secret1", secret, kNas), secret,
       LogRecord("10.0.0.9", "7", "USER-NOT-FOUND", "bob")},
      {"name climbing out of the folder", "127.0.0.1",
       PapRequest(10, "../users/alice", "Alice-Secret1", secret), secret,
       LogRecord("", "", "USER-NOT-FOUND", "../users/alice")},
      {"name with a slash", "127.0.0.1", PapRequest(11, "sub/alice", "pw-path", secret), secret,
       LogRecord("", "", "USER-NOT-FOUND", "sub/alice")},
      {"name with a backslash", "127.0.0.1", PapRequest(12, "a\\b", "pw-path", secret), secret,
       LogRecord("", "", "USER-NOT-FOUND", "a\\b")},
      {"name with a colon", "127.0.0.1", PapRequest(13, "a:b", "pw-path", secret), secret,
       LogRecord("", "", "USER-NOT-FOUND", "a:b")},
      {"name of one point", "127.0.0.1", PapRequest(14, ".", "pw", secret), secret,
       LogRecord("", "", "USER-NOT-FOUND", ".")},
      {"name of two points", "127.0.0.1", PapRequest(15, "..", "pw", secret), secret,
       LogRecord("", "", "USER-NOT-FOUND", "..")},
      {"name of a folder", "127.0.0.1", PapRequest(16, "sub", "pw", secret), secret,
       LogRecord("", "", "USER-NOT-FOUND", "sub")},
      {"inactive user", "127.0.0.1", PapRequest(17, "inactive", "pw-inactive", secret, kNas),
       secret, LogRecord("10.0.0.9", "7", "USER-INACTIVE", "inactive")},
      {"wrong password", "127.0.0.1", PapRequest(18, "alice", "Alice-Secret2", secret, kNas),
       secret, LogRecord("10.0.0.9", "7", "BAD-PASSWORD", "alice")},
      {"password in other case", "127.0.0.1", PapRequest(19, "alice", "alice-secret1", secret),
       secret, LogRecord("", "", "BAD-PASSWORD", "alice")},
      {"password hidden with another secret", "127.0.0.1",
       PapRequest(20, "alice", "Alice-Secret1", "other-secret"), secret,
       LogRecord("", "", "BAD-PASSWORD", "alice")},
      {"password with a high octet in it", "127.0.0.1",
       PapRequest(21, "alice",
                  "Ali\xE9"
                  "ce-Secret1",
                  secret),
       secret, LogRecord("", "", "BAD-PASSWORD", "alice")},
      {"no password in the user or default record", "127.0.0.1",
       PapRequest(22, "nopass", "anything", secret), secret,
       LogRecord("", "", "BAD-PASSWORD", "nopass")},
      {"empty typed password against no password at all", "127.0.0.1",
       PapRequest(23, "nopass", std::string(1, '\0'), secret), secret,
       LogRecord("", "", "BAD-PASSWORD", "nopass")},
      {"other calling station", "127.0.0.1",
       PapRequest(24, "station", "pw-station", secret, Attr(31, "5550000")), secret,
       LogRecord("", "", "INVALID-CALLING-ID", "station")},
      {"no calling station", "127.0.0.1", PapRequest(25, "station", "pw-station", secret), secret,
       LogRecord("", "", "INVALID-CALLING-ID", "station")},
      {"another calling station in capitals", "127.0.0.1",
       PapRequest(26, "capstation", "pw-cap", secret, Attr(31, "ABC124")), secret,
       LogRecord("", "", "INVALID-CALLING-ID", "capstation")},
      {"no time interval", "127.0.0.1", PapRequest(27, "never", "pw-never", secret), secret,
       LogRecord("", "", "TIME-VIOLATION", "never")},
      {"K and X from the server's own address", "127.0.0.1", wake, secret,
       LogRecord("", "", "NO-REQUEST", "")},
  };

  CAuthLogTail log(server.LogPath(), kNoonDate);
  // The start record is taken first, because every case below expects the next Take to return its
  // own record and nothing else.
  EXPECT_EQ(log.Take(), std::vector<std::string>{LogRecord("-0-", "-0-", "VyrRadius INIT", "")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The server picks the client and its secret by the source address, so each case sends from a
    // socket bound to the address it names.
    CNas nas(server.Port(), c.from);
    CReply reply = nas.Ask(c.datagram, c.replySecret);
    EXPECT_EQ(reply.code, kReject);
    // The second octet of a RADIUS packet is its Identifier, and the reply has to repeat it for
    // the NAS to match the two.
    EXPECT_EQ(reply.id, static_cast<unsigned char>(c.datagram[1]));
    EXPECT_TRUE(reply.authenticatorOk);
    EXPECT_TRUE(reply.signedFirst);
    // A reject carries no reply attributes, not even for alice, whose file holds a
    // framed-ip-address.
    EXPECT_TRUE(reply.attributes.empty());
    EXPECT_EQ(log.Take(), std::vector<std::string>{c.record});
  }

  // A datagram stops nothing: the next request is served.
  CNas nas(server.Port());
  // The same user and password as in the rejected station cases, now with the number from the user
  // file, so the rejects above were due to the calling station alone.
  const std::string request = PapRequest(30, "station", "pw-station", secret, Attr(31, "5551234"));
  EXPECT_EQ(nas.Ask(request, secret).code, kAccept);
  EXPECT_EQ(log.Take(), std::vector<std::string>{LogRecord("", "", "ACCESS-ACCEPT", "station") +
                                                 "service-type=framed-user\t"});
  // A NAS sends the calling station in capitals, the user file holds it in lower case.
  unsigned char id = 31;
  // The Identifier goes up with every request, 31 to 33, so each one is a new request to the
  // server and not a repeat it has already answered.
  for (const char* station : {"ABC123", "abc123", "aBc123"}) {
    SCOPED_TRACE(station);
    EXPECT_EQ(
        nas.Ask(PapRequest(id++, "capstation", "pw-cap", secret, Attr(31, station)), secret).code,
        kAccept);
    EXPECT_EQ(log.Take(),
              std::vector<std::string>{LogRecord("", "", "ACCESS-ACCEPT", "capstation") +
                                       "service-type=framed-user\t"});
  }
  EXPECT_EQ(log.BadStamps(), 0);

  const std::string text = ReadFile(log.Path());
  // Beginnings of passwords are enough: "pw-" covers all the users with such a password, and "Ali"
  // finds what stands before the high octet in "Ali\xE9ce-Secret1". The search minds case, so the
  // logged user name alice does not match.
  for (const char* password : {"Alice-Secret", "alice-secret", "pw-", "Ali", "anything"}) {
    EXPECT_EQ(text.find(password), std::string::npos) << password;
  }
  EXPECT_FALSE(std::filesystem::exists(run.Path("alice")));
  // The exact listing shows that no rejected name left a file behind. "default" and "example" are
  // not written by this test but come with the layout.
  EXPECT_EQ(ListDir(run.Path("users")),
            (std::vector<std::string>{"a:b", "a\\b", "alice", "capstation", "default", "example",
                                      "inactive", "never", "nopass", "station", "sub"}));
}

// Reply attributes come from the user's file, then the default record, then the NAS file;
// value names go out as numbers and the log names the attributes LogAttributes lists.
TEST(AuthSystem, AcceptCarriesReplyAttributesFromUserDefaultAndNasRecords) {
  CAuthServer server;
  CRunLayout& run = server.Layout();
  // "odbc" is not "ODBC": the text store stays in use. A blank after a comma names nothing;
  // User-Password is never logged, by number or by name.
  run.SetConfig({{"UserOption", "odbc"},
                 {"LogAttributes", "4,6,7,8, 27,2,user-password,31,1,reply-message,99"}});
  // Lines before the first client line serve requests that match no section; those after it serve
  // 10.0.0.9. Hence framed-mtu goes to bob, who sends no NAS address, and not to alice, while
  // Idle-Timeout goes to alice only.
  run.WriteConfigFile("NAS.cfg",
                      "framed-mtu = 1400\n"
                      "client = 10.0.0.9\n"
                      "Framed-Protocol = SLIP\n"
                      "Idle-Timeout = 600\n"
                      "Session-Timeout = 3600\n");
  // Session-Timeout stands here and in the NAS section, and the 7200 of this record wins over the
  // 3600 there. The password is used for a user whose own file has none.
  run.WriteUser("default",
                "# defaults\nService-Type=Framed-User\nSession-Timeout=7200\n"
                "password=Default-Pass1\n");
  // Framed-Protocol is PPP here and SLIP in the NAS section, and the user's value wins.
  // Reply-Message comes out in lower case, in the reply as in the log. The Updated line is no
  // attribute and is not sent.
  run.WriteUser("alice",
                "Updated=01/01/2026 00:00:00\nuser-name=alice\npassword=Alice-Secret1\n"
                "Framed-Protocol=PPP\nFramed-IP-Address=10.1.2.3\nReply-Message=Hello There\n"
                "Login-Service=Telnet\n");
  run.WriteUser("bob", "framed-ip-address=10.1.2.4\n");
  run.WriteUser("carol", "user-password=Carol-Pass\n");
  run.WriteUser("twenty", "password=Twenty-Chars-Pass-20\n");
  run.WriteUser("station", "password=pw-station\ncalling-station-id=5551234\n");
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  const std::string secret = server.Secret();
  CAuthLogTail log(server.LogPath(), kNoonDate);
  log.Take();
  CNas nas(server.Port());

  {
    SCOPED_TRACE("user, default and NAS section");
    const std::string request =
        PapRequest(1, "alice", "Alice-Secret1", secret, kNas + Attr(31, "5550100"));
    CReply reply = nas.Ask(request, secret);
    EXPECT_EQ(reply.code, kAccept);
    EXPECT_EQ(reply.id, 1);
    EXPECT_TRUE(reply.authenticatorOk);
    EXPECT_TRUE(reply.signedFirst);
    // Service-Type 2 and Session-Timeout 7200 come from the default record, and 7, 8, 15 and 18
    // from the user's file, with PPP sent as 1 and Telnet as 0. Of the NAS section only
    // Idle-Timeout is left to add, since the two records before it already set the others.
    const std::map<int, std::string> expected = {
        {6, IntValue(2)},    {7, IntValue(1)},     {8, "\x0a\x01\x02\x03"}, {15, IntValue(0)},
        {18, "hello there"}, {27, IntValue(7200)}, {28, IntValue(600)}};
    EXPECT_EQ(reply.attributes, expected);
    // The attributes follow the order of LogAttributes: 4, 6, 7, 8, 31, 1, reply-message.
    // Session-Timeout is missing although it was sent, because " 27" with its blank names nothing.
    // The calling station, the NAS address and the user name come from the request.
    EXPECT_EQ(log.Take(),
              std::vector<std::string>{
                  LogRecord("10.0.0.9", "7", "ACCESS-ACCEPT", "alice") +
                  "nas-ip-address=10.0.0.9\tservice-type=framed-user\tframed-protocol=ppp\t"
                  "framed-ip-address=10.1.2.3\tcalling-station-id=5550100\tuser-name=alice\t"
                  "reply-message=hello there\t"});
  }
  {
    SCOPED_TRACE(
        "no own password: the default record's; no NAS address: the lines before "
        "the first section");
    CReply reply = nas.Ask(PapRequest(2, "bob", "Default-Pass1", secret), secret);
    EXPECT_EQ(reply.code, kAccept);
    EXPECT_TRUE(reply.authenticatorOk);
    EXPECT_TRUE(reply.signedFirst);
    // No Idle-Timeout here and a Framed-MTU of 1400 instead: without a NAS address the request
    // gets the lines before the first section of NAS.cfg.
    const std::map<int, std::string> expected = {
        {6, IntValue(2)}, {8, "\x0a\x01\x02\x04"}, {12, IntValue(1400)}, {27, IntValue(7200)}};
    EXPECT_EQ(reply.attributes, expected);
    EXPECT_EQ(log.Take(), std::vector<std::string>{LogRecord("", "", "ACCESS-ACCEPT", "bob") +
                                                   "service-type=framed-user\t"
                                                   "framed-ip-address=10.1.2.4\tuser-name=bob\t"});
  }
  struct Case {
    const char* label;
    std::string request;
    int code;
    std::string record;
  };
  // A user's own password, under either key, keeps the default record's from being tried: alice is
  // refused with Default-Pass1, and carol gets in through her user-password line. The 20
  // characters are padded to 32 octets on the wire, so the second block is unhidden with a key
  // that depends on the first.
  const std::vector<Case> cases = {
      {"own password rules over the default one", PapRequest(3, "alice", "Default-Pass1", secret),
       kReject, LogRecord("", "", "BAD-PASSWORD", "alice")},
      {"user-password when there is no password", PapRequest(4, "carol", "Carol-Pass", secret),
       kAccept,
       LogRecord("", "", "ACCESS-ACCEPT", "carol") + "service-type=framed-user\tuser-name=carol\t"},
      {"matching calling station",
       PapRequest(5, "station", "pw-station", secret, Attr(31, "5551234")), kAccept,
       LogRecord("", "", "ACCESS-ACCEPT", "station") +
           "service-type=framed-user\tcalling-station-id=5551234\tuser-name=station\t"},
      {"a 20-character password in two blocks",
       PapRequest(6, "twenty", "Twenty-Chars-Pass-20", secret), kAccept,
       LogRecord("", "", "ACCESS-ACCEPT", "twenty") +
           "service-type=framed-user\tuser-name=twenty\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CReply reply = nas.Ask(c.request, secret);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_TRUE(reply.authenticatorOk);
    EXPECT_TRUE(reply.signedFirst);
    EXPECT_EQ(log.Take(), std::vector<std::string>{c.record});
  }

  {
    SCOPED_TRACE("radclient");
    // radclient decodes the reply with its own dictionary, so the names below show that the
    // numbers sent are the standard ones and not only those this test expects.
    const std::string out = Radclient(server.Port(), secret,
                                      "User-Name = alice\nUser-Password = Alice-Secret1\n"
                                      "NAS-IP-Address = 10.0.0.9\nNAS-Port = 7\n");
    EXPECT_NE(out.find("Received Access-Accept"), std::string::npos) << out;
    for (const char* line :
         {"Service-Type = Framed-User", "Framed-Protocol = PPP", "Framed-IP-Address = 10.1.2.3",
          "Login-Service = Telnet", "Reply-Message = \"hello there\"", "Session-Timeout = 7200",
          "Idle-Timeout = 600"}) {
      EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(log.Take().size(), 1u);
  }
  EXPECT_EQ(log.BadStamps(), 0);
  const std::string text = ReadFile(log.Path());
  for (const char* password : {"Alice-Secret1", "Default-Pass1", "Carol-Pass", "pw-station"}) {
    EXPECT_EQ(text.find(password), std::string::npos) << password;
  }
}

// The listener keeps what it read of the user files and the replies it built from them; a
// change to a user's file, to the default record or to the folder, and another NAS, each
// show in the very next reply.
TEST(AuthSystem, RepliesFollowEveryChangeOfTheFilesTheyComeFrom) {
  CAuthServer server;
  CRunLayout& run = server.Layout();
  run.WriteConfigFile("NAS.cfg", "client = 10.0.0.9\nIdle-Timeout = 600\n");
  run.WriteUser("default", "Service-Type=Framed-User\n");
  run.WriteUser("alice", "password=pw-1\nFramed-IP-Address=10.1.2.3\n");
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  const std::string secret = server.Secret();
  CNas nas(server.Port());
  unsigned char id = 0;
  // The Identifier is raised before every request, so each one is new to the server and none is
  // answered as a repeat of an earlier one.
  auto ask = [&](const std::string& password, const std::string& extra = "") {
    return nas.Ask(PapRequest(++id, "alice", password, secret, extra), secret);
  };
  const std::map<int, std::string> first = {{6, IntValue(2)}, {8, "\x0a\x01\x02\x03"}};
  // The second of two equal requests may be answered from what the listener kept of the first, and
  // it must not differ.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ask("pw-1").attributes, first);
  std::map<int, std::string> fromNas = first;
  fromNas[28] = IntValue(600);
  // With the NAS address the reply gains Idle-Timeout from the NAS section, and the next request
  // without it must lose that again. A reply kept for one NAS may not serve another.
  EXPECT_EQ(ask("pw-1", kNas).attributes, fromNas);
  EXPECT_EQ(ask("pw-1").attributes, first);

  run.WriteUser("alice", "password=pw-2\nFramed-IP-Address=10.1.2.4\n");
  // No restart and no wait between the write and the request: the old password must fail at once,
  // and the new one bring the new address.
  EXPECT_EQ(ask("pw-1").code, kReject);
  CReply changed = ask("pw-2");
  EXPECT_EQ(changed.code, kAccept);
  EXPECT_EQ(changed.attributes.at(8), "\x0a\x01\x02\x04");

  run.WriteUser("default", "Service-Type=Login-User\nSession-Timeout=60\n");
  CReply withDefaults = ask("pw-2");
  // Only the default record changed, not alice's file. What was built from both still has to be
  // made anew: Login-User goes out as 1, and Session-Timeout is new.
  EXPECT_EQ(withDefaults.attributes.at(6), IntValue(1));
  EXPECT_EQ(withDefaults.attributes.at(27), IntValue(60));
  EXPECT_TRUE(withDefaults.authenticatorOk);

  // Replaced by a rename, as editors save a file.
  run.WriteUser(".alice.new", "password=pw-3\n");
  // The rename puts another file under the same name instead of writing into the old one, so a
  // reader that held on to the old file would miss the change.
  std::filesystem::rename(run.Path("users/.alice.new"), run.Path("users/alice"));
  EXPECT_EQ(ask("pw-2").code, kReject);
  // The new file has no Framed-IP-Address, so the address of the earlier one must be gone from the
  // reply too.
  EXPECT_EQ(ask("pw-3").attributes.count(8), 0u);
  std::filesystem::remove(run.Path("users/alice"));
  // With the file removed alice is unknown, and the default record has no password that could let
  // her in.
  EXPECT_EQ(ask("pw-3").code, kReject);
}

// The default record's password "accept" accepts every listed client's request and
// "update" stores what a user types; a user whose own password is "update" takes the first
// one typed.
TEST(AuthSystem, DefaultRecordModesAcceptAllAndUpdate) {
  CAuthServer server;
  CRunLayout& run = server.Layout();
  run.WriteConfigFile("NAS.cfg", "client = 10.0.0.9\nIdle-Timeout = 600\n");
  WriteCommonUsers(run);
  run.WriteUser("upd", "# first login sets it\npassword=update\nframed-ip-address=10.9.9.9\n");
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  const std::string secret = server.Secret();
  CAuthLogTail log(server.LogPath(), kNoonDate);
  log.Take();
  CNas nas(server.Port());
  CNas unlisted(server.Port(), "127.0.0.2");
  const std::string accept = "ACCESS-ACCEPT";
  const std::string attrs = "service-type=login-user\t";

  // Accept-all: the default record is read for every request, so it changes at once.
  run.WriteUser("default", "password=accept\nService-Type=Login-User\n");
  {
    SCOPED_TRACE("accept-all without name or password");
    // Only the NAS attributes are sent: accept-all needs neither a name nor a password, and the
    // user field of the record stays empty.
    const std::string request = Packet(1, 1, kNas, RequestAuthenticator(1));
    CReply reply = nas.Ask(request, secret);
    EXPECT_EQ(reply.code, kAccept);
    EXPECT_TRUE(reply.authenticatorOk);
    EXPECT_EQ(reply.attributes,
              (std::map<int, std::string>{{6, IntValue(1)}, {28, IntValue(600)}}));
    EXPECT_EQ(log.Take(), std::vector<std::string>{LogRecord("10.0.0.9", "7", accept, "") +
                                                   "nas-ip-address=10.0.0.9\t" + attrs});
    // A sender that is no client is not answered, whatever the default record says.
    reply = unlisted.Ask(request, "", std::chrono::milliseconds(500));
    // No secret is given, as there is no reply to check. The code stays -1 when nothing arrives
    // within the half second.
    EXPECT_EQ(reply.code, -1);
    EXPECT_EQ(log.Take(), std::vector<std::string>{});
  }
  struct Case {
    const char* label;
    std::string request;
    int code;
    std::vector<std::string> records;
  };
  // Of all the checks on a user only vyrradius-active still counts in this mode. Password, calling
  // station and time are passed over, and a name without a file is accepted too.
  const std::vector<Case> acceptAll = {
      {"inactive user",
       PapRequest(2, "inactive", "pw-inactive", secret),
       kReject,
       {LogRecord("", "", "USER-INACTIVE", "inactive")}},
      {"wrong password",
       PapRequest(3, "alice", "wrong", secret),
       kAccept,
       {LogRecord("", "", accept, "alice") + attrs + "framed-ip-address=10.1.2.3\t"}},
      {"calling station not checked",
       PapRequest(4, "station", "x", secret, Attr(31, "1")),
       kAccept,
       {LogRecord("", "", accept, "station") + attrs}},
      {"time not checked",
       PapRequest(5, "never", "x", secret),
       kAccept,
       {LogRecord("", "", accept, "never") + attrs}},
      {"unknown user",
       PapRequest(6, "nobody", "x", secret),
       kAccept,
       {LogRecord("", "", accept, "nobody") + attrs}},
  };
  // The records are compared as a whole list, so their number and order count as well: a stored
  // password must show its UPDATE line before the line with the outcome.
  auto runCases = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      CReply reply = nas.Ask(c.request, secret);
      EXPECT_EQ(reply.code, c.code);
      EXPECT_TRUE(reply.authenticatorOk);
      EXPECT_EQ(log.Take(), c.records);
    }
  };
  runCases(acceptAll);
  // Accept-all lets a stranger in without making a user file for him. Only update mode, which
  // follows, stores anything.
  EXPECT_FALSE(std::filesystem::exists(run.Path("users/nobody")));

  // This text replaces the whole record, so Service-Type is gone as well and the accept records
  // below no longer carry it.
  run.WriteUser("default", "password=update\n");
  // The password is stored before the calling station is checked, so station is changed and then
  // rejected. Once the typed password equals the stored one there is no UPDATE line. When storing
  // fails, the log gets UPDATE_ERROR and the login is still accepted.
  const std::vector<Case> update = {
      {"unknown user gets a file",
       PapRequest(10, "newuser", "New-Pass1", secret),
       kAccept,
       {LogRecord("", "", "UPDATE", "newuser"), LogRecord("", "", accept, "newuser")}},
      {"the stored password is now the user's",
       PapRequest(11, "newuser", "New-Pass1", secret),
       kAccept,
       {LogRecord("", "", accept, "newuser")}},
      {"known user with another password",
       PapRequest(12, "alice", "Other-Pass", secret),
       kAccept,
       {LogRecord("", "", "UPDATE", "alice"),
        LogRecord("", "", accept, "alice") + "framed-ip-address=10.1.2.3\t"}},
      {"inactive user is not updated",
       PapRequest(13, "inactive", "x", secret),
       kReject,
       {LogRecord("", "", "USER-INACTIVE", "inactive")}},
      {"stored, then the calling station rejects",
       PapRequest(14, "station", "Station-New", secret, Attr(31, "1")),
       kReject,
       {LogRecord("", "", "UPDATE", "station"),
        LogRecord("", "", "INVALID-CALLING-ID", "station")}},
      {"a name that is no file name is never stored",
       PapRequest(15, "../evil", "x", secret),
       kAccept,
       {LogRecord("", "", "UPDATE_ERROR", "../evil"), LogRecord("", "", accept, "../evil")}},
      {"a password the user file cannot hold is not stored",
       PapRequest(16, "alice", "Pass=word", secret),
       kAccept,
       {LogRecord("", "", "UPDATE_ERROR", "alice"),
        LogRecord("", "", accept, "alice") + "framed-ip-address=10.1.2.3\t"}},
  };
  runCases(update);
  // The server ends its lines with CR LF and ReadLines splits at the LF, so the CR stays at the
  // end of each line compared here.
  std::vector<std::string> lines = ReadLines(run.Path("users/newuser"));
  ASSERT_EQ(lines.size(), 3u);
  // "Updated=" has 8 characters, the date 10 and the blank 1, which makes the 19 compared. The
  // time of day after them varies and is left out.
  EXPECT_EQ(lines[0].substr(0, 19), std::string("Updated=") + kNoonDate + " ");
  EXPECT_EQ(lines[1], "user-name=newuser\r");
  EXPECT_EQ(lines[2], "password=New-Pass1\r");
  // Storing a password rewrites the file but keeps the user's other attributes. The password is
  // still Other-Pass, so the later "Pass=word", whose "=" the file cannot hold, changed nothing.
  lines = ReadLines(run.Path("users/alice"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "user-name=alice\r");
  EXPECT_EQ(lines[2], "password=Other-Pass\r");
  EXPECT_EQ(lines[3], "framed-ip-address=10.1.2.3\r");
  EXPECT_NE(ReadFile(run.Path("users/station")).find("password=Station-New\r\n"),
            std::string::npos);
  // Neither place that "../evil" could lead to, seen from the user folder or from the run folder,
  // has got a file.
  EXPECT_FALSE(std::filesystem::exists(run.Path("evil")));
  EXPECT_FALSE(std::filesystem::exists(run.Path("../evil")));

  // An own password "update" takes whatever the user types first.
  run.WriteUser("default", "Service-Type=Framed-User\n");
  // The word "update" in a user's own file works for one login. After that it is an ordinary wrong
  // password, as the second case shows. The default record has left update mode, so newuser is
  // held to the password stored earlier.
  const std::vector<Case> own = {
      {"first login",
       PapRequest(20, "upd", "Chosen-Pass", secret),
       kAccept,
       {LogRecord("", "", "UPDATE", "upd"),
        LogRecord("", "", accept, "upd") +
            "service-type=framed-user\tframed-ip-address=10.9.9.9\t"}},
      {"another password afterwards",
       PapRequest(21, "upd", "update", secret),
       kReject,
       {LogRecord("", "", "BAD-PASSWORD", "upd")}},
      {"the chosen password",
       PapRequest(22, "upd", "Chosen-Pass", secret),
       kAccept,
       {LogRecord("", "", accept, "upd") +
        "service-type=framed-user\tframed-ip-address=10.9.9.9\t"}},
      {"the update mode is over for newuser",
       PapRequest(23, "newuser", "x", secret),
       kReject,
       {LogRecord("", "", "BAD-PASSWORD", "newuser")}},
  };
  runCases(own);
  lines = ReadLines(run.Path("users/upd"));
  // The stamp, the name, the password and the address: the comment line that stood at the top of
  // the file is gone after the rewrite.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "password=Chosen-Pass\r");
  EXPECT_EQ(lines[3], "framed-ip-address=10.9.9.9\r");

  EXPECT_EQ(log.BadStamps(), 0);
  const std::string text = ReadFile(log.Path());
  for (const char* password :
       {"New-Pass1", "Other-Pass", "Station-New", "Chosen-Pass", "pw-", "Pass=word"}) {
    EXPECT_EQ(text.find(password), std::string::npos) << password;
  }
}

// The record named "default" is never a user: a dial-in user who logs in under its name, in
// any case, neither reads it nor, in update mode, rewrites it into accept-all.
TEST(AuthSystem, NoRequestReadsOrWritesTheDefaultRecordAsAUser) {
  CAuthServer server;
  CRunLayout& run = server.Layout();
  WriteCommonUsers(run);
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  const std::string secret = server.Secret();
  CAuthLogTail log(server.LogPath(), kNoonDate);
  log.Take();
  CNas nas(server.Port());
  struct Case {
    const char* defaultRecord;
    const char* name;
    const char* password;
  };
  // Capitals and a trailing blank do not get round the rule. The last two cases type a password
  // that the record would otherwise accept, and still end as USER-NOT-FOUND.
  const Case cases[] = {
      {"password=update\nservice-type=framed-user\n", "default", "accept"},
      {"password=update\nservice-type=framed-user\n", "DEFAULT", "accept"},
      {"password=update\nservice-type=framed-user\n", "Default ", "accept"},
      {"password=Shared-Pw\n", "default", "Shared-Pw"},
      {"password=accept\n", "default", "accept"},
  };
  unsigned char id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " against " + c.defaultRecord);
    run.WriteUser("default", c.defaultRecord);
    CReply reply = nas.Ask(PapRequest(id++, c.name, c.password, secret), secret);
    EXPECT_EQ(reply.code, kReject);
    EXPECT_EQ(log.Take(), std::vector<std::string>{LogRecord("", "", "USER-NOT-FOUND", c.name)});
    // The file is compared with the exact text written above. A stored password would show in it,
    // as storing rewrites the file with an Updated line.
    EXPECT_EQ(ReadFile(run.Path("users/default")), c.defaultRecord);
  }
  // Update mode is still on, not turned into accept-all: a CHAP login of a stranger, which
  // accept-all would let in, is refused, and a known user's new password is stored.
  run.WriteUser("default", "password=update\n");
  // A CHAP login carries only a digest, so update mode has no password text to store and answers
  // NO-PASSWORD. Accept-all would have let the stranger in, which is how this request tells the
  // two modes apart.
  CReply reply = nas.Ask(
      Packet(1, id++, Attr(1, "stranger") + Attr(3, std::string(17, 'c')), RequestAuthenticator(3)),
      secret);
  EXPECT_EQ(reply.code, kReject);
  EXPECT_EQ(log.Take(), std::vector<std::string>{LogRecord("", "", "NO-PASSWORD", "stranger")});
  EXPECT_EQ(nas.Ask(PapRequest(id++, "alice", "Alice-New", secret), secret).code, kAccept);
  // A first login in update mode leaves two records, and UPDATE is the first of them. If there
  // were none, at(0) would throw and the test fail.
  EXPECT_EQ(KeywordOf(log.Take().at(0)), "UPDATE");
  EXPECT_EQ(ReadFile(run.Path("users/default")), "password=update\n");
  // A file under one of these spellings would mean that the name had been stored as a user of its
  // own.
  for (const char* name : {"DEFAULT", "Default "}) {
    EXPECT_FALSE(std::filesystem::exists(run.Path("users/") + name)) << name;
  }
}

// Update mode stores the password of any request that passes the sender check, which a
// spoofed datagram passes unless a Message-Authenticator is required: the start says so.
TEST(AuthSystem, TheStartSaysWhenUpdateModeIsOpenToSpoofedRequests) {
  const std::string notice =
      "Update Mode Is On with RequireMessageAuthenticator = No: a Request Spoofed with a NAS's "
      "Address Can Store Passwords and Add Users.  Set RequireMessageAuthenticator = Yes in "
      "VyrRadius.cfg to Prevent It.";
  // The notice needs both the update password, under either key, and a rule of "No" or an empty
  // one. "Yes" and "Auto" silence it, and so does a default record with another password or none.
  const struct {
    const char* defaultRecord;
    const char* rule;
    bool said;
  } cases[] = {
      {"password=update\n", "No", true},   {"user-password=update\n", "", true},
      {"password=update\n", "Yes", false}, {"password=update\n", "Auto", false},
      {"password=accept\n", "No", false},  {"service-type=framed-user\n", "No", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.defaultRecord) + c.rule);
    // The notice belongs to the start of the program, so each case runs a server of its own.
    CAuthServer server;
    server.Layout().WriteUser("default", c.defaultRecord);
    server.Layout().SetConfig({{"RequireMessageAuthenticator", c.rule}});
    ASSERT_TRUE(server.Start()) << server.Process().Output();
    EXPECT_EQ(CountOf(server.Process().Output(), notice), c.said ? 1 : 0)
        << server.Process().Output();
  }
}

// Time intervals compared as "%H:%M" text at 17:30 local time: both bounds match.
TEST(AuthSystem, TimeIntervalsMatchAtTheirBounds) {
  CAuthServer server;
  CRunLayout& run = server.Layout();
  struct Case {
    const char* user;
    const char* intervals;
    int code;
  };
  // Times compare as text: "17:30" lies within 08:00 to 17:30, but past a stop of 17:29. A bound
  // that is not given restricts nothing, so "nostop" passes before its start of 18:00, and
  // "secondmissing" passes by its second interval. A count that is no number acts like zero and
  // refuses, while an empty count sets no limit.
  const std::vector<Case> cases = {
      {"untilnow",
       "vyrradius-time-intervals=1\nvyrradius-start-time1=08:00\n"
       "vyrradius-stop-time1=17:30\n",
       kAccept},
      {"fromnow",
       "vyrradius-time-intervals=1\nvyrradius-start-time1=17:30\n"
       "vyrradius-stop-time1=18:00\n",
       kAccept},
      {"endedbefore",
       "vyrradius-time-intervals=1\nvyrradius-start-time1=08:00\n"
       "vyrradius-stop-time1=17:29\n",
       kReject},
      {"startslater",
       "vyrradius-time-intervals=1\nvyrradius-start-time1=17:31\n"
       "vyrradius-stop-time1=23:59\n",
       kReject},
      {"overnight",
       "vyrradius-time-intervals=1\nvyrradius-start-time1=22:00\n"
       "vyrradius-stop-time1=06:00\n",
       kReject},
      {"second",
       "vyrradius-time-intervals=2\nvyrradius-start-time1=08:00\n"
       "vyrradius-stop-time1=09:00\nvyrradius-start-time2=17:00\n"
       "vyrradius-stop-time2=17:45\n",
       kAccept},
      {"seconddefined",
       "vyrradius-time-intervals=2\nvyrradius-start-time1=08:00\n"
       "vyrradius-stop-time1=09:00\nvyrradius-start-time2=10:00\n"
       "vyrradius-stop-time2=11:00\n",
       kReject},
      {"secondmissing",
       "vyrradius-time-intervals=2\nvyrradius-start-time1=08:00\n"
       "vyrradius-stop-time1=09:00\n",
       kAccept},
      {"nostop", "vyrradius-time-intervals=1\nvyrradius-start-time1=18:00\n", kAccept},
      {"zero",
       "vyrradius-time-intervals=0\nvyrradius-start-time1=00:00\n"
       "vyrradius-stop-time1=23:59\n",
       kReject},
      {"notanumber",
       "vyrradius-time-intervals=abc\nvyrradius-start-time1=00:00\n"
       "vyrradius-stop-time1=23:59\n",
       kReject},
      {"empty", "vyrradius-time-intervals=\n", kAccept},
  };
  // Every user shares one password, so a reject below can only come from the intervals, and the
  // TIME-VIOLATION record confirms it.
  for (const Case& c : cases) run.WriteUser(c.user, std::string("password=pw\n") + c.intervals);
  // 2026-07-08 17:30:00 UTC; the checks below take well under a minute.
  ASSERT_TRUE(server.Start("1783531800")) << server.Process().Output();
  CAuthLogTail log(server.LogPath(), kNoonDate);
  log.Take();
  CNas nas(server.Port());
  unsigned char id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    CReply reply = nas.Ask(PapRequest(++id, c.user, "pw", server.Secret()), server.Secret());
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(log.Take(), std::vector<std::string>{
                              c.code == kAccept ? LogRecord("", "", "ACCESS-ACCEPT", c.user) +
                                                      "service-type=framed-user\t"
                                                : LogRecord("", "", "TIME-VIOLATION", c.user)});
  }
  const std::vector<std::string> lines = ReadLines(log.Path());
  ASSERT_FALSE(lines.empty());
  // The 17 characters are the date, a blank and "17:30:". They show that the server ran on the
  // given clock and that the cases really met the minute they are written for.
  EXPECT_EQ(lines.back().substr(0, 17), "07/08/2026 17:30:");
}

// An interval whose stop comes before its start runs over midnight: it matches from the
// start to midnight and from midnight to the stop, and not in between.
TEST(AuthSystem, AnOvernightIntervalMatchesOnBothSidesOfMidnight) {
  // The interval runs from 22:01 to 05:59. 23:30 is past the start and 00:30 before the stop, so
  // either condition alone is enough. 06:00 and 22:00 each miss the nearer bound by one minute and
  // meet neither.
  const struct {
    const char* clock;
    const char* date;
    const char* logName;
    int code;
  } cases[] = {
      {"1783553400", "07/08/2026", "Auth.07.08.2026.log", kAccept},  // 23:30
      {"1783557000", "07/09/2026", "Auth.07.09.2026.log", kAccept},  // 00:30
      {"1783576800", "07/09/2026", "Auth.07.09.2026.log", kReject},  // 06:00, past 05:59
      {"1783548000", "07/08/2026", "Auth.07.08.2026.log", kReject},  // 22:00, before 22:01
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock);
    // The clock is set when the program starts, so each case needs its own server. The log file is
    // named after the day of that clock, hence the file name and date in each case.
    CAuthServer server;
    server.Layout().WriteUser("night",
                              "password=pw\nvyrradius-time-intervals=1\n"
                              "vyrradius-start-time1=22:01\nvyrradius-stop-time1=05:59\n");
    ASSERT_TRUE(server.Start(c.clock)) << server.Process().Output();
    CAuthLogTail log(server.LogPath(c.logName), c.date);
    log.Take();
    CNas nas(server.Port());
    EXPECT_EQ(nas.Ask(PapRequest(1, "night", "pw", server.Secret()), server.Secret()).code, c.code);
    EXPECT_EQ(log.Take(), std::vector<std::string>{
                              c.code == kAccept ? LogRecord("", "", "ACCESS-ACCEPT", "night") +
                                                      "service-type=framed-user\t"
                                                : LogRecord("", "", "TIME-VIOLATION", "night")});
  }
}

// A deployment or restore renames a folder above UserPath and puts a new tree in its
// place: the next request reads the new tree.
TEST(AuthSystem, AFolderAboveTheUsersReplacedUnderTheServerIsReadAtTheNextRequest) {
  CAuthServer server;
  CRunLayout& run = server.Layout();
  const std::string top = run.Path("srv");
  auto makeTree = [&](const std::string& password) {
    std::filesystem::create_directories(top + "/users");
    // Gives the folder to its owner alone, whatever file mode mask the test runs under, so the
    // first tree and its replacement have the same permissions.
    std::filesystem::permissions(top + "/users", std::filesystem::perms::owner_all);
    WriteFile(top + "/users/bob", "password=" + password + "\n");
  };
  makeTree("Old-Pass");
  run.SetConfig({{"UserPath", top + "/users"}});
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  CNas nas(server.Port());
  const std::string secret = server.Secret();
  EXPECT_EQ(nas.Ask(PapRequest(1, "bob", "Old-Pass", secret), secret).code, kAccept);
  // The old tree lives on under its new name with Old-Pass in it. A server that kept the old
  // folder open would go on accepting that password, which the last request rules out.
  std::filesystem::rename(top, run.Path("srv.old"));
  makeTree("New-Pass");
  EXPECT_EQ(nas.Ask(PapRequest(2, "bob", "New-Pass", secret), secret).code, kAccept);
  EXPECT_EQ(nas.Ask(PapRequest(3, "bob", "Old-Pass", secret), secret).code, kReject);
}

// The datagrams counted in the lines of `keyword` from `sender` that the log holds.
uint64_t DiscardedIn(const std::string& logText, const std::string& keyword,
                     const std::string& sender, int* lines) {
  uint64_t count = 0;
  *lines = 0;
  const std::string fields = "\t" + sender + "\t\t" + keyword + "\t\tdatagrams=";
  for (size_t at = logText.find(fields); at != std::string::npos;
       at = logText.find(fields, at + 1)) {
    ++*lines;
    // stoull stops at the first character that is no digit, so the rest of the log after the
    // number does no harm. One sender can have several lines, and their counts are added up.
    count += std::stoull(logText.substr(at + fields.size()));
  }
  return count;
}

// A datagram that is no well-formed packet is discarded unanswered before anything reads
// it, and only counted; well-formed ones around it, also with padding past their Length
// field, are served.
TEST(AuthSystem, MalformedPacketsAreDiscardedAndCountedAndTheListenerGoesOn) {
  CAuthServer server;
  CRunLayout& run = server.Layout();
  const std::string longSecret(300, 'k');
  run.WriteConfigFile("Clients.cfg", "127.0.0.1\tloopback-secret\n127.0.0.3\t" + longSecret + "\n");
  run.WriteUser("alice", "password=Alice-Secret1\n");
  run.WriteUser("mallory", "password=Alice-Secret1\n");
  std::string longPassword;
  for (int i = 0; longPassword.size() < 130; ++i) longPassword += static_cast<char>('a' + i % 26);
  // The file holds 128 characters while the request below sends 130 octets. That it is accepted
  // shows that the octets past 128 play no part in the comparison.
  run.WriteUser("longpw", "password=" + longPassword.substr(0, 128) + "\n");
  // Many cases share one Identifier and Request Authenticator: a NAS socket that gets an
  // earlier one's port back would be answered from the table of answered requests.
  run.SetConfig({{"DuplicateWindow", "0"}});
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  const std::string secret = server.Secret();
  CAuthLogTail log(server.LogPath(), kNoonDate);
  log.Take();

  const std::string auth = RequestAuthenticator(40);
  const std::string name = Attr(1, "alice");
  const std::string password = Attr(2, HiddenPassword("Alice-Secret1", secret, auth));
  const std::string valid = Packet(1, 40, name + password, auth);
  // The fixed seed makes the noise the same in every run, so a failure can be repeated.
  std::mt19937 random(1999);
  std::string noise(16 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // Sets the code of an Access-Request, so the noise is not turned away for its code alone.
  noise[0] = 1;
  // Hiding pads the 130 characters to 144 octets. Cut back to 130, the attribute ends inside a
  // block, which the server has to cope with.
  std::string hiddenLong = HiddenPassword(longPassword, secret, auth).substr(0, 130);
  // A valid request with octets past its Length field up to the size of the datagram.
  auto padded = [&](size_t size) { return valid + std::string(size - valid.size(), 'x'); };
  // A valid request at the end of a full buffer, then an attribute running past it.
  std::string full = valid + std::string(16536 - valid.size() - 4, '\0') + "\x12\xc8xy";
  // Octets 2 and 3 are the Length field, high octet first: 0x4098 is 16384 + 152 = 16536, the size
  // of the datagram. The closing attribute claims 0xc8 = 200 octets and has 4 left.
  full[2] = static_cast<char>(0x40);
  full[3] = static_cast<char>(0x98);  // Length 16536
  struct Case {
    const char* label;
    const char* from;
    std::string datagram;
    std::string replySecret;
    int code;  // -1: discarded unanswered
    const char* keyword;
  };
  // A RADIUS packet has 20 to 4,096 octets. Octets past the Length field are ignored, so padding
  // up to 4,096 is served, while one octet more discards the datagram. With a Length of 20 the
  // attributes behind the header are such padding too, and the request is answered as one without
  // a password.
  const std::vector<Case> cases = {
      {"empty datagram", "127.0.0.1", "", secret, -1, ""},
      {"one octet", "127.0.0.1", "\x01", secret, -1, ""},
      {"19 octets", "127.0.0.1", valid.substr(0, 19), secret, -1, ""},
      {"Length field of 19", "127.0.0.1", Packet(1, 41, name + password, auth, 19), secret, -1, ""},
      {"Length field below 20", "127.0.0.1", Packet(1, 41, name + password, auth, 4), secret, -1,
       ""},
      {"truncated in the password", "127.0.0.1", valid.substr(0, valid.size() - 5), secret, -1, ""},
      {"Length field past the datagram", "127.0.0.1", Packet(1, 43, name + password, auth, 4000),
       secret, -1, ""},
      {"Length field of 65535", "127.0.0.1", Packet(1, 44, name + password, auth, 0xFFFF), secret,
       -1, ""},
      {"attribute Length 0", "127.0.0.1", Packet(1, 45, "\x01\x00" + name + password, auth), secret,
       -1, ""},
      {"attribute Length 1", "127.0.0.1",
       Packet(1, 46, name + std::string("\x02\x01", 2) + password, auth), secret, -1, ""},
      {"attribute running past the Length field", "127.0.0.1",
       Packet(1, 47,
              password + "\x01\xff"
                         "alice",
              auth),
       secret, -1, ""},
      // Read with four value octets, the NAS-Port would swallow the first User-Name's
      // header and leave "mallory" to decide for, where a reader of the wire sees "alice".
      {"integer of Length 3 hiding a User-Name", "127.0.0.1",
       Packet(1, 48,
              std::string("\x05\x03\x00", 3) + Attr(1, "alice") + Attr(1, "mallory") + password,
              auth),
       secret, -1, ""},
      {"address of Length 5", "127.0.0.1",
       Packet(1, 48, name + password + std::string("\x04\x05\x0a\x00\x00", 5), auth), secret, -1,
       ""},
      {"zero octets between attributes", "127.0.0.1",
       Packet(1, 50, name + std::string(3, '\0') + password, auth), secret, -1, ""},
      {"4,097 octets", "127.0.0.1", padded(4097), secret, -1, ""},
      {"16,536 octets", "127.0.0.1", full, secret, -1, ""},
      {"more than a buffer", "127.0.0.1", valid + std::string(20000, '\x12'), secret, -1, ""},
      {"16 KiB of random octets", "127.0.0.1", noise, secret, -1, ""},
      {"Length field of the header only", "127.0.0.1", Packet(1, 42, name + password, auth, 20),
       secret, kReject, "NO-PASSWORD"},
      {"octets past the Length field", "127.0.0.1", padded(valid.size() + 7), secret, kAccept,
       "ACCESS-ACCEPT"},
      {"4,096 octets", "127.0.0.1", padded(4096), secret, kAccept, "ACCESS-ACCEPT"},
      {"130-octet User-Password", "127.0.0.1",
       Packet(1, 48, Attr(1, "longpw") + Attr(2, hiddenLong), auth), secret, kAccept,
       "ACCESS-ACCEPT"},
      {"secret longer than the unhiding block", "127.0.0.3",
       PapRequest(49, "alice", "Alice-Secret1", longSecret), longSecret, kAccept, "ACCESS-ACCEPT"},
  };
  int discarded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CNas nas(server.Port(), c.from);
    // Silence can only be shown by waiting, so a discarded case waits 300 milliseconds. A case
    // with a reply has up to three seconds but goes on as soon as it arrives.
    CReply reply =
        nas.Ask(c.datagram, c.replySecret, std::chrono::milliseconds(c.code < 0 ? 300 : 3000));
    EXPECT_EQ(reply.code, c.code);
    std::vector<std::string> records = log.Take();
    if (c.code < 0) {
      ++discarded;
      // A discarded datagram leaves no record of its own; it shows only in the counts read after
      // the stop.
      EXPECT_EQ(records, std::vector<std::string>{});
    } else {
      EXPECT_TRUE(reply.authenticatorOk);
      EXPECT_EQ(reply.id, static_cast<unsigned char>(c.datagram[1]));
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(KeywordOf(records[0]), c.keyword) << records[0];
    }
    // After each one the next valid request is served.
    EXPECT_EQ(CNas(server.Port()).Ask(valid, secret).code, kAccept);
    // Takes the record of the valid request just sent, so that it is not counted with the next
    // case.
    log.Take();
  }
  // The counts are read only after the service has stopped, when the discards of the minute still
  // running are in the log as well.
  ASSERT_TRUE(server.StopService()) << server.Process().Output();
  const std::string text = ReadFile(log.Path());
  int lines = 0;
  EXPECT_EQ(DiscardedIn(text, "MALFORMED", "127.0.0.1", &lines), static_cast<uint64_t>(discarded))
      << text;
  // One line a minute; the cases may cross into the next minute.
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 2);
  // The name mallory was sent only in a malformed packet, so finding it here would mean that a
  // discarded request had been read into the log.
  for (const char* secretText : {"Alice-Secret1", "mallory"}) {
    EXPECT_EQ(text.find(secretText), std::string::npos) << secretText;
  }
  EXPECT_EQ(text.find(longPassword.substr(0, 20)), std::string::npos);
}

// Senders that are no client are neither answered nor logged one by one: a flood leaves
// a line per sender and minute, at most 16 senders a minute one by one and the rest in one
// count, and a client's request in the middle of it is answered.
TEST(AuthSystem, SendersThatAreNoClientAreDiscardedAndCountedInAFewLines) {
  CAuthServer server;
  server.Layout().WriteUser("alice", "password=Alice-Secret1\n");
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  const std::string secret = server.Secret();
  CAuthLogTail log(server.LogPath(), kNoonDate);
  log.Take();

  constexpr int kFlood = 5000;
  constexpr int kSenders = 40;
  CUdpPeer flooder("127.0.0.2");
  std::vector<std::unique_ptr<CUdpPeer>> many;
  for (int i = 0; i < kSenders; ++i) {
    many.push_back(std::make_unique<CUdpPeer>("127.0.1." + std::to_string(i + 1)));
  }
  const std::string request = PapRequest(7, "alice", "Alice-Secret1", secret);
  for (int i = 0; i < kFlood; ++i) {
    flooder.Send(server.Port(), request);
    // A pause of one millisecond after every hundred datagrams gives the listener time to read, so
    // that the flood does not merely fill the socket's buffer.
    if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The flooder is counted first; the many senders come in the middle of its flood.
    if (i == 100) {
      for (auto& peer : many) peer->Send(server.Port(), request);
      // Asked while flood datagrams are still to come: a listed client must get its answer even
      // with unknown senders around it.
      EXPECT_EQ(
          CNas(server.Port()).Ask(PapRequest(8, "alice", "Alice-Secret1", secret), secret).code,
          kAccept);
    }
  }
  // Neither the flooder nor the many senders get an answer, although the request they sent holds a
  // valid name and password.
  EXPECT_EQ(flooder.Receive(std::chrono::milliseconds(300)), "");
  for (auto& peer : many) EXPECT_EQ(peer->Receive(std::chrono::milliseconds(10)), "");
  EXPECT_EQ(CNas(server.Port()).Ask(PapRequest(9, "alice", "Alice-Secret1", secret), secret).code,
            kAccept);
  ASSERT_TRUE(server.StopService()) << server.Process().Output();

  const std::vector<std::string> records = log.Take();
  const std::string text = ReadFile(log.Path());
  int floodLines = 0;
  const uint64_t flooded = DiscardedIn(text, "INVALID-CLIENT", "127.0.0.2", &floodLines);
  // The kernel may drop some of the flood before the listener reads it.
  EXPECT_GT(flooded, 0u);
  // Only an upper limit can be checked here. The total may be smaller than what was sent, but
  // never larger.
  EXPECT_LE(flooded, static_cast<uint64_t>(kFlood));
  EXPECT_GE(floodLines, 1);
  EXPECT_LE(floodLines, 2);
  int senderLines = 0;
  uint64_t fromMany = 0;
  for (int i = 0; i < kSenders; ++i) {
    int n = 0;
    fromMany += DiscardedIn(text, "INVALID-CLIENT", "127.0.1." + std::to_string(i + 1), &n);
    senderLines += n;
  }
  int otherLines = 0;
  // The sender "*" stands for all those past the 16 named in a minute. With 41 unknown senders at
  // once some must end up in this count, which is why at least one such line is expected.
  fromMany += DiscardedIn(text, "INVALID-CLIENT", "*", &otherLines);
  EXPECT_LE(fromMany, static_cast<uint64_t>(kSenders));
  // The run may cross into a second minute, so up to two sets of 16 named senders are allowed.
  EXPECT_LE(senderLines, 2 * 16);
  EXPECT_GE(otherLines, 1);
  // Two accepts, the counts, and nothing of the requests themselves.
  EXPECT_LE(records.size(), static_cast<size_t>(2 + 2 * (16 + 1)));
  // The two accepts are the client's requests with Identifier 8 and 9. None of the flood was
  // handled as a login.
  EXPECT_EQ(CountOf(text, "ACCESS-ACCEPT"), 2);
  EXPECT_EQ(CountOf(text, "BAD-PASSWORD"), 0);
}

// With UserOption "ODBC" the user database must open before the listener serves; without
// an ODBC user store the open fails and the listener ends at once.
TEST(AuthSystem, OdbcUserStoreThatCannotOpenServesNothing) {
  CAuthServer server;
  server.Layout().SetConfig({{"UserOption", "ODBC"}, {"DSN", "nowhere"}});
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  // Start succeeds because the program itself comes up, and only the authentication service gives
  // up. Its end is therefore waited for in the output.
  ASSERT_TRUE(server.Process().WaitForOutput("VyrRadius Authentication Service Terminated."))
      << server.Process().Output();
  const std::string out = server.Process().Output();
  // A missing "Started" line gives npos, the largest value there is, so this comparison checks
  // that the line is there as well as the order.
  EXPECT_LT(out.find("VyrRadius Authentication Service Started."),
            out.find("VyrRadius Authentication Service Terminated."));
  CAuthLogTail log(server.LogPath(), kNoonDate);
  // The start record is written before the database is opened, so it precedes the failure. Both
  // carry "-0-" in place of a NAS address and port.
  EXPECT_EQ(log.Take(),
            (std::vector<std::string>{LogRecord("-0-", "-0-", "VyrRadius INIT", ""),
                                      LogRecord("-0-", "-0-", "ODBC-CONNECTION-FAILED", "")}));
  CNas nas(server.Port());
  const std::string request = PapRequest(1, "example", "example-password", server.Secret());
  // The user and password are those of the shipped example, so a listener that was still serving
  // would have answered.
  EXPECT_EQ(nas.Ask(request, server.Secret(), std::chrono::milliseconds(500)).code, -1);
}

// An empty Auth binds 1645; here the test holds that port, so the bind fails and the
// listener reports started and terminated without serving or writing its start record.
TEST(AuthSystem, AnEmptyAuthPortMeans1645AndABindFailureServesNothing) {
  // This socket has to stay open for the whole test, as it is what makes the server's bind fail.
  // If the port is already in use the test is skipped, since it could not hold the port itself.
  CSocket taken;
  ASSERT_EQ(OpenUdpSocket(&taken), 0);
  if (BindSocket(taken, "127.0.0.1", 1645) != 0) GTEST_SKIP() << "port 1645 is in use";
  CAuthServer server;
  server.Layout().SetConfig({{"Auth", ""}});
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  ASSERT_TRUE(server.Process().WaitForOutput("VyrRadius Authentication Service Terminated."))
      << server.Process().Output();
  const std::string out = server.Process().Output();
  EXPECT_NE(out.find("bind() - Error Binding Port 1645"), std::string::npos) << out;
  EXPECT_EQ(out.find("VyrRadius Listening on Port"), std::string::npos) << out;
  EXPECT_LT(out.find("VyrRadius Authentication Service Started."),
            out.find("VyrRadius Authentication Service Terminated."));
  // The start record comes only after a successful bind, so the log has no line at all, unlike
  // after a database that fails to open.
  EXPECT_TRUE(ReadLines(server.LogPath()).empty());
}

// One address of an IPAddress list that this host does not have: the listener binds none
// of them, and the error names that address, the port and why.
TEST(AuthSystem, AnAddressOfTheListThatCannotBeBoundIsNamedAndNoneServes) {
  CAuthServer server;
  // The first address can be bound and the second cannot: 2001:db8::/32 is reserved for
  // documentation, so no host should have it.
  server.Layout().SetConfig({{"IPAddress", "127.0.0.1, 2001:db8::7"}});
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  ASSERT_TRUE(server.Process().WaitForOutput("VyrRadius Authentication Service Terminated."))
      << server.Process().Output();
  const std::string port = std::to_string(server.Port());
  const std::string out = server.Process().Output();
  // An IPv6 address stands in brackets before the port, so that its own colons cannot be taken for
  // the one in front of the port.
  EXPECT_NE(out.find("bind() - Error Binding Port " + port + " to [2001:db8::7]:" + port +
                     " (Cannot assign requested address)."),
            std::string::npos)
      << out;
  EXPECT_TRUE(ReadLines(server.LogPath()).empty());
  CNas nas(server.Port());
  const std::string request = PapRequest(1, "example", "example-password", server.Secret());
  EXPECT_EQ(nas.Ask(request, server.Secret(), std::chrono::milliseconds(300)).code, -1);
}

// What the README shows: radclient against the shipped defaults.
TEST(AuthSystem, RadclientAgainstTheShippedDefaults) {
  CAuthServer server;
  ASSERT_TRUE(server.Start()) << server.Process().Output();
  // Neither request names a NAS, so the address and port fields of both records below are empty.
  std::string out = Radclient(server.Port(), server.Secret(),
                              "User-Name = example\nUser-Password = example-password\n");
  EXPECT_NE(out.find("Received Access-Accept"), std::string::npos) << out;
  for (const char* line :
       {"Service-Type = Framed-User", "Framed-Protocol = PPP", "Framed-IP-Address = 10.0.0.5"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  out = Radclient(server.Port(), server.Secret(), "User-Name = example\nUser-Password = wrong\n");
  EXPECT_NE(out.find("Received Access-Reject"), std::string::npos) << out;
  CAuthLogTail log(server.LogPath(), kNoonDate);
  // Nothing was taken from the log before, so this one Take returns everything since the start,
  // the start record first.
  EXPECT_EQ(log.Take(),
            (std::vector<std::string>{
                LogRecord("-0-", "-0-", "VyrRadius INIT", ""),
                LogRecord("", "", "ACCESS-ACCEPT", "example") +
                    "service-type=framed-user\tframed-protocol=ppp\tframed-ip-address=10.0.0.5\t",
                LogRecord("", "", "BAD-PASSWORD", "example")}));
}

}  // namespace
}  // namespace vyr
