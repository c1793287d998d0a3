// One event source of the system log.
#pragma once

#include <string>

#include "platform/SystemLog.h"

namespace vyr {

class CEventLog {
 public:
  explicit CEventLog(std::string source) : m_strSource(std::move(source)) {}

  // One record with the text as its only insertion string; false when not written.
  bool Report(unsigned eventId, const std::string& text, RecordType type) const;
  // One error record describing the system error code, named after the failed function
  // (may be empty).
  bool ReportWin32Error(unsigned eventId, const std::string& function, int code) const;
  // There is no registry here: the source needs no registration and this reports success.
  bool RegisterSource(const std::string& messageFile) const;

  const std::string& Source() const { return m_strSource; }

 private:
  std::string m_strSource;
};

// The process-wide writer, source "VyrRadius".
extern const CEventLog EventLog;

}  // namespace vyr
