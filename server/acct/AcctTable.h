// The ODBC accounting table: one row per accepted Accounting-Request, the listed request
// attributes in the columns the configuration names for them, and optionally the time of
// the insert. Used by the accounting listener on its own connection.
#pragma once

#include <string>
#include <vector>

#include "common/StringTable.h"
#include "server/users/Database.h"

namespace vyr {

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

}  // namespace vyr
