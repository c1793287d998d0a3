// Manual-reset and auto-reset events over a mutex and a condition variable.
#pragma once

#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace vyr {

class CEvent {
 public:
  enum class Reset { Manual, Auto };
  explicit CEvent(Reset mode = Reset::Manual) : m_bAuto(mode == Reset::Auto) {}
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void Set();
  void ResetEvent();
  // Tests without waiting; an auto-reset event found set is reset.
  bool IsSet();
  // Waits up to ms milliseconds (negative: no limit); true when signalled. A Set of a
  // manual-reset event releases every thread waiting at that moment, even when the event
  // is reset again before they run (several controllers share one wake-up event).
  bool Wait(int ms = -1);

  // Waits until any of the events is signalled; the index of the first one found set, or
  // -1 on time-out. An auto-reset event found set is reset.
  static int WaitForAny(std::initializer_list<CEvent*> events, int ms = -1);

 private:
  struct AnyWaiter;
  bool TakeLocked();
  void Attach(AnyWaiter* waiter);
  void Detach(AnyWaiter* waiter);

  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_bSet = false;
  // Counts the Set calls, so that a waiter sees a Set that was reset before it woke.
  unsigned long m_nSetCount = 0;
  const bool m_bAuto;
  // Threads in WaitForAny on this event, told through their own condition variable. Set
  // tells them while holding m_mutex, and Detach takes m_mutex, so a waiter that has
  // returned is never touched again.
  std::vector<AnyWaiter*> m_anyWaiters;
};

// A wake-up a thread can wait on together with its sockets (WaitForAnyReadable,
// CDatagramBatch::Receive): a descriptor only this process holds, so nothing from the
// network can stand in for it. Once signalled it stays readable (nothing ever reads it),
// so it wakes every thread that waits on it then or later: one per worker, for its stop.
class CWakeSignal {
 public:
  CWakeSignal();
  ~CWakeSignal();
  CWakeSignal(const CWakeSignal&) = delete;
  CWakeSignal& operator=(const CWakeSignal&) = delete;

  // The descriptor to wait on for reading; -1 when none could be made (a waiter then
  // sees only its sockets).
  int Fd() const { return m_fd; }
  // Safe from any thread, any number of times.
  void Signal();
  bool IsSignalled() const { return m_bSignalled.load(); }

 private:
  int m_fd = -1;
  std::atomic<bool> m_bSignalled{false};
};

}  // namespace vyr
