// The running program: its folder, its working directory, the system's error texts, the
// user it runs as, and other programs it starts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vyr {

// Folder holding the program file, without a trailing slash; empty on failure.
std::string ExecutableDir();
// Full path of the program file; empty on failure.
std::string ExecutablePath();
// Makes the folder the current directory; false on failure.
bool ChangeDirectory(const std::string& dir);
// The system's text for an errno value.
std::string ErrnoText(int code);
// The errno value of the last failed call.
int LastError();
// Makes the code what LastError() gives next: the result of a call that fails without a
// system call of its own.
void SetLastError(int code);
// The user this program runs as, and the name of a user (its number when it has none).
unsigned ProcessUserId();
std::string UserNameOf(unsigned uid);
// The processors this process may run on (its affinity mask), at least 1.
size_t UsableProcessors();
// Fills the buffer from the system's random source; false when it cannot.
bool SystemRandom(unsigned char* out, size_t size);
// Runs a program (an absolute path, `args` its whole argument list with the program name
// first) with an environment of PATH alone, standard input closed to it and its output on
// ours, and waits for its end. 0 once it ran, with its exit code (128 + the signal when a
// signal ended it) in `exitCode`; else the errno value of the failed start.
int RunCommand(const std::vector<std::string>& args, int* exitCode);

}  // namespace vyr
