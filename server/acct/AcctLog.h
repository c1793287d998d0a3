// The monthly accounting logs: the detail log (one multi-line record per event) and the
// summary log (one ";"-separated line per finished session, read back by the summary
// query and the administration tool).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "common/StringTable.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/config/Tables.h"
#include "server/radius/AttributeCodec.h"
#include "server/radius/TableView.h"

namespace vyr {

// `when` is the one reading of the clock (CurrentTime) a record takes both its time stamp
// and its file's month from, so that a record written in the last second of a month never
// lands in the next month's file.

// LogFilePath + "/Acct" + ".%m.%Y" of the local date at `when` + LogExtension.
std::string AcctDetailFileName(const CTableView& tables, time_t when = CurrentTime());
// LogFilePath + "/AcctSum" + ".%m.%Y" + LogExtension.
std::string AcctSummaryFileName(const CTableView& tables, time_t when = CurrentTime());

// The whole detail record, LF line ends: the header line (time, NAS address, NAS port,
// status, user name, tab-separated), one NAME=VALUE line per request entry, an empty line.
// The markers "VyrRadius ACCT_INIT" and "ACCT_SHUTDOWN" stand as they are and have no
// attribute lines; any other status is upper-cased. NAME is the dictionary name in upper
// case (the number itself when the dictionary has none); VALUE is the upper-cased value
// name where the dictionary names the value, else the value as received. A control character
// inside a value is written as "?"; a User-Password (attribute 2) is never written.
std::string FormatAcctDetail(const std::string& status, const StringTable& request,
                             const CDictionary& dict, time_t when = CurrentTime());
// As above, but the attribute lines are those of the received packet itself, in the order
// they came (`inOrder`, from DecodeAttributes): every attribute the dictionary types, a
// repeated one on a line each, and every Vendor-Specific (26) on a line for each of its
// vendor attributes, NAME=vendor number ":" vendor type ":" value, the value as text when
// it holds no control octet and as 0x and lower-case hex digits when it does; a
// Vendor-Specific that holds no vendor attributes shows its vendor number, "::" and the
// rest of its value that way. The header fields come from the request map, the names from
// the index's dictionary.
std::string FormatAcctDetail(const std::string& status, const StringTable& request,
                             const CAttributesInOrder& inOrder, const CAttributeIndex& index,
                             time_t when = CurrentTime());
// The record of datagrams discarded unanswered: the header line with the sender's address
// in the NAS address field, empty NAS port and user name and the keyword as status, one
// line DATAGRAMS= the count, and the empty line.
std::string FormatAcctDiscarded(const std::string& keyword, const std::string& sender,
                                uint64_t count, time_t when = CurrentTime());

// Appends the record whole or not at all, through the appender, which may keep the file
// open for the next record. 1 written; 0 not, after reporting "Error Opening Logfile: "
// and the path. With ShowAcct the header line and then the block of attribute lines are
// echoed.
int WriteAcctDetail(const std::string& fileName, const std::string& record,
                    CRecordAppender* appender);
// The echo of a record written: the header line, then the block of attribute lines.
void EchoAcctDetail(const std::string& record);

// Time, NAS address, NAS port, user name, then the non-empty request values of the numbers
// listed in `summaryAttributes` (cut to 255 characters, separated by ",", ";" or ":"),
// joined by ";", control characters and ";" inside values written as "?". Where the request
// carries Acct-Input-Gigawords or Acct-Output-Gigawords (52, 53), the value of 42 or 43 is
// the session's whole 64-bit octet count. Empty when the request has no User-Name.
std::string FormatAcctSummary(const StringTable& request, const std::string& summaryAttributes,
                              time_t when = CurrentTime());

// Appends the line and a line end. 1 written; 0 for an empty line (nothing written) or
// when the file cannot be written, which is reported. Nothing is echoed.
int WriteAcctSummary(const std::string& fileName, const std::string& line,
                     CRecordAppender* appender);
// As WriteAcctSummary, but the line is kept for FlushAcctSummaries, which writes the lines
// kept with one write (a line for another file first writes those kept).
void QueueAcctSummary(const std::string& fileName, const std::string& line,
                      CRecordAppender* appender);
void FlushAcctSummaries(CRecordAppender* appender);

}  // namespace vyr
