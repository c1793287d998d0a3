#include "server/admin/CommandFraming.h"

#include <algorithm>

namespace vyr {

const char* const kCommandWords[22] = {"READY",
                                       "GENERATION",
                                       "SERVICE_STATUS",
                                       "SEND_CONFIG",
                                       "WRITE_CONFIG",
                                       "SEND_CLIENTS",
                                       "WRITE_CLIENTS",
                                       "ADD_USER",
                                       "EDIT_USER",
                                       "REMOVE_USER",
                                       "USER_SUMMARY",
                                       "LIST_USERS",
                                       "RESTART_ALL",
                                       "RESTART_AUTH",
                                       "RESTART_ACCT",
                                       "STOP_AUTH",
                                       "STOP_ACCT",
                                       "STOP_ADMINSVC",
                                       "SHUTDOWN",
                                       "STOP_ADMIN",
                                       "SEND_RADSEC_CLIENTS",
                                       "WRITE_RADSEC_CLIENTS"};

std::vector<std::string> CommandForms(const std::string& secret) {
  std::vector<std::string> forms;
  for (const char* word : kCommandWords) {
    std::string form = LinkCipher(word, secret);
    if (LinkDecipher(form, secret) == word) forms.push_back(std::move(form));
  }
  return forms;
}

FrameResult FrameCommand(std::string_view text, const std::vector<std::string>& forms,
                         size_t* length) {
  size_t best = 0;
  bool partial = false;
  for (const std::string& form : forms) {
    if (form.empty()) continue;
    if (text.size() >= form.size()) {
      if (text.compare(0, form.size(), form) == 0) best = std::max(best, form.size());
    } else if (form.compare(0, text.size(), text) == 0) {
      partial = true;
    }
  }
  // A whole form wins over a longer one still arriving: the peer sends its command in
  // one send call of at most 255 octets, which the network does not cut in practice.
  if (best > 0) {
    *length = best;
    return FrameResult::Complete;
  }
  return partial && !text.empty() ? FrameResult::NeedMore : FrameResult::Unknown;
}

bool PairTextComplete(std::string_view text, PairForm form,
                      std::initializer_list<const char*> keys) {
  if (text.empty() || text.back() != ';') return false;
  StringTable pairs;
  TextToPairs(std::string(text), form, &pairs);
  return std::all_of(keys.begin(), keys.end(),
                     [&](const char* key) { return pairs.count(key) != 0; });
}

bool SummaryRequestComplete(std::string_view text) {
  return std::count(text.begin(), text.end(), ';') >= 2;
}

}  // namespace vyr
