#include "server/acct/AcctHandler.h"

#include <algorithm>

#include "common/Text.h"
#include "platform/Clock.h"
#include "server/acct/AcctLog.h"
#include "server/acct/AcctTable.h"
#include "server/core/Output.h"
#include "server/radius/Packet.h"

namespace vyr {

std::string AcctStatusName(const StringTable& request, const CDictionary& dict) {
  const std::string& attribute = Lookup(dict.DictNames, "40");
  return Lookup(dict.DictValueNames, attribute + ":" + Lookup(request, "40"));
}

std::unique_ptr<CRadiusHandler> CAcctHandlerFactory::Start(const CTableView& tables, bool bound,
                                                           bool* serve) {
  m_pSettings = std::make_shared<CAcctSettings>();
  CAcctSettings& settings = *m_pSettings;
  auto handler = std::make_unique<CAcctHandler>(m_pSettings);
  handler->UseTables(tables);
  const StringTable& config = tables.Config();
  // Read before the start record is written, as the keys written last are checked
  // against the detail log.
  const long long window = AcctKeyWindow(config);
  const long long stopWindow = AcctStopKeyWindow(config);
  if (window > 0 || stopWindow > 0) {
    settings.keys = std::make_shared<CAcctKeys>(Lookup(config, "LogFilePath") + "/AcctKeys.dat",
                                                window, stopWindow);
    handler->m_bKeysFailed = !settings.keys->Load(CurrentTime());
    if (handler->m_bKeysFailed) ReportError("Error Opening Logfile: " + settings.keys->Path());
  }
  const StringTable startRequest = StartRecordRequest(bound);
  // The start record follows a successful bind only.
  if (bound) handler->WriteAcctDetail(tables, "VyrRadius ACCT_INIT", startRequest);
  settings.logSummaryAttributes = Lookup(config, "LogSummaryAttributes");
  // Compared exactly: "both" and "odbc" are text mode.
  const std::string& logging = Lookup(config, "AcctLogging");
  settings.odbc = logging == "ODBC" || logging == "Both";
  settings.keepText = logging == "Both";
  settings.sync = Lookup(config, "AcctSync") != "No";
  handler->SetDurable();
  *serve = !settings.odbc || StartTable(*handler, tables, startRequest);
  // Text accounting keeps one lane: after a crash, records written by one lane while
  // another wrote the keys of its own could be taken back by the key check at the next
  // start, and a NAS's repeat would then be stored twice.
  m_nLanes = settings.odbc ? ListenerLanes(config, true) : 1;
  ReportInfo("VyrRadius Accounting Service Started.");
  return handler;
}

bool CAcctHandlerFactory::StartTable(CAcctHandler& handler, const CTableView& tables,
                                     const StringTable& startRequest) {
  CAcctSettings& settings = *m_pSettings;
  const StringTable& config = tables.Config();
  if (Lookup(config, "AcctDSN").empty()) {
    ReportError("No AcctDSN Specified in VyrRadius.cfg.  Switching To TEXT Mode.");
    settings.odbc = false;
  }
  if (Lookup(config, "AcctODBCTable").empty()) {
    ReportError("No AcctODBCTable Specified in VyrRadius.cfg.  Switching to TEXT Mode.");
    settings.odbc = false;
  }
  if (!settings.odbc) return true;
  settings.table = Lookup(config, "AcctODBCTable");
  BuildAcctColumns(Lookup(config, "AcctODBCAttributes"), config, &settings.columns,
                   &settings.columnMap);
  settings.tableKey = std::find(settings.columns.begin(), settings.columns.end(), kAcctKeyItem) !=
                      settings.columns.end();
  if (!handler.OpenTable(config)) {
    handler.WriteAcctDetail(tables, "ODBC-CONNECTION-FAILED", startRequest);
    return false;
  }
  return true;
}

std::unique_ptr<CRadiusHandler> CAcctHandlerFactory::MakeHandler(const CTableView& tables) {
  auto handler = std::make_unique<CAcctHandler>(m_pSettings);
  handler->UseTables(tables);
  handler->SetDurable();
  // A lane whose connect failed finds the database again as the connection does after an
  // outage.
  if (m_pSettings->odbc) handler->OpenTable(tables.Config());
  return handler;
}

void CAcctHandlerFactory::Stop() { ReportInfo("VyrRadius Accounting Service Terminated."); }

CAcctHandler::CAcctHandler(std::shared_ptr<const CAcctSettings> settings)
    : m_pSettings(std::move(settings)) {}

void CAcctHandler::SetDurable() {
  m_detailLog.SetDurable(m_pSettings->sync);
  m_summaryLog.SetDurable(m_pSettings->sync);
}

bool CAcctHandler::OpenTable(const StringTable& config) {
  // The connection stays open to the end of the listener and is released with it. While
  // the database is away the requests go unanswered at once, without a connect each.
  m_db.SetReconnectPause(true);
  return m_db.OpenDatabase(Lookup(config, "AcctDSN"), Lookup(config, "AcctDSNUser"),
                           Lookup(config, "AcctDSNPass")) != 0;
}

bool CAcctHandler::ProcessAccountingRequest(CRadiusRequest& request) {
  const CTableView& tables = request.Tables();
  const StringTable& attributes = request.Attributes();
  if (request.IsStop()) {
    WriteAcctDetail(tables, "ACCT_SHUTDOWN", attributes);
    return false;
  }
  if (request.Code() != kAccountingRequest) {
    WriteAcctDetail(tables, "NO-REQUEST", attributes, &request);
    return true;
  }

  // The listener hands on datagrams of listed clients only (an address listed without a
  // secret is none: the empty secret would let anyone who can send from it write records).
  const std::string* secret = request.Secret();
  if (!secret) {
    if (ShowAcct) {
      ConsoleEcho("Accounting-Request from unknown client " + request.Peer() + " discarded");
    }
    return true;
  }
  if (!request.Authentic()) {
    if (ShowAcct) {
      const bool signedRight =
          CheckRequestAuthenticator(request.Packet(), request.Length(), *secret);
      ConsoleEcho("Accounting-Request from " + request.Peer() +
                  (signedRight ? " with a wrong Message-Authenticator discarded"
                               : " with a wrong Request Authenticator discarded"));
    }
    return true;
  }

  const std::string status = AcctStatusName(attributes, tables.Dictionary());
  const bool stop = ToLower(status) == "stop";
  CAcctKey key;
  const bool keyed = RequestKey(request, &key);
  if (keyed) {
    // A copy within the same receive is answered by the first one's response.
    if (std::find(m_arrBatchKeys.begin(), m_arrBatchKeys.end(), key) != m_arrBatchKeys.end()) {
      return true;
    }
    if (m_pSettings->keys && m_pSettings->keys->Contains(key, CurrentTime())) {
      if (ShowAcct) {
        ConsoleEcho("Accounting-Request from " + request.Peer() +
                    " stored already: answered without a second record");
      }
      SendAccountingResponse(request);
      return true;
    }
    m_arrBatchKeys.push_back(key);
  }
  if (m_pSettings->odbc) {
    if (m_pSettings->keepText) QueueDetail(tables, status, attributes, &request);
    // The row goes in with the others of the receive; its response is withdrawn there
    // when it is not stored.
    if (m_nPending == m_arrPending.size()) m_arrPending.emplace_back();
    CPendingRow& row = m_arrPending[m_nPending++];
    static_cast<CRequestRow&>(row) = {request.Position(), stop, keyed, key};
    row.attributes = attributes;
    if (keyed && m_pSettings->tableKey) row.attributes[kAcctKeyItem] = AcctKeyText(key);
    m_pPendingTables = &tables;
    SendAccountingResponse(request);
    return true;
  }
  // The record is written with the others of the receive, their keys just ahead of them;
  // without a written record the response is withdrawn and the NAS sends the request
  // again.
  QueueDetail(tables, status, attributes, &request);
  if (m_nText == m_arrText.size()) m_arrText.emplace_back();
  CTextRow& row = m_arrText[m_nText++];
  static_cast<CRequestRow&>(row) = {request.Position(), stop, keyed, key};
  row.written = true;
  row.summary.clear();
  if (stop) {
    // One reading of the clock for the line's stamp and its file.
    const time_t now = CurrentTime();
    row.summaryFile = AcctSummaryFileName(tables, now);
    row.summary = FormatAcctSummary(attributes, m_pSettings->logSummaryAttributes, now);
  }
  SendAccountingResponse(request);
  return true;
}

bool CAcctHandler::RequestKey(const CRadiusRequest& request, CAcctKey* key) const {
  if (!m_pSettings->keys && !(m_pSettings->odbc && m_pSettings->tableKey)) return false;
  // A RADIUS/1.1 request has a Token where the key's authenticator stands, unique on its
  // connection only; over TLS nothing is sent twice (RFC 9765 section 4.2.2).
  if (request.Radius11()) return false;
  return MakeAcctKey(request.Peer(), request.Packet(), key);
}

void CAcctHandler::EndBatch(CRadiusBatch& batch) {
  m_arrStoredKeys.clear();
  FlushDetails();
  for (size_t i = 0; i < m_nText; ++i) {
    const CTextRow& row = m_arrText[i];
    if (!row.written) {
      batch.WithdrawReply(row.position);
      continue;
    }
    QueueAcctSummary(row.summaryFile, row.summary, &m_summaryLog);
  }
  m_nText = m_nTextFlushed = 0;
  if (m_nPending > 0) {
    m_arrRowRequests.clear();
    for (size_t i = 0; i < m_nPending; ++i) {
      m_arrRowRequests.push_back(&m_arrPending[i].attributes);
    }
    InsertAcctRecords(m_db, m_pSettings->table, m_pSettings->columns, m_pSettings->columnMap,
                      m_arrRowRequests, &m_arrStored);
    for (size_t i = 0; i < m_nPending; ++i) {
      const CPendingRow& row = m_arrPending[i];
      if (m_arrStored[i] == 0) {
        // Without a stored record the NAS gets no answer and sends the request again.
        m_storeErrors.Report("Accounting - ODBC Error(21)");
        batch.WithdrawReply(row.position);
        continue;
      }
      if (row.keyed) m_arrStoredKeys.push_back({row.key, row.stop});
      if (row.stop) {
        // One reading of the clock for the line's stamp and its file.
        const time_t now = CurrentTime();
        m_strSummaryFile = AcctSummaryFileName(*m_pPendingTables, now);
        QueueAcctSummary(m_strSummaryFile,
                         FormatAcctSummary(row.attributes, m_pSettings->logSummaryAttributes, now),
                         &m_summaryLog);
      }
    }
    // Rows stored again end the failures' interval: their count is told now.
    if (std::find(m_arrStored.begin(), m_arrStored.end(), 1) != m_arrStored.end()) {
      m_storeErrors.Flush();
    }
    m_nPending = 0;
  }
  m_arrBatchKeys.clear();
  // The keys of rows go out right after their commit: a crash between the two leaves a row
  // whose repeat the table's key or a second row takes, never a repeat answered without
  // a row.
  StoreKeys();
  if (!m_summaryLog.QueuedPath().empty()) m_strSummaryFile = m_summaryLog.QueuedPath();
  FlushAcctSummaries(&m_summaryLog);
  if (!m_pSettings->sync) return;
  // A summary line that did not reach the disk withholds nothing, as one not written does;
  // a detail record decides the responses unless the table holds the records.
  if (!m_summaryLog.Sync()) ReportError("Error Syncing Logfile: " + m_strSummaryFile);
  if (m_detailLog.Sync()) return;
  ReportError("Error Syncing Logfile: " + m_strDetailFile);
  if (m_pSettings->odbc) return;
  for (size_t i = 0; i < batch.Count(); ++i) batch.WithdrawReply(i);
  // Records not known to be on disk are stored again when their requests come back.
  if (m_pSettings->keys) m_pSettings->keys->Forget(m_arrTextKeys);
}

void CAcctHandler::StoreKeys() {
  if (!m_pSettings->keys || m_arrStoredKeys.empty()) return;
  KeysWritten(m_pSettings->keys->Store(m_arrStoredKeys, CurrentTime()));
}

void CAcctHandler::KeysWritten(bool written) {
  if (!written && !m_bKeysFailed)
    ReportError("Error Opening Logfile: " + m_pSettings->keys->Path());
  m_bKeysFailed = !written;
}

bool CAcctHandler::Authenticate(const CRadiusRequest& request) {
  // A Message-Authenticator that does not verify means the request was changed on the way,
  // even where its Request Authenticator is right.
  // RADIUS/1.1 has no authenticators: TLS signs the request.
  return request.Secret() &&
         (request.Radius11() ||
          (CheckRequestAuthenticator(request.Packet(), request.Length(), *request.Secret()) &&
           request.CheckMessageAuthenticator() != MessageAuthenticatorState::Invalid));
}

void CAcctHandler::SendAccountingResponse(CRadiusRequest& request) {
  // A response the socket does not take is reported through ReplyNotSent. Only an
  // authentic request from a client is answered.
  request.Reply(kAccountingResponse, 0);
}

void CAcctHandler::ReplyNotSent() { ReportError("Sendto() - Accounting Response Packet Error"); }

// Each record reads the clock once, for its stamp and its file's month alike.
int CAcctHandler::WriteAcctDetail(const CTableView& tables, const std::string& status,
                                  const StringTable& request, const CRadiusRequest* received) {
  FlushDetails();
  const time_t now = CurrentTime();
  m_strDetailFile = AcctDetailFileName(tables, now);
  return vyr::WriteAcctDetail(
      m_strDetailFile,
      received
          ? FormatAcctDetail(status, request, received->AttributesInOrder(), tables.Index(), now)
          : FormatAcctDetail(status, request, tables.Dictionary(), now),
      &m_detailLog);
}

void CAcctHandler::LogDiscarded(const char* keyword, const std::string& sender, uint64_t count) {
  if (!m_pTables) return;
  const time_t now = CurrentTime();
  m_strDetailFile = AcctDetailFileName(*m_pTables, now);
  vyr::WriteAcctDetail(m_strDetailFile, FormatAcctDiscarded(keyword, sender, count, now),
                       &m_detailLog);
}

void CAcctHandler::QueueDetail(const CTableView& tables, const std::string& status,
                               const StringTable& request, const CRadiusRequest* received) {
  const time_t now = CurrentTime();
  const std::string file = AcctDetailFileName(tables, now);
  // The records of one write go to one file; a new month's first writes those kept.
  if (file != m_strDetailBatchFile) FlushDetails();
  m_strDetailFile = m_strDetailBatchFile = file;
  const size_t at = m_strDetailBatch.size();
  // Formatted now: the attributes in order are those of the datagram being handled.
  m_strDetailBatch += received ? FormatAcctDetail(status, request, received->AttributesInOrder(),
                                                  tables.Index(), now)
                               : FormatAcctDetail(status, request, tables.Dictionary(), now);
  ++m_nDetailBatchRecords;
  if (ShowAcct) m_arrEchoes.push_back(m_strDetailBatch.substr(at));
}

bool CAcctHandler::FlushDetails() {
  if (m_strDetailBatch.empty()) return true;
  // The keys of the requests go ahead of their records, in text mode where the records
  // are what is stored.
  bool ahead = false;
  if (m_pSettings->keys && !m_pSettings->odbc) {
    const size_t first = m_arrTextKeys.size();
    for (size_t i = m_nTextFlushed; i < m_nText; ++i) {
      if (m_arrText[i].keyed) m_arrTextKeys.push_back({m_arrText[i].key, m_arrText[i].stop});
    }
    if (m_arrTextKeys.size() > first) {
      ahead = true;
      m_arrAheadKeys.assign(m_arrTextKeys.begin() + static_cast<std::ptrdiff_t>(first),
                            m_arrTextKeys.end());
    }
  }
  auto append = [this] { return m_detailLog.Append(m_strDetailBatchFile, m_strDetailBatch); };
  bool written = false;
  if (ahead) {
    // The keys, the records and a failure's cancel in one turn among the lanes.
    bool keysWritten = false;
    written = m_pSettings->keys->StoreAheadAndWrite(m_arrAheadKeys, m_strDetailBatchFile,
                                                    m_strDetailBatch, CurrentTime(), append,
                                                    &keysWritten);
    KeysWritten(keysWritten);
  } else {
    written = append();
  }
  if (written) {
    for (const std::string& record : m_arrEchoes) EchoAcctDetail(record);
  } else {
    // Each record not written is reported, as when each had a write of its own.
    for (size_t i = 0; i < m_nDetailBatchRecords; ++i) {
      ReportError("Error Opening Logfile: " + m_strDetailBatchFile);
    }
    if (ahead) {
      m_arrTextKeys.resize(m_arrTextKeys.size() - m_arrAheadKeys.size());
    }
  }
  m_strDetailBatch.clear();
  m_nDetailBatchRecords = 0;
  m_arrEchoes.clear();
  for (size_t i = m_nTextFlushed; i < m_nText; ++i) m_arrText[i].written = written;
  m_nTextFlushed = m_nText;
  return written;
}

}  // namespace vyr
