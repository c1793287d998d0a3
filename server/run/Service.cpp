/*
 * Carries one service from registration to its final stopped report. ServiceMain registers
 * Handler, starts the control thread and stays in Run until the body ends. Handler only sets an
 * event for stop, pause, continue and shutdown; the control thread picks it up and makes the
 * matching On call, so the dispatcher's thread is not held by that work. Both sides report through
 * SetStatus, under m_csStatus. A failure raised by ErrorHandler on the service's thread ends in
 * ServiceMain, which reports its code.
 */
#include "server/run/Service.h"

#include <cxxabi.h>

#include <cerrno>

#include "platform/Process.h"
#include "server/core/EventLog.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

constexpr size_t kMaxNameLength = 256;
// Exit code of a service whose body ended by an exception that carries no code.
constexpr uint32_t kUnexpectedExceptionCode = ENOTRECOVERABLE;
constexpr int kControlThreadWaitMs = 10000;

bool IsPendingState(uint32_t state) {
  return state == kServiceStartPending || state == kServiceStopPending ||
         state == kServiceContinuePending || state == kServicePausePending;
}

}  // namespace

CService::CService(const std::string& name, const std::string& displayName, uint32_t serviceType)
    : m_szName(name.substr(0, kMaxNameLength)),
      m_szDisplayName(displayName.substr(0, kMaxNameLength)),
      m_dwServiceType(serviceType) {}

CService::~CService() {
  // Still true when a forced unwind left ServiceMain before DeInit. The thread uses the events, so
  // it must end before they are destroyed.
  if (m_hControlThread.HasThread()) {
    m_evQuitControl.Set();
    m_hControlThread.Join(-1);
  }
}

uint32_t CService::CurrentState() {
  std::lock_guard<std::mutex> lock(m_csStatus);
  return m_dwCurrentState;
}

void CService::ServiceMain(int argc, char** argv) {
  uint32_t exitCode = 0;
  bool caught = false;
  m_dwLastControl = 0;  // a service started again in the same process starts afresh
  try {
    // Cleared before the handler is registered: a stop that arrives right after registration stays
    // set until the control thread waits for it.
    CreateEvents();
    m_hStatus = RegisterServiceHandler(m_szName, [this](uint32_t control) { Handler(control); });
    if (m_hStatus) {
      SetStatus(kServiceStartPending, 1, 5000, kKeepValue, 0, 0);
    } else {
      // Raises, so nothing below runs; with no status handle the reports at the end are skipped
      // too.
      ErrorHandler("RegisterServiceCtrlHandler", true, true, static_cast<uint32_t>(LastError()));
    }
    ParseArgs(argc, argv);
    StartControlThread();
    Init();
    Run();
  } catch (const CServiceException& e) {
    exitCode = e.m_dwCode;
    caught = true;
  } catch (const abi::__forced_unwind&) {
    // glibc ends the process when a handler swallows the unwinding of a cancelled thread, so this
    // clause must stand before the catch-all.
    throw;  // a cancelled thread must finish unwinding
  } catch (...) {
    exitCode = kUnexpectedExceptionCode;
    caught = true;
  }
  // A failed service is reported stopped at once, because DeInit may wait 10000 ms for a control
  // thread nobody asked to end. The report after DeInit comes on both paths.
  if (caught && m_hStatus) ReportStopped(exitCode);
  DeInit();
  if (m_hStatus) ReportStopped(exitCode);
}

void CService::ReportStopped(uint32_t exitCode) {
  try {
    SetStatus(kServiceStopped, 0, 0, 0, exitCode, 0);
  } catch (const CServiceException&) {
  }
}

void CService::Handler(uint32_t control) {
  // Drops a control repeated in a row: stop, stop sets the event once, while pause, continue,
  // pause passes all three. Interrogate is not recorded, so it can repeat and does not make a
  // second stop look new.
  if (control == m_dwLastControl) return;
  switch (control) {
    case kControlStop:
      m_dwLastControl = control;
      m_hEvents[kStopEvent].Set();
      break;
    case kControlPause:
      m_dwLastControl = control;
      m_hEvents[kPauseEvent].Set();
      break;
    case kControlContinue:
      if (CurrentState() == kServiceRunning) return;
      m_dwLastControl = control;
      m_hEvents[kContinueEvent].Set();
      break;
    case kControlInterrogate: {
      uint32_t state = CurrentState();
      if (state == 0) return;  // nothing reported yet
      try {
        // Repeats the last report. kKeepValue is not 0, so a pending state passes the hint and
        // checkpoint test in SetStatus.
        SetStatus(state, kKeepValue, kKeepValue, kKeepValue, 0, 0);
      } catch (const CServiceException&) {
      }
      break;
    }
    case kControlShutdown:
      m_dwLastControl = control;
      m_hEvents[kShutdownEvent].Set();
      break;
    default:
      m_dwLastControl = control;
      OnUserControl(control);
  }
}

