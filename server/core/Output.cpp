/*
 * Routes each message by the two show flags, which are read again on every call, so a changed flag
 * takes effect with the next message.
 */
#include "server/core/Output.h"

#include <cstdio>

#include "server/core/EventLog.h"

namespace vyr {

std::atomic<bool> ShowAuth{false};
std::atomic<bool> ShowAcct{false};
std::atomic<bool> ConsoleMode{false};

static bool ConsoleOutput() { return ShowAuth.load() || ShowAcct.load(); }

static void PrintLine(const std::string& text) {
  // Printing through c_str() ends the line at the first zero byte in the text.
  std::printf("%s\n", text.c_str());
  // Flushed per line, so output shows at once even when stdout is a pipe.
  std::fflush(stdout);
}

void ReportError(const std::string& text) {
  if (ConsoleOutput()) {
    PrintLine(text);
  } else {
    EventLog.Report(kEventError, text, RecordType::Error);
  }
}

void ReportInfo(const std::string& text) {
  if (ConsoleOutput()) {
    PrintLine(text);
  } else {
    EventLog.Report(kEventInfo, text, RecordType::Information);
  }
}

void ConsoleEcho(const std::string& text) {
  if (ConsoleOutput()) PrintLine(text);
}

void ConsolePrint(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace vyr
