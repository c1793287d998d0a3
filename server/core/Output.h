// Every message of the server goes through these three operations. With ShowAuth or
// ShowAcct set they print "%s\n" to standard output (one call per line, so lines of
// different threads do not mix); with both clear errors and notices go to the system log
// and echo lines are dropped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace vyr {

extern std::atomic<bool> ShowAuth;
extern std::atomic<bool> ShowAcct;
extern std::atomic<bool> ConsoleMode;

inline constexpr unsigned kEventError = 0xE0020003;
inline constexpr unsigned kEventInfo = 0x60000001;
inline constexpr unsigned kEventWin32Error = 0xE0020001;

void ReportError(const std::string& text);
// ReportError for a failure that may repeat with every request (a data source away), for
// one owner (a connection, a listener's lane): a text goes out at once, then not again
// within kRepeatedErrorInterval; the repeats in between are counted and reported as one
// line, "<text> (repeated N times in S seconds)", with the first repeat after the interval
// or with Flush. At most kMaxRepeatedErrors texts are held at a time; further texts in the
// meantime are only counted, in the line "N further errors in S seconds".
class CRepeatedErrors {
 public:
  void Report(const std::string& text);
  // Reports the counts held at once (a data source that answers again ends its outage).
  void Flush();

 private:
  struct CRepeats {
    std::chrono::steady_clock::time_point since;
    long long count = 0;  // after the report that opened the interval
  };
  // Reports the counts of the texts whose interval has passed (all with `all`) and
  // forgets them.
  void ReportCounts(std::chrono::steady_clock::time_point now, bool all);

  std::map<std::string, CRepeats> m_texts;
  CRepeats m_further;  // texts met while kMaxRepeatedErrors others were held
};
inline constexpr std::chrono::seconds kRepeatedErrorInterval{10};
inline constexpr size_t kMaxRepeatedErrors = 32;
void ReportInfo(const std::string& text);
void ConsoleEcho(const std::string& text);
// Prints the text as it is (no line feed added) on standard output whatever the flags:
// the installer's result lines.
void ConsolePrint(const std::string& text);

}  // namespace vyr
