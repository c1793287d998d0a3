// The service manager's side channel: status notices to it, and its control requests (a
// stop, a question for the status again) read on a thread of their own, never inside a
// signal handler. On systemd the notices are notify datagrams to NOTIFY_SOCKET (sd_notify)
// and the requests are SIGTERM and SIGUSR1.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Thread.h"

namespace vyr {

// True when the process was started by a service manager that takes notices.
bool HasServiceManager();

// One notice of the service host.
struct ServiceNotice {
  std::string status;       // what each service is doing, for people to read
  std::string service;      // the service whose report this is; empty for the host's own
  uint32_t waitHintMs = 0;  // a pending state's wait hint: the manager waits that much longer
  bool ready = false;       // the host has started
  bool stopping = false;    // the host is about to end
};

// Sends one notice: 0 when sent, else the errno value (ENOENT when there is no service
// manager). Waits at most 5 s for room in the manager's queue, EAGAIN after that.
int SendServiceNotice(const ServiceNotice& notice);

enum class ControlSignal { Stop, Interrogate };

// Turns the manager's stop request into Stop and its status question into Interrogate
// calls of a function, on a thread of its own. Start keeps both requests from the calling
// thread, so it must run before that thread starts any other: every thread started later
// inherits that and the requests reach only the reading thread. They stay held after Stop,
// so a late stop request while the process winds down is dropped rather than ending it.
class CControlSignals {
 public:
  CControlSignals() = default;
  ~CControlSignals();
  CControlSignals(const CControlSignals&) = delete;
  CControlSignals& operator=(const CControlSignals&) = delete;

  // 0 when the requests are being read, else the errno value of the failed step.
  int Start(std::function<void(ControlSignal)> onSignal);
  // Ends the reading thread and waits for it; nothing when not started.
  void Stop();

 private:
  int ReadSignals();

  int m_fdSignals = -1;
  int m_fdQuit = -1;
  std::function<void(ControlSignal)> m_onSignal;
  CPlatformThread m_thread;
};

}  // namespace vyr
