// The handler of the accounting listener (mode 2): the start-up that fixes the logging
// mode, and for each datagram the sender check, the look-up of the keys of requests stored
// lately (a repeat is answered without a second record), the record (detail log,
// accounting table, or both), the summary line of a Stop and the Accounting-Response once
// the record is stored.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/StringTable.h"
#include "platform/Files.h"
#include "server/acct/AcctKeys.h"
#include "server/config/Tables.h"
#include "server/core/Output.h"
#include "server/radius/Packet.h"
#include "server/radius/RadiusHandler.h"
#include "server/radius/TableView.h"
#include "server/users/Database.h"

namespace vyr {

// The dictionary's value name of the request's Acct-Status-Type ("stop" for 2 with the
// shipped dictionary); empty when the dictionary names neither the attribute nor the value.
std::string AcctStatusName(const StringTable& request, const CDictionary& dict);

// What the accounting listener reads once per start, shared read-only by its lanes'
// handlers: the logging mode, AcctSync, the summary's attributes, the accounting table's
// name and columns, and the keys of the requests stored lately (null when none are kept;
// the store takes its own lock).
struct CAcctSettings {
  // Whether records go to the accounting table, and whether the detail log is written as
  // well ("Both").
  bool odbc = false;
  bool keepText = false;
  // AcctSync: anything but "No" syncs the logs once per batch.
  bool sync = true;
  std::string logSummaryAttributes;
  std::string table;
  std::vector<std::string> columns;
  StringTable columnMap;
  // Whether the table's rows take the key (the item KEY).
  bool tableKey = false;
  std::shared_ptr<CAcctKeys> keys;
};

class CAcctHandler;

class CAcctHandlerFactory : public CRadiusHandlerFactory {
 public:
  const char* PortKey() const override { return "Acct"; }
  uint16_t DefaultPort() const override { return 1646; }
  const char* Banner() const override { return "Accounting Listening on Port "; }
  unsigned char RequestCode() const override { return kAccountingRequest; }
  unsigned char StatusReplyCode() const override { return kAccountingResponse; }
  // The detail record lists the attributes as they came.
  bool KeepsAttributeOrder() const override { return true; }
  // Writes the start record after a bind, reads the accounting keys and settles the
  // logging mode (opening the accounting table's connection), and reports "VyrRadius
  // Accounting Service Started.". Not to serve when the connection could not be opened.
  std::unique_ptr<CRadiusHandler> Start(const CTableView& tables, bool bound, bool* serve) override;
  // ListenerLanes: ODBCConnections counts with ODBC accounting.
  size_t Lanes() const override { return m_nLanes; }
  std::unique_ptr<CRadiusHandler> MakeHandler(const CTableView& tables) override;
  // Reports "VyrRadius Accounting Service Terminated.".
  void Stop() override;

 private:
  // Reads the accounting table's settings and opens the first handler's connection; false
  // when the listener must not serve (the connection could not be opened).
  bool StartTable(CAcctHandler& handler, const CTableView& tables, const StringTable& startRequest);

  std::shared_ptr<CAcctSettings> m_pSettings;
  size_t m_nLanes = 1;
};

class CAcctHandler : public CRadiusHandler {
 public:
  explicit CAcctHandler(std::shared_ptr<const CAcctSettings> settings);
  void UseTables(const CTableView& tables) override { m_pTables = &tables; }
  // A listed sender whose Request Authenticator is right, and whose Message-Authenticator,
  // where the request carries one, is right too.
  bool Authenticate(const CRadiusRequest& request) override;
  void BeginBatch(const CRadiusBatch&) override { m_arrTextKeys.clear(); }
  // One pass: check, record, answer. False for the wake-up datagram.
  bool Handle(CRadiusRequest& request) override { return ProcessAccountingRequest(request); }
  // Stores the rows kept for the receive together, committed before any of its responses
  // is sent; the response of a row not stored is withdrawn. With AcctSync the detail and
  // summary records of the receive are then brought to stable storage; when the detail
  // log's could not be, every response of the receive is withdrawn.
  void EndBatch(CRadiusBatch& batch) override;
  void ReplyNotSent() override;
  // Closes the accounting table's connection, on the lane's own thread: the lanes of a
  // stopping listener close theirs side by side.
  void Stop() override { m_db.CloseDatabase(); }
  // One detail record for the count, with the tables of the last datagram (no record
  // before the first).
  void LogDiscarded(const char* keyword, const std::string& sender, uint64_t count) override;

