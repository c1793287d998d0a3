// vyrctl's help texts: the program's and each command's.
#pragma once

#include <string>

namespace vyr {

// The help of the whole program.
const char* ProgramHelp();
// The help of a command ("config", "user", ...); nullptr for a word that names none.
const char* CommandHelp(const std::string& command);

}  // namespace vyr
