#include "server/users/TextUserStore.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <mutex>

#include "common/LinkCodec.h"
#include "common/Text.h"
#include "platform/Files.h"
#include "server/core/FormatNow.h"

namespace vyr {

namespace {

constexpr const char* kLineEnd = "\r\n";
// User files hold passwords in plain text, so a new file is readable by its owner only.
constexpr unsigned kUserFileMode = 0600;
constexpr size_t kMaxAttributeLine = 1022;
// No line the server writes is longer than one message of the link, which brings a
// user's record whole. A file with a longer line is no user record, and reading it must
// not cost its size in memory: it is passed over as it comes and the file not used, since
// whatever it held (a calling station, an interval) might have restricted the user.
constexpr size_t kMaxUserFileLine = kLinkMaxMessage;

bool HasLineBreakOrZero(const std::string& text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

std::string UserFilePath(const std::string& dir, const std::string& name) {
  return dir + "/" + name;
}

// One line of a user file: trimmed, blank and comment lines skipped, key before the first
// run of "=", value up to the next "=", neither trimmed again. False when the line sets
// nothing (also for a line made only of "=").
bool ParseUserLine(std::string_view raw, std::string* key, std::string* value) {
  const std::string_view text = TrimView(raw);
  if (text.empty() || text[0] == '#') return false;
  size_t i = 0;
  while (i < text.size() && text[i] == '=') ++i;
  size_t begin = i;
  while (i < text.size() && text[i] != '=') ++i;
  key->assign(text.substr(begin, i - begin));
  FoldToLower(key);
  while (i < text.size() && text[i] == '=') ++i;
  begin = i;
  while (i < text.size() && text[i] != '=') ++i;
  value->assign(text.substr(begin, i - begin));
  if (key->empty()) return false;
  if (*key != "password" && *key != "user-password") FoldToLower(value);
  return true;
}

// Calls `apply(key, value)` for every line of the user's file; false when the name is
// unusable, the file cannot be opened as a regular file, or it holds a line longer than
// kMaxUserFileLine (what was applied before is then to be dropped).
template <typename Apply>
bool ReadUserLines(const std::string& dir, const std::string& name, Apply apply) {
  if (!IsUsableUserName(name)) return false;
  // A folder or device would open here but never on the platforms this format comes from.
  CLineReader reader(UserFilePath(dir, name), true);
  if (!reader.IsOpen()) return false;
  reader.SetLineLimit(kMaxUserFileLine);
  std::string_view line;
  std::string key, value;
  while (reader.Next(&line)) {
    if (ParseUserLine(line, &key, &value)) apply(key, value);
  }
  return reader.PassedOver() == 0;
}

// The turn of the password writes of this process on one user's file. The lanes of the
// listener write in turns, so that a second lane storing a password for the same user
// waits rather than finds the file held and loses its write; writers outside the process
// (and the administration server, which holds the file's lock) still refuse each other.
// Users share a turn only by their hash, and a write is short.
std::mutex& PasswordWriteTurn(const std::string& path) {
  static std::array<std::mutex, 64> turns;
  return turns[std::hash<std::string>{}(path) % turns.size()];
}

// The three lines every written user file starts with.
std::string UserFileHead(const std::string& name, const std::string& password) {
  return "Updated=" + FormatNow(1) + kLineEnd + "user-name=" + name + kLineEnd +
         "password=" + password + kLineEnd;
}

}  // namespace

bool IsUsableUserName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // One look per octet: those a file name or a user file line cannot hold.
  static constexpr auto kUnusable = [] {
    std::array<bool, 256> unusable{};
    for (const unsigned char c : {'\\', '/', ':', '\r', '\n', '\0'}) unusable[c] = true;
    return unusable;
  }();
  for (const unsigned char c : name) {
    if (kUnusable[c]) return false;
  }
  return true;
}

bool IsStorablePassword(const std::string& password) {
  return password.find('=') == std::string::npos && !HasLineBreakOrZero(password) &&
         (password.empty() || !IsSpace(password.back()));
}

bool AreStorableAttributes(const std::string& attributes, std::string* line) {
  for (size_t at = 0; at < attributes.size();) {
    size_t end = attributes.find('\n', at);
    if (end == std::string::npos) end = attributes.size();
    const std::string_view text = TrimView(std::string_view(attributes).substr(at, end - at));
    at = end + 1;
    if (text.empty() || text[0] == '#') continue;
    // Past the key and the run of "=" after it, the value runs to the line's end.
    const size_t key = text.find_first_not_of('=');
    const size_t sep = text.find('=', key);
    const size_t value = sep == std::string_view::npos ? sep : text.find_first_not_of('=', sep);
    if (value != std::string_view::npos && text.find('=', value) != std::string_view::npos) {
      if (line) line->assign(text);
      return false;
    }
  }
  return true;
}

bool HasNoRecordKeyAttributes(const std::string& attributes, std::string* line) {
  std::string key, value;
  for (size_t at = 0; at < attributes.size();) {
    size_t end = attributes.find('\n', at);
    if (end == std::string::npos) end = attributes.size();
    // The line as the reader takes it back, without the CR of a CR LF end.
    std::string_view text = std::string_view(attributes).substr(at, end - at);
    at = end + 1;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (ParseUserLine(text, &key, &value) && IsUserRecordField(key)) {
      if (line) line->assign(text);
      return false;
    }
  }
  return true;
}

int LookupTextUser(const std::string& dir, const std::string& name, StringTable* map) {
  bool read = ReadUserLines(dir, name, [map](const std::string& key, const std::string& value) {
    map->insert_or_assign(key, value);
  });
  return read ? 0 : 2;
}

int UpdateTextPassword(const std::string& dir, const std::string& name, const std::string& password,
                       const StringTable& user) {
  if (!IsUsableUserName(name) || !IsStorablePassword(password)) return 2;
  const std::string path = UserFilePath(dir, name);
  std::lock_guard<std::mutex> turn(PasswordWriteTurn(path));
  CLockedWriter writer(path, kUserFileMode);
  if (!writer.IsOpen()) return 2;
  std::string text = UserFileHead(name, password);
  for (const auto& [key, value] : user) {
    if (IsUserRecordField(key)) continue;
    text += key + "=" + value + kLineEnd;
  }
  return writer.Replace(text) ? 0 : 2;
}

int ReadUserFile(const std::string& dir, const std::string& name, StringTable* record) {
  std::string password, userName, attributes;
  bool read = ReadUserLines(dir, name, [&](const std::string& key, const std::string& value) {
    if (key == "password" || key == "user-password") {
      password = value;
    } else if (key == "username" || key == "user-name") {
      userName = value;
    } else if (key != "updated") {
      attributes += (key + "=" + value).substr(0, kMaxAttributeLine);
      attributes += '\n';
    }
  });
  if (!read) return 2;
  (*record)["password"] = password;
  (*record)["username"] = userName;
  (*record)["attributes"] = attributes;
  return 0;
}

int WriteUserFile(const std::string& dir, const std::string& name, const StringTable& record,
                  const CUserStore::RecordTest& unchanged) {
  if (!IsUsableUserName(name) || !IsStorablePassword(Lookup(record, "password")) ||
      !AreAttributeLines(Lookup(record, "attributes")) ||
      !AreStorableAttributes(Lookup(record, "attributes")) ||
      !HasNoRecordKeyAttributes(Lookup(record, "attributes"))) {
    return 2;
  }
  CLockedWriter writer(UserFilePath(dir, name), kUserFileMode);
  if (!writer.IsOpen()) return 2;
  if (unchanged) {
    // Read under the lock: a password stored by the listener cannot come between.
    StringTable current;
    const bool found = ReadUserFile(dir, name, &current) == 0;
    if (!unchanged(found, current)) return 3;
  }
  // The attribute text goes out exactly as the tool sent it.
  std::string text =
      UserFileHead(name, Lookup(record, "password")) + Lookup(record, "attributes") + kLineEnd;
  return writer.Replace(text) ? 0 : 2;
}

int RemoveUserFile(const std::string& dir, const std::string& name) {
  if (!IsUsableUserName(name)) return 2;
  std::string path = UserFilePath(dir, name);
  if (!FileExists(path)) return 2;
  // A file that a writer holds is in use and stays.
  CLockedWriter inUse(path);
  if (!inUse.IsOpen()) return 2;
  return RemoveFile(path) ? 0 : 2;
}

int CTextUserStore::LookupUser(const std::string& name, Record* record) {
  // The lookups of one request follow one refresh, so they see the files of one moment.
  if (m_bRefresh) {
    if (!m_pCache) m_pCache = CTextUserCache::ForFolder(m_strDir);
    m_pCache->Refresh(m_strDir);
    m_bRefresh = false;
  }
  return m_pCache->Lookup(m_strDir, name, record);
}

int CTextUserStore::UpdatePassword(const std::string& name, const std::string& password,
                                   const StringTable& user) {
  const int result = UpdateTextPassword(m_strDir, name, password, user);
  m_bRefresh = true;
  return result;
}

CUserStore::RecordProblem CTextUserStore::CheckRecord(const StringTable& record) const {
  if (const RecordProblem problem = CUserStore::CheckRecord(record);
      problem != RecordProblem::None) {
    return problem;
  }
  if (!IsStorablePassword(Lookup(record, "password"))) return RecordProblem::Password;
  if (!AreStorableAttributes(Lookup(record, "attributes"))) return RecordProblem::Attributes;
  if (!HasNoRecordKeyAttributes(Lookup(record, "attributes"))) return RecordProblem::RecordKey;
  return RecordProblem::None;
}

int CTextUserStore::ReadUser(const std::string& name, StringTable* record) {
  return ReadUserFile(m_strDir, name, record);
}

int CTextUserStore::WriteUser(const std::string& name, const StringTable& record,
                              const RecordTest& unchanged) {
  return WriteUserFile(m_strDir, name, record, unchanged);
}

int CTextUserStore::RemoveUser(const std::string& name) { return RemoveUserFile(m_strDir, name); }

int CTextUserStore::ListUsers(const std::string& prefix, size_t limit,
                              std::vector<std::string>* names, bool* more) {
  return ListTextUsers(m_strDir, prefix, limit, names, more);
}

int ListTextUsers(const std::string& dir, const std::string& prefix, size_t limit,
                  std::vector<std::string>* names, bool* more) {
  names->clear();
  *more = false;
  std::error_code error;
  std::filesystem::directory_iterator entries(dir, error);
  if (error) return 2;
  std::vector<std::string> found;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0 || !IsUsableUserName(name)) continue;
    // A link planted in the folder is no user: LookupTextUser would not follow it either.
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  if (found.size() > limit) {
    found.resize(limit);
    *more = true;
  }
  *names = std::move(found);
  return 0;
}

}  // namespace vyr
