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
    EXPECT_EQ(UncarriedReason(c.field, c.pszValue), c.pszReason);
  }
}

// Each line of a user's attributes must set one attribute, as the server stores only such.
TEST(FieldChecks, AttributeLinesThatSetNoAttribute) {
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
