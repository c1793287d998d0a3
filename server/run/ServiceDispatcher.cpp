#include "server/run/ServiceDispatcher.h"

#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/Process.h"
#include "platform/ServiceNotify.h"
#include "platform/Thread.h"

namespace vyr {

struct ServiceRecord {
  std::string name;
  ServiceMainFunction main = nullptr;
  // All below guarded by the host's mutex.
  ServiceHandler handler;
  bool reported = false;
  bool returned = false;
  ServiceStatus status;
};

namespace {

struct Host {
  std::mutex mutex;
  // Guarded by mutex. Built when a dispatcher starts and kept until the next one starts,
  // so that a handle stays valid for the service objects that outlive the run.
  std::vector<std::unique_ptr<ServiceRecord>> services;
  bool running = false;
  bool readySent = false;
};

Host& TheHost() {
  static Host host;
  return host;
}

bool IsPending(uint32_t state) {
  return state == kServiceStartPending || state == kServiceStopPending ||
         state == kServiceContinuePending || state == kServicePausePending;
}

// One service's part of the status: "running", "stopped (exit code 0)",
// "stop pending (checkpoint 1, wait hint 2000 ms)".
std::string FormatServiceState(const ServiceStatus& status) {
  static const char* const kNames[] = {"stopped", "start pending",    "stop pending",
                                       "running", "continue pending", "pause pending",
                                       "paused"};
  uint32_t state = status.dwCurrentState;
  if (state < kServiceStopped || state > kServicePaused) {
    return "state " + std::to_string(state);
  }
  std::string text = kNames[state - 1];
  if (state == kServiceStopped) {
    text += " (exit code " + std::to_string(status.dwWin32ExitCode);
    if (status.dwServiceSpecificExitCode != 0) {
      text += ", service code " + std::to_string(status.dwServiceSpecificExitCode);
    }
    text += ")";
  } else if (IsPending(state)) {
    text += " (checkpoint " + std::to_string(status.dwCheckPoint) + ", wait hint " +
            std::to_string(status.dwWaitHint) + " ms)";
  }
  return text;
}

// What each service is doing: "Auth: running; Acct: stop pending (...); Admin: ...".
// REQUIRES: host.mutex held.
std::string StatusLine(const Host& host) {
  std::string line;
  for (size_t i = 0; i < host.services.size(); ++i) {
    const ServiceRecord& s = *host.services[i];
    if (i > 0) line += "; ";
    line += s.name + ": " + (s.reported ? FormatServiceState(s.status) : "not started");
  }
  return line;
}

// Ready once no service is still starting: normally when all run, but a service that
// failed while starting (and so reports stopped) does not hold the others back.
// REQUIRES: host.mutex held.
bool AllStarted(const Host& host) {
  for (const auto& s : host.services) {
    if (!s->reported || s->status.dwCurrentState == kServiceStartPending) return false;
  }
  return true;
}

// REQUIRES: host.mutex held.
int SendStatus(Host& host, const ServiceRecord& from) {
  ServiceNotice notice;
  notice.status = StatusLine(host);
  notice.service = from.name;
  if (IsPending(from.status.dwCurrentState)) notice.waitHintMs = from.status.dwWaitHint;
  notice.ready = !host.readySent && AllStarted(host);
  int rc = SendServiceNotice(notice);
  if (rc == 0 && notice.ready) host.readySent = true;
  return rc;
}

void SendControlToAll(uint32_t control) {
  std::vector<std::string> names;
  {
    Host& host = TheHost();
    std::lock_guard<std::mutex> lock(host.mutex);
    for (const auto& s : host.services) names.push_back(s->name);
  }
  for (const std::string& name : names) SendServiceControl(name, control);
}

}  // namespace

int StartServiceDispatcher(const std::vector<ServiceTableEntry>& table) {
  if (!HasServiceManager()) return ENOENT;
  Host& host = TheHost();
  {
    std::lock_guard<std::mutex> lock(host.mutex);
    if (host.running) return EBUSY;
    host.services.clear();
    for (const ServiceTableEntry& entry : table) {
      auto record = std::make_unique<ServiceRecord>();
      record->name = entry.name;
      record->main = entry.main;
      host.services.push_back(std::move(record));
    }
    host.running = true;
    host.readySent = false;
  }

  // Before any service thread starts, so that all of them inherit the blocked signals.
  // Should this fail, the signals keep their default action and the services still run.
  CControlSignals signals;
  signals.Start([](ControlSignal s) {
    SendControlToAll(s == ControlSignal::Stop ? kControlStop : kControlInterrogate);
  });

  std::vector<std::unique_ptr<CPlatformThread>> threads;
  for (const auto& record : host.services) {
    ServiceRecord* service = record.get();
    auto thread = std::make_unique<CPlatformThread>();
    bool started = thread->Start([service, &host] {
      std::string name = service->name;
      char* argv[] = {name.data(), nullptr};
      service->main(1, argv);
      std::lock_guard<std::mutex> lock(host.mutex);
      service->returned = true;
      return 0;
    });
    if (!started) {
      std::lock_guard<std::mutex> lock(host.mutex);
      service->returned = true;
      service->reported = true;
      service->status.dwCurrentState = kServiceStopped;
      service->status.dwWin32ExitCode = EAGAIN;
      SendStatus(host, *service);
    }
    threads.push_back(std::move(thread));
  }
  for (auto& thread : threads) thread->Join(-1);
  signals.Stop();

  std::lock_guard<std::mutex> lock(host.mutex);
  ServiceNotice last;
  last.status = StatusLine(host);
  last.stopping = true;
  SendServiceNotice(last);
  host.running = false;
  return 0;
}

ServiceStatusHandle RegisterServiceHandler(const std::string& name, ServiceHandler handler) {
  Host& host = TheHost();
  std::lock_guard<std::mutex> lock(host.mutex);
  if (host.running) {
    for (const auto& s : host.services) {
      if (s->name == name && !s->returned) {
        s->handler = std::move(handler);
        return s.get();
      }
    }
  }
  SetLastError(ENOENT);
  return nullptr;
}

bool ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
  if (!handle) {
    SetLastError(EINVAL);
    return false;
  }
  Host& host = TheHost();
  std::lock_guard<std::mutex> lock(host.mutex);
  handle->status = status;
  handle->reported = true;
  int rc = SendStatus(host, *handle);
  if (rc != 0) {
    SetLastError(rc);
    return false;
  }
  return true;
}

bool SendServiceControl(const std::string& name, uint32_t control) {
  ServiceHandler handler;
  {
    Host& host = TheHost();
    std::lock_guard<std::mutex> lock(host.mutex);
    for (const auto& s : host.services) {
      if (s->name != name || !s->handler || s->returned) continue;
      if (s->reported && s->status.dwCurrentState == kServiceStopped) continue;
      handler = s->handler;
    }
  }
  // Outside the lock: the handler may report a status, which takes it.
  if (!handler) return false;
  handler(control);
  return true;
}

}  // namespace vyr
