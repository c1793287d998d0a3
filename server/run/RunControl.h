// Creating, stopping and restarting the three workers. Only the controllers (the console
// loop, or each service on its own thread) call these; each slot is touched by one
// controller thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/admin/AdminThread.h"
#include "server/radius/RadiusThread.h"

namespace vyr {

extern std::unique_ptr<CRadiusThread> AuthWorker;
extern std::unique_ptr<CRadiusThread> AcctWorker;
extern std::unique_ptr<CAdminThread> AdminWorker;

void StartAuth();
void StartAcct();
void StartAdmin();
// Stop and destroy the worker of the slot; nothing happens when the slot is empty.
void StopAuth();
void StopAcct();
void StopAdmin();

// The 20-octet stop wake-up ("K", "X", length 20, sixteen 0x01) to the listener's address
// and port. The worker's own address and port are used, not the configuration's: a reload
// before the stop may have changed those.
void SendWakeDatagram(const std::string& address, uint16_t port);
// Connects to the administration worker's address and port and sends the text as is; 0
// when sent, else -1.
int SendAdminWake(const std::string& text, const std::string& address, uint16_t port);

// The console control loop: starts the three workers and serves restart and stop requests
// until all three are stopped.
void RunConsoleLoop();

}  // namespace vyr
