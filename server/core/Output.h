// Every message of the server goes through these three operations. With ShowAuth or
// ShowAcct set they print "%s\n" to standard output (one call per line, so lines of
// different threads do not mix); with both clear errors and notices go to the system log
// and echo lines are dropped.
#pragma once

#include <atomic>
#include <string>

namespace vyr {

extern std::atomic<bool> ShowAuth;
extern std::atomic<bool> ShowAcct;
extern std::atomic<bool> ConsoleMode;

inline constexpr unsigned kEventError = 0xE0020003;
inline constexpr unsigned kEventInfo = 0x60000001;
inline constexpr unsigned kEventWin32Error = 0xE0020001;

void ReportError(const std::string& text);
void ReportInfo(const std::string& text);
void ConsoleEcho(const std::string& text);
// Prints the text as it is (no line feed added) on standard output whatever the flags:
// the installer's result lines.
void ConsolePrint(const std::string& text);

}  // namespace vyr
