// Fuzz target: framing and deciphering of a connection's first octets, the completeness
// tests of the data messages, pair text, and the summary request's file name.
// Input: one octet n, then a secret of n % 128 octets, then the octets of the connection.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/LinkCodec.h"
#include "server/acct/SummaryQuery.h"
#include "server/admin/CommandFraming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t secretLength = std::min<size_t>(data[0] % 128, size - 1);
  const std::string secret(reinterpret_cast<const char*>(data + 1), secretLength);
  const std::string octets(reinterpret_cast<const char*>(data + 1 + secretLength),
                           size - 1 - secretLength);
  const std::string text = octets.substr(0, octets.find('\0'));

  const std::vector<std::string> forms = vyr::CommandForms(secret);
  size_t length = 0;
  switch (vyr::FrameCommand(text, forms, &length)) {
    case vyr::FrameResult::Complete: {
      // A framed command message is one of the forms and deciphers to a command word.
      if (length == 0 || length > text.size()) __builtin_trap();
      const std::string message = text.substr(0, length);
      if (std::find(forms.begin(), forms.end(), message) == forms.end()) __builtin_trap();
      const std::string word = vyr::LinkDecipher(message, secret);
      if (std::find_if(std::begin(vyr::kCommandWords), std::end(vyr::kCommandWords),
                       [&](const char* w) { return word == w; }) == std::end(vyr::kCommandWords)) {
        __builtin_trap();
      }
      break;
    }
    case vyr::FrameResult::NeedMore:
      if (text.empty() || text.size() > vyr::kLinkMaxWord) __builtin_trap();
      break;
    case vyr::FrameResult::Unknown:
      break;
  }
  const std::string word = vyr::LinkDecipher(text, secret);
  if (word.size() > vyr::kLinkMaxCommand) __builtin_trap();

  for (vyr::PairForm form : {vyr::PairForm::Equals, vyr::PairForm::Ampersand}) {
    const bool complete = vyr::PairTextComplete(text, form, {"username"});
    vyr::StringTable pairs;
    vyr::TextToPairs(text, form, &pairs);
    if (complete && (pairs.count("username") == 0 || text.back() != ';')) __builtin_trap();
    std::string again;
    if (vyr::PairsToText(pairs, form, &again) && again.size() > vyr::kLinkMaxMessage) {
      __builtin_trap();
    }
  }

  // The summary file stays in the log folder whatever the request holds.
  const vyr::CSummaryRequest request = vyr::ParseSummaryRequest(text);
  const std::string month = vyr::MonthNumber(request.strMonth);
  if (month.size() != 2 || month < "00" || month > "12") __builtin_trap();
  const std::string file = vyr::SummaryFileName("logs", ".log", request);
  if (!file.empty()) {
    if (file.rfind("logs/AcctSum.", 0) != 0) __builtin_trap();
    if (file.find('/', 5) != std::string::npos || file.find("..") != std::string::npos) {
      __builtin_trap();
    }
  }
  (void)vyr::SummaryRequestComplete(text);
  return 0;
}
