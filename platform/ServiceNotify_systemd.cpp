/*
 * Carries notices to systemd and its signals back to the program. A notice is built as one text
 * and sent by a short-lived thread, which bounds the caller's wait. For requests, Start blocks the
 * signals and opens a signalfd and an eventfd, a thread polls both and calls the handler, and Stop
 * wakes that thread through the eventfd and joins it before closing them.
 */
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/ServiceNotify.h"

namespace vyr {

namespace {

constexpr int kNotifyLimitMs = 5000;
constexpr int kCancelGraceMs = 1000;

sigset_t ControlSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  return set;
}

// Closes a descriptor held in an int and marks it closed.
void CloseFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

}  // namespace

bool HasServiceManager() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  return path && *path;
}

int SendServiceNotice(const ServiceNotice& notice) {
  if (!HasServiceManager()) return ENOENT;
  std::string message;
  if (notice.stopping) message += "STOPPING=1\n";
  message += "STATUS=" + notice.status + "\n";
  if (!notice.service.empty()) message += "X_VYRRADIUS_SERVICE=" + notice.service + "\n";
  if (notice.waitHintMs > 0) {
    // The manager counts in microseconds: 2000 ms becomes 2000000. The 64-bit product is needed
    // because 32 bits would overflow beyond about 71 minutes.
    message +=
        "EXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<uint64_t>(notice.waitHintMs) * 1000) +
        "\n";
  }
  if (notice.ready) message += "READY=1\n";
  // sd_notify waits without a limit while the manager's queue is full, so it runs on a
  // thread of its own; one still waiting after the limit is cancelled (the send is a
  // cancellation point).
  CPlatformThread sender;
  // The text is captured by copy, so the thread has its own. sd_notify returns a positive number
  // when sent, 0 without a socket and a negative errno value on failure; the exit code turns these
  // into 0, ENOENT and the errno value.
  if (!sender.Start([message] {
        int rc = sd_notify(0, message.c_str());
        return rc > 0 ? 0 : rc == 0 ? ENOENT : -rc;
      })) {
    return EAGAIN;
  }
  if (!sender.Join(kNotifyLimitMs)) {
    sender.Cancel(kCancelGraceMs);
    return EAGAIN;
  }
  return static_cast<int>(sender.ExitCode());
}

CControlSignals::~CControlSignals() { Stop(); }

int CControlSignals::Start(std::function<void(ControlSignal)> onSignal) {
  if (m_thread.HasThread()) return EBUSY;
  sigset_t set = ControlSignalSet();
  // Must come before reading: an unblocked SIGTERM would take its default action and end the
  // process instead of waiting in the signalfd.
  int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (rc != 0) return rc;
  m_fdSignals = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (m_fdSignals < 0) return errno;
  m_fdQuit = ::eventfd(0, EFD_CLOEXEC);
  if (m_fdQuit < 0) {
    int code = errno;
    CloseFd(&m_fdSignals);
    return code;
  }
  // Set before the thread starts, since the thread reads it without a lock.
  m_onSignal = std::move(onSignal);
  if (!m_thread.Start([this] { return ReadSignals(); })) {
    CloseFd(&m_fdSignals);
    CloseFd(&m_fdQuit);
    return EAGAIN;
  }
  return 0;
}

void CControlSignals::Stop() {
  if (!m_thread.HasThread()) return;
  uint64_t one = 1;
  while (::write(m_fdQuit, &one, sizeof one) < 0 && errno == EINTR) {
  }
  // The descriptors may be closed only after the join, as the thread polls them until it returns.
  m_thread.Join(-1);
  CloseFd(&m_fdSignals);
  CloseFd(&m_fdQuit);
}

int CControlSignals::ReadSignals() {
  for (;;) {
    pollfd fds[2] = {{m_fdSignals, POLLIN, 0}, {m_fdQuit, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    // Checked first, so that once Stop has written, a signal waiting at the same time is not
    // handed over.
    if (fds[1].revents != 0) return 0;
    if (fds[0].revents == 0) continue;
    signalfd_siginfo info{};
    ssize_t n = ::read(m_fdSignals, &info, sizeof info);
    if (n != static_cast<ssize_t>(sizeof info)) continue;
    if (info.ssi_signo == SIGTERM) m_onSignal(ControlSignal::Stop);
    if (info.ssi_signo == SIGUSR1) m_onSignal(ControlSignal::Interrogate);
  }
}

}  // namespace vyr
