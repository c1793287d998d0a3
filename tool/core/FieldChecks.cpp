#include "tool/core/FieldChecks.h"

#include <cctype>

#include "common/Text.h"

namespace vyr {

bool ReadIntegerField(const std::string& text, long long min, long long max, long long* value) {
  const std::string t = Trim(text);
  size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  if (i == t.size() || t.size() - i > 18) return false;
  for (size_t j = i; j < t.size(); ++j) {
    if (!std::isdigit(static_cast<unsigned char>(t[j]))) return false;
  }
  const long long n = ParseDecimal(t);
  if (n < min || n > max) return false;
  *value = n;
  return true;
}

std::string IntegerRangeMessage(long long min, long long max) {
  return "Please enter an integer between " + std::to_string(min) + " and " + std::to_string(max) +
         ".";
}

std::string MaxCharsMessage(long long limit) {
  return "Please enter no more than " + std::to_string(limit) + " characters.";
}

}  // namespace vyr
