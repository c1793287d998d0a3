/*
 * Builds authentication log lines and queues them for the file of their day. UseTables has to come
 * first, since it supplies the tables and the parsed attribute parts. Write and WriteDiscarded
 * then take the same path under one mutex: UseDay settles the time and the file, FormatAuthLogLine
 * fills the shared line buffer, and QueueAuthLogLine passes it to the appender. A failed write is
 * reported as an error and not returned to the caller.
 */
#include "server/auth/AuthLog.h"

#include "common/Text.h"
#include "platform/Files.h"
#include "server/config/ClientsFile.h"
#include "server/core/FormatNow.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

constexpr size_t kMaxLogAttributes = 255;

// True when the part names attribute 2, by number or by any dictionary name of it.
bool NamesUserPassword(const std::string& part, const CDictionary& dict) {
  if (part == "2" || Lookup(dict.DictNumbers, part) == "2") return true;
  const std::string& passwordName = Lookup(dict.DictNames, "2");
  // Without the check for empty, a dictionary that has no name for 2 would match an empty part.
  return !passwordName.empty() && ToLower(part) == passwordName;
}

}  // namespace

std::string AuthLogFileName(const CTableView& tables, time_t when) {
  return tables.LogFileName("/Auth", FormatTime(2, when));
}

std::vector<CLogAttribute> ParseLogAttributes(const std::string& logAttributes,
                                              const CDictionary& dict) {
  std::vector<CLogAttribute> parts;
  for (std::string& part :
       SplitTokens(std::string_view(logAttributes).substr(0, kMaxLogAttributes), ",")) {
    if (NamesUserPassword(part, dict)) continue;
    // Looked up before the part is moved from in the next statement.
    std::string name = Lookup(dict.DictNames, part);
    parts.push_back({std::move(part), std::move(name)});
  }
  return parts;
}

void FormatAuthLogLine(std::string* out, const std::string& message, const StringTable& request,
                       const StringTable* reply, const std::vector<CLogAttribute>* attributes,
                       time_t when) {
  std::string& line = *out;
  line.clear();
  line += FormatTime(1, when);
  line += '\t';
  AppendLogFieldText(&line, NasAddressOf(request));
  line += '\t';
  AppendLogFieldText(&line, Lookup(request, "5"));
  line += '\t';
  line += message;
  line += '\t';
  AppendLogFieldText(&line, Lookup(request, "1"));
  line += '\t';
  if (!attributes) return;
  for (const CLogAttribute& a : *attributes) {
    // The reply is keyed by name and the request by number, and the reply wins: a part "8" named
    // "framed-ip-address" takes the reply's value under that name, and the request's "8" only when
    // that is empty.
    const std::string* value = reply ? &Lookup(*reply, a.name) : nullptr;
    if (!value || value->empty()) value = &Lookup(request, a.part);
    if (value->empty()) continue;
    line += a.name;
    line += '=';
    AppendLogFieldText(&line, *value);
    line += '\t';
  }
}

void QueueAuthLogLine(const std::string& fileName, std::string* line, CRecordAppender* appender) {
  *line += '\n';
  // Lines for another file (a new day) first write those kept for the last one.
  std::string flushed;
  // On failure the path reported is the one Queue gives back, which may be the previous day's
  // file.
  if (!appender->Queue(fileName, *line, &flushed)) {
    ReportError("Error Opening Logfile: " + flushed);
  }
  line->pop_back();
  if (ShowAuth) ConsoleEcho(*line);
}

void FlushAuthLog(CRecordAppender* appender) {
  std::string path;
  if (!appender->Flush(&path)) ReportError("Error Opening Logfile: " + path);
}

void CAuthLog::UseTables(const CTableView& tables, const std::string& logAttributes) {
  // Parsed before the lock is taken, so threads writing records do not wait for it.
  std::vector<CLogAttribute> attributes = ParseLogAttributes(logAttributes, tables.Dictionary());
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pTables = &tables;
  m_vecAttributes = std::move(attributes);
  // Other tables may name another folder.
  m_strDay.clear();
}

// REQUIRES: m_mutex held by the caller, as the path and day are shared.
time_t CAuthLog::UseDay() {
  // A new file begins at local midnight; the path is worked out again for another day.
  // One reading of the clock gives the line its stamp and its file.
  const time_t now = CurrentTime();
  const std::string& day = FormatTime(2, now);
  if (day != m_strDay) {
    m_strFile = AuthLogFileName(*m_pTables, now);
    m_strDay = day;
  }
  return now;
}

void CAuthLog::Write(const std::string& message, const StringTable& request,
                     const StringTable* reply) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const time_t now = UseDay();
  FormatAuthLogLine(&m_strLine, message, request, reply, reply ? &m_vecAttributes : nullptr, now);
  QueueAuthLogLine(m_strFile, &m_strLine, &m_file);
}

void CAuthLog::WriteDiscarded(const std::string& keyword, const std::string& sender,
                              uint64_t count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const time_t now = UseDay();
  // Stored under "4" so that the sender lands in the NAS address field; a count of 3 ends the line
  // with "datagrams=3" and a tab.
  const StringTable fields = {{"4", sender}};
  FormatAuthLogLine(&m_strLine, keyword, fields, nullptr, nullptr, now);
  m_strLine += "datagrams=" + std::to_string(count) + '\t';
  QueueAuthLogLine(m_strFile, &m_strLine, &m_file);
}

}  // namespace vyr
