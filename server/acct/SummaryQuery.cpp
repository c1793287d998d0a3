#include "server/acct/SummaryQuery.h"

#include <algorithm>
#include <functional>

#include "common/LinkCodec.h"
#include "common/Text.h"
#include "platform/Files.h"

namespace vyr {

CSummaryRequest ParseSummaryRequest(const std::string& text) {
  CSummaryRequest request;
  const size_t first = text.find(';');
  request.strUser = text.substr(0, first);
  if (first == std::string::npos) return request;
  const size_t second = text.find(';', first + 1);
  request.strMonth = text.substr(first + 1, second - (first + 1));
  if (second == std::string::npos) return request;
  const size_t third = text.find(';', second + 1);
  request.strYear = text.substr(second + 1, third - (second + 1));
  return request;
}

std::string MonthNumber(const std::string& monthName) {
  static const char* const kMonths[12][2] = {
      {"January", "01"},   {"February", "02"}, {"March", "03"},    {"April", "04"},
      {"May", "05"},       {"June", "06"},     {"July", "07"},     {"August", "08"},
      {"September", "09"}, {"October", "10"},  {"November", "11"}, {"December", "12"}};
  for (const auto& month : kMonths) {
    if (monthName == month[0]) return month[1];
  }
  return "00";
}

std::string SummaryMatchKey(const CSummaryRequest& request) {
  return ";" + ToLower(request.strUser) + ";";
}

std::string SummaryFileName(const std::string& logFilePath, const std::string& logExtension,
                            const CSummaryRequest& request) {
  const std::string& year = request.strYear;
  if (year.empty() ||
      !std::all_of(year.begin(), year.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return {};
  }
  return logFilePath + "/AcctSum." + MonthNumber(request.strMonth) + "." + year + logExtension;
}

bool ReadUserSummary(const std::string& fileName, const std::string& matchKey,
                     const std::function<void(const std::string&)>& send) {
  // A folder would open here but is no summary file.
  if (fileName.empty() || !IsRegularFile(fileName)) return false;
  CLineReader reader(fileName);
  if (!reader.IsOpen()) return false;
  // A line that cannot be sent is never held whole, so memory stays the same however large
  // the file or its lines; only matching lines are copied.
  reader.SetLineLimit(kLinkMaxMessage);
  // Folded as ToLower folds: ASCII letters only.
  const auto folded = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  const std::boyer_moore_horspool_searcher key(
      matchKey.begin(), matchKey.end(), [&](char c) { return std::hash<char>()(folded(c)); },
      [&](char a, char b) { return folded(a) == folded(b); });
  std::string_view raw;
  std::string line;
  while (reader.Next(&raw)) {
    // The line's text ends at a zero octet, as every text of the link does.
    const std::string_view text = TrimView(raw.substr(0, raw.find('\0')));
    if (text.empty() || text.size() + 1 > kLinkMaxMessage) continue;
    if (std::search(text.begin(), text.end(), key) == text.end()) continue;
    line = ToLower(text);
    line += '\n';
    send(line);
  }
  return true;
}

}  // namespace vyr
