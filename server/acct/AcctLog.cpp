#include "server/acct/AcctLog.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "common/Text.h"
#include "platform/Files.h"
#include "server/config/ClientsFile.h"
#include "server/core/FormatNow.h"
#include "server/core/Output.h"
#include "server/radius/Packet.h"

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

// Appends the attribute line NAME=VALUE and its line end, `name` the dictionary's name of
// the number; the value's name is looked up only where `mayNameValue`.
void AppendAttributeLine(std::string* record, const std::string& number, const std::string& name,
                         std::string_view value, const CDictionary& dict, bool mayNameValue) {
  // Only dictionary-typed attributes reach the request map, so a number without a name
  // is rare; the number keeps the line telling which attribute it was.
  if (name.empty()) {
    *record += number;
    *record += '=';
    AppendLogFieldText(record, value);
    *record += '\n';
    return;
  }
  static const std::string kNoName;
  const std::string* valueName = &kNoName;
  if (mayNameValue) {
    // The key "name:value" is put together in a buffer kept by the thread.
    thread_local std::string key;
    key.assign(name);
    FoldToLower(&key);
    key += ':';
    key += value;
    valueName = &Lookup(dict.DictValueNames, key);
  }
  AppendUpper(record, name);
  *record += '=';
  if (valueName->empty()) {
    AppendLogFieldText(record, value);
  } else {
    AppendUpper(record, *valueName);
  }
  *record += '\n';
}

// Appends the octets as text when none is a control octet, else as 0x and hex digits.
void AppendVendorValue(std::string* out, const unsigned char* value, size_t n) {
  const bool text =
      std::none_of(value, value + n, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
  if (text) {
    out->append(reinterpret_cast<const char*>(value), n);
    return;
  }
  static const char kDigits[] = "0123456789abcdef";
  *out += "0x";
  for (size_t i = 0; i < n; ++i) {
    *out += kDigits[value[i] >> 4];
    *out += kDigits[value[i] & 0x0F];
  }
}

// Appends the lines of one Vendor-Specific value (RFC 2865 section 5.26): the vendor
// number, then each vendor attribute (type, length, value) where the rest is laid out so.
void AppendVendorLines(std::string* record, const std::string& name, const unsigned char* value,
                       size_t n) {
  if (n < 4) {
    *record += name;
    *record += "=::";
    AppendVendorValue(record, value, n);
    *record += '\n';
    return;
  }
  const uint32_t vendor = (static_cast<uint32_t>(value[0]) << 24) |
                          (static_cast<uint32_t>(value[1]) << 16) |
                          (static_cast<uint32_t>(value[2]) << 8) | value[3];
  const std::string prefix = name + "=" + std::to_string(vendor) + ":";
  const unsigned char* rest = value + 4;
  const size_t restLength = n - 4;
  bool laidOut = restLength > 0;
  for (size_t pos = 0; laidOut && pos < restLength;) {
    const size_t length = restLength - pos >= 2 ? rest[pos + 1] : 0;
    laidOut = length >= 2 && length <= restLength - pos;
    pos += length;
  }
  if (!laidOut) {
    *record += prefix;
    *record += ':';
    AppendVendorValue(record, rest, restLength);
    *record += '\n';
    return;
  }
  for (size_t pos = 0; pos < restLength; pos += rest[pos + 1]) {
    *record += prefix;
    *record += std::to_string(rest[pos]);
    *record += ':';
    AppendVendorValue(record, rest + pos + 2, rest[pos + 1] - 2u);
    *record += '\n';
  }
}

bool AppendOrReport(const std::string& fileName, const std::string& text,
                    CRecordAppender* appender) {
  if (appender->Append(fileName, text)) return true;
  ReportError("Error Opening Logfile: " + fileName);
  return false;
}

// The header line of a record and its line end.
void AppendHeader(std::string* record, const std::string& status, const StringTable& request,
                  time_t when) {
  *record += FormatTime(1, when);
  *record += '\t';
  AppendLogFieldText(record, NasAddressOf(request));
  *record += '\t';
  AppendLogFieldText(record, Lookup(request, "5"));
  *record += '\t';
  if (IsMarker(status)) {
    *record += status;
  } else {
    AppendUpper(record, status);
  }
  *record += '\t';
  AppendLogFieldText(record, Lookup(request, "1"));
  *record += '\n';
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
  const bool marker = IsMarker(status);
  std::string record;
  record.reserve(64 + 40 * request.size());
  AppendHeader(&record, status, request, when);
  if (!marker) {
    for (const auto& [number, value] : request) {
      // A User-Password, even hidden, is a password; the log never holds it.
      if (number == kUserPassword) continue;
      AppendAttributeLine(&record, number, Lookup(dict.DictNames, number), value, dict, true);
    }
  }
  record += '\n';
  return record;
}

std::string FormatAcctDetail(const std::string& status, const StringTable& request,
                             const CAttributesInOrder& inOrder, const CAttributeIndex& index,
                             time_t when) {
  const CDictionary& dict = index.Dictionary();
  std::string record;
  record.reserve(64 + 40 * inOrder.entries.size());
  AppendHeader(&record, status, request, when);
  if (!IsMarker(status)) {
    // Worked out at the first Vendor-Specific only.
    std::string vendorUpper;
    for (const CAttributesInOrder::Entry& entry : inOrder.entries) {
      // A User-Password, even hidden, is a password; the log never holds it.
      if (entry.type == 2) continue;
      if (entry.type == 26) {
        if (vendorUpper.empty()) {
          const std::string& name = Lookup(dict.DictNames, AttributeNumberText(26));
          AppendUpper(&vendorUpper, name.empty() ? AttributeNumberText(26) : name);
        }
        AppendVendorLines(&record, vendorUpper, entry.value, entry.length);
        continue;
      }
      if (!entry.typed) continue;
      AppendAttributeLine(&record, AttributeNumberText(entry.type), index.NameOf(entry.type),
                          inOrder.Text(entry), dict, index.MayNameValues(entry.type));
    }
  }
  record += '\n';
  return record;
}

std::string FormatAcctDiscarded(const std::string& keyword, const std::string& sender,
                                uint64_t count, time_t when) {
  std::string record;
  AppendHeader(&record, keyword, StringTable{{"4", sender}}, when);
  record += "DATAGRAMS=" + std::to_string(count) + "\n\n";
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
  AppendLogFieldText(&line, NasAddressOf(request), ';');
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
  std::string flushed;
  if (!appender->Queue(fileName, line + "\n", &flushed)) {
    ReportError("Error Opening Logfile: " + flushed);
  }
}

void FlushAcctSummaries(CRecordAppender* appender) {
  std::string path;
  if (!appender->Flush(&path)) ReportError("Error Opening Logfile: " + path);
}

}  // namespace vyr
