/*
 * Backs CWakeSignal with an eventfd, readable once its counter is above zero.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/Event.h"

namespace vyr {

CWakeSignal::CWakeSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CWakeSignal::~CWakeSignal() {
  if (m_fd >= 0) ::close(m_fd);
}

void CWakeSignal::Signal() {
  // Only the first call gets to write; the flag is set even without a descriptor.
  if (m_bSignalled.exchange(true) || m_fd < 0) return;
  const uint64_t one = 1;
  while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

}  // namespace vyr
