/*
 * Prints one user's sessions of a month with their total, as aligned columns or as JSON. The three
 * arguments are checked before the target is read, so a typing error never reaches the server. One
 * table holds the rows of the answer, and its total line is put through a second table to get the
 * same columns. Both output forms then read rows and total alike, by column position.
 */
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <ostream>

#include "common/Text.h"
#include "tool/core/FieldChecks.h"
#include "tool/core/SummaryTable.h"
#include "tool/ctl/CtlCommands.h"

namespace vyr::ctl {

namespace {

// The month's English name for a number from 1 to 12 or a name in any case; empty when
// neither.
std::string MonthName(const std::string& text) {
  long long number = 0;
  // The extra search turns away blanks and signs around a number. "7" gives index 6, July.
  if (ReadIntegerField(text, 1, 12, &number) && text.find_first_of(" \t+-") == std::string::npos) {
    return MonthNames()[static_cast<size_t>(number - 1)];
  }
  for (const char* name : MonthNames()) {
    if (ToLower(text) == ToLower(name)) return name;
  }
  return {};
}

// Seconds of an elapsed text "DD:HH:MM:SS".
long long ElapsedSeconds(const std::string& elapsed) {
  // "01:02:03:04" gives 86400 + 7200 + 180 + 4 = 93784. Parts after the fourth are ignored.
  long long seconds = 0;
  const long long factors[] = {86400, 3600, 60, 1};
  size_t i = 0;
  for (const std::string& part : SplitTokens(elapsed, ":")) {
    if (i < 4) seconds += ParseDecimal(part) * factors[i++];
  }
  return seconds;
}

}  // namespace

int CmdSummary(CContext& ctx) {
  const std::string& user = ctx.Arg(0);
  const std::string month = MonthName(ctx.Arg(1));
  const std::string& year = ctx.Arg(2);
  std::string reason = UncarriedReason(CarriedField::SummaryUser, user);
  // The name travels inside a message of the link, so one it cannot carry is refused with the
  // reason.
  if (!reason.empty()) return Refuse(ctx, "the user name \"" + user + "\"", reason);
  if (month.empty()) {
    return ctx.Usage("\"" + ctx.Arg(1) + "\" is no month: give 1 to 12 or an English name.");
  }
  if (year.size() != 4 || year.find_first_not_of("0123456789") != std::string::npos) {
    return ctx.Usage("the year \"" + year + "\" is not a year of four digits.");
  }
  if (int rc = ctx.ReadTarget()) return rc;
  CSummaryTable table;
  CAdminLink link = ctx.Link();
  bool prompted = false;
  if (table.QuerySummary(link, user, month, year, &prompted) != 0) {
    // With no failure on the link itself, the server did answer but had no summary for this month.
    if (link.LastFailure() != LinkFailure::None)
      return ctx.LinkFailed(link, "Error Retrieving Data!");
    return ctx.Fail("Error Retrieving Data! " + NoSummaryText(month, year));
  }
  // The query can succeed without the server having prompted, which counts as no answer rather
  // than as an empty month.
  if (!prompted) return ctx.Fail("Error Retrieving Data! " + ctx.NoAnswer());
  CSummaryTable total;
  total.AddSummaryRow(table.TotalLine());
  const CSummaryTable::Row& totalRow = total.Rows().front();
  if (ctx.Json()) {
    QJsonArray sessions;
    for (const CSummaryTable::Row& row : table.Rows()) {
      // The indexes follow the column order of the table. The elapsed time is given twice, as
      // seconds to reckon with and as the text received.
      sessions.append(QJsonObject{{"date", Q(row[0])},
                                  {"server", Q(row[1])},
                                  {"port", Q(row[2])},
                                  {"session", Q(row[3])},
                                  {"in", ParseDecimal(row[4])},
                                  {"out", ParseDecimal(row[5])},
                                  {"seconds", ElapsedSeconds(row[6])},
                                  {"elapsed", Q(row[6])}});
    }
    ctx.PrintJson(QJsonObject{{"user", Q(user)},
                              {"month", Q(month)},
                              {"year", Q(year)},
                              {"sessions", sessions},
                              {"total", QJsonObject{{"in", ParseDecimal(totalRow[4])},
                                                    {"out", ParseDecimal(totalRow[5])},
                                                    {"seconds", ElapsedSeconds(totalRow[6])},
                                                    {"elapsed", Q(totalRow[6])}}}});
    return kCtlSuccess;
  }
  std::vector<CSummaryTable::Row> rows;
  CSummaryTable::Row heading;
  // The heading becomes an ordinary row, so its words count towards the column widths too.
  for (size_t i = 0; i < heading.size(); ++i) heading[i] = CSummaryTable::Headings()[i];
  rows.push_back(heading);
  rows.insert(rows.end(), table.Rows().begin(), table.Rows().end());
  rows.push_back(totalRow);
  // The braces set the widths to zero, which the maximum below starts from.
  std::array<size_t, CSummaryTable::kColumns> widths{};
  for (const CSummaryTable::Row& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const CSummaryTable::Row& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Pads to the widest cell plus two blanks: in a column 10 wide, a cell of 4 gets 8. The last
      // column gets none, so lines do not end in padding.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    ctx.Io().out << line << "\n";
  }
  return kCtlSuccess;
}

}  // namespace vyr::ctl
