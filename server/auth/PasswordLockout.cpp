/*
 * Decides from counts of failed passwords whether a user is locked out. One table is keyed by user
 * and one by client, each a list in order of last failure with a hash index into it, and one mutex
 * guards both. A failure goes to the client's table first, because a locked client changes what
 * happens to the user's entry; a right password can remove only the user's entry. Callers pass in
 * the time, so expiry is worked out on use and no timer runs.
 */
#include "server/auth/PasswordLockout.h"

#include <algorithm>
#include <iterator>

#include "server/core/Output.h"

namespace vyr {

namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of the key as a number from `low` to `high`; a missing or empty key gives the
// default silently, any other text the default with the message.
long long ReadSetting(const StringTable& config, const char* key, long long low, long long high,
                      long long fallback) {
  const std::string& text = Lookup(config, key);
  if (text.empty()) return fallback;
  long long value = 0;
  // Nine digits at most keep the value below 1000000000, so the sum cannot overflow; longer text
  // is refused even if it starts with zeros.
  bool number = text.size() <= 9;
  for (char c : text) {
    if (c < '0' || c > '9') number = false;
    if (number) value = value * 10 + (c - '0');
  }
  if (number && value >= low && value <= high) return value;
  ReportError(std::string("Invalid ") + key + " in VyrRadius.cfg.  Using " +
              std::to_string(fallback) + ".");
  return fallback;
}

}  // namespace

// Folds as FoldedEqual does, since names that compare equal must hash alike: "ALICE" finds the
// entry of "alice".
size_t CPasswordLockout::FoldedHash::operator()(std::string_view s) const {
  // FNV-1a over the folded octets.
  size_t hash = 14695981039346656037ull;
  for (char c : s) {
    hash ^= static_cast<unsigned char>(FoldAscii(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

bool CPasswordLockout::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldAscii(x) == FoldAscii(y);
         });
}

CPasswordLockout::Entry* CPasswordLockout::CTable::Find(std::string_view name) {
  auto it = m_index.find(name);
  return it == m_index.end() ? nullptr : &it->second->entry;
}

void CPasswordLockout::CTable::Drop(std::list<Node>::iterator node) {
  // The index goes first: its key is a view of the name inside the node, which erasing the node
  // frees.
  m_index.erase(std::string_view(node->name));
  m_order.erase(node);
}

CPasswordLockout::Entry& CPasswordLockout::CTable::Touch(std::string_view name,
                                                         Clock::time_point now) {
  auto it = m_index.find(name);
  if (it != m_index.end()) {
    // Splicing relinks the node without moving it, so the index's iterator and key stay valid.
    m_order.splice(m_order.end(), m_order, it->second);
    return it->second->entry;
  }
  // A few at a time, so that no failure pays for a long sweep.
  for (int i = 0; i < 2 && !m_order.empty() && Expired(m_order.front().entry, now); ++i) {
    Drop(m_order.begin());
  }
  // The constructor's minimum of one entry means a full table has a front to drop.
  if (m_index.size() >= m_nMax) Drop(m_order.begin());
  m_order.push_back(Node{std::string(name), Entry{0, now, Clock::time_point{}}});
  const auto node = std::prev(m_order.end());
  // The key views the node's own copy of the name, as the caller's text may be gone after the
  // call.
  m_index.emplace(std::string_view(node->name), node);
  return node->entry;
}

void CPasswordLockout::CTable::Erase(std::string_view name) {
  auto it = m_index.find(name);
  if (it != m_index.end()) Drop(it->second);
}

CPasswordLockout::CPasswordLockout(const Limits& limits, size_t maxUsers, size_t maxClients)
    : m_limits(limits),
      m_window(std::chrono::seconds(limits.windowSeconds)),
      m_lockout(std::chrono::seconds(limits.lockoutSeconds)),
      m_users(std::max<size_t>(maxUsers, 1), m_window),
      m_clients(std::max<size_t>(maxClients, 1), m_window) {}

CPasswordLockout::Limits CPasswordLockout::Read(const StringTable& config) {
  const Limits defaults;
  Limits limits;
  limits.user = ReadSetting(config, "BadPasswordLimit", 0, 1000000, defaults.user);
  limits.client = ReadSetting(config, "BadPasswordClientLimit", 0, 1000000, defaults.client);
  limits.windowSeconds = ReadSetting(config, "BadPasswordWindow", 1, 86400, defaults.windowSeconds);
  limits.lockoutSeconds =
      ReadSetting(config, "BadPasswordLockout", 1, 86400, defaults.lockoutSeconds);
  return limits;
}

bool CPasswordLockout::Count(Entry& entry, long long limit, Clock::time_point now) const {
  // The window is fixed, not sliding: with 60 seconds, failures at 0 and 59 count together and one
  // at 60 starts again at 1.
  if (now - entry.windowStart >= m_window) {
    entry.failures = 0;
    entry.windowStart = now;
  }
  if (limit <= 0 || ++entry.failures < limit) return false;
  // Counting starts afresh once the lockout ends.
  entry.failures = 0;
  entry.lockedUntil = now + m_lockout;
  return true;
}

bool CPasswordLockout::IsLocked(std::string_view user, Clock::time_point now, bool* hasFailures) {
  *hasFailures = false;
  if (user.empty()) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  const Entry* entry = m_users.Find(user);
  if (!entry) return false;
  *hasFailures = true;
  return now < entry->lockedUntil;
}

void CPasswordLockout::CountFailure(std::string_view user, std::string_view client,
                                    Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  bool clientLocked = false;
  if (m_limits.client > 0) {
    Entry& entry = m_clients.Touch(client, now);
    // A locked client's failures are not counted, so they cannot prolong its lockout. The failure
    // that reaches the limit already finds the client locked: with a limit of 20, the twentieth
    // locks its own user too.
    clientLocked = now < entry.lockedUntil || Count(entry, m_limits.client, now);
  }
  if (user.empty() || (m_limits.user <= 0 && !clientLocked)) return;
  Entry& entry = m_users.Touch(user, now);
  // Locked already: a request another lane decided before the lock.
  if (now < entry.lockedUntil) return;
  if (clientLocked) {
    entry.failures = 0;
    entry.lockedUntil = now + m_lockout;
    return;
  }
  Count(entry, m_limits.user, now);
}

void CPasswordLockout::Forget(std::string_view user, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Entry* entry = m_users.Find(user);
  // Tested again because the mutex is free between IsLocked and this call; an entry whose lockout
  // has ended is erased as well.
  if (entry && now >= entry->lockedUntil) m_users.Erase(user);
}

// Includes expired entries that Touch has not yet dropped.
size_t CPasswordLockout::Users() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_users.Size();
}

size_t CPasswordLockout::Clients() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_clients.Size();
}

}  // namespace vyr
