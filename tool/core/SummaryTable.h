// The rows and totals of the "Query Account Summary" page and the exchange that fills them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tool/core/AdminLink.h"

namespace vyr {

// Seconds (an unsigned 64-bit number) as days, hours, minutes and seconds, each at least
// two digits, joined by ":".
std::string FormatElapsed(const std::string& seconds);

// Joins the blocks of a stream reply and hands out its complete lines: a line split
// across two blocks comes out once, whole.
class CLineJoiner {
 public:
  // Adds a block; returns the lines it completed, without their LF.
  std::vector<std::string> Add(const std::string& block);
  // What came after the last LF.
  const std::string& Pending() const { return m_strPending; }

 private:
  std::string m_strPending;
};

class CSummaryTable {
 public:
  static constexpr int kColumns = 7;
  using Row = std::array<std::string, kColumns>;

  // Column headings in list order.
  static const std::array<const char*, kColumns>& Headings();

  // Splits a summary line into its fields, fills a row at the end and adds fields 6, 7
  // and 8 to the totals.
  void AddSummaryRow(const std::string& line);
  // Empties the rows and sets the totals to 0.
  void Clear();
  // The text of the total row ("Total:;--;--;--;--;" and the three totals).
  std::string TotalLine() const;

  // One "USER_SUMMARY" exchange for user;month;year, adding a row per line received.
  // 0 after a completed exchange (also when the server did not answer "READY"); -1 on a
  // connection, send or receive error or when the server answers "ERROR". *prompted, when
  // given, tells whether the server answered "READY" (a wrong secret gets no answer).
  int QuerySummary(CAdminLink& link, const std::string& user, const std::string& month,
                   const std::string& year, bool* prompted = nullptr);

  const std::vector<Row>& Rows() const { return m_vecRows; }

 private:
  std::vector<Row> m_vecRows;
  // Unsigned 64-bit totals: octet counts of long sessions pass 2^31 quickly, and no total
  // may turn negative.
  unsigned long long m_nSessionTime = 0;
  unsigned long long m_nInput = 0;
  unsigned long long m_nOutput = 0;
};

// Why a summary query the server answered "ERROR" listed nothing: it has no accounting
// summary log for that month (none was written, or it cannot be read).
std::string NoSummaryText(const std::string& month, const std::string& year);

// English month names, January first, as the server's month lookup expects them.
const std::array<const char*, 12>& MonthNames();

}  // namespace vyr
