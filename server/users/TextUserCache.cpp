#include "server/users/TextUserCache.h"

#include "platform/Files.h"
#include "server/users/TextUserStore.h"

namespace vyr {

namespace {

// Enough for a large installation; past it the copy starts afresh rather than grow.
constexpr size_t kMaxEntries = 200000;

}  // namespace

void CTextUserCache::Refresh(const std::string& dir) {
  if (m_watch.IsWatching() && m_watch.Folder() == dir) {
    m_watch.Poll([this](std::string_view name) {
      if (name.empty()) {
        m_entries.clear();
      } else {
        m_entries.erase(std::string(name));
      }
    });
    if (m_watch.IsWatching() && m_watch.IsCurrent()) return;
  }
  // A folder not watched before, whose watch ended with its move or removal, or that the
  // path no longer leads to (a folder above it renamed or replaced, a mount over it).
  m_entries.clear();
  m_watch.Watch(dir, CFolderWatch::Changes::Contents);
}

int CTextUserCache::Lookup(const std::string& dir, const std::string& name, Record* record) {
  static const Record kNone = std::make_shared<const StringTable>();
  auto readFile = [&](int* result) {
    auto pairs = std::make_shared<StringTable>();
    *result = LookupTextUser(dir, name, pairs.get());
    return *result == 0 ? Record(std::move(pairs)) : kNone;
  };
  int result = 2;
  const bool watched = m_watch.IsWatching() && m_watch.Folder() == dir;
  if (!watched || !IsUsableUserName(name)) {
    *record = readFile(&result);
    return result;
  }
  auto it = m_entries.find(name);
  if (it == m_entries.end()) {
    Entry entry;
    entry.pairs = readFile(&entry.result);
    // A link or a second name lets the file change outside the watched folder, so such a
    // file is read every time.
    if (entry.result == 0 && !IsSingleNameFile(dir + "/" + name)) {
      *record = std::move(entry.pairs);
      return 0;
    }
    if (m_entries.size() >= kMaxEntries) m_entries.clear();
    it = m_entries.emplace(name, std::move(entry)).first;
  }
  *record = it->second.pairs;
  return it->second.result;
}

}  // namespace vyr
