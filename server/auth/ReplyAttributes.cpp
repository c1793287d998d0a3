/*
 * Works out which attributes an accepted user's reply carries, and keeps finished replies for
 * reuse. Index turns one set of tables into lookups from name to place and from NAS address to
 * names. Fill uses them to gather the names that have a value, puts them in dictionary order and
 * takes the first fitting value for each. The cache shares no state with that index; it hands a
 * reply back only while the inputs stored beside it still match.
 */
#include "server/auth/ReplyAttributes.h"

#include <algorithm>

#include "common/Text.h"
#include "server/config/DictionaryFile.h"

namespace vyr {

void CReplyAttributes::Index(TablesPtr tables) {
  // Holding the tables keeps the type words alive that m_placeForms points to.
  m_pIndexed = std::move(tables);
  m_mapPlace.clear();
  m_mapNasNames.clear();
  const CDictionary& dict = m_pIndexed->Dictionary;
  const std::vector<std::string>& list = dict.DictAttributeList;
  m_placeForms.assign(list.size(), nullptr);
  for (size_t i = 0; i < list.size(); ++i) {
    // emplace leaves an existing entry alone, so a name listed twice keeps its first place.
    m_mapPlace.emplace(list[i], i);
    const std::string& type = Lookup(dict.DictTypes, list[i]);
    if (HasValueForm(type)) m_placeForms[i] = &type;
  }
  // A key is looked up as address + ":" + name, so every ":" of a key may be the one
  // between the two.
  for (const auto& [key, value] : m_pIndexed->NasTable) {
    if (value.empty()) continue;
    for (size_t colon = key.find(':'); colon != std::string::npos;
         colon = key.find(':', colon + 1)) {
      std::string name = key.substr(colon + 1);
      // A key "a:b:c" is tried as "a" with "b:c" and as "a:b" with "c"; only splits whose name is
      // in the dictionary are kept.
      if (m_mapPlace.count(name)) m_mapNasNames[key.substr(0, colon)].push_back(std::move(name));
    }
  }
}

void CReplyAttributes::AddCandidate(const std::string& name) {
  auto place = m_mapPlace.find(name);
  // The pointer is to the map's own key, which stays put until the next Index, and equal names
  // give equal pairs.
  if (place != m_mapPlace.end()) m_candidates.emplace_back(place->second, &place->first);
}

bool CReplyAttributes::Fits(size_t place, const std::string& name, const std::string& value) {
  if (value.empty()) return false;
  const std::string* type = m_placeForms[place];
  if (!type || IsValueOfType(*type, value)) return true;
  std::string text = "Reply attribute left out: " + name + "=";
  AppendLogFieldText(&text, value);
  m_badValues.Report(text + " is no " + *type + " value.");
  return false;
}

void CReplyAttributes::Fill(const StringTable& user, const StringTable& defaults,
                            const std::string& nasAddress, StringTable* reply) {
  m_candidates.clear();
  for (const auto& [name, value] : user) {
    if (!value.empty()) AddCandidate(name);
  }
  for (const auto& [name, value] : defaults) {
    if (!value.empty()) AddCandidate(name);
  }
  auto nas = m_mapNasNames.find(nasAddress);
  const bool nasEntries = nas != m_mapNasNames.end();
  if (nasEntries) {
    for (const std::string& name : nas->second) AddCandidate(name);
  }
  std::sort(m_candidates.begin(), m_candidates.end());
  // Sorting has put a name found in several sources side by side, so it is looked at once.
  m_candidates.erase(std::unique(m_candidates.begin(), m_candidates.end()), m_candidates.end());

  // A NAS without entries has no value for any name.
  const std::string nasPrefix = nasEntries ? nasAddress + ":" : std::string();
  for (const auto& [place, name] : m_candidates) {
    const std::string* value = &Lookup(user, *name);
    if (!Fits(place, *name, *value)) {
      value = &Lookup(defaults, *name);
      if (!Fits(place, *name, *value)) {
        value = nasEntries ? &Lookup(m_pIndexed->NasTable, nasPrefix + *name) : nullptr;
        if (value && !Fits(place, *name, *value)) value = nullptr;
      }
    }
    if (value) (*reply)[*name] = *value;
  }
}

namespace {

// As many users as the user cache is likely to hold busy at once; past it the replies are
// built afresh.
constexpr size_t kMaxReplies = 50000;

}  // namespace

const CReplyCache::Reply* CReplyCache::Find(const std::string& userName, const Record& user,
                                            const Record& defaults,
                                            const std::string& nasAddress) const {
  auto found = m_entries.find(userName);
  if (found == m_entries.end()) return nullptr;
  const Entry& e = found->second;
  // Records are compared as pointers, so an equal copy counts as different.
  if (e.user != user || e.defaults != defaults || e.nasAddress != nasAddress) return nullptr;
  return &e.reply;
}

const CReplyCache::Reply& CReplyCache::Store(const std::string& userName, const Record& user,
                                             const Record& defaults, const std::string& nasAddress,
                                             Reply reply) {
  // A new user arriving at a full cache empties it; a known user's entry is overwritten in place.
  // Clearing must come before the entry is taken, or the reference would dangle.
  if (m_entries.size() >= kMaxReplies && m_entries.count(userName) == 0) m_entries.clear();
  Entry& e = m_entries[userName];
  e.user = user;
  e.defaults = defaults;
  e.nasAddress = nasAddress;
  e.reply = std::move(reply);
  return e.reply;
}

}  // namespace vyr
