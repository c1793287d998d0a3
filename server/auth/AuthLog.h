// The daily authentication log: one tab-separated line per decision of the listener.
#pragma once

#include <string>
#include <vector>

#include "common/StringTable.h"
#include "platform/Files.h"
#include "server/config/Tables.h"

namespace vyr {

// LogFilePath + "/Auth" + ".%m.%d.%Y" of the current local date + LogExtension.
std::string AuthLogFileName(const StringTable& config);

// Time, NAS address ("4"), NAS port ("5"), message and user name ("1"), each followed by a
// tab. With `withAttributes` every part of `logAttributes` (cut to 255 characters, split at
// ",") that names an attribute holding a value in the reply, or by number in the request,
// adds name "=" value and a tab. User-Password is never written. No line end.
std::string FormatAuthLogLine(const std::string& message, const StringTable& request,
                              const StringTable* reply, bool withAttributes,
                              const std::string& logAttributes, const CDictionary& dict);

// One part of LogAttributes as a record uses it: the part itself (looked up by number in
// the request) and the dictionary name it gives (looked up in the reply).
struct CLogAttribute {
  std::string part;
  std::string name;
};
// The parts of `logAttributes` (cut to 255 characters, split at ","), those naming
// User-Password left out. They depend only on the text and the dictionary, so a listener
// works them out once.
std::vector<CLogAttribute> ParseLogAttributes(const std::string& logAttributes,
                                              const CDictionary& dict);
// The line of FormatAuthLogLine with the parts already worked out (none: no attributes).
std::string FormatAuthLogLine(const std::string& message, const StringTable& request,
                              const StringTable* reply,
                              const std::vector<CLogAttribute>* attributes);
// The same into *line, whose earlier contents are replaced (its room is kept).
void FormatAuthLogLine(std::string* line, const std::string& message, const StringTable& request,
                       const StringTable* reply, const std::vector<CLogAttribute>* attributes);

// Appends the line and a line end (through the appender when one is given, else opening
// the file for this line alone); reports an error when the file cannot be written, and
// echoes the line to the console when ShowAuth is set, written or not.
void WriteAuthLogLine(const std::string& fileName, std::string line,
                      CRecordAppender* appender = nullptr);
// The same for a line kept by the caller (given back as it came).
void WriteAuthLogLine(const std::string& fileName, std::string* line, CRecordAppender* appender);
// As WriteAuthLogLine, but the line waits in the appender until FlushAuthLog, which writes
// the lines kept together and reports an error when they could not be written.
void QueueAuthLogLine(const std::string& fileName, std::string* line, CRecordAppender* appender);
void FlushAuthLog(CRecordAppender* appender);

}  // namespace vyr
