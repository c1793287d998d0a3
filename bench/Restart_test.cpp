// RESTART_AUTH, RESTART_ACCT and RESTART_ALL sent in a loop over the administration link
// while authentication and accounting load runs against the real program. The load runs
// in short segments; a segment that lost a request must overlap the restart of its
// listener, every answer must be right (the tables a restart reloads never tear under the
// other listener), and the program must keep running. Counts only, no timings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/LoadGenerator.h"
#include "common/LinkCodec.h"
#include "testing/AdminTestPeer.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;
using bench::CLoadOptions;
using bench::CLoadResult;
using bench::LoadMode;
using Clock = std::chrono::steady_clock;

constexpr long kUsers = 50;
const char kAuthStarted[] = "VyrRadius Authentication Service Started.";
const char kAcctStarted[] = "VyrRadius Accounting Service Started.";
const char kAdminStarted[] = "VyrRadius Administration Service Started.";

struct CSpan {
  Clock::time_point begin, end;
  bool Overlaps(const CSpan& other) const { return begin <= other.end && other.begin <= end; }
};

struct CSegment {
  CSpan span;
  CLoadResult result;
};

// Runs segments of the load one after the other until told to stop.
class CSegmentedLoad {
 public:
  CSegmentedLoad(LoadMode mode, uint16_t port) {
    m_options.mode = mode;
    m_options.port = port;
    m_options.users = kUsers;
    m_options.requests = 200;
    m_options.window = 4;
    m_options.sockets = 2;
    m_options.timeoutMs = 500;
    m_thread = std::thread([this] { Run(); });
  }
  ~CSegmentedLoad() { Stop(); }

  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  const std::vector<CSegment>& Segments() const { return m_segments; }
  std::string Problem() const { return m_problem; }

 private:
  void Run() {
    while (!m_stop) {
      CSegment s;
      s.span.begin = Clock::now();
      std::string error;
      if (!bench::RunLoad(m_options, &s.result, &error)) {
        m_problem = error;
        return;
      }
      s.span.end = Clock::now();
      m_segments.push_back(s);
      m_options.firstNumber += m_options.requests;
    }
  }

  CLoadOptions m_options;
  std::atomic<bool> m_stop{false};
  std::vector<CSegment> m_segments;
  std::string m_problem;
  std::thread m_thread;
};

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One administration exchange; the administration service may be restarting, so a refused
// connection is tried again.
std::string Command(uint16_t port, const std::string& word, const std::string& secret) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    CAdminPeer peer(port);
    if (!peer.Connected()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      continue;
    }
    peer.Send(LinkCipher(word, secret));
    return peer.ReceiveUntilClosed();
  }
  return "no connection";
}

TEST(RestartUnderLoad, ListenersComeBackAndNothingOutsideARestartIsLost) {
  CRunLayout run;
  for (long i = 0; i < kUsers; ++i) {
    char name[32], password[32];
    std::snprintf(name, sizeof name, "user%05ld", i);
    std::snprintf(password, sizeof password, "pass%05ld", i);
    run.WriteUser(name, std::string("password=") + password + "\r\n");
  }
  // -xauth: console mode, which reports every start of a service; accounting records are
  // not echoed. (A restart takes most of a second: the stop pause and the console mode's
  // pause before the start record.)
  CServerProcess server(run.Program(), {"-xauth"});
  ASSERT_TRUE(server.WaitForOutput(kAuthStarted)) << server.Output();
  ASSERT_TRUE(server.WaitForOutput(kAcctStarted)) << server.Output();
  ASSERT_TRUE(server.WaitForOutput(kAdminStarted)) << server.Output();

  struct Restart {
    const char* word;
    bool auth, acct, admin;
  };
  const Restart kinds[] = {{"RESTART_AUTH", true, false, false},
                           {"RESTART_ACCT", false, true, false},
                           {"RESTART_ALL", true, true, true}};
  std::vector<CSpan> authRestarts, acctRestarts;
  {
    CSegmentedLoad auth(LoadMode::Auth, run.AuthPort());
    CSegmentedLoad acct(LoadMode::Acct, run.AcctPort());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int round = 0; round < 2; ++round) {
      for (const Restart& kind : kinds) {
        SCOPED_TRACE(kind.word);
        const std::string before = server.Output();
        const size_t authStarts = CountOf(before, kAuthStarted);
        const size_t acctStarts = CountOf(before, kAcctStarted);
        const size_t adminStarts = CountOf(before, kAdminStarted);
        CSpan span;
        span.begin = Clock::now();
        ASSERT_EQ(Command(run.AdminPort(), kind.word, run.Secret()), "SUCCESS");
        // The restart is over once every restarted service has reported its start again.
        for (int i = 0; i < 1500; ++i) {
          const std::string out = server.Output();
          if (CountOf(out, kAuthStarted) >= authStarts + kind.auth &&
              CountOf(out, kAcctStarted) >= acctStarts + kind.acct &&
              CountOf(out, kAdminStarted) >= adminStarts + kind.admin) {
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string out = server.Output();
        ASSERT_GE(CountOf(out, kAuthStarted), authStarts + kind.auth) << out;
        ASSERT_GE(CountOf(out, kAcctStarted), acctStarts + kind.acct) << out;
        ASSERT_GE(CountOf(out, kAdminStarted), adminStarts + kind.admin) << out;
        span.end = Clock::now();
        if (kind.auth) authRestarts.push_back(span);
        if (kind.acct) acctRestarts.push_back(span);
        // Load between the restarts.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    }
    auth.Stop();
    acct.Stop();
    ASSERT_EQ(auth.Problem(), "");
    ASSERT_EQ(acct.Problem(), "");

    struct Check {
      const char* what;
      const CSegmentedLoad& load;
      const std::vector<CSpan>& restarts;
    };
    for (const Check& c :
         {Check{"authentication", auth, authRestarts}, Check{"accounting", acct, acctRestarts}}) {
      SCOPED_TRACE(c.what);
      long clean = 0, answered = 0, bad = 0, unexpected = 0, lostOutside = 0;
      for (const CSegment& s : c.load.Segments()) {
        answered += s.result.answered;
        bad += s.result.badAuthenticators;
        unexpected += s.result.unexpected;
        bool inRestart = false;
        for (const CSpan& r : c.restarts) inRestart = inRestart || s.span.Overlaps(r);
        if (!inRestart) {
          lostOutside += s.result.lost;
          ++clean;
        }
      }
      EXPECT_GT(clean, 0);
      EXPECT_GT(answered, 0);
      EXPECT_EQ(bad, 0);
      EXPECT_EQ(unexpected, 0);
      EXPECT_EQ(lostOutside, 0);
    }
  }
  EXPECT_TRUE(server.Running());
  EXPECT_EQ(Command(run.AdminPort(), "READY", run.Secret()), "SUCCESS");
}

}  // namespace
}  // namespace vyr
