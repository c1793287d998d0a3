/*
 * Writes records to the system log under one source name. ReportWin32Error words a system error
 * code and hands the text to Report, so both share the same write and its result.
 */
#include "server/core/EventLog.h"

#include <cstring>

#include "platform/Process.h"

namespace vyr {

const CEventLog EventLog("VyrRadius");

bool CEventLog::Report(unsigned eventId, const std::string& text, RecordType type) const {
  return WriteSystemLog({m_strSource, type, eventId, text});
}

bool CEventLog::ReportWin32Error(unsigned eventId, const std::string& function, int code) const {
  std::string message = ErrnoText(code);
  // No text, or one starting with "Unknown error", counts as unknown; the record then carries the
  // bare number.
  bool known = !message.empty() && message.rfind("Unknown error", 0) != 0;
  std::string text;
  if (known && !function.empty()) {
    text = "Function: " + function + " returned Win32 Error: " + std::to_string(code) +
           " Description: " + message;
  } else if (known) {
    text = "Win32 Error: " + std::to_string(code) + " Description: " + message;
  } else if (!function.empty()) {
    text = "Function: " + function + " returned Win32 Error: " + std::to_string(code) +
           ", Unknown Error";
  } else {
    text = "Win32 Error: " + std::to_string(code) + ", Unknown Error";
  }
  // Cuts by bytes: a text of 1100 loses its last 77.
  if (text.size() > 1023) text.resize(1023);
  return Report(eventId, text, RecordType::Error);
}

bool CEventLog::RegisterSource(const std::string& /*messageFile*/) const { return true; }

}  // namespace vyr
