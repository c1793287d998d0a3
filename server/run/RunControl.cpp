#include "server/run/RunControl.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "server/acct/AcctHandler.h"
#include "server/admin/AdminThread.h"
#include "server/auth/AuthHandler.h"
#include "server/config/ConfigFile.h"
#include "server/core/ControlEvents.h"
#include "server/radius/RadiusListener.h"
#include "server/radsec/RadSecHandlers.h"
#include "server/radsec/RadSecThread.h"

namespace vyr {

namespace {

std::unique_ptr<CRadiusListener> AuthWorker;
std::unique_ptr<CRadiusListener> AcctWorker;
std::unique_ptr<CAdminThread> AdminWorker;

// What the controller of a worker is doing with it, for the state query.
enum class Phase { Stopped, Starting, Started, Stopping, Restarting };
enum : size_t { kAuth, kAcct, kAdmin };
Phase g_phase[3] = {Phase::Stopped, Phase::Stopped, Phase::Stopped};
// Guards g_phase and each change of a slot. The state query runs on the administration
// worker's thread and looks into the slots only while the phase is Started, so a
// controller sets any other phase under this lock before it touches its worker.
std::mutex g_stateMutex;

void SetPhase(size_t index, Phase phase) {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  // A stop and start inside a restart leave the restart's phase until the start is done.
  if (g_phase[index] == Phase::Restarting && phase != Phase::Started) return;
  g_phase[index] = phase;
}

// Gives a worker time to see its stop before the wait for its thread.
constexpr auto kStopPause = std::chrono::milliseconds(300);
// How often a wait for a starting worker looks again.
constexpr auto kServingPoll = std::chrono::milliseconds(2);

// The bound socket of each worker between the stop and the start of its restart, and
// whether the stop under way is a restart's. Each is touched by the worker's one
// controller thread only.
std::vector<CBoundSocket> g_held[3];
bool g_keepSocket[3] = {false, false, false};

template <typename W>
void StopWorker(std::unique_ptr<W>& slot, size_t index) {
  if (!slot) return;
  SetPhase(index, Phase::Stopping);
  // The worker waits on its wake-up beside its sockets; nothing sent to its port counts.
  slot->AskStop();
  std::this_thread::sleep_for(kStopPause);
  // Without a wake-up only shutting the socket frees the worker's wait.
  if (slot->m_wake.Fd() < 0 && slot->IsSocketOpen()) slot->ShutdownSocket();
  const bool ended = slot->Stop() || slot->HasEnded();
  // A restart keeps the socket bound for the worker that follows.
  if (ended && g_keepSocket[index]) g_held[index] = slot->ReleaseSockets();
  {
    std::lock_guard<std::mutex> lock(g_stateMutex);
    // A thread that not even a cancel ended still runs on the worker: the object is left
    // to it rather than freed under it.
    if (ended) {
      slot.reset();
    } else {
      static_cast<void>(slot.release());
    }
  }
  SetPhase(index, Phase::Stopped);
}

template <typename W>
void StartWorker(std::unique_ptr<W>& slot, std::unique_ptr<W> worker, int mode, size_t index) {
  SetPhase(index, Phase::Starting);
  worker->TakeOverSockets(std::move(g_held[index]));
  g_held[index].clear();
  worker->Start(mode);
  std::lock_guard<std::mutex> lock(g_stateMutex);
  slot = std::move(worker);
  g_phase[index] = Phase::Started;
}

// REQUIRES: g_stateMutex held.
template <typename W>
const char* StateOf(const std::unique_ptr<W>& slot, size_t index) {
  const Worker& w = kWorkers[index];
  switch (g_phase[index]) {
    case Phase::Stopped:
      return "stopped";
    case Phase::Starting:
      return "start pending";
    case Phase::Stopping:
      return "stop pending";
    case Phase::Restarting:
      return "restart pending";
    case Phase::Started:
      break;
  }
  // Asked for and not yet acted on. A stop comes first: the run control serves it after
  // the restart, and the worker stays stopped.
  if (w.stopEvent->IsSet()) return "stop pending";
  if (w.restartEvent->IsSet()) return "restart pending";
  // A worker whose thread has ended (a failed bind) serves nothing.
  if (!slot || !slot->IsRunning()) return "stopped";
  return slot->BoundPort() != 0 ? "running" : "start pending";
}

// A listener takes datagrams once bound: the system queues them until it reads.
bool ListenerServing(const std::unique_ptr<CRadiusListener>& worker) {
  return !worker || !worker->IsRunning() || worker->BoundPort() != 0;
}

// The administration worker takes connections once it listens, just after its bind.
bool AdminServing() {
  return !AdminWorker || !AdminWorker->IsRunning() || AdminWorker->IsTakingConnections();
}

}  // namespace

const Worker kWorkers[3] = {
    {"Auth", "VyrRadius", &RestartAuthEvent, &StopAuthEvent, StartAuth, StopAuth,
     [] { return AuthWorker != nullptr; }, [] { return ListenerServing(AuthWorker); }},
    {"Acct", "VyrRadius Accounting", &RestartAcctEvent, &StopAcctEvent, StartAcct, StopAcct,
     [] { return AcctWorker != nullptr; }, [] { return ListenerServing(AcctWorker); }},
    {"Admin", "VyrRadius Administrator", &RestartAdminEvent, &StopAdminEvent, StartAdmin, StopAdmin,
     [] { return AdminWorker != nullptr; }, AdminServing},
};

namespace {

// The RADIUS over TLS listener (RadSec = Yes) runs while both the authentication and the
// accounting listener do, with handlers their factories make: it starts after the second
// of them and stops before either. Both their controllers touch it, under this lock.
std::unique_ptr<CRadSecThread> RadSecWorker;
std::mutex g_radsecMutex;

// The factory of the authentication or accounting listener once it has started.
std::shared_ptr<CRadiusHandlerFactory> StartedFactory(size_t index) {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  const std::unique_ptr<CRadiusListener>& slot = index == kAuth ? AuthWorker : AcctWorker;
  return slot ? slot->StartedFactory() : nullptr;
}

void StartRadSec() {
  std::lock_guard<std::mutex> hold(g_radsecMutex);
  if (RadSecWorker || Lookup(CurrentTables()->ConfigTable, "RadSec") != "Yes") return;
  {
    std::lock_guard<std::mutex> lock(g_stateMutex);
    if (!AuthWorker || !AcctWorker) return;
  }
  RadSecWorker = std::make_unique<CRadSecThread>([]() -> std::unique_ptr<CRadSecDispatcher> {
    std::shared_ptr<CRadiusHandlerFactory> authentication = StartedFactory(kAuth);
    std::shared_ptr<CRadiusHandlerFactory> accounting = StartedFactory(kAcct);
    if (!authentication || !accounting) return nullptr;
    return MakeRadSecHandlers(std::move(authentication), std::move(accounting));
  });
  RadSecWorker->Start(4);
}

void StopRadSec() {
  std::lock_guard<std::mutex> hold(g_radsecMutex);
  if (!RadSecWorker) return;
  RadSecWorker->AskStop();
  // A thread that not even a cancel ended is left to it rather than freed under it.
  if (!RadSecWorker->Stop() && !RadSecWorker->HasEnded()) {
    static_cast<void>(RadSecWorker.release());
  }
  RadSecWorker.reset();
}

}  // namespace

void StartAuth() {
  StartWorker(AuthWorker,
              std::make_unique<CRadiusListener>(std::make_unique<CAuthHandlerFactory>()), 1, kAuth);
  StartRadSec();
}

void StartAcct() {
  StartWorker(AcctWorker,
              std::make_unique<CRadiusListener>(std::make_unique<CAcctHandlerFactory>()), 2, kAcct);
  StartRadSec();
}

void StartAdmin() {
  StartWorker(AdminWorker, std::make_unique<CAdminThread>(ServiceStates), 3, kAdmin);
}

void StopAuth() {
  StopRadSec();
  StopWorker(AuthWorker, kAuth);
}

void StopAcct() {
  StopRadSec();
  StopWorker(AcctWorker, kAcct);
}

void StopAdmin() { StopWorker(AdminWorker, kAdmin); }

void RestartWorker(const Worker& worker) {
  if (!worker.exists()) return;
  // The services keep copies of their Worker: it is found by its name.
  size_t index = 0;
  while (index < 2 && std::strcmp(kWorkers[index].name, worker.name) != 0) ++index;
  SetPhase(index, Phase::Restarting);
  g_keepSocket[index] = true;
  worker.stop();
  g_keepSocket[index] = false;
  LoadConfiguration();
  // The new worker binds its own socket, or takes over the one kept, before the kept one
  // is closed.
  worker.start();
  g_held[index].clear();
}

StringTable ServiceStates() {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  StringTable states{{kWorkers[kAuth].name, StateOf(AuthWorker, kAuth)},
                     {kWorkers[kAcct].name, StateOf(AcctWorker, kAcct)},
                     {kWorkers[kAdmin].name, StateOf(AdminWorker, kAdmin)}};
  // Why a worker that ended on its own serves nothing, under "_<name>Reason".
  const auto reason = [&](const auto& slot, size_t index) {
    if (slot && g_phase[index] == Phase::Started && !slot->IsRunning()) {
      const std::string why = slot->StartFailure();
      if (!why.empty()) states[std::string("_") + kWorkers[index].name + "Reason"] = why;
    }
  };
  reason(AuthWorker, kAuth);
  reason(AcctWorker, kAcct);
  reason(AdminWorker, kAdmin);
  return states;
}

bool WaitUntilServing(const Worker& worker, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!worker.serving()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(kServingPoll);
  }
  return true;
}

void RunConsoleLoop() {
  for (const Worker& w : kWorkers) w.start();
  int running = 3;
  while (running > 0) {
    WakeEvent.Wait();
    // Reset before the tests: a request set while this pass stops or restarts a worker
    // sets the wake event again and is served by the next pass instead of being lost.
    WakeEvent.ResetEvent();
    for (const Worker& w : kWorkers) {
      if (w.restartEvent->IsSet()) {
        RestartWorker(w);
        w.restartEvent->ResetEvent();
      }
      if (w.stopEvent->IsSet()) {
        if (w.exists()) {
          w.stop();
          --running;
        }
        w.stopEvent->ResetEvent();
      }
    }
  }
}

}  // namespace vyr