// Exit codes go out only with the stopped state; running, paused and pending states clear them.
// The fields change under the lock together with the report, so two threads cannot mix their
// values.
void CService::SetStatus(uint32_t state, uint32_t checkPoint, uint32_t waitHint,
                         uint32_t controlsAccepted, uint32_t exitCode, uint32_t specificCode) {
  if (state == kServiceStopped) {
    checkPoint = waitHint = 0;
  } else if (state == kServiceRunning || state == kServicePaused) {
    checkPoint = waitHint = 0;
    exitCode = specificCode = 0;
  } else if (IsPendingState(state)) {
    exitCode = specificCode = 0;
    if (waitHint == 0 || checkPoint == 0) {
      ErrorHandler("CService::SetStatus: Pending statuses require a hint and checkpoint", true,
                   true, 0);
    }
  }
  std::lock_guard<std::mutex> lock(m_csStatus);
  m_dwCurrentState = state;
  // A checkpoint of 3 reported earlier is sent again when kKeepValue comes in; 0 replaces it.
  if (checkPoint != kKeepValue) m_dwCheckPoint = checkPoint;
  if (waitHint != kKeepValue) m_dwWaitHint = waitHint;
  if (controlsAccepted != kKeepValue) m_dwControlsAccepted = controlsAccepted;
  ServiceStatus status;
  status.dwServiceType = m_dwServiceType;
  status.dwCurrentState = state;
  status.dwControlsAccepted = m_dwControlsAccepted;
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = specificCode;
  status.dwCheckPoint = m_dwCheckPoint;
  status.dwWaitHint = m_dwWaitHint;
  if (!ReportServiceStatus(m_hStatus, status)) {
    ErrorHandler("SetServiceStatus", true, true, static_cast<uint32_t>(LastError()));
  }
}

uint32_t CService::ErrorHandler(const std::string& function, bool log, bool raise, uint32_t code) {
  if (log) {
    // Logged before the raise, since those who catch the exception write no record.
    CEventLog(m_szName).ReportWin32Error(kEventWin32Error, function, static_cast<int>(code));
  }
  if (raise) throw CServiceException{code};
  return code;
}

void CService::CreateEvents() {
  for (CEvent& e : m_hEvents) e.ResetEvent();
  m_evQuitControl.ResetEvent();
}

void CService::StartControlThread() {
  if (!m_hControlThread.Start([this] {
        RunControlThread();
        return 0;
      })) {
    // The code becomes the service's exit code through ServiceMain.
    ErrorHandler("_beginthreadex", true, true, EAGAIN);
  }
}

void CService::RunControlThread() {
  try {
    ControlThread();
  } catch (const CServiceException&) {
    // Logged by ErrorHandler; the control thread ends.
  }
}

void CService::ControlThread() {
  for (;;) {
    // The result is the position in this list, so the order must match the enum of events.
    // Position 4, the quit event, falls to the default and ends the thread without an On call.
    switch (CEvent::WaitForAny({&m_hEvents[kStopEvent], &m_hEvents[kPauseEvent],
                                &m_hEvents[kContinueEvent], &m_hEvents[kShutdownEvent],
                                &m_evQuitControl})) {
      case kStopEvent:
        OnStop();
        return;
      case kPauseEvent:
        OnPause();
        break;
      case kContinueEvent:
        OnContinue();
        break;
      case kShutdownEvent:
        OnShutdown();
        return;
      default:
        return;
    }
  }
}

void CService::DeInit() {
  // After a stop or shutdown the thread ends by itself. Otherwise it still waits when the time is
  // up, and the quit event releases it. The events are cleared only once it is gone.
  if (m_hControlThread.HasThread() && !m_hControlThread.Join(kControlThreadWaitMs)) {
    m_evQuitControl.Set();
    m_hControlThread.Join(-1);
  }
  for (CEvent& e : m_hEvents) e.ResetEvent();
}

}  // namespace vyr
