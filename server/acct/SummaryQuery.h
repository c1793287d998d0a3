// The server half of the summary query: which monthly summary file a request names and
// which of its lines go back to the administration tool.
#pragma once

#include <functional>
#include <string>

namespace vyr {

// A request text "user;Month;year" split at its first two ";" (the year ends at a third).
struct CSummaryRequest {
  std::string strUser;
  std::string strMonth;
  std::string strYear;
};

CSummaryRequest ParseSummaryRequest(const std::string& text);

// "January" gives "01" ... "December" "12", compared exactly; any other text "00".
std::string MonthNumber(const std::string& monthName);

// ";" + the user name + ";", in lower case: a summary line names the user where it holds
// this text.
std::string SummaryMatchKey(const CSummaryRequest& request);

// LogFilePath + "/AcctSum." + month number + "." + year + LogExtension. Empty when the
// year is not made of decimal digits only: the year comes from the peer and must never
// lead the name out of the log folder.
std::string SummaryFileName(const std::string& logFilePath, const std::string& logExtension,
                            const CSummaryRequest& request);

// Hands every line of the file that holds the match key to `send`, trimmed, in lower case
// and followed by one LF, one call per line, while the accounting listener may go on
// appending. A line that would not fit one link message with its LF (or is longer than one
// as it stands in the file) is left out, so the tool never meets a part of a line. The
// file is read in pieces: memory stays flat whatever its size. False when the file cannot
// be opened (nothing sent).
bool ReadUserSummary(const std::string& fileName, const std::string& matchKey,
                     const std::function<void(const std::string&)>& send);

}  // namespace vyr
