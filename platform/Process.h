// The running program: its folder, its working directory, the system's error texts.
#pragma once

#include <cstddef>
#include <string>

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
// Fills the buffer from the system's random source; false when it cannot.
bool SystemRandom(unsigned char* out, size_t size);

}  // namespace vyr
