// Password guessing against the real program from a listed client, PAP and CHAP alike: too
// many failures lock the user out, a right password included, until the lockout ends; in
// ODBC mode the lanes of the listener count together.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/OdbcServerTestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;  // NOLINT: the helpers of these tests

// Every request of a test its own Identifier and Request Authenticator, so none is taken
// for a repeat of another.
std::string AuthenticatorOf(unsigned n) {
  std::string auth = RequestAuthenticator(static_cast<unsigned char>(n));
  auth[0] = static_cast<char>(n >> 8);
  auth[1] = static_cast<char>(n >> 16);
  return auth;
}

std::string Pap(unsigned n, const std::string& name, const std::string& password,
                const std::string& secret) {
  const std::string auth = AuthenticatorOf(n);
  return Packet(1, static_cast<unsigned char>(n),
                Attr(1, name) + Attr(2, HiddenPassword(password, secret, auth)), auth);
}

// The CHAP response a NAS forwards: its identifier and the MD5 of the identifier, the
// password and the challenge, here the Request Authenticator.
std::string Chap(unsigned n, const std::string& name, const std::string& password) {
  const std::string auth = AuthenticatorOf(n);
  const std::string id(1, static_cast<char>(n * 7));
  const std::string input = id + password + auth;
  const std::vector<unsigned char> digest =
      Md5Of(std::vector<unsigned char>(input.begin(), input.end()));
  return Packet(1, static_cast<unsigned char>(n),
                Attr(1, name) + Attr(3, id + std::string(digest.begin(), digest.end())), auth);
}

// The keyword of each record after the time stamp.
std::vector<std::string> Keywords(const std::vector<std::string>& records) {
  std::vector<std::string> keywords;
  for (const std::string& record : records) {
    const size_t start = record.find('\t', record.find('\t', 1) + 1) + 1;
    keywords.push_back(record.substr(start, record.find('\t', start) - start));
  }
  return keywords;
}

std::vector<std::string> Repeated(const std::string& keyword, size_t n) {
  return std::vector<std::string>(n, keyword);
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LockoutSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CRunLayout& run = m_server.Layout();
    run.WriteUser("alice", "password=Alice-Secret1\n");
    run.WriteUser("bob", "password=Bob-Secret1\n");
    run.WriteUser("carol", "password=Carol-Secret1\n");
    run.WriteConfigFile("Clients.cfg",
                        "127.0.0.1\t" + run.Secret() + "\n127.0.0.2\t" + run.Secret() + "\n");
  }
  bool Start(const StringTable& config) {
    m_server.Layout().SetConfig(config);
    if (!m_server.Start()) return false;
    m_log.Take();
    return true;
  }
  // The reply code to the request sent from the address; -1 without a reply.
  int Ask(const std::string& request, const std::string& from = "127.0.0.1") {
    CNas nas(m_server.Port(), from);
    return nas.Ask(request, m_server.Secret()).code;
  }
  int AskPap(const std::string& name, const std::string& password,
             const std::string& from = "127.0.0.1") {
    return Ask(Pap(++m_n, name, password, m_server.Secret()), from);
  }
  int AskChap(const std::string& name, const std::string& password) {
    return Ask(Chap(++m_n, name, password));
  }
  // Asks with the right password, PAP and CHAP in turn, until the user gets in; false after
  // half a minute.
  bool WaitUntilAccepted(const std::string& name, const std::string& password) {
    for (int i = 0; i < 300; ++i) {
      if ((i % 2 ? AskChap(name, password) : AskPap(name, password)) == kAccept) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  CAuthServer m_server;
  CAuthLogTail m_log{m_server.LogPath(), kNoonDate};
  unsigned m_n = 0;
};

TEST_F(LockoutSystemTest, GuessingPapAndChapIsStoppedAtTheLimitAndTheRightPasswordWaits) {
  ASSERT_TRUE(
      Start({{"BadPasswordLimit", "5"}, {"BadPasswordWindow", "30"}, {"BadPasswordLockout", "2"}}))
      << m_server.Process().Output();
  // The attack: forty guesses, PAP and CHAP in turn, the right password among them.
  int accepted = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string guess = i == 20 || i == 21 ? "Alice-Secret1" : "guess-" + std::to_string(i);
    const int code = i % 2 ? AskChap("alice", guess) : AskPap("alice", guess);
    ASSERT_TRUE(code == kAccept || code == kReject) << i;
    accepted += code == kAccept;
  }
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(Keywords(m_log.Take()),
            Joined(Repeated("BAD-PASSWORD", 5), Repeated("LOCKED-OUT", 35)));
  // Another user is not touched.
  EXPECT_EQ(AskChap("bob", "Bob-Secret1"), kAccept);
  m_log.Take();

  // Asking with the right password does not keep the lockout going, nor end it early.
  ASSERT_TRUE(WaitUntilAccepted("alice", "Alice-Secret1")) << m_server.Process().Output();
  std::vector<std::string> waited = Keywords(m_log.Take());
  ASSERT_FALSE(waited.empty());
  EXPECT_EQ(waited.back(), "ACCESS-ACCEPT");
  waited.pop_back();
  EXPECT_EQ(waited, Repeated("LOCKED-OUT", waited.size()));
  EXPECT_EQ(AskPap("alice", "Alice-Secret1"), kAccept);
  EXPECT_EQ(AskChap("alice", "Alice-Secret1"), kAccept);
}

