#include "server/users/UserStore.h"

#include <cctype>
#include <string_view>

#include "common/LinkCodec.h"
#include "common/Text.h"
#include "server/config/DictionaryFile.h"
#include "server/users/OdbcUserStore.h"
#include "server/users/TextUserStore.h"

namespace vyr {

bool AreAttributeLines(const std::string& attributes, std::string* line) {
  for (size_t at = 0; at < attributes.size();) {
    size_t end = attributes.find('\n', at);
    if (end == std::string::npos) end = attributes.size();
    const std::string_view text = std::string_view(attributes).substr(at, end - at);
    at = end + 1;
    if (TrimView(text).empty() || IsAttributeLine(text)) continue;
    if (line) line->assign(text);
    return false;
  }
  return true;
}

CUserStore::RecordProblem CUserStore::CheckRecord(const StringTable& record) const {
  return AreAttributeLines(Lookup(record, "attributes")) ? RecordProblem::None
                                                         : RecordProblem::AttributeLine;
}

std::unique_ptr<CUserStore> MakeUserStore(TablesPtr tables) {
  const StringTable& config = tables->ConfigTable;
  // Compared exactly: "odbc" chooses the text files.
  if (Lookup(config, "UserOption") == "ODBC") {
    return std::make_unique<COdbcUserStore>(std::move(tables));
  }
  return std::make_unique<CTextUserStore>(Lookup(config, "UserPath"));
}

namespace {

// The record's own items that the authentication reads beside the dictionary's attributes
// (the start and stop times are numbered: vyrradius-start-time1 and on).
bool IsCheckItemName(std::string_view name) {
  if (name == "password" || name == "vyrradius-active" || name == "vyrradius-time-intervals") {
    return true;
  }
  for (std::string_view numbered : {"vyrradius-start-time", "vyrradius-stop-time"}) {
    if (name.substr(0, numbered.size()) != numbered || name.size() == numbered.size()) continue;
    bool digits = true;
    for (const char c : name.substr(numbered.size())) {
      digits = digits && std::isdigit(static_cast<unsigned char>(c));
    }
    if (digits) return true;
  }
  return false;
}

// Hands found(line, name as written, value) each line of an administration record's
// "attributes" that holds "=", the name trimmed, the value as a user file reads it back
// (after the run of "=", to the end of the trimmed line), until found returns true.
template <typename Found>
void FindAttributeLine(const std::string& attributes, Found found) {
  size_t start = 0;
  while (start < attributes.size()) {
    size_t end = attributes.find('\n', start);
    if (end == std::string::npos) end = attributes.size();
    const std::string_view line = TrimView(std::string_view(attributes).substr(start, end - start));
    start = end + 1;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const size_t value = line.find_first_not_of('=', equals);
    if (found(line, TrimView(line.substr(0, equals)),
              value == std::string_view::npos ? std::string_view() : line.substr(value))) {
      return;
    }
  }
}

}  // namespace

std::string UnknownRecordAttribute(const std::string& attributes, const CDictionary& dict) {
  if (dict.DictNumbers.empty()) return {};
  std::string unknown;
  FindAttributeLine(attributes, [&](std::string_view, std::string_view written, std::string_view) {
    const std::string name = ToLower(written);
    if (dict.DictNumbers.count(name) != 0 || IsCheckItemName(name)) return false;
    unknown.assign(written);
    return true;
  });
  return unknown;
}

std::string InvalidRecordValue(const std::string& attributes, const CDictionary& dict) {
  std::string invalid;
  FindAttributeLine(
      attributes, [&](std::string_view line, std::string_view written, std::string_view value) {
        // An empty value sets no reply attribute.
        if (value.empty() || IsValueOfType(Lookup(dict.DictTypes, ToLower(written)), value)) {
          return false;
        }
        invalid.assign(line);
        return true;
      });
  return invalid;
}

}  // namespace vyr
