// The attribute dictionary.
#pragma once

#include <string>
#include <string_view>

#include "server/config/Tables.h"

namespace vyr {

// Empties the dictionary, then reads "attribute" and "value" lines; 0 when read, 1 when
// the file could not be opened.
int ReadDictionaryFile(CDictionary* dict, const std::string& path = kDictionaryFile);

// True when `text` is a value an attribute of the type word can carry: an IPv6 address for
// "ipv6addr", an IPv6 prefix with no bit set past its length for "ipv6prefix", an interface
// id for "ifid" (the forms of common/NetAddress.h); any text for every other word, whose
// values are encoded as they come.
bool IsValueOfType(const std::string& type, std::string_view text);
// True for the type words IsValueOfType holds to a form ("ipv6addr", "ipv6prefix", "ifid").
bool HasValueForm(const std::string& type);

}  // namespace vyr
