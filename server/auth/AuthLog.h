// The daily authentication log: one tab-separated line per decision of the listener.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "common/StringTable.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/config/Tables.h"
#include "server/radius/TableView.h"

namespace vyr {

// LogFilePath + "/Auth" + ".%m.%d.%Y" of the local date at `when` + LogExtension. A line
// takes its file name and its time stamp from one reading of the clock, so a line stamped
// 23:59:59 never lands in the next day's file.
std::string AuthLogFileName(const CTableView& tables, time_t when = CurrentTime());

// One part of LogAttributes as a record uses it: the part itself (looked up by number in
// the request) and the dictionary name it gives (looked up in the reply).
struct CLogAttribute {
  std::string part;
  std::string name;
};
// The parts of `logAttributes` (cut to 255 characters, split at ","), those naming
// User-Password left out. They depend only on the text and the dictionary, so a listener
// works them out once for each set of tables.
std::vector<CLogAttribute> ParseLogAttributes(const std::string& logAttributes,
                                              const CDictionary& dict);

// Time (at `when`), NAS address ("4"), NAS port ("5"), message and user name ("1"), each
// followed by a tab, into *line (its earlier contents replaced, its room kept). With
// `attributes` every part that names an attribute holding a value in the reply, or by
// number in the request, adds name "=" value and a tab. User-Password is never written. No
// line end.
void FormatAuthLogLine(std::string* line, const std::string& message, const StringTable& request,
                       const StringTable* reply, const std::vector<CLogAttribute>* attributes,
                       time_t when = CurrentTime());

// Keeps the line and a line end in the appender until FlushAuthLog, which writes the lines
// kept together and reports an error when they could not be written; a line for another
// file (a new day) first flushes those kept. The line is echoed to the console at once
// when ShowAuth is set, written or not. *line is given back as it came.
void QueueAuthLogLine(const std::string& fileName, std::string* line, CRecordAppender* appender);
void FlushAuthLog(CRecordAppender* appender);

// The listener's authentication log: the records of the datagrams of one receive are kept
// and written together by Flush. Several threads may use one log at once (the lanes of a
// listener): each line is kept whole, a Flush writes every line kept so far by any of them
// and returns once they are written, and every line goes to the file of its own day.
class CAuthLog {
 public:
  // The tables the next records are written with, and the LogAttributes the listener read
  // when it started. REQUIRES: called before the first Write and for every new set of
  // tables; `tables` stays alive until the next call.
  void UseTables(const CTableView& tables, const std::string& logAttributes);
  // Keeps one record: the message and the request's fields, and with `reply` (an
  // acceptance) the LogAttributes parts.
  void Write(const std::string& message, const StringTable& request, const StringTable* reply);
  // Keeps the line of datagrams discarded unanswered: the sender's address in the NAS
  // address field, an empty port and user name, the keyword, and "datagrams=" the count.
  void WriteDiscarded(const std::string& keyword, const std::string& sender, uint64_t count);
  // The appender takes turns itself, so lines go on being kept while others are written.
  void Flush() { FlushAuthLog(&m_file); }

 private:
  // The one reading of the clock of a line, with the file of its day made current.
  time_t UseDay();

  const CTableView* m_pTables = nullptr;
  std::vector<CLogAttribute> m_vecAttributes;
  // Guards all that follows but the appender; held while a line is made and kept.
  std::mutex m_mutex;
  // The file's path and the day it was worked out for, and the line being written.
  std::string m_strFile;
  std::string m_strDay;
  std::string m_strLine;
  CRecordAppender m_file;
};

}  // namespace vyr
