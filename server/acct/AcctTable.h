// The ODBC accounting table: one row per accepted Accounting-Request, the listed request
// attributes in the columns the configuration names for them, and optionally the time of
// the insert. Used by the accounting listener on its own connection.
#pragma once

#include <string>
#include <vector>

#include "common/StringTable.h"
#include "server/users/Database.h"

namespace vyr {

// The item of AcctODBCAttributes whose column takes the request's key (AFN-KEY names it),
// the value the request map holds under the item. A row with it is inserted so that the
// first row of a key stays and a second one is passed over without a failure, where the
// data source has a unique index on the column (PostgreSQL and SQLite: ON CONFLICT DO
// NOTHING; other data sources get the plain INSERT).
inline constexpr const char* kAcctKeyItem = "KEY";

// Splits `attributes` (AcctODBCAttributes, at most 65535 characters used) at commas and
// spaces into the item list, in order, and maps each item to the value of the key "AFN-"
// and the item in `config` (empty when the key is missing). Both outputs are emptied first.
void BuildAcctColumns(const std::string& attributes, const StringTable& config,
                      std::vector<std::string>* columns, StringTable* columnMap);

// Inserts one row into `table`: every non-empty request value whose attribute number is
// listed goes into its column, then, when TS is listed, the local time as
// "%m/%d/%Y %H:%M:%S". 1 when the row was inserted; 0 when no listed attribute is present,
// a name is refused, or the insert fails. A connection found broken is closed and opened
// again before the 0 is returned, so that the NAS's repeat finds a fresh one. The
// statement and its values are echoed after a success with ShowAcct and after a failure
// with ShowAuth or ShowAcct.
int InsertAcctRecord(CDatabase& db, const std::string& table,
                     const std::vector<std::string>& columns, const StringTable& columnMap,
                     const StringTable& request);

// The rows of several requests, each as InsertAcctRecord makes it, in one transaction:
// one multi-row INSERT for the requests that fill the same columns, all committed together.
// When any of it fails, nothing of it is kept and every request is inserted again on its
// own (InsertAcctRecord), so that a bad row costs only its own result; but when the
// connection was lost, none is stored (the commit may have gone through or not) and the
// connection is opened again, as by InsertAcctRecord. (*stored)[i] is 1
// when the row of requests[i] is in the table, else 0. Echoed as InsertAcctRecord echoes,
// one line per row. Where the data source takes one writer at a time (SQLite), the batches
// that lanes of the process store at the same time go into one transaction, written by
// one of them, with the same outcome for each as above.
void InsertAcctRecords(CDatabase& db, const std::string& table,
                       const std::vector<std::string>& columns, const StringTable& columnMap,
                       const std::vector<const StringTable*>& requests, std::vector<int>* stored);

}  // namespace vyr
