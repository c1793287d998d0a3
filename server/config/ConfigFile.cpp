#include "server/config/ConfigFile.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "common/Text.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "server/config/ClientsFile.h"
#include "server/config/DataLines.h"
#include "server/config/DictionaryFile.h"
#include "server/config/HostFiles.h"
#include "server/config/RadSecClientsFile.h"
#include "server/core/Output.h"

namespace vyr {

int ReadConfigFile(StringTable* table, const std::string& path) {
  bool read = ForEachDataLine(path, [table](const std::string& text) {
    std::string key, value;
    if (SplitConfigLine(text, &key, &value)) (*table)[key] = std::move(value);
  });
  return read ? 0 : 1;
}

std::vector<std::string> ListenAddresses(const StringTable& config) {
  std::vector<std::string> addresses;
  for (const std::string& piece : SplitTokens(Lookup(config, "IPAddress"), ",")) {
    std::string address = Trim(piece);
    if (!address.empty()) addresses.push_back(std::move(address));
  }
  if (addresses.empty()) addresses.emplace_back();
  return addresses;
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
  for (auto read :
       {+[](CServerTables* t) {
          return Step{ReadConfigFile(&t->ConfigTable) == 0, "Error Reading Config File.",
                      "Configuration Loaded..."};
        },
        +[](CServerTables* t) {
          return Step{ReadDictionaryFile(&t->Dictionary) == 0, "Error Loading Dictionary File.",
                      "Dictionary Loaded..."};
        },
        +[](CServerTables* t) {
          const bool read = ReadClientsFile(&t->ClientSecrets) == 0;
          t->ClientIndex = CClientIndex(t->ClientSecrets);
          return Step{read, "Error Loading Clients File.", "Clients File Loaded..."};
        },
        +[](CServerTables* t) {
          return Step{ReadNasFile(&t->NasTable) == 0, "Error Loading NAS Config File.",
                      "NAS Config File Loaded..."};
        },
        +[](CServerTables* t) {
          // Optional: where it is missing, the clients file lists the
          // administrators too.
          t->AdminSecrets.clear();
          t->AdminIndex = CClientIndex();
          t->AdminClientsListed = FileExists(kAdminClientsFile);
          if (!t->AdminClientsListed) return Step{true, nullptr, nullptr};
          const bool read = ReadClientsFile(&t->AdminSecrets, kAdminClientsFile) == 0;
          t->AdminIndex = CClientIndex(t->AdminSecrets);
          return Step{read, "Error Loading Admin Clients File.", "Admin Clients File Loaded..."};
        }}) {
    Step step = read(tables.get());
    if (!step.ok) {
      ReportError(step.error);
      result = 1;
      break;
    }
    if (step.loaded) ConsoleEcho(step.loaded);
  }
  // A layout other users can read or steer is not served from: the tables loaded before
  // stay in force.
  if (result == 0 && CheckHostFiles(tables->ConfigTable) != 0) return 1;
  if (result == 0) {
    ConsoleEcho(Lookup(tables->ConfigTable, "UserOption") == "ODBC"
                    ? "Initialized in ODBC Mode..."
                    : "Initialized in Text Mode...");
    ApplyDefaults(&tables->ConfigTable);
  }
  PublishTables(std::move(tables));
  return result;
}

namespace {

// The key and value a line of the file sets when read in the form; false for a line that
// sets none (blank, comment, a configuration line without "=").
bool ReadTableLine(const std::string& raw, TableForm form, std::string* key, std::string* value) {
  const std::string text = Trim(raw);
  if (IsSkippedLine(text)) return false;
  if (form == TableForm::Config) return SplitConfigLine(text, key, value);
  if (form == TableForm::RadSecClients) {
    SplitRadSecClientLine(text, key, value);
  } else {
    SplitClientsLine(text, key, value);
  }
  return true;
}

}  // namespace

const std::string* TableFileProblem(const StringTable& table, TableForm form) {
  auto breaksField = [](const std::string& text, bool field) {
    return text.find('\n') != std::string::npos ||
           (field && TrimView(text).find_first_of(" \t") != std::string_view::npos);
  };
  // A RADIUS over TLS client's value is the rest of its line, blanks between its fields.
  const bool valueIsField = form == TableForm::Clients;
  for (const auto& [key, value] : table) {
    if (breaksField(key, form != TableForm::Config) || breaksField(value, valueIsField) ||
        TrimView(key).starts_with('#')) {
      return &key;
    }
  }
  return form == TableForm::RadSecClients ? RadSecClientsProblem(table) : nullptr;
}

WriteResult BuildTableFile(const std::string& path, const StringTable& table, TableForm form,
                           std::string* out) {
  constexpr size_t kLineBuffer = 2048;  // terminator included
  const char* separator = form == TableForm::Config ? " = " : "\t";
  std::string& data = *out;
  data.clear();
  bool tooLong = false;
  auto addEntry = [&](const std::string& key, const std::string& value) {
    // The line buffer holds the line with a single LF and its terminator.
    const size_t length = key.size() + std::strlen(separator) + value.size() + 1;
    if (length + 1 > kLineBuffer) tooLong = true;
    data += key + separator + value + "\r\n";
  };

  // The file as the administrator keeps it: comments, blank lines and the order of the
  // keys stay; a key's line is rewritten only when its value changes, the lines of keys
  // the table no longer holds (and repeats of a key) go, and new keys follow at the end.
  std::set<std::string> placed;
  CLineReader old(path, true);
  std::string raw, key, value;
  while (old.Next(&raw)) {
    if (!ReadTableLine(raw, form, &key, &value)) {
      data += raw + "\r\n";
      continue;
    }
    auto entry = table.find(key);
    if (entry == table.end() || !placed.insert(key).second) continue;
    if (entry->second == value) {
      data += raw + "\r\n";
    } else {
      addEntry(key, entry->second);
    }
  }
  std::vector<const StringTable::value_type*> added;
  for (const auto& entry : table) {
    if (!placed.count(entry.first)) added.push_back(&entry);
  }
  std::sort(added.begin(), added.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* entry : added) addEntry(entry->first, entry->second);

  return tooLong ? WriteResult::LineTooLong : WriteResult::Written;
}

WriteResult WriteTableFile(const std::string& path, const StringTable& table, TableForm form) {
  std::string data;
  const WriteResult built = BuildTableFile(path, table, form, &data);
  if (built != WriteResult::Written) return built;
  // Both files hold secrets (the clients' and a database password).
  return ReplaceFile(path, data, 0600) == 0 ? WriteResult::Written : WriteResult::CannotCreate;
}

}  // namespace vyr
