// A thread that can be waited for with a time limit and, failing that, cancelled.
// Linux has no safe forced end: Cancel() uses pthread_cancel, which frees a thread blocked
// in a cancellation point (recvfrom, accept, sleep); a thread that still does not end is
// detached and left to finish on its own.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>

#include "platform/Event.h"

namespace vyr {

class CPlatformThread {
 public:
  CPlatformThread() = default;
  ~CPlatformThread();
  CPlatformThread(const CPlatformThread&) = delete;
  CPlatformThread& operator=(const CPlatformThread&) = delete;

  // Starts the body on a new thread; false when a thread of this object exists or the
  // thread could not be created.
  bool Start(std::function<int()> body);
  bool HasThread() const { return m_bStarted; }
  // Started and not yet finished.
  bool IsRunning() const;
  // True unless a thread this object started, joined or detached, is still running its
  // body: a detached thread may still be using what its body refers to.
  bool HasEnded() const { return !m_state || m_state->finished.IsSet(); }
  // Waits up to ms for the end; true when the thread ended (and was joined).
  bool Join(int ms);
  // Cancels the thread, waits up to graceMs, and detaches it when it still runs. After
  // this the object holds no thread.
  void Cancel(int graceMs);
  // The body's result, or 0xFFFFFFFF after a cancel.
  unsigned ExitCode() const { return m_state ? m_state->exitCode.load() : 0; }

 private:
  struct State {
    std::function<int()> body;
    CEvent finished;
    std::atomic<unsigned> exitCode{0};
    std::shared_ptr<State> self;  // parked here until the new thread takes it
  };
  static void* Trampoline(void* arg);

  pthread_t m_thread{};
  bool m_bStarted = false;
  std::shared_ptr<State> m_state;
};

}  // namespace vyr
