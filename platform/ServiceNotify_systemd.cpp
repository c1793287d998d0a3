#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/ServiceNotify.h"

namespace vyr {

namespace {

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

std::string NotifySocketPath() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  return path ? path : "";
}

int SendNotify(const std::string& message) {
  const std::string path = NotifySocketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty()) return ENOENT;
  if (path.size() >= sizeof addr.sun_path || (path[0] != '/' && path[0] != '@')) return EINVAL;
  std::memcpy(addr.sun_path, path.data(), path.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  if (path[0] == '@') {
    addr.sun_path[0] = '\0';  // abstract name: no terminating zero counted
  } else {
    ++len;
  }

  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ssize_t n;
  do {
    n = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&addr), len);
  } while (n < 0 && errno == EINTR);
  int result = n < 0 ? errno : 0;
  ::close(fd);
  return result;
}

CControlSignals::~CControlSignals() { Stop(); }

int CControlSignals::Start(std::function<void(ControlSignal)> onSignal) {
  if (m_thread.HasThread()) return EBUSY;
  sigset_t set = ControlSignalSet();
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
