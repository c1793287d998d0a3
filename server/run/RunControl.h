// The three workers and their controls: creating, stopping and restarting them, and the
// console loop. Only the controllers (the console loop, or each service on its own thread)
// call these; each worker is touched by one controller thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/StringTable.h"
#include "platform/Event.h"

namespace vyr {

// One worker as its controller sees it: the service that hosts it, the requests it serves
// and the operations on it.
struct Worker {
  const char* name;         // service name
  const char* displayName;  // service display name
  CEvent* restartEvent;
  CEvent* stopEvent;
  void (*start)();
  void (*stop)();  // nothing when there is no worker
  bool (*exists)();
  // True once the worker's socket takes requests, and when there is no worker or it has
  // ended without (a failed bind): then there is nothing more to wait for.
  bool (*serving)();
};

// Authentication "Auth", accounting "Acct", administration "Admin": in the order they are
// started, and in which the services are dispatched, installed and removed.
extern const Worker kWorkers[3];

void StartAuth();
void StartAcct();
void StartAdmin();
// Stop and destroy the worker; nothing happens when there is none.
void StopAuth();
void StopAcct();
void StopAdmin();

// Stops the worker, reloads the configuration and starts the worker again; nothing
// happens when there is none, so a stopped service stays stopped. The worker's bound
// socket is kept over the restart and handed to the new worker, which uses it when its
// address and port stay, and otherwise binds the new ones before the kept one is closed.
void RestartWorker(const Worker& worker);

// The state of each worker as the run control knows it, by service name: "running",
// "stopped", "start pending", "stop pending" or "restart pending" (a stop or restart asked
// for or under way). Safe on any thread: the administration worker answers SERVICE_STATUS
// with it.
StringTable ServiceStates();

// Waits until the worker is serving, at most `ms` milliseconds; false when it still was not.
bool WaitUntilServing(const Worker& worker, int ms);

// The console control loop: starts the three workers and serves restart and stop requests
// until all three are stopped.
void RunConsoleLoop();

}  // namespace vyr
