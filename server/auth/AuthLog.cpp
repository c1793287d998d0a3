#include "server/auth/AuthLog.h"

#include "common/Text.h"
#include "platform/Files.h"
#include "server/core/FormatNow.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

constexpr size_t kMaxLogAttributes = 255;

// True when the part names attribute 2, by number or by any dictionary name of it.
bool NamesUserPassword(const std::string& part, const CDictionary& dict) {
  if (part == "2" || Lookup(dict.DictNumbers, part) == "2") return true;
  const std::string& passwordName = Lookup(dict.DictNames, "2");
  return !passwordName.empty() && ToLower(part) == passwordName;
}

}  // namespace

std::string AuthLogFileName(const StringTable& config) {
  return Lookup(config, "LogFilePath") + "/Auth" + FormatNow(2) + Lookup(config, "LogExtension");
}

std::vector<CLogAttribute> ParseLogAttributes(const std::string& logAttributes,
                                              const CDictionary& dict) {
  std::vector<CLogAttribute> parts;
  for (std::string& part :
       SplitTokens(std::string_view(logAttributes).substr(0, kMaxLogAttributes), ",")) {
    if (NamesUserPassword(part, dict)) continue;
    std::string name = Lookup(dict.DictNames, part);
    parts.push_back({std::move(part), std::move(name)});
  }
  return parts;
}

std::string FormatAuthLogLine(const std::string& message, const StringTable& request,
                              const StringTable* reply,
                              const std::vector<CLogAttribute>* attributes) {
  std::string line;
  line.reserve(160);
  FormatAuthLogLine(&line, message, request, reply, attributes);
  return line;
}

void FormatAuthLogLine(std::string* out, const std::string& message, const StringTable& request,
                       const StringTable* reply, const std::vector<CLogAttribute>* attributes) {
  std::string& line = *out;
  line.clear();
  line += FormatNow(1);
  line += '\t';
  AppendLogFieldText(&line, Lookup(request, "4"));
  line += '\t';
  AppendLogFieldText(&line, Lookup(request, "5"));
  line += '\t';
  line += message;
  line += '\t';
  AppendLogFieldText(&line, Lookup(request, "1"));
  line += '\t';
  if (!attributes) return;
  for (const CLogAttribute& a : *attributes) {
    const std::string* value = reply ? &Lookup(*reply, a.name) : nullptr;
    if (!value || value->empty()) value = &Lookup(request, a.part);
    if (value->empty()) continue;
    line += a.name;
    line += '=';
    AppendLogFieldText(&line, *value);
    line += '\t';
  }
}

std::string FormatAuthLogLine(const std::string& message, const StringTable& request,
                              const StringTable* reply, bool withAttributes,
                              const std::string& logAttributes, const CDictionary& dict) {
  if (!withAttributes) return FormatAuthLogLine(message, request, reply, nullptr);
  const std::vector<CLogAttribute> attributes = ParseLogAttributes(logAttributes, dict);
  return FormatAuthLogLine(message, request, reply, &attributes);
}

void WriteAuthLogLine(const std::string& fileName, std::string line, CRecordAppender* appender) {
  WriteAuthLogLine(fileName, &line, appender);
}

void WriteAuthLogLine(const std::string& fileName, std::string* line, CRecordAppender* appender) {
  *line += '\n';
  const bool written = appender ? appender->Append(fileName, *line) : AppendToFile(fileName, *line);
  line->pop_back();
  if (!written) ReportError("Error Opening Logfile: " + fileName);
  if (ShowAuth) ConsoleEcho(*line);
}

void QueueAuthLogLine(const std::string& fileName, std::string* line, CRecordAppender* appender) {
  *line += '\n';
  // Lines for another file (a new day) first write those kept for the last one.
  if (fileName != appender->QueuedPath()) FlushAuthLog(appender);
  appender->Queue(fileName, *line);
  line->pop_back();
  if (ShowAuth) ConsoleEcho(*line);
}

void FlushAuthLog(CRecordAppender* appender) {
  if (!appender->Flush()) ReportError("Error Opening Logfile: " + appender->QueuedPath());
}

}  // namespace vyr
