// The configuration file, the load of all four data files, and the table writer.
#pragma once

#include <string>
#include <vector>

#include "common/StringTable.h"
#include "server/config/Tables.h"

namespace vyr {

// Reads "key = value" lines into the table (entries are overwritten, never removed).
// 0 when read, 1 when the file could not be opened (table unchanged).
int ReadConfigFile(StringTable* table, const std::string& path = kConfigFile);

// Reads the configuration, dictionary, clients and NAS files into a new set of tables,
// applies the defaults and publishes the set; 0 on success, 1 at the first failure (what
// was read before it is published). A layout that CheckHostFiles refuses gives 1 and
// publishes nothing, the tables before staying in force. Loads are serialised.
int LoadConfiguration();

// The addresses IPAddress lists, separated by ","; each listener binds each. An empty
// setting gives one empty address (which binds nothing).
std::vector<std::string> ListenAddresses(const StringTable& config);

// "%s = %s\n", or "%s\t%s\n" where the value is the clients file's secret or the rest of a
// RADIUS over TLS client's line after its name.
enum class TableForm { Config, Clients, RadSecClients };

enum class WriteResult { Written, CannotCreate, LineTooLong };

// The first entry the file could not give back as it was written: a key or value holding a
// LF (it would end the line and start another), a key beginning with "#" (read as a
// comment), and in the clients file a blank or tab inside an address or secret (read as the
// end of the field). A value of blanks only stands for the empty value and is kept. In the
// RADIUS over TLS clients file every entry must also be a client line that file takes
// (RadSecClientsProblem). Null when every entry can be stored.
const std::string* TableFileProblem(const StringTable& table, TableForm form);

// Replaces the file, all at once, with one line per entry of the table, CR LF line ends.
// The old file's comment lines, blank lines and key order are kept: a key's line changes
// only when its value does, lines of keys not in the table go, new keys are added at the
// end. A line that would not fit the 2048-character line buffer is refused before the file
// is touched; CannotCreate leaves the old file exactly as it was. A new file is created
// 0600; a rewrite keeps the file's rights or tightens them (ReplaceFile).
WriteResult WriteTableFile(const std::string& path, const StringTable& table, TableForm form);
// The octets WriteTableFile would write, into *data; LineTooLong as there.
WriteResult BuildTableFile(const std::string& path, const StringTable& table, TableForm form,
                           std::string* data);

}  // namespace vyr
