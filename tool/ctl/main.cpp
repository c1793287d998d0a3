// vyrctl: the administration client for shells and scripts.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/Terminal.h"
#include "tool/ctl/Vyrctl.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vyr::StringTable env;
  for (const char* name : {"VYRCTL_HOST", "VYRCTL_PORT", "VYRCTL_SECRET", "VYRCTL_LINK"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  vyr::CCtlStreams io{std::cin, std::cout, std::cerr, vyr::StandardInputIsTerminal()};
  const int code = vyr::RunVyrctl(args, env, io);
  std::cout.flush();
  return std::cout.good() ? code : vyr::kCtlFailure;
}
