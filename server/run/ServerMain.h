// The program's entry: command line, home directory, start-up order and banner.
#pragma once

namespace vyr {

// Runs the program as the command line says; the result is the exit code.
int ServerMain(int argc, char** argv);

}  // namespace vyr
