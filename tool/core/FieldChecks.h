// The field checks of the dialogs: the integer and length checks with their fixed texts, and
// the values that the administration link and the server's files cannot carry.
#pragma once

#include <string>

namespace vyr {

// A whole number (blanks around it allowed) within min..max.
bool ReadIntegerField(const std::string& text, long long min, long long max, long long* value);
// "Please enter an integer between %1 and %2." with the limits filled in.
std::string IntegerRangeMessage(long long min, long long max);
// IntegerRangeMessage for a port field, naming the field by its label ("Auth Port").
std::string PortRangeMessage(const std::string& field);
// "Please enter no more than %1 characters." with the limit filled in.
std::string MaxCharsMessage(long long limit);

// The most characters the IP Address field of the configuration takes: a list of several
// IPv6 addresses.
inline constexpr long long kMaxIPAddressChars = 255;

inline constexpr long long kMinPort = 1;
inline constexpr long long kMaxPort = 65535;

// True for an IPv4 address as the server writes one: four decimal parts of 0 to 255, each
// without leading zeros, joined by ".". A client is looked up by exactly that text.
bool IsDottedQuad(const std::string& address);
// True for an IPv4 dotted quad or an IPv6 address in any of its text forms (RFC 4291:
// "2001:db8::10", "2001:DB8:0:0::10", "::ffff:192.0.2.10"); no zone, no brackets.
bool IsIPAddress(const std::string& text);
// True for what a clients entry may name: an address (IsIPAddress) or a network in CIDR
// form ("10.20.0.0/16", "2001:db8:1::/48").
bool IsClientAddress(const std::string& text);
// True for an IPAddress setting: one address or several separated by ",", blanks around
// each allowed.
bool IsAddressList(const std::string& text);
// True for a text meant as an address rather than a host name: only digits and dots, a last
// part that starts with a digit ("127.1", "0x7f.1", "1.2.3.0x4"; no top-level domain does),
// four parts of which the first three are decimal ("127.0.0.l"), or a text with a ":" (no
// host name has one: "2001:db8::g"). Such a text that is not an address is a mistyped one,
// never looked up as a name.
bool LooksLikeAddress(const std::string& text);
// A host as typed, with or without a port: "192.0.2.10", "2001:db8::1", "[2001:db8::1]",
// "[2001:db8::1]:7443", "192.0.2.10:7443", "host.example:7443". *host gets the address or
// name, *port the port or 0 where none is given. False for any other shape: an unclosed
// bracket, a port that is no number from 1 to 65535, an IPv6 address with a port but
// without brackets.
bool SplitHostAndPort(const std::string& text, std::string* host, long long* port);

// The kinds of value that travel over the link into a file of the server. Each has its
// own octets that would split it: the separators of its pair text form, the line end of
// its file, and what the file's reader strips or cuts.
enum class CarriedField {
  ConfigKey,       // equals form; "key = value" line, key trimmed, "#" starts a comment
  ConfigValue,     // equals form; value trimmed
  ClientSecret,    // equals form; "address<TAB>secret" line, fields split at blanks
  UserName,        // both forms; names a file, as the server's unusable names say
  Password,        // ampersand form; "password=" line of the user file, cut at "="
  AttributeName,   // ampersand form; "name=value" line of the user file
  AttributeValue,  // ampersand form; cut at a further "=", trimmed at the line's end
  SummaryUser,     // the "user;Month;year" request
};

// Why the value cannot be carried ("holds \";\"", "ends with a blank", ...), or empty
// text when it can. The text completes a sentence that names the value.
std::string UncarriedReason(CarriedField field, const std::string& value);
// The first reason of the lines of a user's attributes ("name=value", separated by CR LF),
// each name and value checked as such; empty when every line can be carried.
std::string UncarriedAttributesReason(const std::string& attributes);
// The message for a field whose value cannot be carried: "<label> <reason>: VyrRadius
// would not store it as typed."
std::string UncarriedMessage(const std::string& label, const std::string& reason);

}  // namespace vyr
