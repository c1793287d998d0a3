// The accounting side of the mode-2 listener: the start-up that fixes the logging mode,
// and one pass per datagram that checks the sender, records the request and answers it
// once the record is stored.
#pragma once

#include <string>
#include <vector>

#include "common/StringTable.h"
#include "platform/Files.h"
#include "server/auth/RadiusThread.h"
#include "server/config/Tables.h"

namespace vyr {

// The dictionary's value name of the request's Acct-Status-Type ("stop" for 2 with the
// shipped dictionary); empty when the dictionary names neither the attribute nor the value.
std::string AcctStatusName(const StringTable& request, const CDictionary& dict);

class CAcctListener : public CAccountingLoop {
 public:
  // Writes the start record when the socket is bound, runs the start-up, then the passes
  // until the stop event or the wake-up datagram.
  void Run(CRadiusThread& listener, bool serve) override;

  // Makes the passes work on the listener; Run does it first.
  void Attach(CRadiusThread& listener) { m_pListener = &listener; }

  // One pass: receive, check, record, answer. False when the loop must end.
  bool ProcessAccountingRequest();
  // The 20-octet Accounting-Response to the current request.
  void SendAccountingResponse();
  void ResponseNotSent() override;
  // The detail record of the current request map under the status text; 1 written, 0 not.
  int WriteAcctDetail(const std::string& status);
  // The summary line of the current request; 1 written, 0 not (no User-Name, or the file
  // could not be written).
  int WriteAcctSummary();

 private:
  // Reads the accounting keys and settles the logging mode; false when the listener must
  // not serve (the accounting database could not be opened).
  bool StartUp();
  // The accounting table's connection and row insert; 1 success, 0 failure.
  int OpenAcctDatabase();
  int InsertAcctRecord();

  CRadiusThread* m_pListener = nullptr;
  bool m_bOdbcAcct = false;
  bool m_bKeepText = false;
  std::string m_strAcctODBCAttributes;
  std::string m_strAcctODBCTable;
  std::vector<std::string> m_arrAcctColumns;
  StringTable m_mapAcctColumns;
  // The open detail and summary logs.
  CRecordAppender m_detailLog;
  CRecordAppender m_summaryLog;
};

}  // namespace vyr
