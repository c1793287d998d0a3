// Small text helpers shared by every reader of the data files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// Space, tab, CR, LF, vertical tab and form feed.
bool IsSpace(char c);
std::string Trim(std::string_view s);
// The part of s that Trim keeps, without a copy.
std::string_view TrimView(std::string_view s);
std::string TrimEnd(std::string_view s);
std::string TrimStart(std::string_view s);
std::string ToLower(std::string_view s);
// ToLower in place.
void FoldToLower(std::string* s);
std::string ToUpper(std::string_view s);
// Splits at every character of delims; empty pieces are skipped.
std::vector<std::string> SplitTokens(std::string_view s, std::string_view delims);
// Reads leading decimal digits after optional blanks and sign, as atoi does (no digits: 0).
long long ParseDecimal(std::string_view s);
// A value as a log writes it: a control character (a tab or line end in a user name sent by
// a NAS) would split a record or forge another one, so each becomes "?".
std::string LogFieldText(std::string_view value);
// Appends LogFieldText(value) to *out; `separator`, the character between the fields of a
// log whose fields are not tab-separated, becomes "?" too.
void AppendLogFieldText(std::string* out, std::string_view value, char separator = '\t');
// True for a plain SQL identifier: a letter or underscore, then letters, digits and
// underscores (ASCII only). With `allowSchema` one "schema." prefix of the same form may
// come first. Such a name is pasted unquoted, so the data source folds its case as usual.
bool IsPlainIdentifier(const std::string& name, bool allowSchema = false);

// The octets as lower-case hex digits, two per octet.
std::string HexText(std::string_view octets);
// HexText appended to *text.
void AppendHexText(std::string* text, std::string_view octets);
// The octets of hex text (digits of either case, two per octet, nothing else) into
// *octets; false for any other text.
bool ParseHexOctets(std::string_view hex, std::string* octets);

// True for a trimmed data-file line that is blank or a comment.
inline bool IsSkippedLine(const std::string& trimmed) {
  return trimmed.empty() || trimmed[0] == '#';
}

}  // namespace vyr
