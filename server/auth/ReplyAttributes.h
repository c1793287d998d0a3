// The reply attributes of an accepted user: for each dictionary attribute in file order,
// the user record's value, else the default record's, else the NAS file's entry for the
// request's NAS address. Only names some record or NAS entry sets are looked at, found
// through an index of the tables built once for each published set of tables.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/StringTable.h"
#include "server/config/Tables.h"

namespace vyr {

class CReplyAttributes {
 public:
  // Adds to *reply, in the order of DictAttributeList, every attribute with a non-empty
  // value from `user`, `defaults` or the NasTable entry "nasAddress:name".
  // Entries are set through `nodes` when given.
  void Fill(const TablesPtr& tables, const StringTable& user, const StringTable& defaults,
            const std::string& nasAddress, StringTable* reply, CTableNodes* nodes = nullptr);

 private:
  void Index(const TablesPtr& tables);
  void AddCandidate(const std::string& name);

  // The tables the index was built from; held so that they are not replaced by others at
  // the same address.
  TablesPtr m_pIndexed;
  // Attribute name -> its first place in DictAttributeList.
  std::unordered_map<std::string, size_t> m_mapPlace;
  // NAS address -> the dictionary names it has non-empty NasTable entries for.
  std::unordered_map<std::string, std::vector<std::string>> m_mapNasNames;
  // Reused from reply to reply: place and name of every name to look at.
  std::vector<std::pair<size_t, const std::string*>> m_candidates;
};

}  // namespace vyr
