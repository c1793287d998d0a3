/*
 * Runs tables of sample texts through the checks for typed-in fields and compares each answer with
 * the one written beside it. The checks answer in three ways: a plain yes or no, a split into host
 * and port through output parameters, or a reason text that is empty when the value is accepted.
 * Rows share no state and use non-fatal expectations, so one wrong answer does not hide the rows
 * after it. SCOPED_TRACE adds the row's text to a failure, since the expectations themselves sit
 * in a loop and share one source position.
 */
#include "tool/core/FieldChecks.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

TEST(FieldChecks, DottedQuadIsWhatTheServerLooksClientsUpBy) {
  const struct {
    const char* pszAddress;
    bool bValid;
  } cases[] = {
      {"192.0.2.15", true}, {"0.0.0.0", true},    {"255.255.255.255", true},
      {"256.0.0.1", false}, {"1.2.3", false},     {"1.2.3.4.5", false},
      {"1..2.3", false},    {"010.0.0.1", false}, {"nas.pop.one.x", false},
      {"127.0.0.l", false}, {" 1.2.3.4", false},  {"1.2.3.4 ", false},
      {"", false},          {"1.2.3.-4", false},  {"1.2.3.1234", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszAddress);
    EXPECT_EQ(IsDottedQuad(c.pszAddress), c.bValid);
  }
}

// What each kind of address field takes: an address of either family, a client's network,
// a list of listening addresses.
TEST(FieldChecks, AddressFieldsTakeBothFamiliesAndClientsANetwork) {
  // A single address passes all three checks; a network passes only as a client and a list of
  // several only as a list. Prefix lengths are bounded by the family: 33 exceeds the 32 bits of
  // IPv4 and 129 the 128 bits of IPv6. A blank after a comma is accepted, but an empty list item
  // is not, and neither brackets nor a "%" zone pass anywhere.
  const struct {
    const char* text;
    bool address, client, list;
  } cases[] = {
      {"192.0.2.15", true, true, true},
      {"2001:db8::1", true, true, true},
      {"2001:DB8:0:0::1", true, true, true},
      {"::", true, true, true},
      {"::ffff:192.0.2.1", true, true, true},
      {"10.20.0.0/16", false, true, false},
      {"2001:db8:1::/48", false, true, false},
      {"10.20.0.0/33", false, false, false},
      {"2001:db8::/129", false, false, false},
      {"10.20.0.0/", false, false, false},
      {"127.0.0.1, ::1", false, false, true},
      {"127.0.0.1,::1,10.0.0.1", false, false, true},
      {"127.0.0.1,", false, false, false},
      {"127.0.0.1,,::1", false, false, false},
      {"[::1]", false, false, false},
      {"fe80::1%eth0", false, false, false},
      {"2001:db8::g", false, false, false},
      {"010.0.0.1", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsIPAddress(c.text), c.address);
    EXPECT_EQ(IsClientAddress(c.text), c.client);
    EXPECT_EQ(IsAddressList(c.text), c.list);
  }
}

