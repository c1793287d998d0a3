// The process-wide tables of the server: the configuration, the client secrets, the NAS
// defaults and the dictionary. LoadConfiguration builds a complete new set and publishes
// it at once, so a worker never sees a table half rebuilt: readers take a snapshot with
// CurrentTables() and keep using it for as long as they hold it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/StringTable.h"
#include "server/config/ClientIndex.h"

namespace vyr {

struct CDictionary {
  StringTable DictNumbers;                     // name and number -> number
  StringTable DictNames;                       // name and number -> name
  StringTable DictTypes;                       // name and number -> type word
  StringTable DictValueNumbers;                // "name:value name" -> value number
  StringTable DictValueNames;                  // "name:value number" -> value name
  std::vector<std::string> DictAttributeList;  // attribute names in file order
};

struct CServerTables {
  StringTable ConfigTable;
  StringTable ClientSecrets;  // client address or network -> shared secret
  CClientIndex ClientIndex;   // its networks (and addresses in another form)
  // The workstations that may use the administration link, each with its own secret, when
  // the administration clients file exists; without it every RADIUS client may.
  StringTable AdminSecrets;
  CClientIndex AdminIndex;
  bool AdminClientsListed = false;
  StringTable NasTable;  // "address:attribute name" -> value
  CDictionary Dictionary;
};

using TablesPtr = std::shared_ptr<const CServerTables>;

// The tables as last published; never null (empty tables before the first load).
TablesPtr CurrentTables();
// Replaces the published tables (LoadConfiguration, and tests).
void PublishTables(TablesPtr tables);

// Paths of the data files, relative to the home directory.
inline constexpr const char* kConfigFile = "./config/VyrRadius.cfg";
inline constexpr const char* kDictionaryFile = "./config/Dictionary.cfg";
inline constexpr const char* kClientsFile = "./config/Clients.cfg";
inline constexpr const char* kNasFile = "./config/NAS.cfg";
inline constexpr const char* kAdminClientsFile = "./config/AdminClients.cfg";
// The administration link's own certificate and key, where AdminCertificate and AdminKey
// name none.
inline constexpr const char* kAdminCertificateFile = "./config/AdminTLS.crt";
inline constexpr const char* kAdminKeyFile = "./config/AdminTLS.key";

}  // namespace vyr
