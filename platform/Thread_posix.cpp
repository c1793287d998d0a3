#include "platform/Thread.h"

namespace vyr {

namespace {
// Marks the thread finished however it ends, by return or by cancellation unwind.
struct FinishGuard {
  std::shared_ptr<void> keep;
  CEvent* finished;
  ~FinishGuard() { finished->Set(); }
};
}  // namespace

CPlatformThread::~CPlatformThread() {
  if (m_bStarted && !Join(0)) pthread_detach(m_thread);
}

void* CPlatformThread::Trampoline(void* arg) {
  // The thread takes over the reference parked in its state, so that a detached thread
  // never outlives the state it uses.
  std::shared_ptr<State> state = std::move(static_cast<State*>(arg)->self);
  FinishGuard guard{state, &state->finished};
  state->exitCode = 0xFFFFFFFFu;
  state->exitCode = static_cast<unsigned>(state->body());
  return nullptr;
}

bool CPlatformThread::Start(std::function<int()> body) {
  if (m_bStarted) {
    if (!Join(0)) return false;
  }
  m_state = std::make_shared<State>();
  m_state->body = std::move(body);
  m_state->self = m_state;
  if (pthread_create(&m_thread, nullptr, &CPlatformThread::Trampoline, m_state.get()) != 0) {
    m_state->self.reset();
    m_state.reset();
    return false;
  }
  m_bStarted = true;
  return true;
}

bool CPlatformThread::IsRunning() const {
  return m_bStarted && m_state && !m_state->finished.IsSet();
}

bool CPlatformThread::Join(int ms) {
  if (!m_bStarted) return true;
  if (!m_state->finished.Wait(ms)) return false;
  pthread_join(m_thread, nullptr);
  m_bStarted = false;
  return true;
}

void CPlatformThread::Cancel(int graceMs) {
  if (!m_bStarted) return;
  pthread_cancel(m_thread);
  if (!Join(graceMs)) {
    pthread_detach(m_thread);
    m_bStarted = false;
  }
  m_state->exitCode = 0xFFFFFFFFu;
}

}  // namespace vyr