TEST_F(LockoutSystemTest, WithTheDefaultsAMistypingUserGetsInAndAGuesserIsStopped) {
  ASSERT_TRUE(Start({})) << m_server.Process().Output();
  EXPECT_EQ(AskPap("alice", "Alice-secret1"), kReject);
  EXPECT_EQ(AskChap("alice", "AliceSecret1"), kReject);
  EXPECT_EQ(AskPap("alice", "Alice-Secret1"), kAccept);
  EXPECT_EQ(Keywords(m_log.Take()),
            (std::vector<std::string>{"BAD-PASSWORD", "BAD-PASSWORD", "ACCESS-ACCEPT"}));

  int accepted = 0;
  for (int i = 0; i < 30; ++i) {
    accepted += AskPap("bob", i == 15 ? "Bob-Secret1" : "guess-" + std::to_string(i)) == kAccept;
  }
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(Keywords(m_log.Take()),
            Joined(Repeated("BAD-PASSWORD", 10), Repeated("LOCKED-OUT", 20)));
  // The user who mistyped started afresh when she got in.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(AskPap("alice", "wrong"), kReject);
  EXPECT_EQ(AskPap("alice", "Alice-Secret1"), kAccept);
}

TEST_F(LockoutSystemTest, AClientScanningNamesLocksEachUserThatFailsFromItAtOnce) {
  ASSERT_TRUE(Start({{"BadPasswordLimit", "5"},
                     {"BadPasswordClientLimit", "20"},
                     {"BadPasswordWindow", "30"},
                     {"BadPasswordLockout", "2"}}))
      << m_server.Process().Output();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(AskPap("scan-" + std::to_string(i), "guess"), kReject);
  EXPECT_EQ(Keywords(m_log.Take()), Repeated("USER-NOT-FOUND", 20));
  // One failure of a known user from the locked client locks that user; a user who types
  // the right password there gets in, and another client is not touched.
  EXPECT_EQ(AskPap("bob", "guess"), kReject);
  EXPECT_EQ(AskPap("bob", "Bob-Secret1"), kReject);
  EXPECT_EQ(AskPap("alice", "Alice-Secret1"), kAccept);
  EXPECT_EQ(AskPap("carol", "guess", "127.0.0.2"), kReject);
  EXPECT_EQ(AskPap("carol", "Carol-Secret1", "127.0.0.2"), kAccept);
  EXPECT_EQ(Keywords(m_log.Take()),
            (std::vector<std::string>{"BAD-PASSWORD", "LOCKED-OUT", "ACCESS-ACCEPT", "BAD-PASSWORD",
                                      "ACCESS-ACCEPT"}));
  EXPECT_TRUE(WaitUntilAccepted("bob", "Bob-Secret1")) << m_server.Process().Output();
}

