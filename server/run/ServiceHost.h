// The service side of the program: installing and removing the three services, and
// hosting them under the service manager.
#pragma once

namespace vyr {

// "-install": installs "Auth", "Acct" and "Admin" and writes "VyrRadius Installed.".
void InstallServices();
// "-remove": removes the three services.
void RemoveServices();
// Runs the three services until all have stopped; returns at once when the process was
// not started by the service manager.
void RunServiceDispatcher();

}  // namespace vyr
