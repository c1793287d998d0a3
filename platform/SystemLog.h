// The system log: one record per call, with a source name, a record type and an event
// identifier. Records go to the systemd journal (identifier kept as the field
// VYR_EVENT_ID) when it runs, else to syslog (text only). Tests see every record through a
// sink, in process, or through the file named by VYRRADIUS_EVENTLOG, across processes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vyr {

enum class RecordType { Error, Information };

struct SystemLogRecord {
  std::string source;
  RecordType type;
  uint32_t eventId;
  std::string text;
};

// Writes one record; false when it could not be written. A line of the VYRRADIUS_EVENTLOG
// file holds source, type ("error" or "information"), identifier ("0x%08X") and text,
// tab-separated, with CR, LF, tab and backslash written as \r, \n, \t and \\.
bool WriteSystemLog(const SystemLogRecord& record);

// Replaces the writer for this process (tests); an empty function restores it.
void SetSystemLogSink(std::function<void(const SystemLogRecord&)> sink);

}  // namespace vyr
