// The service manager's side of the service host. The dispatcher runs each service's main
// function on a thread of its own, hands control requests to the handler each service
// registered, and carries every status report to the service manager as one notice
// (platform/ServiceNotify.h): the state of every service ("Auth: running; Acct: stop
// pending (checkpoint 1, wait hint 2000 ms); Admin: ..."), the service that reported, a
// pending state's wait hint, and ready once no service is starting. When all services have
// returned, a last notice says the host is stopping.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vyr {

inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kServiceContinuePending = 5;
inline constexpr uint32_t kServicePausePending = 6;
inline constexpr uint32_t kServicePaused = 7;

inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlPause = 2;
inline constexpr uint32_t kControlContinue = 3;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kControlShutdown = 5;

inline constexpr uint32_t kAcceptStop = 1;
inline constexpr uint32_t kServiceWin32ShareProcess = 0x20;
inline constexpr uint32_t kServiceDemandStart = 3;

struct ServiceStatus {
  uint32_t dwServiceType = 0;
  uint32_t dwCurrentState = 0;
  uint32_t dwControlsAccepted = 0;
  uint32_t dwWin32ExitCode = 0;
  uint32_t dwServiceSpecificExitCode = 0;
  uint32_t dwCheckPoint = 0;
  uint32_t dwWaitHint = 0;
};

using ServiceMainFunction = std::function<void(int argc, char** argv)>;
using ServiceHandler = std::function<void(uint32_t control)>;

struct ServiceTableEntry {
  const char* name;
  ServiceMainFunction main;
};

// One service of the running dispatcher; valid until the dispatcher returns.
struct ServiceRecord;
using ServiceStatusHandle = ServiceRecord*;

// Runs the services of the table, each main on a thread of its own with the service name
// as its only argument, and returns when every main has returned. Meanwhile the manager's
// stop request (SIGTERM) is a stop request and its status question (SIGUSR1) an
// interrogate request to every service not yet stopped. ENOENT at once when the process was
// not started by a service manager, EBUSY while another dispatcher runs, else 0 after the run.
int StartServiceDispatcher(const std::vector<ServiceTableEntry>& table);

// Registers the handler of a service of the running dispatcher. Null, with LastError()
// ENOENT, when the dispatcher runs no service of that name.
ServiceStatusHandle RegisterServiceHandler(const std::string& name, ServiceHandler handler);

// Records a service's status and sends the notice. False, with LastError() the reason,
// when the handle is null or the notice could not be sent.
bool ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

// Hands a control request to a service's handler on the calling thread, as the signals do.
// False when the service has no handler or has stopped.
bool SendServiceControl(const std::string& name, uint32_t control);

}  // namespace vyr
