// The run layout: the one part of the test support that needs the built program.
#include <filesystem>

#include "common/Text.h"
#include "testing/TestSupport.h"

#ifndef VYR_SERVER_BINARY
#error "VYR_SERVER_BINARY must name the built program"
#endif
#ifndef VYR_SOURCE_DIR
#error "VYR_SOURCE_DIR must name the source tree"
#endif

namespace vyr::testing {

namespace fs = std::filesystem;

// The temporary folder already exists here, since m_dir is built before the body runs. The order
// matters: the shipped files are copied first, their rights are narrowed next, and the clients
// file and ports are written last, because SetConfig edits the copied VyrRadius.cfg.
CRunLayout::CRunLayout() {
  std::vector<uint16_t> ports = FreePorts(4);
  m_auth = ports[0];
  m_acct = ports[1];
  m_admin = ports[2];
  m_adminTls = ports[3];
  // A copy, not a link: the program finds its home from its own file's folder.
  fs::copy_file(VYR_SERVER_BINARY, Program());
  fs::copy(std::string(VYR_SOURCE_DIR) + "/config", Path("config"), fs::copy_options::recursive);
  fs::copy(std::string(VYR_SOURCE_DIR) + "/users", Path("users"), fs::copy_options::recursive);
  fs::create_directory(Path("logs"));
  // The copies carry the checkout's rights; the server serves only from private ones.
  for (const char* folder : {"config", "users", "logs"}) {
    // The recursive iterator yields what is inside the folder but not the folder itself, so its
    // own rights are set apart.
    fs::permissions(Path(folder), fs::perms::owner_all);
    for (const auto& entry : fs::recursive_directory_iterator(Path(folder))) {
      fs::permissions(entry.path(), entry.is_directory()
                                        ? fs::perms::owner_all
                                        : fs::perms::owner_read | fs::perms::owner_write);
    }
  }
  // WriteFile truncates, so this one line, address and secret parted by a tab, replaces a
  // Clients.cfg that came with the copy.
  WriteConfigFile("Clients.cfg", "127.0.0.1\t" + Secret() + "\n");
  SetConfig({{"Auth", std::to_string(m_auth)},
             {"Acct", std::to_string(m_acct)},
             {"AdminPort", std::to_string(m_admin)},
             {"AdminTLSPort", std::to_string(m_adminTls)},
             // The TLS link's tests turn it on; the others speak the plain link alone.
             {"AdminTLS", "No"}});
}

// Keys found in the file are rewritten at their place and struck from `pending`; what is left
// there at the end had no line yet and is appended. With {"Auth", "20500"}, a line "Auth=1"
// becomes "Auth = 20500". Comments and lines without '=' pass through as they were.
void CRunLayout::SetConfig(const StringTable& values) {
  StringTable pending = values;
  std::string out;
  for (const std::string& line : ReadLines(Path("config/VyrRadius.cfg"))) {
    std::string text = Trim(line);
    size_t eq = text.find('=');
    if (!IsSkippedLine(text) && eq != std::string::npos) {
      auto it = pending.find(TrimEnd(text.substr(0, eq)));
      if (it != pending.end()) {
        out += it->first + " = " + it->second + "\n";
        // The new line is built before the erase, which makes `it` invalid.
        pending.erase(it);
        continue;
      }
    }
    out += line + "\n";
  }
  for (const auto& [k, v] : pending) out += k + " = " + v + "\n";
  WriteFile(Path("config/VyrRadius.cfg"), out);
}

void CRunLayout::WriteConfigFile(const std::string& name, const std::string& data) {
  WriteFile(Path("config/" + name), data);
}

void CRunLayout::WriteUser(const std::string& name, const std::string& data) {
  WriteFile(Path("users/" + name), data);
}

StringTable CRunLayout::ConfigFile() const {
  StringTable table;
  for (const std::string& line : ReadLines(Path("config/VyrRadius.cfg"))) {
    const std::string text = Trim(line);
    const size_t eq = text.find('=');
    if (IsSkippedLine(text) || eq == std::string::npos) continue;
    // The split is at the first '=', so "A = b=c" gives key "A" and value "b=c". When a key stands
    // twice, the later line wins.
    table[TrimEnd(text.substr(0, eq))] = TrimStart(text.substr(eq + 1));
  }
  return table;
}

std::string CRunLayout::AdminLog() const {
  for (const std::string& name : ListDir(Path("logs"))) {
    // rfind with position 0 tests for a prefix. ListDir sorts, so with several matches the first
    // by name is read.
    if (name.rfind("Admin.", 0) == 0) return ReadFile(Path("logs/" + name));
  }
  return {};
}

bool CRunLayout::WaitForAdminLog(const std::string& text, int n) const {
  // The log is read afresh at each poll, and more than n occurrences also satisfy the wait.
  return WaitUntil([&] { return CountOf(AdminLog(), text) >= n; }, std::chrono::seconds(10));
}

}  // namespace vyr::testing
