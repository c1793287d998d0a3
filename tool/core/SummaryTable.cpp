#include "tool/core/SummaryTable.h"

#include "common/Text.h"

namespace vyr {

namespace {

std::string TwoDigits(unsigned long long n) {
  std::string text = std::to_string(n);
  return n < 10 ? "0" + text : text;
}

// The leading decimal digits after optional blanks as an unsigned 64-bit number (no digits
// and a sign give 0); past 2^64 - 1 it stays there. Octet counts with their gigawords and
// long sessions run past what a signed number holds.
unsigned long long ParseCount(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  unsigned long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const unsigned digit = static_cast<unsigned>(s[i] - '0');
    if (v > (~0ULL - digit) / 10) return ~0ULL;
    v = v * 10 + digit;
  }
  return v;
}

// Adds without wrapping round: a total that would pass 2^64 - 1 stays there.
void AddCount(unsigned long long* total, unsigned long long n) {
  *total = n > ~0ULL - *total ? ~0ULL : *total + n;
}

// Fields 1 to 8 of a summary line: each the text up to the next ";", missing ones empty.
std::array<std::string, 8> SplitFields(const std::string& line) {
  std::array<std::string, 8> fields;
  size_t start = 0;
  for (size_t i = 0; i < fields.size() && start <= line.size(); ++i) {
    size_t end = line.find(';', start);
    if (end == std::string::npos) {
      fields[i] = line.substr(start);
      break;
    }
    fields[i] = line.substr(start, end - start);
    start = end + 1;
  }
  return fields;
}

}  // namespace

std::string FormatElapsed(const std::string& seconds) {
  const unsigned long long n = ParseCount(seconds);
  return TwoDigits(n / 86400) + ":" + TwoDigits((n % 86400) / 3600) + ":" +
         TwoDigits((n % 3600) / 60) + ":" + TwoDigits(n % 60);
}

std::vector<std::string> CLineJoiner::Add(const std::string& block) {
  std::vector<std::string> lines;
  m_strPending += block;
  size_t start = 0;
  for (size_t lf = m_strPending.find('\n'); lf != std::string::npos;
       lf = m_strPending.find('\n', start)) {
    lines.push_back(m_strPending.substr(start, lf - start));
    start = lf + 1;
  }
  m_strPending.erase(0, start);
  return lines;
}

const std::array<const char*, CSummaryTable::kColumns>& CSummaryTable::Headings() {
  static const std::array<const char*, kColumns> headings = {
      "Date", "Server", "Port", "Session ID", "In", "Out", "Elapsed"};
  return headings;
}

const std::array<const char*, 12>& MonthNames() {
  static const std::array<const char*, 12> names = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  return names;
}

std::string NoSummaryText(const std::string& month, const std::string& year) {
  return "The server has no accounting summary for " + month + " " + year + ".";
}

void CSummaryTable::AddSummaryRow(const std::string& line) {
  const std::array<std::string, 8> f = SplitFields(line);
  m_vecRows.push_back(Row{f[0], f[1], f[2], f[4], f[6], f[7], FormatElapsed(f[5])});
  AddCount(&m_nSessionTime, ParseCount(f[5]));
  AddCount(&m_nInput, ParseCount(f[6]));
  AddCount(&m_nOutput, ParseCount(f[7]));
}

void CSummaryTable::Clear() {
  m_vecRows.clear();
  m_nSessionTime = m_nInput = m_nOutput = 0;
}

std::string CSummaryTable::TotalLine() const {
  return "Total:;--;--;--;--;" + std::to_string(m_nSessionTime) + ";" + std::to_string(m_nInput) +
         ";" + std::to_string(m_nOutput);
}

int CSummaryTable::QuerySummary(CAdminLink& link, const std::string& user, const std::string& month,
                                const std::string& year, bool* promptedOut) {
  CLineJoiner joiner;
  bool error = false;
  bool prompted = false;
  const int result = link.Converse("USER_SUMMARY", "READY", user + ";" + month + ";" + year,
                                   &prompted, [&](const std::string& block) {
                                     // "ERROR" is the whole reply when the month has no
                                     // summary file; it may come in parts.
                                     if (block == "ERROR" || joiner.Pending() + block == "ERROR") {
                                       error = true;
                                       return false;
                                     }
                                     for (const std::string& line : joiner.Add(block)) {
                                       AddSummaryRow(line);
                                     }
                                     return true;
                                   });
  if (promptedOut != nullptr) *promptedOut = prompted;
  // A first answer that did not come (a failed receive) is one that is not "READY": nothing
  // is listed, and that is no error. Running out of time is.
  if (result != 0 && !prompted && link.LastFailure() == LinkFailure::Receive && !link.TimedOut()) {
    return 0;
  }
  return result != 0 || error ? -1 : 0;
}

}  // namespace vyr
