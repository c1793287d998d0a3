// The line rules every data file shares.
#pragma once

#include <functional>
#include <string>

namespace vyr {

// Calls `line` with each line of the file trimmed at both ends, blank lines and lines
// beginning with "#" left out. False when the file could not be opened.
bool ForEachDataLine(const std::string& path, const std::function<void(const std::string&)>& line);

// The key and value a configuration line sets: the text before the first "=", its end
// trimmed, and the text after it, its start trimmed. False for a line without "=".
bool SplitConfigLine(const std::string& text, std::string* key, std::string* value);
// The address (lower-cased) and the secret of a clients line: its first two fields at
// blanks and tabs, a missing one empty.
void SplitClientsLine(const std::string& text, std::string* address, std::string* secret);

}  // namespace vyr
