// Notify datagrams and the control signals. Each case runs in a process of its own
// (CTest starts every case alone), so blocking signals and setting NOTIFY_SOCKET here
// touch nothing else.
#include "platform/ServiceNotify.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Event.h"
#include "platform/Socket.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CNotifyListener;
using ::vyr::testing::CTempDir;

// The host's notice that it has started.
ServiceNotice Ready(const std::string& status) {
  ServiceNotice notice;
  notice.status = status;
  notice.ready = true;
  return notice;
}

TEST(ServiceNotify, SendsOneDatagramToThePathInNotifySocket) {
  CNotifyListener manager;
  ASSERT_EQ(::setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1), 0);
  EXPECT_TRUE(HasServiceManager());
  EXPECT_EQ(SendServiceNotice(Ready("Auth: running")), 0);
  EXPECT_EQ(manager.Receive(), "STATUS=Auth: running\nREADY=1\n");
}

TEST(ServiceNotify, ANoticeCarriesOnlyTheFieldsItHas) {
  CNotifyListener manager;
  ASSERT_EQ(::setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1), 0);
  struct Case {
    const char* name;
    ServiceNotice notice;
    std::string datagram;
  };
  const Case cases[] = {
      {"pending report",
       {.status = "Acct: stop pending",
        .service = "Acct",
        .waitHintMs = 2000,
        .ready = false,
        .stopping = false},
       "STATUS=Acct: stop pending\nX_VYRRADIUS_SERVICE=Acct\nEXTEND_TIMEOUT_USEC=2000000\n"},
      {"last report",
       {.status = "Auth: stopped",
        .service = "",
        .waitHintMs = 0,
        .ready = false,
        .stopping = true},
       "STOPPING=1\nSTATUS=Auth: stopped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SendServiceNotice(c.notice), 0);
    EXPECT_EQ(manager.Receive(), c.datagram);
  }
}

TEST(ServiceNotify, SendsToAnAbstractName) {
  std::string name = "vyrradius-notify-test-" + std::to_string(::getpid());
  CSocket sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  ASSERT_EQ(::bind(sock.Fd(), reinterpret_cast<const sockaddr*>(&addr),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
            0);
  ASSERT_EQ(::setenv("NOTIFY_SOCKET", ("@" + name).c_str(), 1), 0);
  EXPECT_EQ(SendServiceNotice(
                {.status = "", .service = "", .waitHintMs = 0, .ready = false, .stopping = true}),
            0);
  char buf[64] = {};
  SetReceiveTimeout(sock, 5000);
  EXPECT_EQ(ReceiveBytes(sock, buf, sizeof buf), 19);
  EXPECT_STREQ(buf, "STOPPING=1\nSTATUS=\n");
}

TEST(ServiceNotify, ReportsTheErrorWhenThereIsNoManager) {
  CTempDir dir;
  struct Case {
    const char* name;
    std::string value;  // empty: NOTIFY_SOCKET unset
    int error;
  };
  for (const Case& c : {Case{"unset", "", ENOENT}, Case{"relative path", "notify", EINVAL},
                        Case{"nobody bound", dir / "notify", ENOENT}}) {
    SCOPED_TRACE(c.name);
    if (c.value.empty()) {
      ::unsetenv("NOTIFY_SOCKET");
    } else {
      ::setenv("NOTIFY_SOCKET", c.value.c_str(), 1);
    }
    EXPECT_EQ(SendServiceNotice(Ready("Auth: running")), c.error);
  }
}

// A manager that takes no notice any more: once its queue is full, a notice gives up after
// the time limit instead of holding the service that sends it.
TEST(ServiceNotify, ANoticeTheManagerDoesNotTakeGivesUp) {
  CNotifyListener manager;  // never read
  ASSERT_EQ(::setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1), 0);
  int rc = 0;
  for (int i = 0; i < 1000 && rc == 0; ++i) rc = SendServiceNotice(Ready("Auth: running"));
  EXPECT_EQ(rc, EAGAIN);
}

// Collects what the signal thread hands over.
class CSignalLog {
 public:
  void Add(ControlSignal s) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_signals.push_back(s);
    }
    m_added.Set();
  }
  // Waits until n signals arrived; what arrived.
  std::vector<ControlSignal> WaitFor(size_t n) {
    for (int i = 0; i < 100; ++i) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_signals.size() >= n) return m_signals;
      }
      m_added.Wait(100);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_signals;
  }

 private:
  std::mutex m_mutex;
  std::vector<ControlSignal> m_signals;
  CEvent m_added{CEvent::Reset::Auto};
};

TEST(ControlSignals, TermIsAStopAndUsr1AnInterrogateReadOnTheirOwnThread) {
  CSignalLog log;
  CControlSignals signals;
  ASSERT_EQ(signals.Start([&](ControlSignal s) { log.Add(s); }), 0);
  ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
  ASSERT_EQ(log.WaitFor(1).size(), 1u);
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_EQ(log.WaitFor(2).size(), 2u);
  EXPECT_EQ(log.WaitFor(2),
            (std::vector<ControlSignal>{ControlSignal::Interrogate, ControlSignal::Stop}));
  signals.Stop();
  // Still blocked after Stop: a late SIGTERM stays pending instead of ending the process.
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGTERM), 1);
}

TEST(ControlSignals, StopWithoutStartDoesNothingAndStartTwiceIsRefused) {
  CControlSignals signals;
  signals.Stop();
  ASSERT_EQ(signals.Start([](ControlSignal) {}), 0);
  EXPECT_EQ(signals.Start([](ControlSignal) {}), EBUSY);
  signals.Stop();
}

}  // namespace
}  // namespace vyr
