#include "server/users/UserStore.h"

#include <cctype>
#include <string_view>

#include "common/LinkCodec.h"
#include "common/Text.h"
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

}  // namespace

std::string UnknownRecordAttribute(const std::string& attributes, const CDictionary& dict) {
  if (dict.DictNumbers.empty()) return {};
  size_t start = 0;
  while (start < attributes.size()) {
    size_t end = attributes.find('\n', start);
    if (end == std::string::npos) end = attributes.size();
    const std::string_view line = std::string_view(attributes).substr(start, end - start);
    start = end + 1;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string written = Trim(line.substr(0, equals));
    const std::string name = ToLower(written);
    if (dict.DictNumbers.count(name) == 0 && !IsCheckItemName(name)) return written;
  }
  return {};
}

}  // namespace vyr
