// Base of the three workers: owns the worker's thread and its stop event.
#pragma once

#include <mutex>
#include <string>

#include "platform/Event.h"
#include "platform/Thread.h"

namespace vyr {

class CThreadWrapper {
 public:
  CThreadWrapper() = default;
  // Stops a thread still running; callers signal the stop event first.
  virtual ~CThreadWrapper();
  CThreadWrapper(const CThreadWrapper&) = delete;
  CThreadWrapper& operator=(const CThreadWrapper&) = delete;

  // Stores the mode; starts a new thread running Run(). False when a thread of this object
  // still runs or none could be created.
  bool Start(int mode);
  // Waits up to the stop timeout for the thread to end by itself; true when it did (or
  // there was none). Otherwise the thread is cancelled (and left, detached, if even that
  // does not end it) and the result is false. Does not signal the stop event.
  bool Stop();
  bool IsRunning() const { return m_thread.IsRunning(); }
  // False while a thread left detached by a forced end still runs this object's Run.
  bool HasEnded() const { return m_thread.HasEnded(); }
  // The thread's exit code: Run's result, or 0xFFFFFFFF after a forced end.
  unsigned ExitCode() const { return m_thread.ExitCode(); }

  // Why the worker could not start serving ("Error Binding 127.0.0.9:1645"), recorded by
  // the worker before its thread ends; empty when it did not fail.
  std::string StartFailure() const {
    std::lock_guard<std::mutex> lock(m_failureMutex);
    return m_strStartFailure;
  }

  CEvent m_hStopEvent{CEvent::Reset::Manual};
  // Signalled together with the stop event by AskStop: it frees a Run waiting on its
  // sockets, which nothing from the network can do in its place.
  CWakeSignal m_wake;
  // Sets the stop event and the wake-up; a worker that waits on more adds those.
  virtual void AskStop() {
    m_hStopEvent.Set();
    m_wake.Signal();
  }

 protected:
  void RecordStartFailure(std::string reason) {
    std::lock_guard<std::mutex> lock(m_failureMutex);
    m_strStartFailure = std::move(reason);
  }

  // The thread body; its result is the thread's exit code.
  virtual int Run() { return 0; }

  int m_nMode = 0;
  int m_dwStopTimeout = 2000;

 private:
  CPlatformThread m_thread;
  mutable std::mutex m_failureMutex;
  std::string m_strStartFailure;
};

}  // namespace vyr
