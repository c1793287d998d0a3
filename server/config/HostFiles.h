// What the server holds on the host and keeps from other local users: the rights of the
// files with secrets and passwords and of the folders it serves from, checked at every
// load, and the clients file's first secret, made at the first start.
#pragma once

#include <string>

#include "common/StringTable.h"

namespace vyr {

// Checks the home folder, the config folder, the configuration and clients files, the
// users folder (text mode) and the logs folder that `config` names. Refused: a folder or a
// file of secrets readable or writable by others or writable by its group, or owned by
// another user than the server's (root's are allowed); the home folder writable by others.
// A missing path is left to its reader. Each refusal is reported with what mends it
// (ReportError); 0 when all is safe, 1 when any was refused.
int CheckHostFiles(const StringTable& config);

// Before the first load: the config folder is checked as above and, when the clients file
// is missing or lists no client with a secret, 127.0.0.1 is written to it with a new
// random secret of 32 letters and digits (a missing file is created 0600). The secret is
// shown once on the console with where it is stored; without a console only where it is
// stored is reported. 0 when the start may go on, 1 after a reported failure.
int PrepareClientsFile();

// A new random secret of `length` letters and digits, from the system's random source,
// under which the plain administration link carries every command word; empty when that
// source cannot be read.
std::string RandomSecret(size_t length = 32);

}  // namespace vyr
