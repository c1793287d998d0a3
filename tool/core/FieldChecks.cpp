/*
 * Decides whether typed text can serve as a number, an address, a host with port or a value sent
 * to the server, and words the message when it cannot. The functions share no state. Most address
 * checks rest on IsIPAddress, which asks the common parser, while IsDottedQuad reads the octets
 * itself to insist on one exact spelling. For carried values, UncarriedAttributesReason cuts the
 * text into lines and hands names and values to UncarriedReason; UncarriedMessage puts the
 * resulting phrase behind a label.
 */
#include "tool/core/FieldChecks.h"

#include <cctype>
#include <string_view>

#include "common/LinkCodec.h"
#include "common/NetAddress.h"
#include "common/Text.h"

namespace vyr {

// *value is written only on success, so a caller's default survives a refused text.
bool ReadIntegerField(const std::string& text, long long min, long long max, long long* value) {
  const std::string t = Trim(text);
  size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
  // Refuses empty text, a lone sign and more than 18 digits. Any 18-digit number fits in a long
  // long, so the conversion below cannot overflow. Leading zeros count as digits too.
  if (i == t.size() || t.size() - i > 18) return false;
  for (size_t j = i; j < t.size(); ++j) {
    // The cast is needed because isdigit is undefined for negative char values.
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

std::string PortRangeMessage(const std::string& field) {
  return IntegerRangeMessage(kMinPort, kMaxPort) + "\r\n\r\n" + field + " must be a port from " +
         std::to_string(kMinPort) + " to " + std::to_string(kMaxPort) + ".";
}

std::string MaxCharsMessage(long long limit) {
  return "Please enter no more than " + std::to_string(limit) + " characters.";
}

bool IsIPAddress(const std::string& text) {
  CNetAddress address;
  return ParseNetAddress(text, &address);
}

// A plain address passes without a prefix length; only when that fails is the text read as a
// network.
bool IsClientAddress(const std::string& text) {
  CNetPrefix network;
  return IsIPAddress(text) || ParseNetPrefix(text, &network);
}

bool IsAddressList(const std::string& text) {
  if (Trim(text).empty()) return false;
  // Every piece, the empty ones between two "," included.
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // For the last piece comma is npos, and substr cuts the oversized length down to the end of
    // the text.
    if (!IsIPAddress(Trim(std::string_view(text).substr(start, comma - start)))) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Brings both forms down to a host and a rest that is empty or starts with ":", then reads the
// port once for both. The outputs count only when the result is true, as they may be written
// before a later check fails.
bool SplitHostAndPort(const std::string& text, std::string* host, long long* port) {
  std::string rest;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return false;
    *host = text.substr(1, close - 1);
    // Brackets hold an IPv6 address only.
    if (host->find(':') == std::string::npos || !IsIPAddress(*host)) return false;
    rest = text.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
  } else {
    // Without exactly one ":" the whole text becomes the host with port 0, so "2001:db8::1" is not
    // cut at its last group. This branch does not check the host any further.
    const size_t colon = text.find(':');
    // Two or more ":" make an IPv6 address, whose port needs the brackets.
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
      *host = text;
      *port = 0;
      return true;
    }
    *host = text.substr(0, colon);
    // The ":" stays in the rest, as in the bracket form, so that substr(1) below fits both.
    rest = text.substr(colon);
  }
  *port = 0;
  if (rest.empty()) return true;
  // ReadIntegerField alone would accept "+80" or " 80"; the second test allows digits only.
  // "host:" fails because its number is empty.
  return !host->empty() && ReadIntegerField(rest.substr(1), kMinPort, kMaxPort, port) &&
         rest.substr(1).find_first_not_of("0123456789") == std::string::npos;
}

bool LooksLikeAddress(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("0123456789.") == std::string::npos) return true;
  if (text.find(':') != std::string::npos) return true;
  const std::vector<std::string> parts = SplitTokens(text, ".");
  const auto decimal = [](const std::string& part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
  };
  // The empty check must come first, since the first character of the last part is read.
  if (!parts.empty() && !parts.back().empty() &&
      std::isdigit(static_cast<unsigned char>(parts.back()[0]))) {
    return true;
  }
  // Catches a slip in the last part only: "127.0.0.l" has three decimal parts before it, while
  // "nas.pop.one.x" does not and may be a name.
  return parts.size() == 4 && decimal(parts[0]) && decimal(parts[1]) && decimal(parts[2]);
}

// Walks four parts: the first three must end at a "." and the fourth must run to the end. "1.2.3"
// fails at its third part, "1.2.3.4.5" at its fourth.
bool IsDottedQuad(const std::string& address) {
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    size_t end = address.find('.', start);
    if (part == 3) {
      if (end != std::string::npos) return false;
      end = address.size();
    } else if (end == std::string::npos) {
      return false;
    }
    const std::string_view digits = std::string_view(address).substr(start, end - start);
    // "0" passes but "01" does not. With three digits at most, the number compared with 255 is
    // never above 999.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) {
      return false;
    }
    for (char c : digits) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    if (ParseDecimal(digits) > 255) return false;
    start = end + 1;
  }
  return true;
}

