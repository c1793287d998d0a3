// The keys of the accounting requests stored lately, kept in memory and in a small file
// beside the detail logs, so that a request the NAS sends again after a restart of the
// server, or a Stop sent again after DuplicateWindow, is answered without a second record.
// Shared by the lanes of the accounting listener.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/StringTable.h"
#include "platform/Files.h"

namespace vyr {

// A request by its sender's address and its Request Authenticator: for an
// Accounting-Request that is the MD5 of all its octets (Identifier included) and the
// secret, so a NAS's retransmission has the key of the first copy and any other request,
// a new one of the same session too, a key of its own.
struct CAcctKey {
  // An IPv4 sender's address in the first four octets (the rest zero), else an IPv6 one.
  bool ipv6 = false;
  std::array<unsigned char, 16> address{};
  std::array<unsigned char, 16> authenticator{};
  bool operator==(const CAcctKey&) const = default;
};

// The key of a datagram from `peer` (dotted decimal, or IPv6 text); false when the peer is
// no address.
bool MakeAcctKey(const std::string& peer, const unsigned char* packet, CAcctKey* key);
// "address:authenticator in hex" (at most 48 characters for an IPv4 sender, 72 for an IPv6
// one in its RFC 5952 text), as the file and the table's key column hold it.
std::string AcctKeyText(const CAcctKey& key);
bool ParseAcctKeyText(std::string_view text, CAcctKey* key);

// DuplicateWindow as the listener reads it (empty: 5; over a day: 5) and StopKeyWindow
// (empty: 300; anything but 0 to 86400 seconds is reported and taken as 300).
long long AcctKeyWindow(const StringTable& config);
long long AcctStopKeyWindow(const StringTable& config);

class CAcctKeys {
 public:
  // The most keys kept; past it the ones nearest their end are forgotten first.
  static constexpr size_t kMaxKeys = size_t{1} << 18;

  // The key of a request is kept `window` seconds after it was stored, that of a Stop
  // the longer of `window` and `stopWindow`.
  CAcctKeys(std::string path, long long window, long long stopWindow);

  // Reads the keys of the file still inside their time and writes the file again with
  // only those (created 0600 when missing). False when the file could not be written.
  bool Load(time_t now);
  // Whether a request with the key was stored within its time.
  bool Contains(const CAcctKey& key, time_t now);

  struct CStored {
    CAcctKey key;
    bool stop = false;
  };
  // Keeps the keys of stored requests and appends them to the file in one write; the
  // file is written again compactly once it holds mostly keys past their time. False
  // when the keys could not be written (they are kept in memory all the same). The file
  // is not synced: what a crash of the process leaves is there, what a crash of the
  // machine leaves is up to the system's write-back.
  bool Store(const std::vector<CStored>& keys, time_t now);
  // Keeps the keys of requests whose records are to be written next, as `records` appended
  // to `path` by this process alone, and writes them ahead of the records, with where the
  // records go (the file's present size), their length and digest, in one write. Read at
  // start, the keys of the last such write count only when the file at `path` holds those
  // records there, so a crash between the two writes leaves neither a key without its
  // record nor a record without its key. False when the keys could not be written (they
  // are kept in memory all the same).
  bool StoreAhead(const std::vector<CStored>& keys, const std::string& path,
                  std::string_view records, time_t now);
  // The records of the last StoreAhead were not written: its keys are forgotten, and
  // marked so in the file.
  void CancelAhead();
  // StoreAhead, then `write`, which appends the records to `path`, then CancelAhead when
  // it failed, as one step: the lanes of a listener that write their records so take
  // turns, so that every group of keys in the file is followed by its own records and a
  // cancel never meets another lane's keys. *keysWritten receives StoreAhead's result; the
  // result is that of `write`.
  bool StoreAheadAndWrite(const std::vector<CStored>& keys, const std::string& path,
                          std::string_view records, time_t now, const std::function<bool()>& write,
                          bool* keysWritten);
  // Forgets keys stored before, as if their requests had not been stored.
  void Forget(const std::vector<CStored>& keys);
  const std::string& Path() const { return m_strPath; }

 private:
  struct CHash {
    size_t operator()(const CAcctKey& key) const;
  };
  struct CEntry {
    time_t end;
    CAcctKey key;
  };
  // Keeps the key until `end` (locked); false when it was kept already.
  bool Keep(const CAcctKey& key, time_t end, bool stop);
  // Forgets the keys whose time is over, and the oldest past kMaxKeys (locked).
  void Expire(time_t now);
  // Whether Expire would forget anything (locked, shared will do).
  bool ExpireDue(time_t now) const;
  // The line of a kept key.
  static void AppendLine(std::string* text, const CEntry& entry, bool stop);
  bool Rewrite();
  void ForgetLocked(const std::vector<CStored>& keys);
  // Keeps the keys not kept yet, each line added to m_strText and the key to m_arrAhead
  // (locked).
  void KeepAll(const std::vector<CStored>& keys, time_t now);

  const std::string m_strPath;
  const long long m_nWindow;
  const long long m_nStopWindow;
  // Shared by the lookups that find nothing to expire, else exclusive.
  std::shared_mutex m_mutex;
  // The turn of StoreAheadAndWrite, held across its steps; taken before m_mutex.
  std::mutex m_aheadMutex;
  std::unordered_set<CAcctKey, CHash> m_set;
  // The keys in the order they were stored, those of other requests and those of Stops:
  // in each the time ends in order.
  std::deque<CEntry> m_queue[2];
  CRecordAppender m_file;
  size_t m_nFileLines = 0;
  std::string m_strText;
  // The keys of the last StoreAhead, and whether its cancel still has to be written.
  std::vector<CStored> m_arrAhead;
  bool m_bCancel = false;
};

}  // namespace vyr
