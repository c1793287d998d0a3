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

std::string FormatAuthLogLine(const std::string& message, const StringTable& request,
                              const StringTable* reply, bool withAttributes,
                              const std::string& logAttributes, const CDictionary& dict) {
  std::string line = FormatNow(1) + "\t" + LogFieldText(Lookup(request, "4")) + "\t" +
                     LogFieldText(Lookup(request, "5")) + "\t" + message + "\t" +
                     LogFieldText(Lookup(request, "1")) + "\t";
  if (!withAttributes) return line;
  for (const std::string& part :
       SplitTokens(std::string_view(logAttributes).substr(0, kMaxLogAttributes), ",")) {
    if (NamesUserPassword(part, dict)) continue;
    const std::string& name = Lookup(dict.DictNames, part);
    std::string replyValue = reply ? Lookup(*reply, name) : std::string();
    if (!replyValue.empty()) {
      line += name + "=" + LogFieldText(replyValue) + "\t";
    } else if (const std::string& requestValue = Lookup(request, part); !requestValue.empty()) {
      line += name + "=" + LogFieldText(requestValue) + "\t";
    }
  }
  return line;
}

void WriteAuthLogLine(const std::string& fileName, const std::string& line) {
  if (!AppendToFile(fileName, line + "\n")) ReportError("Error Opening Logfile: " + fileName);
  if (ShowAuth) ConsoleEcho(line);
}

}  // namespace vyr
