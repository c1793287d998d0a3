// The line rules every data file shares.
#pragma once

#include <functional>
#include <string>

namespace vyr {

// Calls `line` with each line of the file trimmed at both ends, blank lines and lines
// beginning with "#" left out. False when the file could not be opened.
bool ForEachDataLine(const std::string& path, const std::function<void(const std::string&)>& line);

}  // namespace vyr
