#include "server/acct/AcctKeys.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <shared_mutex>

#include "common/Md5.h"
#include "common/NetAddress.h"
#include "common/Text.h"
#include "server/core/Output.h"
#include "server/radius/DuplicateTable.h"

namespace vyr {

namespace {

constexpr long long kDefaultStopWindow = 300;
constexpr long long kMaxWindow = 86400;
// A file of fewer lines is never written again for its size.
constexpr size_t kMinRewriteLines = 4096;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Digits only, at most a day.
bool ReadWindow(std::string_view text, long long* seconds) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, *seconds);
  return !text.empty() && error == std::errc() && at == end && *seconds >= 0 &&
         *seconds <= kMaxWindow;
}

// Dotted decimal, four parts of 0 to 255.
bool ReadAddress(std::string_view text, uint32_t* address) {
  uint32_t value = 0;
  const char* at = text.data();
  const char* end = at + text.size();
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at == end || *at != '.') return false;
      ++at;
    }
    unsigned number = 0;
    const auto [next, error] = std::from_chars(at, end, number);
    if (error != std::errc() || number > 255) return false;
    value = value << 8 | number;
    at = next;
  }
  if (at != end) return false;
  *address = value;
  return true;
}

// Dotted decimal as ReadAddress reads it, else IPv6 text.
bool ReadKeyAddress(std::string_view text, CAcctKey* key) {
  uint32_t v4 = 0;
  if (ReadAddress(text, &v4)) {
    key->ipv6 = false;
    key->address = {};
    for (int i = 0; i < 4; ++i) key->address[i] = static_cast<unsigned char>(v4 >> (24 - 8 * i));
    return true;
  }
  if (!ParseIPv6Octets(text, key->address.data())) return false;
  key->ipv6 = true;
  return true;
}

// Appends the decimal digits of a number, as std::to_string writes it.
template <typename Number>
void AppendDecimal(std::string* text, Number number) {
  char digits[20];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  text->append(digits, static_cast<size_t>(end - digits));
}

