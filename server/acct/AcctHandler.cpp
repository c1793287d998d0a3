#include "server/acct/AcctHandler.h"

#include <algorithm>

#include "common/Text.h"
#include "platform/Clock.h"
#include "server/acct/AcctLog.h"
#include "server/acct/AcctTable.h"
#include "server/config/ClientsFile.h"
#include "server/core/Output.h"
#include "server/radius/Packet.h"

namespace vyr {

std::string AcctStatusName(const StringTable& request, const CDictionary& dict) {
  const std::string& attribute = Lookup(dict.DictNames, "40");
  return Lookup(dict.DictValueNames, attribute + ":" + Lookup(request, "40"));
}

bool CAcctHandler::Start(const CTableView& tables, const StringTable& startRequest, bool bound) {
  // The start record follows a successful bind only.
  if (bound && !m_bLane) WriteAcctDetail(tables, "VyrRadius ACCT_INIT", startRequest);
  const StringTable& config = tables.Config();
  m_strLogSummaryAttributes = Lookup(config, "LogSummaryAttributes");
  m_strAcctODBCAttributes = Lookup(config, "AcctODBCAttributes");
  // Compared exactly: "both" and "odbc" are text mode.
  const std::string& logging = Lookup(config, "AcctLogging");
  m_bOdbcAcct = logging == "ODBC" || logging == "Both";
  m_bKeepText = logging == "Both";
  m_bSync = Lookup(config, "AcctSync") != "No";
  m_detailLog.SetDurable(m_bSync);
  m_summaryLog.SetDurable(m_bSync);
  if (m_bLane) {
    // Only a lead that stores rows has lanes. A lane whose connect failed finds the
    // database again as the connection does after an outage.
    OpenTable(config);
    return true;
  }
  const bool serve = !m_bOdbcAcct || StartTable(tables, startRequest);
  m_nLanes = m_bOdbcAcct ? OdbcLanes(config) : 1;
  ReportInfo("VyrRadius Accounting Service Started.");
  return serve;
}

std::unique_ptr<CRadiusHandler> CAcctHandler::MakeLane() {
  auto lane = std::make_unique<CAcctHandler>();
  lane->m_bLane = true;
  return lane;
}

bool CAcctHandler::OpenTable(const StringTable& config) {
  m_strAcctODBCTable = Lookup(config, "AcctODBCTable");
  BuildAcctColumns(m_strAcctODBCAttributes, config, &m_arrAcctColumns, &m_mapAcctColumns);
  // The connection stays open to the end of the listener and is released with it. While
  // the database is away the requests go unanswered at once, without a connect each.
  m_db.SetReconnectPause(true);
  return m_db.OpenDatabase(Lookup(config, "AcctDSN"), Lookup(config, "AcctDSNUser"),
                           Lookup(config, "AcctDSNPass")) != 0;
}

bool CAcctHandler::StartTable(const CTableView& tables, const StringTable& startRequest) {
  const StringTable& config = tables.Config();
  if (Lookup(config, "AcctDSN").empty()) {
    ReportError("No AcctDSN Specified in VyrRadius.cfg.  Switching To TEXT Mode.");
    m_bOdbcAcct = false;
  }
  if (Lookup(config, "AcctODBCTable").empty()) {
    ReportError("No AcctODBCTable Specified in VyrRadius.cfg.  Switching to TEXT Mode.");
    m_bOdbcAcct = false;
  }
  if (!m_bOdbcAcct) return true;
  if (!OpenTable(config)) {
    WriteAcctDetail(tables, "ODBC-CONNECTION-FAILED", startRequest);
    return false;
  }
  return true;
}

void CAcctHandler::Stop() {
  if (!m_bLane) ReportInfo("VyrRadius Accounting Service Terminated.");
}

bool CAcctHandler::ProcessAccountingRequest(CRadiusRequest& request) {
  const CTableView& tables = request.Tables();
  const StringTable& attributes = request.Attributes();
  if (request.IsStop()) {
    WriteAcctDetail(tables, "ACCT_SHUTDOWN", attributes);
    return false;
  }
  if (request.Code() != kAccountingRequest) {
    WriteAcctDetail(tables, "NO-REQUEST", attributes);
    return true;
  }

  // An address listed without a secret is no client: the empty secret would let anyone
  // who can send from it write records.
  const std::string* secret = FindClientSecret(tables.ClientSecrets(), request.Peer());
  if (!secret) {
    if (ShowAcct) {
      ConsoleEcho("Accounting-Request from unknown client " + request.Peer() + " discarded");
    }
    return true;
  }
  if (!CheckRequestAuthenticator(request.Packet(), request.Length(), *secret)) {
    if (ShowAcct) {
      ConsoleEcho("Accounting-Request from " + request.Peer() +
                  " with a wrong Request Authenticator discarded");
    }
    return true;
  }

  const std::string status = AcctStatusName(attributes, tables.Dictionary());
  const bool stop = ToLower(status) == "stop";
  if (m_bOdbcAcct) {
    if (m_bKeepText) WriteAcctDetail(tables, status, attributes);
    // The row goes in with the others of the receive; its response is withdrawn there
    // when it is not stored.
    if (m_nPending == m_arrPending.size()) m_arrPending.emplace_back();
    CPendingRow& row = m_arrPending[m_nPending++];
    row.position = request.Position();
    row.attributes = attributes;
    row.stop = stop;
    m_pPendingTables = &tables;
    SendAccountingResponse(request);
    return true;
  }
  // Without a stored record the NAS gets no answer and sends the request again.
  if (WriteAcctDetail(tables, status, attributes) == 0) return true;
  if (stop) WriteAcctSummary(tables, attributes);
  SendAccountingResponse(request);
  return true;
}

void CAcctHandler::EndBatch(CRadiusBatch& batch) {
  if (m_nPending > 0) {
    m_arrRowRequests.clear();
    for (size_t i = 0; i < m_nPending; ++i) {
      m_arrRowRequests.push_back(&m_arrPending[i].attributes);
    }
    InsertAcctRecords(m_db, m_strAcctODBCTable, m_arrAcctColumns, m_mapAcctColumns,
                      m_arrRowRequests, &m_arrStored);
    for (size_t i = 0; i < m_nPending; ++i) {
      const CPendingRow& row = m_arrPending[i];
      if (m_arrStored[i] == 0) {
        // Without a stored record the NAS gets no answer and sends the request again.
        m_storeErrors.Report("Accounting - ODBC Error(21)");
        batch.WithdrawReply(row.position);
      } else if (row.stop) {
        // One reading of the clock for the line's stamp and its file.
        const time_t now = CurrentTime();
        m_strSummaryFile = AcctSummaryFileName(*m_pPendingTables, now);
        QueueAcctSummary(m_strSummaryFile,
                         FormatAcctSummary(row.attributes, m_strLogSummaryAttributes, now),
                         &m_summaryLog);
      }
    }
    FlushAcctSummaries(&m_summaryLog);
    // Rows stored again end the failures' interval: their count is told now.
    if (std::find(m_arrStored.begin(), m_arrStored.end(), 1) != m_arrStored.end()) {
      m_storeErrors.Flush();
    }
    m_nPending = 0;
  }
  if (!m_bSync) return;
  // A summary line that did not reach the disk withholds nothing, as one not written does;
  // a detail record decides the responses unless the table holds the records.
  if (!m_summaryLog.Sync()) ReportError("Error Syncing Logfile: " + m_strSummaryFile);
  if (m_detailLog.Sync()) return;
  ReportError("Error Syncing Logfile: " + m_strDetailFile);
  if (m_bOdbcAcct) return;
  for (size_t i = 0; i < batch.Count(); ++i) batch.WithdrawReply(i);
}

void CAcctHandler::SendAccountingResponse(CRadiusRequest& request) {
  // A response the socket does not take is reported through ReplyNotSent.
  request.Reply(kAccountingResponse, 0, Lookup(request.Tables().ClientSecrets(), request.Peer()));
}

void CAcctHandler::ReplyNotSent() { ReportError("Sendto() - Accounting Response Packet Error"); }

// Each record reads the clock once, for its stamp and its file's month alike.
int CAcctHandler::WriteAcctDetail(const CTableView& tables, const std::string& status,
                                  const StringTable& request) {
  const time_t now = CurrentTime();
  m_strDetailFile = AcctDetailFileName(tables, now);
  return vyr::WriteAcctDetail(
      m_strDetailFile, FormatAcctDetail(status, request, tables.Dictionary(), now), &m_detailLog);
}

int CAcctHandler::WriteAcctSummary(const CTableView& tables, const StringTable& request) {
  const time_t now = CurrentTime();
  m_strSummaryFile = AcctSummaryFileName(tables, now);
  return vyr::WriteAcctSummary(
      m_strSummaryFile, FormatAcctSummary(request, m_strLogSummaryAttributes, now), &m_summaryLog);
}

}  // namespace vyr
