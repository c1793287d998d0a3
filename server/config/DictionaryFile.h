// The attribute dictionary.
#pragma once

#include <string>

#include "server/config/Tables.h"

namespace vyr {

// Empties the dictionary, then reads "attribute" and "value" lines; 0 when read, 1 when
// the file could not be opened.
int ReadDictionaryFile(CDictionary* dict, const std::string& path = kDictionaryFile);

}  // namespace vyr
