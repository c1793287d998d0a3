// The terminal on standard input, for programs that ask a person for a password.
#pragma once

#include <string>

namespace vyr {

// True when standard input is a terminal.
bool StandardInputIsTerminal();
// Reads one line from the terminal on standard input with its echo turned off (and turned
// on again afterwards), without the line end; false at the end of input or on failure.
bool ReadLineWithoutEcho(std::string* line);

}  // namespace vyr
