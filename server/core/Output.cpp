/*
 * Routes the server's messages to standard output or the system log, choosing by ShowAuth and
 * ShowAcct at each call. CRepeatedErrors sits on top of ReportError: a new text passes straight
 * through and opens an interval, repeats only raise its count, and ReportCounts turns the counts
 * into summary lines. It takes no lock, so threads sharing one object must serialize their calls.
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
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void ReportError(const std::string& text) {
  if (ConsoleOutput()) {
    PrintLine(text);
  } else {
    EventLog.Report(kEventError, text, RecordType::Error);
  }
}

namespace {

long long SecondsSince(std::chrono::steady_clock::time_point since,
                       std::chrono::steady_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
  // Rounds up to whole seconds, at least 1: 10001 ms gives 11000 / 1000 = 11, and 0 ms gives 1.
  return ms <= 0 ? 1 : (ms + 999) / 1000;
}

}  // namespace

void CRepeatedErrors::ReportCounts(std::chrono::steady_clock::time_point now, bool all) {
  for (auto it = m_texts.begin(); it != m_texts.end();) {
    if (!all && now - it->second.since < kRepeatedErrorInterval) {
      ++it;
      continue;
    }
    if (it->second.count > 0) {
      ReportError(it->first + " (repeated " + std::to_string(it->second.count) + " times in " +
                  std::to_string(SecondsSince(it->second.since, now)) + " seconds)");
    }
    // Erased even with a count of zero, which frees a slot and makes the next occurrence of the
    // text count as new.
    it = m_texts.erase(it);
  }
  if (m_further.count > 0 && (all || now - m_further.since >= kRepeatedErrorInterval)) {
    ReportError(std::to_string(m_further.count) + " further errors in " +
                std::to_string(SecondsSince(m_further.since, now)) + " seconds");
    m_further = CRepeats();
  }
}

void CRepeatedErrors::Report(const std::string& text) {
  const auto now = std::chrono::steady_clock::now();
  // Must precede the lookup: a repeat after the interval then finds no entry, so the count line is
  // followed by the text itself and a new interval.
  ReportCounts(now, false);
  if (auto it = m_texts.find(text); it != m_texts.end()) {
    ++it->second.count;
  } else if (m_texts.size() >= kMaxRepeatedErrors) {
    if (m_further.count++ == 0) m_further.since = now;
  } else {
    m_texts.emplace(text, CRepeats{now, 0});
    ReportError(text);
  }
}

void CRepeatedErrors::Flush() {
  if (!m_texts.empty() || m_further.count > 0) ReportCounts(std::chrono::steady_clock::now(), true);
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
