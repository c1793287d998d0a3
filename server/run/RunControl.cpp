#include "server/run/RunControl.h"

#include <chrono>
#include <memory>
#include <thread>

#include "platform/Socket.h"
#include "server/acct/AcctHandler.h"
#include "server/admin/AdminThread.h"
#include "server/auth/AuthHandler.h"
#include "server/config/ConfigFile.h"
#include "server/core/ControlEvents.h"
#include "server/radius/RadiusThread.h"

namespace vyr {

namespace {

std::unique_ptr<CRadiusThread> AuthWorker;
std::unique_ptr<CRadiusThread> AcctWorker;
std::unique_ptr<CAdminThread> AdminWorker;

// Gives a worker time to see its stop event before its socket is shut under it.
constexpr auto kStopPause = std::chrono::milliseconds(300);
// How often a wait for a starting worker looks again.
constexpr auto kServingPoll = std::chrono::milliseconds(2);

template <typename W>
void StopWorker(std::unique_ptr<W>& slot, void (*wake)(W&)) {
  if (!slot) return;
  slot->m_hStopEvent.Set();
  wake(*slot);
  std::this_thread::sleep_for(kStopPause);
  if (slot->IsSocketOpen()) slot->ShutdownSocket();
  if (!slot->Stop() && !slot->HasEnded()) {
    // A thread that not even a cancel ended still runs on the worker: the object is left
    // to it rather than freed under it.
    static_cast<void>(slot.release());
    return;
  }
  slot.reset();
}

void WakeListener(CRadiusThread& worker) {
  if (worker.BoundPort() != 0) SendWakeDatagram(worker.BoundAddress(), worker.BoundPort());
}

// Connects to the administration worker's address and port and sends the text as is.
void SendAdminWake(const std::string& text, const std::string& address, uint16_t port) {
  CSocket sock;
  if (OpenTcpSocket(&sock) != 0) return;
  if (ConnectSocket(sock, address, port) != 0) return;
  SendBytes(sock, text.data(), text.size());
}

void WakeAdmin(CAdminThread& worker) {
  if (worker.BoundPort() != 0)
    SendAdminWake("STOP_ADMIN", worker.BoundAddress(), worker.BoundPort());
}

// A listener takes datagrams once bound: the system queues them until it reads.
bool ListenerServing(const std::unique_ptr<CRadiusThread>& worker) {
  return !worker || !worker->IsRunning() || worker->BoundPort() != 0;
}

// The administration worker takes connections once it listens, just after its bind.
bool AdminServing() {
  return !AdminWorker || !AdminWorker->IsRunning() ||
         (AdminWorker->BoundPort() != 0 && IsListening(AdminWorker->m_socket));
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

void StartAuth() {
  AuthWorker = std::make_unique<CRadiusThread>(std::make_unique<CAuthHandler>());
  AuthWorker->Start(1);
}

void StartAcct() {
  AcctWorker = std::make_unique<CRadiusThread>(std::make_unique<CAcctHandler>());
  AcctWorker->Start(2);
}

void StartAdmin() {
  AdminWorker = std::make_unique<CAdminThread>();
  AdminWorker->Start(3);
}

void StopAuth() { StopWorker(AuthWorker, WakeListener); }

void StopAcct() { StopWorker(AcctWorker, WakeListener); }

void StopAdmin() { StopWorker(AdminWorker, WakeAdmin); }

bool WaitUntilServing(const Worker& worker, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!worker.serving()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(kServingPoll);
  }
  return true;
}

void SendWakeDatagram(const std::string& address, uint16_t port) {
  CSocket sock;
  if (OpenUdpSocket(&sock) != 0) return;
  in_addr addr{};
  if (!ResolveIPv4(address, &addr)) return;
  unsigned char wake[20];
  wake[0] = 0x4B;
  wake[1] = 0x58;
  wake[2] = 0;
  wake[3] = 20;
  for (int i = 4; i < 20; ++i) wake[i] = 0x01;
  SendDatagram(sock, wake, sizeof wake, MakeAddress(addr, port));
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
        if (w.exists()) {
          w.stop();
          LoadConfiguration();
          w.start();
        }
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
