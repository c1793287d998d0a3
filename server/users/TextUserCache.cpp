#include "server/users/TextUserCache.h"

#include <map>
#include <vector>

#include "platform/Files.h"
#include "server/users/TextUserStore.h"

namespace vyr {

namespace {

// Enough for a large installation; past it the copy starts afresh rather than grow.
constexpr size_t kMaxEntries = 200000;

}  // namespace

std::shared_ptr<CTextUserCache> CTextUserCache::ForFolder(const std::string& dir) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<CTextUserCache>> caches;
  std::lock_guard<std::mutex> lock(mutex);
  for (auto it = caches.begin(); it != caches.end();) {
    it = it->second.expired() ? caches.erase(it) : std::next(it);
  }
  std::weak_ptr<CTextUserCache>& slot = caches[dir];
  std::shared_ptr<CTextUserCache> cache = slot.lock();
  if (!cache) {
    cache = std::make_shared<CTextUserCache>();
    slot = cache;
  }
  return cache;
}

void CTextUserCache::Refresh(const std::string& dir) {
  std::lock_guard<std::mutex> watchLock(m_watchMutex);
  if (m_watch.IsWatching() && m_watch.Folder() == dir) {
    // Gathered first, so that the entries are locked only when something changed.
    bool all = false;
    std::vector<std::string> changed;
    m_watch.Poll([&](std::string_view name) {
      if (name.empty()) {
        all = true;
      } else if (!all) {
        changed.emplace_back(name);
      }
    });
    const bool current = m_watch.IsWatching() && m_watch.IsCurrent();
    if (current && !all && changed.empty()) return;
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    ++m_nGeneration;
    if (current && !all) {
      for (const std::string& name : changed) m_entries.erase(name);
      return;
    }
    m_entries.clear();
    if (current) return;
  }
  // A folder not watched before, whose watch ended with its move or removal, or that the
  // path no longer leads to (a folder above it renamed or replaced, a mount over it). Until
  // the new watch stands every lookup reads the file.
  {
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    ++m_nGeneration;
    m_entries.clear();
    m_strFolder.clear();
  }
  if (!m_watch.Watch(dir, CFolderWatch::Changes::Contents)) return;
  std::unique_lock<std::shared_mutex> lock(m_mutex);
  m_strFolder = dir;
}

int CTextUserCache::Lookup(const std::string& dir, const std::string& name, Record* record) {
  static const Record kNone = std::make_shared<const StringTable>();
  auto readFile = [&](int* result) {
    auto pairs = std::make_shared<StringTable>();
    *result = LookupTextUser(dir, name, pairs.get());
    return *result == 0 ? Record(std::move(pairs)) : kNone;
  };
  int result = 2;
  if (!IsUsableUserName(name)) {
    *record = readFile(&result);
    return result;
  }
  uint64_t generation = 0;
  {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    if (m_strFolder != dir) {
      lock.unlock();
      *record = readFile(&result);
      return result;
    }
    if (auto it = m_entries.find(name); it != m_entries.end()) {
      *record = it->second.pairs;
      return it->second.result;
    }
    generation = m_nGeneration;
  }
  // Read with no lock held: other lanes go on meanwhile.
  Entry entry;
  entry.pairs = readFile(&entry.result);
  // A link or a second name lets the file change outside the watched folder, so such a
  // file is read every time.
  if (entry.result == 0 && !IsSingleNameFile(dir + "/" + name)) {
    *record = std::move(entry.pairs);
    return 0;
  }
  std::unique_lock<std::shared_mutex> lock(m_mutex);
  // Kept only when no change was taken in since the read began; a lane that read the same
  // file meanwhile and kept it first is followed, so every lane hands out the same record.
  if (m_nGeneration == generation && m_strFolder == dir) {
    if (m_entries.size() >= kMaxEntries) m_entries.clear();
    const Entry& kept = m_entries.try_emplace(name, std::move(entry)).first->second;
    *record = kept.pairs;
    return kept.result;
  }
  lock.unlock();
  *record = std::move(entry.pairs);
  return entry.result;
}

}  // namespace vyr
