#include "server/core/ThreadWrapper.h"

namespace vyr {

namespace {
// After the stop timeout a cancelled thread gets this long to unwind.
constexpr int kCancelGraceMs = 500;
}  // namespace

CThreadWrapper::~CThreadWrapper() { Stop(); }

bool CThreadWrapper::Start(int mode) {
  m_nMode = mode;
  if (IsRunning()) return false;
  m_hStopEvent.ResetEvent();
  return m_thread.Start([this] { return Run(); });
}

bool CThreadWrapper::Stop() {
  if (!m_thread.HasThread()) return true;
  if (m_thread.Join(m_dwStopTimeout)) return true;
  m_thread.Cancel(kCancelGraceMs);
  return false;
}

}  // namespace vyr
