/*
 * Serves accounting requests one at a time on an attached CRadiusThread, which holds the packet
 * buffer, the request map and the database connection. Run attaches the thread, settles text or
 * table logging in StartUp and then repeats ProcessAccountingRequest until it returns false. Each
 * pass checks the sender, stores the record and only then answers. Attach must come first, because
 * the start-up and the passes reach the request and the configuration through m_pListener.
 */
#include "server/acct/AcctListener.h"

#include "common/Text.h"
#include "server/acct/AcctLog.h"
#include "server/acct/AcctTable.h"
#include "server/core/Output.h"
#include "server/radius/Packet.h"

namespace vyr {

// Value 2 is looked up under the attribute's name followed by ":2". The name keeps the
// dictionary's spelling, so the caller lowers its case before comparing.
std::string AcctStatusName(const StringTable& request, const CDictionary& dict) {
  const std::string& attribute = Lookup(dict.DictNames, "40");
  return Lookup(dict.DictValueNames, attribute + ":" + Lookup(request, "40"));
}

void CAcctListener::Run(CRadiusThread& listener, bool serve) {
  Attach(listener);
  // The start record follows a successful bind only.
  if (serve) WriteAcctDetail("VyrRadius ACCT_INIT");
  // The start-up runs even when serve is false, so a failed connect is still recorded. It can only
  // turn serve off, never on.
  if (!StartUp()) serve = false;
  ReportInfo("VyrRadius Accounting Service Started.");
  if (serve) {
    while (ProcessAccountingRequest()) {
    }
  }
  ReportInfo("VyrRadius Accounting Service Terminated.");
}

bool CAcctListener::StartUp() {
  CRadiusThread& l = *m_pListener;
  const StringTable& config = l.Tables().ConfigTable;
  l.m_strLogSummaryAttributes = Lookup(config, "LogSummaryAttributes");
  m_strAcctODBCAttributes = Lookup(config, "AcctODBCAttributes");
  // The flags are copied, so a fall back to text below changes this object's mode and leaves the
  // listener's own flag as it was.
  m_bOdbcAcct = l.m_bOdbcAcct;
  m_bKeepText = l.m_bKeepText;
  if (!m_bOdbcAcct) {
    l.m_strAcctLogging = "Text";
    return true;
  }

  // The listener's store fields carry the accounting data source and its login to
  // OpenAcctDatabase, so they must be set before it is called.
  l.m_strUserStore = Lookup(config, "AcctDSN");
  l.m_strStoreUser = Lookup(config, "AcctDSNUser");
  l.m_strStorePass = Lookup(config, "AcctDSNPass");
  m_strAcctODBCTable = Lookup(config, "AcctODBCTable");
  // The two keys are checked separately, so both messages appear when both are missing. With no
  // AcctDSN but a table "acct", this check clears the flag, the connect is skipped and the last
  // branch sets "Text".
  if (l.m_strUserStore.empty()) {
    ReportError("No AcctDSN Specified in VyrRadius.cfg.  Switching To TEXT Mode.");
    m_bOdbcAcct = false;
  }
  if (m_strAcctODBCTable.empty()) {
    ReportError("No AcctODBCTable Specified in VyrRadius.cfg.  Switching to TEXT Mode.");
    m_bOdbcAcct = false;
    l.m_strAcctLogging = "Text";
  } else if (m_bOdbcAcct) {
    // Zero means the connect failed. Unlike a missing key, this does not fall back to text: the
    // listener ends without serving.
    if (OpenAcctDatabase() == 0) {
      WriteAcctDetail("ODBC-CONNECTION-FAILED");
      return false;
    }
  } else {
    l.m_strAcctLogging = "Text";
  }
  return true;
}

int CAcctListener::OpenAcctDatabase() {
  CRadiusThread& l = *m_pListener;
  BuildAcctColumns(m_strAcctODBCAttributes, l.Tables().ConfigTable, &m_arrAcctColumns,
                   &m_mapAcctColumns);
  // The connection stays open to the end of the listener and is released with it.
  l.m_pConnection = std::make_unique<CDatabase>();
  return l.m_pConnection->OpenDatabase(l.m_strUserStore, l.m_strStoreUser, l.m_strStorePass);
}

int CAcctListener::InsertAcctRecord() {
  CRadiusThread& l = *m_pListener;
  // The vyr:: qualifier selects the free function; the bare name would find this member, which
  // takes no arguments.
  return vyr::InsertAcctRecord(*l.m_pConnection, m_strAcctODBCTable, m_arrAcctColumns,
                               m_mapAcctColumns, l.m_mapRequest);
}

bool CAcctListener::ProcessAccountingRequest() {
  CRadiusThread& l = *m_pListener;
  if (l.m_hStopEvent.IsSet()) return false;
  // Cleared before the receive so that no attribute of the previous datagram ends up in this one's
  // record.
  l.ClearRequest();
  if (l.ReceivePacket()) {
    WriteAcctDetail("ACCT_SHUTDOWN");
    return false;
  }
  if (l.m_abWork[0] != kAccountingRequest) {
    WriteAcctDetail("NO-REQUEST");
    return true;
  }

  const StringTable& secrets = l.Tables().ClientSecrets;
  auto client = secrets.find(l.PeerAddress());
  if (client == secrets.end()) {
    if (ShowAcct) {
      ConsoleEcho("Accounting-Request from unknown client " + l.PeerAddress() + " discarded");
    }
    return true;
  }
  if (!CheckRequestAuthenticator(l.m_abWork.get(), l.m_nReceived, client->second)) {
    if (ShowAcct) {
      ConsoleEcho("Accounting-Request from " + l.PeerAddress() +
                  " with a wrong Request Authenticator discarded");
    }
    return true;
  }

  const std::string status = AcctStatusName(l.m_mapRequest, l.Tables().Dictionary);
  // In table mode the insert alone decides whether the request is answered; the text record kept
  // beside it does not count. In text mode the detail record decides.
  int stored;
  if (m_bOdbcAcct) {
    stored = InsertAcctRecord();
    if (stored == 0) ReportError("Accounting - ODBC Error(21)");
    if (m_bKeepText) WriteAcctDetail(status);
  } else {
    stored = WriteAcctDetail(status);
  }
  // Without a stored record the NAS gets no answer and sends the request again.
  if (stored == 0) return true;
  // The result is ignored, so a summary line that could not be written does not withhold the
  // response.
  if (ToLower(status) == "stop") WriteAcctSummary();
  SendAccountingResponse();
  return true;
}

void CAcctListener::SendAccountingResponse() {
  CRadiusThread& l = *m_pListener;
  const CServerTables& tables = l.Tables();
  // The reply carries no attributes, which leaves the bare 20-octet header. The peer must still be
  // that of the current request, as its address selects the secret.
  size_t length = l.EncodeWorkReply(kAccountingResponse, StringTable{},
                                    Lookup(tables.ClientSecrets, l.PeerAddress()));
  // A response the socket does not take is reported through ResponseNotSent.
  l.SendWork(length);
}

void CAcctListener::ResponseNotSent() {
  ReportError("Sendto() - Accounting Response Packet Error");
}

int CAcctListener::WriteAcctDetail(const std::string& status) {
  CRadiusThread& l = *m_pListener;
  const CServerTables& tables = l.Tables();
  return vyr::WriteAcctDetail(AcctDetailFileName(tables.ConfigTable),
                              FormatAcctDetail(status, l.m_mapRequest, tables.Dictionary),
                              &m_detailLog);
}

int CAcctListener::WriteAcctSummary() {
  CRadiusThread& l = *m_pListener;
  const StringTable& config = l.Tables().ConfigTable;
  // The file name is worked out anew for each line, while the attribute list is the one StartUp
  // read.
  return vyr::WriteAcctSummary(AcctSummaryFileName(config),
                               FormatAcctSummary(l.m_mapRequest, l.m_strLogSummaryAttributes),
                               &m_summaryLog);
}

}  // namespace vyr
