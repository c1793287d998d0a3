/*
 * Cuts a data file into trimmed lines, handed to a callback in file order, and splits such a line
 * into its fields; the splitters expect its outer ends to be trimmed already.
 */
#include "server/config/DataLines.h"

#include "common/Text.h"
#include "platform/Files.h"

namespace vyr {

bool ForEachDataLine(const std::string& path, const std::function<void(const std::string&)>& line) {
  CLineReader reader(path);
  if (!reader.IsOpen()) return false;
  std::string raw;
  while (reader.Next(&raw)) {
    // Trimmed before the test, so that an indented "#" line is skipped as well.
    std::string text = Trim(raw);
    if (!IsSkippedLine(text)) line(text);
  }
  return true;
}

bool SplitConfigLine(const std::string& text, std::string* key, std::string* value) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  *key = TrimEnd(std::string_view(text).substr(0, eq));
  *value = TrimStart(std::string_view(text).substr(eq + 1));
  return true;
}

void SplitClientsLine(const std::string& text, std::string* address, std::string* secret) {
  std::vector<std::string> f = SplitTokens(text, " \t");
  // Makes f[1] valid for a lone address and drops any third field.
  f.resize(2);
  *address = ToLower(f[0]);
  *secret = std::move(f[1]);
}

}  // namespace vyr