// A user whose stored password is "update" takes the first PAP password as the new one; a
// CHAP response, which cannot teach one, that does not match "update" is a failure, and a
// user locked out by them stores nothing.
TEST_F(LockoutSystemTest, FailedChapResponsesToAnUpdatePasswordCountAndTheLockoutStoresNothing) {
  CRunLayout& run = m_server.Layout();
  run.WriteUser("fresh", "password=update\n");
  const std::string before = ReadFile(run.Path("users/fresh"));
  ASSERT_TRUE(Start({{"BadPasswordLimit", "3"}})) << m_server.Process().Output();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(AskChap("fresh", "guess"), kReject);
  EXPECT_EQ(AskPap("fresh", "New-Secret1"), kReject);
  EXPECT_EQ(Keywords(m_log.Take()), Joined(Repeated("NO-PASSWORD", 3), Repeated("LOCKED-OUT", 1)));
  EXPECT_EQ(ReadFile(run.Path("users/fresh")), before);
}

// Several lanes in ODBC mode, guessed at side by side from several NAS sockets: the
// failures of all lanes count together, so a user gets about the limit and not the limit
// on every lane. A request decided on one lane while another locks the user may still
// count, hence the slack of one per further lane.
TEST_F(OdbcServerTest, TheLanesOfTheListenerCountTheFailuresTogether) {
  constexpr int kLanes = 4;
  constexpr int kLimit = 5;
  constexpr unsigned kGuesses = 40;
  const std::vector<std::string> users = {"alice", "bob", "carol", "dave"};
  for (const std::string& user : users) {
    Exec("INSERT INTO users VALUES ('" + user + "', '" + user + "-Secret1', '')");
  }
  // Without the table of answered requests, whose lock would order the lanes' requests
  // for the thread sanitizer, the count's own lock is all that orders them.
  ASSERT_TRUE(Start({{"ODBCConnections", std::to_string(kLanes)},
                     {"BadPasswordLimit", std::to_string(kLimit)},
                     {"BadPasswordClientLimit", "0"},
                     {"DuplicateWindow", "0"}}))
      << Output();
  CAuthLogTail log(m_run.Path(kAuthLog), kNoonDate);
  log.Take();

  std::atomic<int> accepted{0};
  std::atomic<int> unanswered{0};
  std::vector<std::thread> nases;
  for (int t = 0; t < kLanes; ++t) {
    nases.emplace_back([&, t] {
      // All of a NAS's requests at once, so the lanes decide them side by side.
      CUdpPeer nas;
      for (unsigned i = 0; i < kGuesses; ++i) {
        const unsigned n = static_cast<unsigned>(t) * 1000 + i;
        const std::string& user = users[(i + static_cast<unsigned>(t)) % users.size()];
        nas.Send(m_run.AuthPort(),
                 i % 2 ? Chap(n, user, "guess") : Pap(n, user, "guess", m_run.Secret()));
      }
      for (unsigned i = 0; i < kGuesses; ++i) {
        const std::string reply = nas.Receive(std::chrono::seconds(20));
        accepted += !reply.empty() && reply[0] == kAccept;
        unanswered += reply.empty();
      }
    });
  }
  for (std::thread& nas : nases) nas.join();
  EXPECT_EQ(unanswered, 0);
  EXPECT_EQ(accepted, 0);

  std::map<std::string, std::map<std::string, int>> outcomes;
  for (const std::string& record : log.Take()) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = record.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(record.substr(start, tab - start));
    }
    ASSERT_GT(fields.size(), 4u) << record;
    ++outcomes[fields[4]][fields[3]];
  }
  for (const std::string& user : users) {
    SCOPED_TRACE(user);
    const int bad = outcomes[user]["BAD-PASSWORD"];
    EXPECT_GE(bad, kLimit);
    EXPECT_LE(bad, kLimit + kLanes - 1);
    EXPECT_EQ(bad + outcomes[user]["LOCKED-OUT"],
              static_cast<int>(kLanes * kGuesses / users.size()));
    // The right password, once the burst is decided.
    EXPECT_EQ(Authenticate(200, user, user + "-Secret1").code, kReject);
  }
}

}  // namespace
}  // namespace vyr
