#include "server/run/RunControl.h"

#include <chrono>
#include <thread>

#include "common/Text.h"
#include "platform/Socket.h"
#include "server/acct/AcctHandler.h"
#include "server/auth/AuthHandler.h"
#include "server/config/ConfigFile.h"
#include "server/core/ControlEvents.h"
#include "server/core/Output.h"

namespace vyr {

std::unique_ptr<CRadiusThread> AuthWorker;
std::unique_ptr<CRadiusThread> AcctWorker;
std::unique_ptr<CAdminThread> AdminWorker;

namespace {

// Gives a worker time to see its stop event before its socket is shut under it.
constexpr auto kStopPause = std::chrono::milliseconds(300);

template <typename Worker>
void StopWorker(std::unique_ptr<Worker>& slot, void (*wake)(Worker&)) {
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

}  // namespace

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

void StopAdmin() {
  StopWorker<CAdminThread>(AdminWorker, [](CAdminThread& worker) {
    if (worker.BoundPort() != 0)
      SendAdminWake("STOP_ADMIN", worker.BoundAddress(), worker.BoundPort());
  });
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

int SendAdminWake(const std::string& text, const std::string& address, uint16_t port) {
  CSocket sock;
  if (OpenTcpSocket(&sock) != 0) return -1;
  if (ConnectSocket(sock, address, port) != 0) return -1;
  return SendBytes(sock, text.data(), text.size()) == static_cast<long>(text.size()) ? 0 : -1;
}

void RunConsoleLoop() {
  StartAuth();
  StartAcct();
  StartAdmin();
  int running = 3;
  struct Service {
    CEvent* restart;
    CEvent* stop;
    bool (*exists)();
    void (*start)();
    void (*halt)();
  };
  const Service services[] = {
      {&RestartAuthEvent, &StopAuthEvent, [] { return AuthWorker != nullptr; }, StartAuth,
       StopAuth},
      {&RestartAcctEvent, &StopAcctEvent, [] { return AcctWorker != nullptr; }, StartAcct,
       StopAcct},
      {&RestartAdminEvent, &StopAdminEvent, [] { return AdminWorker != nullptr; }, StartAdmin,
       StopAdmin},
  };
  while (running > 0) {
    WakeEvent.Wait();
    // Reset before the tests: a request set while this pass stops or restarts a worker
    // sets the wake event again and is served by the next pass instead of being lost.
    WakeEvent.ResetEvent();
    for (const Service& s : services) {
      if (s.restart->IsSet()) {
        if (s.exists()) {
          s.halt();
          LoadConfiguration();
          s.start();
        }
        s.restart->ResetEvent();
      }
      if (s.stop->IsSet()) {
        if (s.exists()) {
          s.halt();
          --running;
        }
        s.stop->ResetEvent();
      }
    }
  }
}

}  // namespace vyr
