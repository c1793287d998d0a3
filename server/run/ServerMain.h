// The program's entry: command line, home directory, start-up order and banner.
#pragma once

#include <string>

namespace vyr {

extern std::string HomeDir;

inline constexpr const char* kVersionText = "99 - 07.08.1999";

// Runs the program as the command line says; the result is the exit code.
int ServerMain(int argc, char** argv);

// The version line and, outside console mode, the banner record of the system log.
void ShowBanner();

}  // namespace vyr
