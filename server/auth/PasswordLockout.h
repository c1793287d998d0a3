// Failed passwords counted per user and per client, so that nobody can guess a password at
// the speed of the network: too many failures lock the user out for a while. One object
// serves every lane of the authentication listener; it lives in memory only and starts
// afresh with the service.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/StringTable.h"

namespace vyr {

class CPasswordLockout {
 public:
  using Clock = std::chrono::steady_clock;

  // The limits of BadPasswordLimit, BadPasswordClientLimit, BadPasswordWindow and
  // BadPasswordLockout; a limit of 0 is off.
  struct Limits {
    long long user = 10;
    long long client = 100;
    long long windowSeconds = 60;
    long long lockoutSeconds = 300;
  };

  // Entries kept at most of each kind; beyond them the one whose last failure is oldest
  // makes room.
  static constexpr size_t kMaxUsers = 16384;
  static constexpr size_t kMaxClients = 4096;

  explicit CPasswordLockout(const Limits& limits, size_t maxUsers = kMaxUsers,
                            size_t maxClients = kMaxClients);

  // The limits of the configuration; a value that is no number in its range is reported
  // ("Invalid BadPasswordLimit in VyrRadius.cfg.  Using 10.") and its default used.
  static Limits Read(const StringTable& config);

  // False when both limits are off: nothing is ever counted.
  bool Enabled() const { return m_limits.user > 0 || m_limits.client > 0; }

  // True while the user is locked out. *hasFailures tells whether the user has failures on
  // record, so that only then a right password needs to forget them.
  bool IsLocked(std::string_view user, Clock::time_point now, bool* hasFailures);
  // A password that did not match: counted against the client, and against the user unless
  // the name is unknown (empty). While the client is locked out, each failure from it locks
  // that user out at once.
  void CountFailure(std::string_view user, std::string_view client, Clock::time_point now);
  // A right password: the user's failures are forgotten, unless a failure on another lane
  // locked the user out in the meantime.
  void Forget(std::string_view user, Clock::time_point now);

  // Entries held, users and clients.
  size_t Users() const;
  size_t Clients() const;

 private:
  struct Entry {
    long long failures = 0;
    Clock::time_point windowStart;
    Clock::time_point lockedUntil;
  };
  // Entries in the order of their last failure, the oldest first; the index points into
  // the list, whose nodes hold the names.
  struct Node {
    std::string name;
    Entry entry;
  };
  // Names compared without regard to ASCII case, as a database may look them up.
  struct FoldedHash {
    size_t operator()(std::string_view s) const;
  };
  struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };
  class CTable {
   public:
    CTable(size_t maxEntries, Clock::duration window) : m_nMax(maxEntries), m_window(window) {}
    Entry* Find(std::string_view name);
    // The entry of the name, made when missing, moved to the end of the order. Entries
    // that have nothing left to count or lock are dropped from the front on the way.
    Entry& Touch(std::string_view name, Clock::time_point now);
    void Erase(std::string_view name);
    size_t Size() const { return m_index.size(); }

   private:
    bool Expired(const Entry& entry, Clock::time_point now) const {
      return now >= entry.lockedUntil && now - entry.windowStart >= m_window;
    }
    void Drop(std::list<Node>::iterator node);

    size_t m_nMax;
    Clock::duration m_window;
    std::list<Node> m_order;
    std::unordered_map<std::string_view, std::list<Node>::iterator, FoldedHash, FoldedEqual>
        m_index;
  };

  // Counts one failure on the entry; true when it reached the limit and locked.
  bool Count(Entry& entry, long long limit, Clock::time_point now) const;

  Limits m_limits;
  Clock::duration m_window;
  Clock::duration m_lockout;
  mutable std::mutex m_mutex;
  CTable m_users;
  CTable m_clients;
};

}  // namespace vyr
