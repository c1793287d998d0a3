#include "server/admin/CommandFraming.h"

#include <algorithm>

namespace vyr {

std::vector<std::string> CommandForms(const std::string& secret) {
  std::vector<std::string> forms;
  for (const char* word : kCommandWords) {
    if (PlainLinkCarries(word, secret)) forms.push_back(LinkCipher(word, secret));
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
  // Empty text is a prefix of every form and sets partial, yet it counts as Unknown.
  return partial && !text.empty() ? FrameResult::NeedMore : FrameResult::Unknown;
}

bool PairTextComplete(std::string_view text, PairForm form,
                      std::initializer_list<const char*> keys) {
  // An unclosed value may still be growing: "username=bo" could be the start of "username=bob;".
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
