#include "server/run/Services.h"

#include "server/config/ConfigFile.h"
#include "server/core/ControlEvents.h"
#include "server/run/RunControl.h"

namespace vyr {

namespace {

// A loop also looks at its events this often without a wake-up: the loops share
// WakeEvent and each resets it, so one loop may reset a wake-up meant for another that
// was between two waits at that moment.
constexpr int kEventRecheckMs = 1000;

}  // namespace

CWorkerService::CWorkerService(const ServiceName& name, const Worker& worker)
    : CService(name.name, name.displayName), m_worker(worker) {}

void CWorkerService::Run() {
  SetStatus(kServiceRunning, 0, 0, kAcceptStop, 0, 0);
  m_worker.start();
  for (;;) {
    // Reset before the tests, as the console loop does: a request made during this pass
    // sets WakeEvent again and is served by the next one.
    if (WakeEvent.Wait(kEventRecheckMs)) {
      std::lock_guard<std::mutex> lock(m_csLock);
      WakeEvent.ResetEvent();
    }
    if (m_worker.restartEvent->IsSet()) {
      if (m_worker.exists()) {
        m_worker.stop();
        LoadConfiguration();
        m_worker.start();
      }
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

CAuthService* CAuthService::s_pThis = nullptr;
CAcctService* CAcctService::s_pThis = nullptr;
CAdminService* CAdminService::s_pThis = nullptr;

CAuthService::CAuthService()
    : CWorkerService(kServiceNames[0], {&RestartAuthEvent, &StopAuthEvent, StartAuth, StopAuth,
                                        [] { return AuthWorker != nullptr; }}) {
  s_pThis = this;
}
CAuthService::~CAuthService() { s_pThis = nullptr; }
void CAuthService::Main(int argc, char** argv) { s_pThis->ServiceMain(argc, argv); }

CAcctService::CAcctService()
    : CWorkerService(kServiceNames[1], {&RestartAcctEvent, &StopAcctEvent, StartAcct, StopAcct,
                                        [] { return AcctWorker != nullptr; }}) {
  s_pThis = this;
}
CAcctService::~CAcctService() { s_pThis = nullptr; }
void CAcctService::Main(int argc, char** argv) { s_pThis->ServiceMain(argc, argv); }

CAdminService::CAdminService()
    : CWorkerService(kServiceNames[2], {&RestartAdminEvent, &StopAdminEvent, StartAdmin, StopAdmin,
                                        [] { return AdminWorker != nullptr; }}) {
  s_pThis = this;
}
CAdminService::~CAdminService() { s_pThis = nullptr; }
void CAdminService::Main(int argc, char** argv) { s_pThis->ServiceMain(argc, argv); }

}  // namespace vyr
