#include "server/acct/AcctLog.h"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "common/Text.h"
#include "platform/Files.h"
#include "server/core/FormatNow.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

constexpr size_t kMaxSummaryAttributes = 255;
constexpr const char* kUserPassword = "2";

// Acct-Input-Octets and Acct-Output-Octets, and the RFC 2869 counts of how often each
// wrapped around 2^32.
constexpr const char* kInputOctets = "42";
constexpr const char* kOutputOctets = "43";
constexpr const char* kInputGigawords = "52";
constexpr const char* kOutputGigawords = "53";

// A decoded integer value: decimal digits up to 4294967295.
bool ReadInteger(const std::string& text, uint64_t* value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, *value);
  return !text.empty() && error == std::errc() && at == end && *value <= 0xFFFFFFFFu;
}

// Appends the whole 64-bit octet count of a session, gigawords times 2^32 plus the octets;
// the octets as received when there are no gigawords (or either is no decoded integer).
void AppendOctetCount(std::string* line, const std::string& octets, const std::string& gigawords) {
  uint64_t low = 0, high = 0;
  if (!gigawords.empty() && ReadInteger(octets, &low) && ReadInteger(gigawords, &high)) {
    *line += std::to_string(high << 32 | low);
    return;
  }
  AppendLogFieldText(line, octets, ';');
}

bool IsMarker(const std::string& status) {
  return status == "VyrRadius ACCT_INIT" || status == "ACCT_SHUTDOWN";
}

// Appends s in upper case.
void AppendUpper(std::string* out, std::string_view s) {
  const size_t at = out->size();
  out->append(s);
  for (size_t i = at; i < out->size(); ++i) {
    char& c = (*out)[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// Appends the attribute line NAME=VALUE and its line end.
void AppendAttributeLine(std::string* record, const std::string& number, const std::string& value,
                         const CDictionary& dict) {
  const std::string& name = Lookup(dict.DictNames, number);
  // Only dictionary-typed attributes reach the request map, so a number without a name
  // is rare; the number keeps the line telling which attribute it was.
  if (name.empty()) {
    *record += number;
    *record += '=';
    AppendLogFieldText(record, value);
    *record += '\n';
    return;
  }
  // The key "name:value" is put together in a buffer kept by the thread.
  thread_local std::string key;
  key.assign(name);
  FoldToLower(&key);
  key += ':';
  key += value;
  const std::string& valueName = Lookup(dict.DictValueNames, key);
  AppendUpper(record, name);
  *record += '=';
  if (valueName.empty()) {
    AppendLogFieldText(record, value);
  } else {
    AppendUpper(record, valueName);
  }
  *record += '\n';
}

bool AppendOrReport(const std::string& fileName, const std::string& text,
                    CRecordAppender* appender) {
  if (appender->Append(fileName, text)) return true;
  ReportError("Error Opening Logfile: " + fileName);
  return false;
}

}  // namespace

std::string AcctDetailFileName(const CTableView& tables, time_t when) {
  return tables.LogFileName("/Acct", FormatTime(3, when));
}

std::string AcctSummaryFileName(const CTableView& tables, time_t when) {
  return tables.LogFileName("/AcctSum", FormatTime(3, when));
}

std::string FormatAcctDetail(const std::string& status, const StringTable& request,
                             const CDictionary& dict, time_t when) {
  bool marker = IsMarker(status);
  std::string record;
  record.reserve(64 + 40 * request.size());
  record += FormatTime(1, when);
  record += '\t';
  AppendLogFieldText(&record, Lookup(request, "4"));
  record += '\t';
  AppendLogFieldText(&record, Lookup(request, "5"));
  record += '\t';
  if (marker) {
    record += status;
  } else {
    AppendUpper(&record, status);
  }
  record += '\t';
  AppendLogFieldText(&record, Lookup(request, "1"));
  record += '\n';
  if (!marker) {
    for (const auto& [number, value] : request) {
      // A User-Password, even hidden, is a password; the log never holds it.
      if (number == kUserPassword) continue;
      AppendAttributeLine(&record, number, value, dict);
    }
  }
  record += '\n';
  return record;
}

int WriteAcctDetail(const std::string& fileName, const std::string& record,
                    CRecordAppender* appender) {
  if (!AppendOrReport(fileName, record, appender)) return 0;
  if (ShowAcct) EchoAcctDetail(record);
  return 1;
}

void EchoAcctDetail(const std::string& record) {
  // The record is the header line, the attribute lines and the closing empty line.
  size_t headerEnd = record.find('\n');
  std::string header = record.substr(0, headerEnd);
  std::string block = headerEnd == std::string::npos ? "" : record.substr(headerEnd + 1);
  if (!block.empty() && block.back() == '\n') block.pop_back();
  ConsoleEcho(header);
  ConsoleEcho(block);
}

std::string FormatAcctSummary(const StringTable& request, const std::string& summaryAttributes,
                              time_t when) {
  const std::string& userName = Lookup(request, "1");
  if (userName.empty()) return {};
  // The list is the same for every request of a listener: each thread keeps the last one
  // taken apart.
  thread_local std::string listText;
  thread_local std::vector<std::string> numbers;
  if (numbers.empty() || listText != summaryAttributes) {
    listText = summaryAttributes;
    numbers =
        SplitTokens(std::string_view(summaryAttributes).substr(0, kMaxSummaryAttributes), ",;:");
  }
  std::string line;
  line.reserve(128);
  line += FormatTime(1, when);
  line += ';';
  AppendLogFieldText(&line, Lookup(request, "4"), ';');
  line += ';';
  AppendLogFieldText(&line, Lookup(request, "5"), ';');
  line += ';';
  AppendLogFieldText(&line, userName, ';');
  for (const std::string& number : numbers) {
    if (const std::string& value = Lookup(request, number); !value.empty()) {
      line += ';';
      if (number == kInputOctets || number == kOutputOctets) {
        AppendOctetCount(
            &line, value,
            Lookup(request, number == kInputOctets ? kInputGigawords : kOutputGigawords));
      } else {
        AppendLogFieldText(&line, value, ';');
      }
    }
  }
  return line;
}

int WriteAcctSummary(const std::string& fileName, const std::string& line,
                     CRecordAppender* appender) {
  if (line.empty()) return 0;
  return AppendOrReport(fileName, line + "\n", appender) ? 1 : 0;
}

void QueueAcctSummary(const std::string& fileName, const std::string& line,
                      CRecordAppender* appender) {
  if (line.empty()) return;
  if (fileName != appender->QueuedPath()) FlushAcctSummaries(appender);
  appender->Queue(fileName, line + "\n");
}

void FlushAcctSummaries(CRecordAppender* appender) {
  if (!appender->Flush()) ReportError("Error Opening Logfile: " + appender->QueuedPath());
}

}  // namespace vyr
