// The service framework: a service registers its control handler, reports its status
// with checkpoints and wait hints, turns control requests into events that its own
// control thread acts on, and runs its body.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/Event.h"
#include "platform/Thread.h"
#include "server/run/ServiceDispatcher.h"

namespace vyr {

// Raised by ErrorHandler; its code becomes the exit code of the stopped service.
struct CServiceException {
  uint32_t m_dwCode;
};

// SetStatus: keep the last checkpoint, wait hint or accepted controls.
inline constexpr uint32_t kKeepValue = 0xFFFFFFFFu;

class CService {
 public:
  CService(const std::string& name, const std::string& displayName,
           uint32_t serviceType = kServiceWin32ShareProcess);
  virtual ~CService();
  CService(const CService&) = delete;
  CService& operator=(const CService&) = delete;

  // The service's entry, on a thread the dispatcher gives it; returns when it has stopped.
  void ServiceMain(int argc, char** argv);
  // The control handler, on the dispatcher's signal thread.
  void Handler(uint32_t control);
  // Reports a status; kKeepValue for checkpoint, wait hint or controls keeps the last one.
  // Raises CServiceException when a pending state comes without hint or checkpoint, or
  // the report cannot be sent.
  void SetStatus(uint32_t state, uint32_t checkPoint, uint32_t waitHint, uint32_t controlsAccepted,
                 uint32_t exitCode, uint32_t specificCode);
  // Writes the failure to the system log under the service's name when `log`, raises
  // CServiceException with `code` when `raise`; returns `code`.
  uint32_t ErrorHandler(const std::string& function, bool log, bool raise, uint32_t code);

 protected:
  virtual void StartControlThread();
  // Waits for the control events: stop and shutdown end it, pause and continue do not.
  virtual void ControlThread();
  virtual void CreateEvents();
  virtual void Init() {}
  // Waits up to 10000 ms for the control thread and clears the control events.
  virtual void DeInit();
  virtual void ParseArgs(int /*argc*/, char** /*argv*/) {}
  virtual void OnPause() {}
  virtual void OnContinue() {}
  virtual void OnShutdown() {}
  virtual void OnUserControl(uint32_t /*control*/) {}
  // The body: returns when the service is to stop.
  virtual void Run() = 0;
  // On the control thread after a stop request.
  virtual void OnStop() = 0;

  enum { kStopEvent, kPauseEvent, kContinueEvent, kShutdownEvent };

  // Guards the status fields below while a report is put together and sent.
  std::mutex m_csStatus;
  ServiceStatusHandle m_hStatus = nullptr;  // set once by ServiceMain before any report
  uint32_t m_dwCurrentState = 0;            // 0 until the first report
  uint32_t m_dwControlsAccepted = 0;
  uint32_t m_dwCheckPoint = 0;
  uint32_t m_dwWaitHint = 0;
  std::atomic<uint32_t> m_dwLastControl{0};
  // Stop, pause, continue, shutdown. They live as long as the object, so a late control
  // request never meets a closed event.
  CEvent m_hEvents[4] = {CEvent(CEvent::Reset::Auto), CEvent(CEvent::Reset::Auto),
                         CEvent(CEvent::Reset::Auto), CEvent(CEvent::Reset::Auto)};
  CPlatformThread m_hControlThread;
  std::string m_szName;
  std::string m_szDisplayName;
  uint32_t m_dwServiceType;

 private:
  uint32_t CurrentState();
  // Reports the final stopped status; a failure was logged by ErrorHandler already.
  void ReportStopped(uint32_t exitCode);
  void RunControlThread();

  // Ends a control thread still waiting when the service has stopped without a stop
  // request (a stop from the administration link).
  CEvent m_evQuitControl{CEvent::Reset::Manual};
};

}  // namespace vyr
