// vyrctl, the command-line administration client: every function of VyrAdmin over the
// same administration link, for shells and configuration management.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "common/StringTable.h"

namespace vyr {

// Where vyrctl reads and writes. With bInputIsTerminal a password is asked for on the
// terminal, its echo turned off, instead of read from `in`.
struct CCtlStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool bInputIsTerminal = false;
};

// Exit codes.
inline constexpr int kCtlSuccess = 0;
inline constexpr int kCtlFailure = 1;
inline constexpr int kCtlUsage = 2;
// "status": the server answered, and a service is stopped.
inline constexpr int kCtlStopped = 3;

// Runs one vyrctl command line (the arguments after the program name). `env` holds the
// environment variables VYRCTL_HOST, VYRCTL_PORT and VYRCTL_SECRET where they are set.
// Results go to out, messages to err; the result is the exit code.
int RunVyrctl(const std::vector<std::string>& args, const StringTable& env, CCtlStreams& io);

}  // namespace vyr
