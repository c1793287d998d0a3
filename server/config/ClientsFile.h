// The clients file (address and shared secret) and the NAS file (per-NAS reply defaults).
#pragma once

#include <string>

#include "common/StringTable.h"
#include "server/config/Tables.h"

namespace vyr {

// Empties the table, then reads "address secret" lines; 0 when read, 1 when not opened.
int ReadClientsFile(StringTable* clients, const std::string& path = kClientsFile);
// Empties the table, then reads "name = value" lines under "client = address" sections;
// 0 when read, 1 when not opened.
int ReadNasFile(StringTable* nas, const std::string& path = kNasFile);

}  // namespace vyr
