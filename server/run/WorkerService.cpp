#include "server/run/WorkerService.h"

#include "server/core/ControlEvents.h"

namespace vyr {

namespace {

// A loop also looks at its events this often without a wake-up: the loops share
// WakeEvent and each resets it, so one loop may reset a wake-up meant for another that
// was between two waits at that moment.
constexpr int kEventRecheckMs = 1000;
// The start's wait hint: a worker not serving by then is reported running all the same,
// as one whose bind failed is.
constexpr int kStartWaitMs = 5000;

}  // namespace

CWorkerService::CWorkerService(const Worker& worker)
    : CService(worker.name, worker.displayName), m_worker(worker) {}

void CWorkerService::Run() {
  m_worker.start();
  WaitUntilServing(m_worker, kStartWaitMs);
  try {
    SetStatus(kServiceRunning, 0, 0, kAcceptStop, 0, 0);
  } catch (const CServiceException&) {
    m_worker.stop();  // the service ends here: its worker goes with it
    throw;
  }
  for (;;) {
    // Reset before the tests, as the console loop does: a request made during this pass
    // sets WakeEvent again and is served by the next one.
    if (WakeEvent.Wait(kEventRecheckMs)) {
      std::lock_guard<std::mutex> lock(m_csLock);
      WakeEvent.ResetEvent();
    }
    if (m_worker.restartEvent->IsSet()) {
      RestartWorker(m_worker);
      std::lock_guard<std::mutex> lock(m_csLock);
      m_worker.restartEvent->ResetEvent();
    }
    if (m_worker.stopEvent->IsSet()) break;
  }
  m_worker.stop();
  SetStatus(kServiceStopPending, 2, 5000, kKeepValue, 0, 0);
}

void CWorkerService::OnStop() {
  try {
    SetStatus(kServiceStopPending, 1, 2000, kKeepValue, 0, 0);
  } catch (const CServiceException&) {
    // Logged by ErrorHandler; the stop must go on all the same.
  }
  std::lock_guard<std::mutex> lock(m_csLock);
  m_worker.stopEvent->Set();
  WakeEvent.Set();
}

}  // namespace vyr
