// The field checks of the dialogs: the integer and length checks with their fixed texts.
#pragma once

#include <string>

namespace vyr {

// A whole number (blanks around it allowed) within min..max.
bool ReadIntegerField(const std::string& text, long long min, long long max, long long* value);
// "Please enter an integer between %1 and %2." with the limits filled in.
std::string IntegerRangeMessage(long long min, long long max);
// "Please enter no more than %1 characters." with the limit filled in.
std::string MaxCharsMessage(long long limit);

}  // namespace vyr
