// The service side of the program: installing and removing the three services, and
// hosting them under the service manager.
#pragma once

#include <string>

namespace vyr {

// The system user the services run as unless "-install" is given another ("-user NAME").
inline constexpr const char* kServiceAccount = "vyrradius";

// "-install": installs "Auth", "Acct" and "Admin" to run as `account` and writes
// "VyrRadius Installed.".
void InstallServices(const std::string& account);
// "-remove": removes the three services.
void RemoveServices();
// Runs the three services until all have stopped; returns at once when the process was
// not started by the service manager.
void RunServiceDispatcher();

}  // namespace vyr
