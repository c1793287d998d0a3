// The service manager's side channel on systemd: status datagrams to NOTIFY_SOCKET, and
// the signals systemd sends (SIGTERM to stop, SIGUSR1 to ask for the status again) read
// on a thread of their own, never handled inside a signal handler.
#pragma once

#include <functional>
#include <string>

#include "platform/Thread.h"

namespace vyr {

// The notify socket the service manager gave this process, or empty text when it gave
// none (the process was not started as a service).
std::string NotifySocketPath();

// Sends one notify datagram ("NAME=VALUE" lines) to the notify socket: a file system path,
// or an abstract name written with a leading "@". 0 when sent, else the errno value (ENOENT
// when there is no notify socket). Waits at most 5 s for room in the manager's queue.
int SendNotify(const std::string& message);

enum class ControlSignal { Stop, Interrogate };

// Turns SIGTERM into Stop and SIGUSR1 into Interrogate calls of a function, on a thread of
// its own. Start blocks both signals in the calling thread, so it must run before that
// thread starts any other: every thread started later inherits the block and the signals
// reach only the signal descriptor. They stay blocked after Stop, so a late SIGTERM while
// the process winds down is dropped rather than ending it.
class CControlSignals {
 public:
  CControlSignals() = default;
  ~CControlSignals();
  CControlSignals(const CControlSignals&) = delete;
  CControlSignals& operator=(const CControlSignals&) = delete;

  // 0 when the signals are being read, else the errno value of the failed step.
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
