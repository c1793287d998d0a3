#include "platform/Event.h"

#include <chrono>
#include <vector>

namespace vyr {

void CEvent::Set() {
  std::condition_variable* anyCv = nullptr;
  std::mutex* anyMu = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSet = true;
    ++m_nSetCount;
    anyCv = m_pAnyCv;
    anyMu = m_pAnyMutex;
  }
  m_cv.notify_all();
  if (anyCv) {
    std::lock_guard<std::mutex> lock(*anyMu);
    anyCv->notify_all();
  }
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

void CEvent::Attach(std::condition_variable* cv, std::mutex* mu) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pAnyCv = cv;
  m_pAnyMutex = mu;
}

void CEvent::Detach(std::condition_variable* cv) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pAnyCv == cv) {
    m_pAnyCv = nullptr;
    m_pAnyMutex = nullptr;
  }
}

int CEvent::WaitForAny(std::initializer_list<CEvent*> events, int ms) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<CEvent*> list(events);
  for (CEvent* e : list) e->Attach(&cv, &mu);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  int found = -1;
  std::unique_lock<std::mutex> lock(mu);
  for (;;) {
    for (size_t i = 0; i < list.size() && found < 0; ++i) {
      if (list[i]->IsSet()) found = static_cast<int>(i);
    }
    if (found >= 0) break;
    if (ms < 0) {
      cv.wait_for(lock, std::chrono::milliseconds(100));
    } else if (cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (size_t i = 0; i < list.size() && found < 0; ++i) {
        if (list[i]->IsSet()) found = static_cast<int>(i);
      }
      break;
    }
  }
  lock.unlock();
  for (CEvent* e : list) e->Detach(&cv);
  return found;
}

}  // namespace vyr