namespace {

// The octets a kind of value must not hold.
std::string_view Forbidden(CarriedField field) {
  switch (field) {
    case CarriedField::ConfigKey:
    case CarriedField::ConfigValue:
      return ";=\r\n";
    case CarriedField::ClientSecret:
      return ";= \t\r\n\v\f";
    case CarriedField::UserName:
      return ";=&/\\:\r\n";
    case CarriedField::Password:
    case CarriedField::AttributeName:
    case CarriedField::AttributeValue:
      return ";=&\r\n";
    case CarriedField::SummaryUser:
      return ";\r\n";
  }
  return {};
}

// Characters that would not be visible between quotes are named in words.
std::string Shown(char c) {
  switch (c) {
    case '\r':
    case '\n':
      return "a line end";
    case '\t':
      return "a tab";
    case ' ':
      return "a blank";
    default:
      if (std::iscntrl(static_cast<unsigned char>(c))) return "a control character";
      return std::string("\"") + c + "\"";
  }
}

}  // namespace

std::string UncarriedReason(CarriedField field, const std::string& value) {
  const bool mayBeEmpty = field == CarriedField::ConfigValue;
  // The checks below read the first and last characters, so an empty value must be settled here.
  if (value.empty()) return mayBeEmpty ? std::string() : "is empty";
  // Reports the earliest bad character in the value: "a=b;c" as a ConfigValue gives holds "=".
  const size_t bad = value.find_first_of(Forbidden(field));
  if (bad != std::string::npos) return "holds " + Shown(value[bad]);
  // Searched for separately because the sets above come from C string literals, which end at the
  // zero octet.
  if (value.find('\0') != std::string::npos) return "holds a zero octet";
  switch (field) {
    case CarriedField::ConfigKey:
      if (value[0] == '#') return "starts with \"#\", which makes the line a comment";
      break;
    case CarriedField::AttributeName:
      if (value[0] == '#') return "starts with \"#\", which makes the line a comment";
      // A user file reads such a line back as the user's own password, name or time of
      // writing, not as an attribute.
      if (IsUserRecordField(value)) return "names the user's password, name or Updated line";
      break;
    case CarriedField::UserName:
      // Both are directory entries, so neither can be a user's file.
      if (value == "." || value == "..") return "names no file";
      break;
    default:
      break;
  }
  // The server's readers strip blanks at the ends of a line, or of a key and its value.
  const bool stripsStart = field != CarriedField::Password && field != CarriedField::AttributeValue;
  if (stripsStart && IsSpace(value.front())) return "starts with " + Shown(value.front());
  if (IsSpace(value.back())) return "ends with " + Shown(value.back());
  // No attribute's name holds one, and the server stores no line whose name does.
  if (field == CarriedField::AttributeName) {
    // Blanks at the ends were reported above, so this finds one inside, as in "Vendor Id".
    const size_t blank = value.find_first_of(" \t");
    if (blank != std::string::npos) return "holds " + Shown(value[blank]);
  }
  return {};
}

std::string UncarriedAttributesReason(const std::string& attributes) {
  size_t start = 0;
  while (start < attributes.size()) {
    // CR and LF each end a line. In "a=1\r\nb=2" the LF leaves an empty line between the two,
    // which is skipped.
    size_t end = attributes.find_first_of("\r\n", start);
    if (end == std::string::npos) end = attributes.size();
    const std::string line = attributes.substr(start, end - start);
    start = end + 1;
    if (Trim(line).empty()) continue;
    // The server reads a line from its first character that is not a blank, and stores
    // only lines that set an attribute.
    const std::string text = TrimStart(line);
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return "has a line without \"=\"";
    if (eq == 0) return "has a line without a name before \"=\"";
    // The name keeps a blank before the "=", so "Name = x" is reported as ending with a blank. The
    // value is all that follows the first "=": "Name=x=y" gives "x=y", which is refused for its
    // "=".
    std::string reason = UncarriedReason(CarriedField::AttributeName, text.substr(0, eq));
    if (reason.empty()) reason = UncarriedReason(CarriedField::AttributeValue, text.substr(eq + 1));
    if (!reason.empty()) return reason;
  }
  return {};
}

std::string UncarriedMessage(const std::string& label, const std::string& reason) {
  return label + " " + reason + ": VyrRadius would not store it as typed.";
}

}  // namespace vyr
