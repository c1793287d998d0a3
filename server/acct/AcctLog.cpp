#include "server/acct/AcctLog.h"

#include "common/Text.h"
#include "platform/Files.h"
#include "server/core/FormatNow.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

constexpr size_t kMaxSummaryAttributes = 255;
constexpr const char* kUserPassword = "2";

bool IsMarker(const std::string& status) {
  return status == "VyrRadius ACCT_INIT" || status == "ACCT_SHUTDOWN";
}

std::string AttributeLine(const std::string& number, const std::string& value,
                          const CDictionary& dict) {
  const std::string& name = Lookup(dict.DictNames, number);
  // Only dictionary-typed attributes reach the request map, so a number without a name
  // is rare; the number keeps the line telling which attribute it was.
  if (name.empty()) return number + "=" + LogFieldText(value);
  const std::string& valueName = Lookup(dict.DictValueNames, ToLower(name) + ":" + value);
  return ToUpper(name) + "=" + (valueName.empty() ? LogFieldText(value) : ToUpper(valueName));
}

bool AppendOrReport(const std::string& fileName, const std::string& text) {
  if (AppendRecord(fileName, text)) return true;
  ReportError("Error Opening Logfile: " + fileName);
  return false;
}

}  // namespace

std::string AcctDetailFileName(const StringTable& config) {
  return Lookup(config, "LogFilePath") + "/Acct" + FormatNow(3) + Lookup(config, "LogExtension");
}

std::string AcctSummaryFileName(const StringTable& config) {
  return Lookup(config, "LogFilePath") + "/AcctSum" + FormatNow(3) + Lookup(config, "LogExtension");
}

std::string FormatAcctDetail(const std::string& status, const StringTable& request,
                             const CDictionary& dict) {
  bool marker = IsMarker(status);
  std::string record = FormatNow(1) + "\t" + LogFieldText(Lookup(request, "4")) + "\t" +
                       LogFieldText(Lookup(request, "5")) + "\t" +
                       (marker ? status : ToUpper(status)) + "\t" +
                       LogFieldText(Lookup(request, "1")) + "\n";
  if (!marker) {
    for (const auto& [number, value] : request) {
      // A User-Password, even hidden, is a password; the log never holds it.
      if (number == kUserPassword) continue;
      record += AttributeLine(number, value, dict) + "\n";
    }
  }
  return record + "\n";
}

int WriteAcctDetail(const std::string& fileName, const std::string& record) {
  if (!AppendOrReport(fileName, record)) return 0;
  if (ShowAcct) {
    // The record is the header line, the attribute lines and the closing empty line.
    size_t headerEnd = record.find('\n');
    std::string header = record.substr(0, headerEnd);
    std::string block = headerEnd == std::string::npos ? "" : record.substr(headerEnd + 1);
    if (!block.empty() && block.back() == '\n') block.pop_back();
    ConsoleEcho(header);
    ConsoleEcho(block);
  }
  return 1;
}

std::string FormatAcctSummary(const StringTable& request, const std::string& summaryAttributes) {
  const std::string& userName = Lookup(request, "1");
  if (userName.empty()) return {};
  std::string line =
      FormatNow(1) + ";" + Lookup(request, "4") + ";" + Lookup(request, "5") + ";" + userName;
  for (const std::string& number :
       SplitTokens(std::string_view(summaryAttributes).substr(0, kMaxSummaryAttributes), ",;:")) {
    if (const std::string& value = Lookup(request, number); !value.empty()) line += ";" + value;
  }
  return LogFieldText(std::move(line));
}

int WriteAcctSummary(const std::string& fileName, const std::string& line) {
  if (line.empty()) return 0;
  return AppendOrReport(fileName, line + "\n") ? 1 : 0;
}

}  // namespace vyr
