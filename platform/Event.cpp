#include "platform/Event.h"

#include <chrono>
#include <vector>

namespace vyr {

// Lives on the stack of WaitForAny. Its mutex is never held while an event's own mutex is
// taken, so Set may take it under the event's mutex.
struct CEvent::AnyWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  unsigned long signals = 0;  // Set calls of any of the events
};

void CEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSet = true;
    ++m_nSetCount;
    for (AnyWaiter* waiter : m_anyWaiters) {
      std::lock_guard<std::mutex> waiterLock(waiter->mutex);
      ++waiter->signals;
      waiter->cv.notify_all();
    }
  }
  m_cv.notify_all();
}

void CEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bSet = false;
}

bool CEvent::TakeLocked() {
  if (!m_bSet) return false;
  if (m_bAuto) m_bSet = false;
  return true;
}

bool CEvent::IsSet() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return TakeLocked();
}

bool CEvent::Wait(int ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const unsigned long seen = m_nSetCount;
  // An auto-reset event lets only one waiter through, so only the flag counts for it.
  auto released = [&] { return m_bSet || (!m_bAuto && m_nSetCount != seen); };
  if (ms < 0) {
    m_cv.wait(lock, released);
  } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), released)) {
    return false;
  }
  if (!m_bSet) return true;  // released by a Set that was reset meanwhile
  return TakeLocked();
}

void CEvent::Attach(AnyWaiter* waiter) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_anyWaiters.push_back(waiter);
}

void CEvent::Detach(AnyWaiter* waiter) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::erase(m_anyWaiters, waiter);
}

int CEvent::WaitForAny(std::initializer_list<CEvent*> events, int ms) {
  AnyWaiter waiter;
  for (CEvent* e : events) e->Attach(&waiter);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  auto findSet = [&] {
    int index = 0;
    for (CEvent* e : events) {
      if (e->IsSet()) return index;
      ++index;
    }
    return -1;
  };
  int found = -1;
  for (;;) {
    unsigned long seen;
    {
      std::lock_guard<std::mutex> lock(waiter.mutex);
      seen = waiter.signals;
    }
    // Checked without the waiter's mutex (see AnyWaiter); a Set from here on changes
    // `signals`, so the wait below cannot miss it.
    found = findSet();
    if (found >= 0) break;
    std::unique_lock<std::mutex> lock(waiter.mutex);
    auto signalled = [&] { return waiter.signals != seen; };
    if (ms < 0) {
      waiter.cv.wait(lock, signalled);
    } else if (!waiter.cv.wait_until(lock, deadline, signalled)) {
      lock.unlock();
      found = findSet();
      break;
    }
  }
  for (CEvent* e : events) e->Detach(&waiter);
  return found;
}

}  // namespace vyr
