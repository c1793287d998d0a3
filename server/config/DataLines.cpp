#include "server/config/DataLines.h"

#include "common/Text.h"
#include "platform/Files.h"

namespace vyr {

bool ForEachDataLine(const std::string& path, const std::function<void(const std::string&)>& line) {
  CLineReader reader(path);
  if (!reader.IsOpen()) return false;
  std::string raw;
  while (reader.Next(&raw)) {
    std::string text = Trim(raw);
    if (!IsSkippedLine(text)) line(text);
  }
  return true;
}

}  // namespace vyr
