#include "server/config/ConfigFile.h"

#include <mutex>

#include "common/Text.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "server/config/ClientsFile.h"
#include "server/config/DataLines.h"
#include "server/config/DictionaryFile.h"
#include "server/core/Output.h"

namespace vyr {

int ReadConfigFile(StringTable* table, const std::string& path) {
  bool read = ForEachDataLine(path, [table](const std::string& text) {
    size_t eq = text.find('=');
    if (eq != std::string::npos)
      (*table)[TrimEnd(text.substr(0, eq))] = TrimStart(text.substr(eq + 1));
  });
  return read ? 0 : 1;
}

namespace {

// Applies the defaults that hold after every successful load.
void ApplyDefaults(StringTable* config) {
  std::string& address = (*config)["IPAddress"];
  (*config)["UserOption"];
  if (address.empty()) address = LocalHostAddress();
  for (auto [key, port] : {std::pair{"Auth", "1645"}, {"Acct", "1646"}, {"AdminPort", "7000"}}) {
    std::string& value = (*config)[key];
    if (value.empty()) value = port;
  }
}

}  // namespace

int LoadConfiguration() {
  static std::mutex loadMutex;
  std::lock_guard<std::mutex> lock(loadMutex);

  // The configuration table is never emptied: a key removed from the file keeps its value.
  auto tables = std::make_shared<CServerTables>(*CurrentTables());
  struct Step {
    bool ok;
    const char* error;
    const char* loaded;
  };
  int result = 0;
  // Each file is read only when those before it were; what was read stays loaded.
  for (auto read : {+[](CServerTables* t) {
                      return Step{ReadConfigFile(&t->ConfigTable) == 0,
                                  "Error Reading Config File.", "Configuration Loaded..."};
                    },
                    +[](CServerTables* t) {
                      return Step{ReadDictionaryFile(&t->Dictionary) == 0,
                                  "Error Loading Dictionary File.", "Dictionary Loaded..."};
                    },
                    +[](CServerTables* t) {
                      return Step{ReadClientsFile(&t->ClientSecrets) == 0,
                                  "Error Loading Clients File.", "Clients File Loaded..."};
                    },
                    +[](CServerTables* t) {
                      return Step{ReadNasFile(&t->NasTable) == 0, "Error Loading NAS Config File.",
                                  "NAS Config File Loaded..."};
                    }}) {
    Step step = read(tables.get());
    if (!step.ok) {
      ReportError(step.error);
      result = 1;
      break;
    }
    ConsoleEcho(step.loaded);
  }
  if (result == 0) {
    ConsoleEcho(Lookup(tables->ConfigTable, "UserOption") == "ODBC"
                    ? "Initialized in ODBC Mode..."
                    : "Initialized in Text Mode...");
    ApplyDefaults(&tables->ConfigTable);
  }
  PublishTables(std::move(tables));
  return result;
}

WriteResult WriteTableFile(const std::string& path, const StringTable& table, TableForm form) {
  constexpr size_t kLineBuffer = 2048;  // terminator included
  const char* separator = form == TableForm::Config ? " = " : "\t";
  std::string data;
  for (const auto& [key, value] : table) {
    std::string line = key + separator + value + "\r\n";
    // The line buffer holds the line with a single LF and its terminator.
    if (line.size() - 1 + 1 > kLineBuffer) return WriteResult::LineTooLong;
    data += line;
  }
  return WriteWholeFile(path, data) ? WriteResult::Written : WriteResult::CannotCreate;
}

}  // namespace vyr
