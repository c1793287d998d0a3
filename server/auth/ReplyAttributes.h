// The reply attributes of an accepted user: for each dictionary attribute in file order,
// the user record's value, else the default record's, else the NAS file's entry for the
// request's NAS address. Only names some record or NAS entry sets are looked at, found
// through an index of the tables built once for each set of tables. A value its IPv6 type
// cannot carry (written into a file or a table by hand) counts as none and is reported.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/StringTable.h"
#include "server/config/Tables.h"
#include "server/core/Output.h"

namespace vyr {

class CReplyAttributes {
 public:
  // Indexes the tables the next replies are built from. REQUIRES: called before Fill.
  void Index(TablesPtr tables);
  // Adds to *reply, in the order of DictAttributeList, every attribute with a non-empty
  // value from `user`, `defaults` or the NasTable entry "nasAddress:name", the first of
  // them that is a value of the attribute's type (IsValueOfType); one that is none is
  // reported, "Reply attribute left out: name=value is no ipv6prefix value.", at once and
  // then with its repeats counted.
  void Fill(const StringTable& user, const StringTable& defaults, const std::string& nasAddress,
            StringTable* reply);

 private:
  void AddCandidate(const std::string& name);
  // True when the value may be sent for the attribute of the place; reports it otherwise.
  bool Fits(size_t place, const std::string& name, const std::string& value);

  // The tables the index was built from.
  TablesPtr m_pIndexed;
  // Attribute name -> its first place in DictAttributeList.
  std::unordered_map<std::string, size_t> m_mapPlace;
  // By place: the type word when its values have a form to be held to, else null.
  std::vector<const std::string*> m_placeForms;
  CRepeatedErrors m_badValues;
  // NAS address -> the dictionary names it has non-empty NasTable entries for.
  std::unordered_map<std::string, std::vector<std::string>> m_mapNasNames;
  // Reused from reply to reply: place and name of every name to look at.
  std::vector<std::pair<size_t, const std::string*>> m_candidates;
};

// The reply last built for each accepted user, kept while the user and default records
// and the NAS address it was built from stay the same: the reply map (for the log) and
// its attributes as encoded. Records are told apart by identity, so only records that
// nobody changes may be given (those of a store that keeps its records); the cache holds
// them, so that another record never takes the place of one it knows. The replies are
// built from one set of tables: Clear when another comes.
class CReplyCache {
 public:
  using Record = std::shared_ptr<const StringTable>;
  struct Reply {
    StringTable map;
    std::vector<unsigned char> octets;
  };
  // The reply kept for these, or null.
  const Reply* Find(const std::string& userName, const Record& user, const Record& defaults,
                    const std::string& nasAddress) const;
  // Keeps the reply for these (in place of any other for the user) and gives it back.
  const Reply& Store(const std::string& userName, const Record& user, const Record& defaults,
                     const std::string& nasAddress, Reply reply);
  void Clear() { m_entries.clear(); }

 private:
  struct Entry {
    Record user;
    Record defaults;
    std::string nasAddress;
    Reply reply;
  };
  std::unordered_map<std::string, Entry> m_entries;
};

}  // namespace vyr
