/*
 * Checks how dictionary lines become lookup tables, and which texts each attribute type accepts.
 * The first cases parse small files written to a temporary folder. The next ones load
 * config/Dictionary.cfg from the source tree, so an edit of that file that renames or retypes a
 * listed attribute fails here. The last works on IsValueOfType alone and needs no file.
 */
#include "server/config/DictionaryFile.h"

#include <gtest/gtest.h>

#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CTempDir;
using ::vyr::testing::WriteFile;

TEST(ReadDictionaryFile, AttributeAndValueLines) {
  CTempDir dir;
  // The lines mix upper and lower case, an extra field, a comment and an unknown first word, none
  // of which may stop the load. User-Name comes twice on purpose, for the check of the attribute
  // list.
  WriteFile(dir / "d",
            "ATTRIBUTE User-Name 1 string extra\n"
            "# VALUE x y 1\n"
            "VALUE Service-Type Framed-User 2\n"
            "attribute Acct-Status-Type 040 integer\n"
            "BOGUS a b c\n"
            "ATTRIBUTE User-Name 1 string\n");
  CDictionary d;
  ASSERT_EQ(ReadDictionaryFile(&d, dir / "d"), 0);
  // Name and number must lead to the same entry in all three tables.
  for (const char* key : {"user-name", "1"}) {
    EXPECT_EQ(Lookup(d.DictNumbers, key), "1");
    EXPECT_EQ(Lookup(d.DictNames, key), "user-name");
    EXPECT_EQ(Lookup(d.DictTypes, key), "string");
  }
  // Service-Type has no ATTRIBUTE line in this file: a VALUE line is stored without checking that
  // its attribute is known.
  EXPECT_EQ(Lookup(d.DictValueNumbers, "service-type:framed-user"), "2");
  EXPECT_EQ(Lookup(d.DictValueNames, "service-type:2"), "framed-user");
  EXPECT_EQ(Lookup(d.DictNames, "40"), "") << "a number with a leading zero never matches";
  // The tables overwrite a repeated attribute, but the list takes one element per line in file
  // order, so User-Name appears twice.
  EXPECT_EQ(d.DictAttributeList,
            (std::vector<std::string>{"user-name", "acct-status-type", "user-name"}));
}

TEST(ReadDictionaryFile, EmptyFileLoadsAndMissingFileFails) {
  CTempDir dir;
  WriteFile(dir / "d", "");
  CDictionary d;
  // No lines at all still counts as read; only a file that cannot be opened gives 1.
  EXPECT_EQ(ReadDictionaryFile(&d, dir / "d"), 0);
  EXPECT_TRUE(d.DictAttributeList.empty());
  EXPECT_EQ(ReadDictionaryFile(&d, dir / "missing"), 1);
}

TEST(ReadDictionaryFile, ShippedDictionaryNamesTheAccountingStatusValues) {
  CDictionary d;
  ASSERT_EQ(ReadDictionaryFile(&d, std::string(VYR_SOURCE_DIR) + "/config/Dictionary.cfg"), 0);
  // Names are expected in lower case whatever the file's spelling, since the reader lower-cases
  // the line first.
  EXPECT_EQ(Lookup(d.DictNames, "40"), "acct-status-type");
  EXPECT_EQ(Lookup(d.DictValueNames, "acct-status-type:2"), "stop");
  EXPECT_EQ(Lookup(d.DictValueNames, "acct-status-type:3"), "interim-update");
  EXPECT_EQ(Lookup(d.DictTypes, "framed-ip-address"), "ipaddr");
}

// The attributes of RFC 2869 a NAS sends: counters as integers, so that the logs show them;
// binary values named but typed octets, so that they never reach a log or a reply. The IPv6
// attributes with their own types.
TEST(ReadDictionaryFile, ShippedDictionaryTypesTheExtensionAttributes) {
  CDictionary d;
  ASSERT_EQ(ReadDictionaryFile(&d, std::string(VYR_SOURCE_DIR) + "/config/Dictionary.cfg"), 0);
  const struct {
    const char* number;
    const char* name;
    const char* type;
  } cases[] = {
      {"33", "proxy-state", "string"},
      {"52", "acct-input-gigawords", "integer"},
      {"53", "acct-output-gigawords", "integer"},
      {"55", "event-timestamp", "integer"},
      {"77", "connect-info", "string"},
      {"79", "eap-message", "octets"},
      {"80", "message-authenticator", "octets"},
      {"85", "acct-interim-interval", "integer"},
      {"87", "nas-port-id", "string"},
      // IPv6 (RFC 3162, RFC 4818, RFC 6911), under the names and types the peers know.
      {"95", "nas-ipv6-address", "ipv6addr"},
      {"96", "framed-interface-id", "ifid"},
      {"97", "framed-ipv6-prefix", "ipv6prefix"},
      {"98", "login-ipv6-host", "ipv6addr"},
      {"99", "framed-ipv6-route", "string"},
      {"100", "framed-ipv6-pool", "string"},
      {"123", "delegated-ipv6-prefix", "ipv6prefix"},
      {"168", "framed-ipv6-address", "ipv6addr"},
      {"169", "dns-server-ipv6-address", "ipv6addr"},
      {"170", "route-ipv6-information", "ipv6prefix"},
      {"171", "delegated-ipv6-prefix-pool", "string"},
      {"172", "stateful-ipv6-address-pool", "string"},
  };
  // Looked up by number only. A number the file lacks gives "" from Lookup, which matches no name
  // in the list.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(Lookup(d.DictNames, c.number), c.name);
    EXPECT_EQ(Lookup(d.DictTypes, c.number), c.type);
  }
}

// What a user record may hold for an attribute of each type: the IPv6 types only their own
// forms, every other type any text, as before.
TEST(IsValueOfType, Ipv6TypesTakeTheirFormsOnly) {
  const struct {
    const char* type;
    const char* text;
    bool fits;
  } cases[] = {
      {"ipv6addr", "2001:db8::1", true},
      {"ipv6addr", "::ffff:10.1.2.3", true},
      {"ipv6addr", "10.1.2.3", false},
      {"ipv6addr", "2001:db8::/32", false},
      {"ipv6addr", "", false},
      {"ipv6prefix", "2001:db8:1::/48", true},
      {"ipv6prefix", "::/0", true},
      {"ipv6prefix", "2001:db8::/129", false},
      {"ipv6prefix", "2001:db8::1/64", false},
      {"ipv6prefix", "10.0.0.0/8", false},
      {"ipv6prefix", "2001:db8::1", false},
      {"ifid", "0211:22ff:fe33:4455", true},
      {"ifid", "::1", false},
      {"ipaddr", "10.1.2", true},
      {"integer", "abc", true},
      {"string", "", true},
      {"", "anything", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.text);
    EXPECT_EQ(IsValueOfType(c.type, c.text), c.fits);
  }
}

}  // namespace
}  // namespace vyr