 private:
  friend class CAcctHandlerFactory;

  // AcctSync for the detail and summary logs.
  void SetDurable();
  bool ProcessAccountingRequest(CRadiusRequest& request);
  // The 20-octet Accounting-Response to the request.
  void SendAccountingResponse(CRadiusRequest& request);
  // The detail record of the request map under the status text, written at once (after
  // the records kept for the receive), its attribute lines those of the received datagram
  // where there is one; 1 written, 0 not.
  int WriteAcctDetail(const CTableView& tables, const std::string& status,
                      const StringTable& request, const CRadiusRequest* received = nullptr);
  // The same, kept to be written with the others of the receive by FlushDetails.
  void QueueDetail(const CTableView& tables, const std::string& status, const StringTable& request,
                   const CRadiusRequest* received = nullptr);
  // Writes the detail records kept, in one write; the requests whose records were not
  // written are marked so. False when the write failed (reported).
  bool FlushDetails();
  // The key of the request when keys are kept or the table takes them; false otherwise.
  bool RequestKey(const CRadiusRequest& request, CAcctKey* key) const;
  // Keeps the keys of the receive's stored rows.
  void StoreKeys();
  // Reports a failure to write keys once until they are written again.
  void KeysWritten(bool written);
  // The accounting table's connection opened; false when the connect failed. It stays
  // open to the end of the lane.
  bool OpenTable(const StringTable& config);

  // A request of the receive: its place, whether it is a Stop, and its key if it has one.
  struct CRequestRow {
    size_t position = 0;
    bool stop = false;
    bool keyed = false;
    CAcctKey key;
  };
  // A request whose row waits for the end of its receive.
  struct CPendingRow : CRequestRow {
    StringTable attributes;
  };
  // A request whose detail record waits for the end of its receive (text mode), with the
  // summary line of a Stop.
  struct CTextRow : CRequestRow {
    bool written = true;
    std::string summaryFile;
    std::string summary;
  };

  // The settings of the listener's start.
  std::shared_ptr<const CAcctSettings> m_pSettings;
  // The accounting table's connection with ODBC accounting; closed by Stop.
  CDatabase m_db;
  // The records the table did not take, reported once per interval with their count.
  CRepeatedErrors m_storeErrors;
  // The rows of the receive (their entries kept from receive to receive), the first
  // m_nPending of them in use, and the tables they came with.
  std::vector<CPendingRow> m_arrPending;
  size_t m_nPending = 0;
  const CTableView* m_pPendingTables = nullptr;
  std::vector<const StringTable*> m_arrRowRequests;
  std::vector<int> m_arrStored;
  // A failure to write the keys was reported and not yet followed by a write.
  bool m_bKeysFailed = false;
  // The text-mode requests of the receive, the first m_nText in use, those up to
  // m_nTextFlushed with their records written or failed; the echoes of records kept.
  std::vector<CTextRow> m_arrText;
  size_t m_nText = 0;
  size_t m_nTextFlushed = 0;
  std::vector<std::string> m_arrEchoes;
  // The detail records kept for one write, how many, and their file.
  std::string m_strDetailBatch;
  size_t m_nDetailBatchRecords = 0;
  std::string m_strDetailBatchFile;
  // The keys written ahead of the records of the receive, and those of the last write.
  std::vector<CAcctKeys::CStored> m_arrTextKeys;
  std::vector<CAcctKeys::CStored> m_arrAheadKeys;
  // The keys of the requests of the receive, and those of its stored rows.
  std::vector<CAcctKey> m_arrBatchKeys;
  std::vector<CAcctKeys::CStored> m_arrStoredKeys;
  // The tables in force.
  const CTableView* m_pTables = nullptr;
  // The open detail and summary logs, and the file each last record went to.
  CRecordAppender m_detailLog;
  CRecordAppender m_summaryLog;
  std::string m_strDetailFile;
  std::string m_strSummaryFile;
};

}  // namespace vyr
