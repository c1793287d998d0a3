/*
 * Starts and stops the three workers and runs the loop that serves restart and stop requests. Each
 * worker has its own global slot, where null means there is no such worker, and StopWorker is the
 * common way to empty one. The wake helpers send to the server's own address, read from the
 * current configuration tables, so that a worker waiting on its socket gets to look at its stop
 * event.
 */
#include "server/core/run/RunControl.h"

#include <chrono>
#include <thread>

#include "common/Text.h"
#include "platform/Socket.h"
#include "server/acct/AcctListener.h"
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

std::string ConfigValue(const char* key) { return Lookup(CurrentTables()->ConfigTable, key); }

uint16_t ConfigPort(const char* key) {
  // The cast keeps the low 16 bits: "70000" gives port 4464.
  return static_cast<uint16_t>(ParseDecimal(ConfigValue(key)));
}

template <typename Worker>
void StopWorker(std::unique_ptr<Worker>& slot, void (*wake)()) {
  // An empty slot returns before the wake, so nothing is sent for it.
  if (!slot) return;
  // Set before the wake: a worker woken first would find the event clear and could go back to
  // waiting.
  slot->m_hStopEvent.Set();
  wake();
  std::this_thread::sleep_for(kStopPause);
  // Only a socket still open after the pause is shut, which frees a worker that the wake did not
  // reach.
  if (slot->IsSocketOpen()) slot->ShutdownSocket();
  slot->Stop();
  slot.reset();
}

}  // namespace

void StartAuth() {
  AuthWorker = std::make_unique<CRadiusThread>();
  AuthWorker->Start(1);
}

void StartAcct() {
  AcctWorker = std::make_unique<CRadiusThread>(std::make_unique<CAcctListener>());
  AcctWorker->Start(2);
}

void StartAdmin() {
  AdminWorker = std::make_unique<CAdminThread>();
  AdminWorker->Start(3);
}

void StopAuth() {
  StopWorker(AuthWorker, [] { SendWakeDatagram(ConfigPort("Auth")); });
}

void StopAcct() {
  StopWorker(AcctWorker, [] { SendWakeDatagram(ConfigPort("Acct")); });
}

void StopAdmin() {
  StopWorker(AdminWorker, [] { SendAdminWake("STOP_ADMIN"); });
}

void SendWakeDatagram(uint16_t port) {
  CSocket sock;
  if (OpenUdpSocket(&sock) != 0) return;
  in_addr addr{};
  if (!ResolveIPv4(ConfigValue("IPAddress"), &addr)) return;
  unsigned char wake[20];
  wake[0] = 0x4B;
  wake[1] = 0x58;
  // Octets 2 and 3 are the big-endian packet length, 0x0014 = 20, the size of the whole datagram.
  wake[2] = 0;
  wake[3] = 20;
  for (int i = 4; i < 20; ++i) wake[i] = 0x01;
  SendDatagram(sock, wake, sizeof wake, MakeAddress(addr, port));
}

int SendAdminWake(const std::string& text) {
  CSocket sock;
  if (OpenTcpSocket(&sock) != 0) return -1;
  if (ConnectSocket(sock, ConfigValue("IPAddress"), ConfigPort("AdminPort")) != 0) return -1;
  // A partial send counts as failure too.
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
          // Loaded between halt and start: the wake inside halt takes its port from the current
          // tables, so loading first could send it to a new port the old worker does not listen
          // on.
          LoadConfiguration();
          s.start();
        }
        s.restart->ResetEvent();
      }
      // Tested after the restart, so with both requests set the worker is restarted and then
      // stopped.
      if (s.stop->IsSet()) {
        if (s.exists()) {
          s.halt();
          // Counted only for a worker that existed; a repeated stop must not end the loop while
          // others run.
          --running;
        }
        s.stop->ResetEvent();
      }
    }
  }
}

}  // namespace vyr