// Appends the MD5 of records written, in hex.
void AppendRecordsDigest(std::string* text, std::string_view records) {
  unsigned char digest[16];
  MD5Digest(digest, reinterpret_cast<const unsigned char*>(records.data()),
            static_cast<uint32_t>(records.size()));
  AppendHexText(text, std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string RecordsDigest(std::string_view records) {
  std::string text;
  AppendRecordsDigest(&text, records);
  return text;
}

// Whether the file holds `length` octets of the digest (in hex) at `offset`.
bool RecordsAt(const std::string& path, long long offset, size_t length,
               const std::string& digest) {
  std::ifstream file(path, std::ios::binary);
  if (!file || length == 0 || offset < 0 || !file.seekg(offset)) return false;
  std::string records(length, '\0');
  if (!file.read(records.data(), static_cast<std::streamsize>(length))) return false;
  return RecordsDigest(records) == digest;
}

}  // namespace

bool MakeAcctKey(const std::string& peer, const unsigned char* packet, CAcctKey* key) {
  if (!ReadKeyAddress(peer, key)) return false;
  std::memcpy(key->authenticator.data(), packet + 4, key->authenticator.size());
  return true;
}

namespace {

void AppendAcctKeyText(std::string* text, const CAcctKey& key) {
  if (key.ipv6) {
    *text += FormatIPv6Octets(key.address.data());
    *text += ':';
  } else {
    for (int i = 0; i < 4; ++i) {
      AppendDecimal(text, unsigned{key.address[i]});
      *text += i < 3 ? '.' : ':';
    }
  }
  AppendHexText(text, std::string_view(reinterpret_cast<const char*>(key.authenticator.data()),
                                       key.authenticator.size()));
}

}  // namespace

std::string AcctKeyText(const CAcctKey& key) {
  std::string text;
  text.reserve(72);
  AppendAcctKeyText(&text, key);
  return text;
}

bool ParseAcctKeyText(std::string_view text, CAcctKey* key) {
  // The authenticator has no colon: the last one ends the address, of either family.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || text.size() - colon - 1 != 32) return false;
  CAcctKey parsed;
  if (!ReadKeyAddress(text.substr(0, colon), &parsed)) return false;
  for (size_t i = 0; i < parsed.authenticator.size(); ++i) {
    const int high = HexValue(text[colon + 1 + 2 * i]);
    const int low = HexValue(text[colon + 2 + 2 * i]);
    if (high < 0 || low < 0) return false;
    parsed.authenticator[i] = static_cast<unsigned char>(high << 4 | low);
  }
  *key = parsed;
  return true;
}

long long AcctKeyWindow(const StringTable& config) { return DuplicateWindowSeconds(config); }

long long AcctStopKeyWindow(const StringTable& config) {
  const std::string& text = Lookup(config, "StopKeyWindow");
  long long seconds = kDefaultStopWindow;
  if (!text.empty() && !ReadWindow(text, &seconds)) {
    ReportError("Unknown StopKeyWindow in VyrRadius.cfg.  Using 300.");
    seconds = kDefaultStopWindow;
  }
  return seconds;
}

size_t CAcctKeys::CHash::operator()(const CAcctKey& key) const {
  // The authenticator is a digest already: any eight of its octets spread well.
  uint64_t h = 0;
  std::memcpy(&h, key.authenticator.data(), sizeof h);
  uint64_t a = 0;
  uint64_t b = 0;
  std::memcpy(&a, key.address.data(), sizeof a);
  std::memcpy(&b, key.address.data() + sizeof a, sizeof b);
  return static_cast<size_t>(h ^ a ^ (b * 0x9e3779b97f4a7c15ULL));
}

CAcctKeys::CAcctKeys(std::string path, long long window, long long stopWindow)
    : m_strPath(std::move(path)), m_nWindow(window), m_nStopWindow(std::max(window, stopWindow)) {}

bool CAcctKeys::Keep(const CAcctKey& key, time_t end, bool stop) {
  if (!m_set.insert(key).second) return false;
  m_queue[stop ? 1 : 0].push_back({end, key});
  return true;
}

void CAcctKeys::Expire(time_t now) {
  for (;;) {
    std::deque<CEntry>* first = nullptr;
    for (auto& queue : m_queue) {
      if (!queue.empty() && (!first || queue.front().end < first->front().end)) first = &queue;
    }
    if (!first || (first->front().end > now && m_set.size() <= kMaxKeys)) return;
    m_set.erase(first->front().key);
    first->pop_front();
  }
}

void CAcctKeys::AppendLine(std::string* text, const CEntry& entry, bool stop) {
  AppendDecimal(text, static_cast<long long>(entry.end));
  *text += stop ? " S " : " R ";
  AppendAcctKeyText(text, entry.key);
  *text += '\n';
}

bool CAcctKeys::Load(time_t now) {
  std::lock_guard lock(m_mutex);
  struct CLoaded {
    CAcctKey key;
    long long end;
    bool stop;
  };
  // The keys of the last group written ahead of its records, and what those records were.
  std::vector<CLoaded> group;
  bool inGroup = false;
  long long groupOffset = 0;
  size_t groupLength = 0;
  std::string groupDigest, groupPath;
  auto keep = [&](const CLoaded& loaded) {
    // A clock set back since must not keep a key longer than its window.
    const long long end =
        std::min<long long>(loaded.end, now + 1 + (loaded.stop ? m_nStopWindow : m_nWindow));
    if (end > now) Keep(loaded.key, static_cast<time_t>(end), loaded.stop);
  };
  {
    CLineReader reader(m_strPath, true);
    std::string_view line;
    while (reader.IsOpen() && reader.Next(&line)) {
      if (line == "X") {
        // The records of the group were not written.
        group.clear();
        inGroup = false;
        continue;
      }
      if (line.compare(0, 2, "G ") == 0) {
        // A later group was written after the records of this one.
        for (const CLoaded& loaded : group) keep(loaded);
        group.clear();
        // "G offset length digest path"
        const std::vector<std::string> fields = SplitTokens(line.substr(0, 100), " ");
        size_t pathAt = 1;
        for (int i = 0; i < 3 && pathAt != std::string_view::npos; ++i) {
          pathAt = line.find(' ', pathAt + 1);
        }
        inGroup = fields.size() >= 5 && pathAt != std::string_view::npos;
        if (!inGroup) continue;
        groupOffset = ParseDecimal(fields[1]);
        groupLength = static_cast<size_t>(ParseDecimal(fields[2]));
        groupDigest = fields[3];
        groupPath = std::string(line.substr(pathAt + 1));
        continue;
      }
      // "end S|R key"; a line cut short by a crash, or anything else, is passed over.
      const size_t space = line.find(' ');
      if (space == std::string_view::npos || line.size() < space + 3 || line[space + 2] != ' ') {
        continue;
      }
      CLoaded loaded{};
      const auto [at, error] = std::from_chars(line.data(), line.data() + space, loaded.end);
      const char kind = line[space + 1];
      if (error != std::errc() || at != line.data() + space || (kind != 'S' && kind != 'R') ||
          !ParseAcctKeyText(line.substr(space + 3), &loaded.key)) {
        continue;
      }
      loaded.stop = kind == 'S';
      if (inGroup) {
        group.push_back(loaded);
      } else {
        keep(loaded);
      }
    }
  }
  // The last group counts only when its records are where they were to go: a crash may
  // have come between the keys and the records.
  if (!group.empty() && RecordsAt(groupPath, groupOffset, groupLength, groupDigest)) {
    for (const CLoaded& loaded : group) keep(loaded);
  }
  // The file's lines need not be in the order of their ends.
  for (auto& queue : m_queue) {
    std::stable_sort(queue.begin(), queue.end(),
                     [](const CEntry& a, const CEntry& b) { return a.end < b.end; });
  }
  Expire(now);
  m_bCancel = false;
  m_arrAhead.clear();
  return Rewrite();
}

bool CAcctKeys::Rewrite() {
  // A text of its own, given back once written: the whole file is far more than a batch.
  std::string text;
  text.reserve(m_set.size() * 64);
  for (int stop = 0; stop < 2; ++stop) {
    for (const CEntry& entry : m_queue[stop]) AppendLine(&text, entry, stop == 1);
  }
  m_file.Close();
  m_nFileLines = m_set.size();
  return ReplaceFile(m_strPath, text, 0600) == 0;
}

bool CAcctKeys::ExpireDue(time_t now) const {
  bool any = false;
  for (const auto& queue : m_queue) {
    if (queue.empty()) continue;
    if (queue.front().end <= now) return true;
    any = true;
  }
  return any && m_set.size() > kMaxKeys;
}

bool CAcctKeys::Contains(const CAcctKey& key, time_t now) {
  {
    // Mostly nothing is due to expire: the lanes then look up side by side.
    std::shared_lock lock(m_mutex);
    if (!ExpireDue(now)) return m_set.count(key) > 0;
  }
  std::lock_guard lock(m_mutex);
  Expire(now);
  return m_set.count(key) > 0;
}

void CAcctKeys::KeepAll(const std::vector<CStored>& keys, time_t now) {
  for (const CStored& stored : keys) {
    const long long window = stored.stop ? m_nStopWindow : m_nWindow;
    if (window <= 0) continue;
    // The clock counts whole seconds: a key is kept at least its window.
    const CEntry entry{static_cast<time_t>(now + window + 1), stored.key};
    if (!Keep(stored.key, entry.end, stored.stop)) continue;
    m_arrAhead.push_back(stored);
    AppendLine(&m_strText, entry, stored.stop);
    ++m_nFileLines;
  }
  Expire(now);
}

bool CAcctKeys::Store(const std::vector<CStored>& keys, time_t now) {
  std::lock_guard lock(m_mutex);
  Expire(now);
  m_strText.clear();
  m_arrAhead.clear();
  KeepAll(keys, now);
  if (m_strText.empty()) return true;
  // Most keys written are past their time once the file holds twice those kept: write
  // only those kept, now and then, so the file stays about the size of what it holds.
  if (m_nFileLines > std::max(kMinRewriteLines, 2 * m_set.size())) return Rewrite();
  return m_file.Append(m_strPath, m_strText);
}

bool CAcctKeys::StoreAhead(const std::vector<CStored>& keys, const std::string& path,
                           std::string_view records, time_t now) {
  std::lock_guard lock(m_mutex);
  Expire(now);
  // Written again first, so that the group stays the last lines of the file.
  if (m_nFileLines + keys.size() > std::max(kMinRewriteLines, 2 * (m_set.size() + keys.size()))) {
    Rewrite();
    m_bCancel = false;
  }
  m_strText.clear();
  // A group whose records were not written is cancelled in the same write, if not before.
  if (m_bCancel) m_strText += "X\n";
  // Where the records will go: the end of the file as it is, which only this listener
  // writes.
  uint64_t size = 0;
  if (!RegularFileSize(path, &size)) size = 0;
  m_strText += "G ";
  AppendDecimal(&m_strText, size);
  m_strText += ' ';
  AppendDecimal(&m_strText, records.size());
  m_strText += ' ';
  AppendRecordsDigest(&m_strText, records);
  m_strText += ' ';
  m_strText += path;
  m_strText += '\n';
  m_arrAhead.clear();
  KeepAll(keys, now);
  const bool written = m_file.Append(m_strPath, m_strText);
  if (written) m_bCancel = false;
  return written;
}

void CAcctKeys::CancelAhead() {
  std::lock_guard lock(m_mutex);
  ForgetLocked(m_arrAhead);
  m_arrAhead.clear();
  m_bCancel = !m_file.Append(m_strPath, "X\n");
}

bool CAcctKeys::StoreAheadAndWrite(const std::vector<CStored>& keys, const std::string& path,
                                   std::string_view records, time_t now,
                                   const std::function<bool()>& write, bool* keysWritten) {
  // Lookups go on meanwhile: only the writers of groups wait for each other.
  std::lock_guard turn(m_aheadMutex);
  *keysWritten = StoreAhead(keys, path, records, now);
  if (write()) return true;
  CancelAhead();
  return false;
}

void CAcctKeys::Forget(const std::vector<CStored>& keys) {
  std::lock_guard lock(m_mutex);
  ForgetLocked(keys);
}

void CAcctKeys::ForgetLocked(const std::vector<CStored>& keys) {
  for (const CStored& stored : keys) {
    if (m_set.erase(stored.key) == 0) continue;
    auto& queue = m_queue[stored.stop ? 1 : 0];
    auto it = std::find_if(queue.rbegin(), queue.rend(),
                           [&](const CEntry& entry) { return entry.key == stored.key; });
    if (it != queue.rend()) queue.erase(std::next(it).base());
  }
}

}  // namespace vyr