TEST(FieldChecks, AHostIsSplitFromItsPortWithBracketsAroundAnIPv6Address) {
  // Port 0 in an accepted row means that no port was typed; a typed ":0" is refused, so the two
  // cannot be confused. An unbracketed IPv6 address is taken whole, because its own colons would
  // make a trailing port ambiguous. Brackets are accepted around IPv6 addresses, not around IPv4
  // addresses or names.
  const struct {
    const char* text;
    bool ok;
    const char* host;
    long long port;
  } cases[] = {
      {"192.0.2.10", true, "192.0.2.10", 0},
      {"192.0.2.10:7443", true, "192.0.2.10", 7443},
      {"2001:db8::1", true, "2001:db8::1", 0},
      {"[2001:db8::1]", true, "2001:db8::1", 0},
      {"[2001:db8::1]:7443", true, "2001:db8::1", 7443},
      {"radius.example:7000", true, "radius.example", 7000},
      {"radius.example", true, "radius.example", 0},
      {"[2001:db8::1]:0", false, "", 0},
      {"[2001:db8::1]:65536", false, "", 0},
      {"[2001:db8::1]:+7", false, "", 0},
      {"[2001:db8::1", false, "", 0},
      {"[2001:db8::1]7443", false, "", 0},
      {"[192.0.2.10]:7443", false, "", 0},
      {"[radius.example]", false, "", 0},
      {"192.0.2.10:", false, "", 0},
      {":7443", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string host;
    // No row expects -1, so an accepted text without a port passes only if the call itself writes
    // 0.
    long long port = -1;
    EXPECT_EQ(SplitHostAndPort(c.text, &host, &port), c.ok);
    // For a refused text the host and port columns are fillers: the test demands nothing of the
    // outputs then.
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

// Texts typed as addresses are never looked up as host names, however the resolver would
// read them; names, also with a decimal first label, are.
TEST(FieldChecks, AddressesAreToldFromHostNames) {
  const struct {
    const char* pszText;
    bool bAddress;
  } cases[] = {
      {"127.1", true},
      {"0x7f.1", true},
      {"1.2.3.0x4", true},
      {"127.0.0.l", true},
      {"10.0.0.1", true},
      {"2130706433", true},
      {"2001:db8::g", true},
      {"::1", true},
      {"localhost", false},
      {"nas.pop.one.x", false},
      {"123.example.com", false},
      {"radius-1.example", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszText);
    EXPECT_EQ(LooksLikeAddress(c.pszText), c.bAddress);
  }
}

TEST(FieldChecks, ValuesTheLinkOrTheFilesCannotCarry) {
  // The rules differ by field: a leading blank is refused in a ConfigValue but accepted in a
  // Password, and an empty text is accepted as a ConfigValue but not as a ConfigKey. Reserved
  // attribute names match in any letter case but as whole names, so "updated" is refused and
  // "passwords" passes. "pa;ss&x" holds two refused characters, and the reason names the first.
  const struct {
    CarriedField field;
    const char* pszValue;
    const char* pszReason;  // "" when carried
  } cases[] = {
      {CarriedField::ConfigValue, "", ""},
      {CarriedField::ConfigValue, "a b", ""},
      {CarriedField::ConfigValue, "a;b", "holds \";\""},
      {CarriedField::ConfigValue, "a=b", "holds \"=\""},
      {CarriedField::ConfigValue, "a\nb", "holds a line end"},
      {CarriedField::ConfigValue, " a", "starts with a blank"},
      {CarriedField::ConfigValue, "a\t", "ends with a tab"},
      {CarriedField::ConfigKey, "", "is empty"},
      {CarriedField::ConfigKey, "#Auth", "starts with \"#\", which makes the line a comment"},
      {CarriedField::ClientSecret, "two words", "holds a blank"},
      {CarriedField::ClientSecret, "s3cret", ""},
      {CarriedField::UserName, "..", "names no file"},
      {CarriedField::UserName, "a/b", "holds \"/\""},
      {CarriedField::UserName, "a&b", "holds \"&\""},
      {CarriedField::Password, "S3cret=pw", "holds \"=\""},
      {CarriedField::Password, "pa;ss&x", "holds \";\""},
      {CarriedField::Password, " leading", ""},
      {CarriedField::Password, "trailing ", "ends with a blank"},
      {CarriedField::AttributeName, "User-Password",
       "names the user's password, name or Updated line"},
      {CarriedField::AttributeName, "updated", "names the user's password, name or Updated line"},
      {CarriedField::AttributeName, "passwords", ""},
      {CarriedField::AttributeName, "framed protocol", "holds a blank"},
      {CarriedField::AttributeValue, "Hi; welcome", "holds \";\""},
      {CarriedField::AttributeValue, "a\v", "ends with a control character"},
      {CarriedField::SummaryUser, "bob", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszValue);
    // The whole text is compared, so rewording a reason means changing these rows too.
    EXPECT_EQ(UncarriedReason(c.field, c.pszValue), c.pszReason);
  }
}

// Each line of a user's attributes must set one attribute, as the server stores only such.
TEST(FieldChecks, AttributeLinesThatSetNoAttribute) {
  // Empty lines and blanks before a name are accepted, as the first row shows, and one bad line is
  // enough to refuse the whole text. An "=" somewhere in the line does not suffice: in the
  // "ssh-rsa" row the part before the first "=" is "ssh-rsa AAAAB3Nza", which fails as a name
  // because of its blank.
  const struct {
    const char* pszAttributes;
    const char* pszReason;  // "" when carried
  } cases[] = {
      {"framed-protocol=ppp\r\n\r\n  service-type=framed-user\r\n", ""},
      {"framed-protocol=ppp\r\nssh-ed25519 AAAAC3Nza attacker@host\r\n",
       "has a line without \"=\""},
      {"* * * * * root /tmp/x", "has a line without \"=\""},
      {"=x", "has a line without a name before \"=\""},
      {"ssh-rsa AAAAB3Nza== attacker@host", "holds a blank"},
      {"service-type =framed-user", "ends with a blank"},
      {"#note=x", "starts with \"#\", which makes the line a comment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszAttributes);
    EXPECT_EQ(UncarriedAttributesReason(c.pszAttributes), c.pszReason);
  }
}

}  // namespace
}  // namespace vyr
