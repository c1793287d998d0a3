#include "server/users/UserStore.h"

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

}  // namespace vyr
