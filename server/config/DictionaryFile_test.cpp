#include "server/config/DictionaryFile.h"

#include <gtest/gtest.h>

#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CTempDir;
using ::vyr::testing::WriteFile;

TEST(ReadDictionaryFile, AttributeAndValueLines) {
  CTempDir dir;
  WriteFile(dir / "d",
            "ATTRIBUTE User-Name 1 string extra\n"
            "# VALUE x y 1\n"
            "VALUE Service-Type Framed-User 2\n"
            "attribute Acct-Status-Type 040 integer\n"
            "BOGUS a b c\n"
            "ATTRIBUTE User-Name 1 string\n");
  CDictionary d;
  ASSERT_EQ(ReadDictionaryFile(&d, dir / "d"), 0);
  for (const char* key : {"user-name", "1"}) {
    EXPECT_EQ(Lookup(d.DictNumbers, key), "1");
    EXPECT_EQ(Lookup(d.DictNames, key), "user-name");
    EXPECT_EQ(Lookup(d.DictTypes, key), "string");
  }
  EXPECT_EQ(Lookup(d.DictValueNumbers, "service-type:framed-user"), "2");
  EXPECT_EQ(Lookup(d.DictValueNames, "service-type:2"), "framed-user");
  EXPECT_EQ(Lookup(d.DictNames, "40"), "") << "a number with a leading zero never matches";
  EXPECT_EQ(d.DictAttributeList,
            (std::vector<std::string>{"user-name", "acct-status-type", "user-name"}));
}

TEST(ReadDictionaryFile, EmptyFileLoadsAndMissingFileFails) {
  CTempDir dir;
  WriteFile(dir / "d", "");
  CDictionary d;
  EXPECT_EQ(ReadDictionaryFile(&d, dir / "d"), 0);
  EXPECT_TRUE(d.DictAttributeList.empty());
  EXPECT_EQ(ReadDictionaryFile(&d, dir / "missing"), 1);
}

TEST(ReadDictionaryFile, ShippedDictionaryNamesTheAccountingStatusValues) {
  CDictionary d;
  ASSERT_EQ(ReadDictionaryFile(&d, std::string(VYR_SOURCE_DIR) + "/config/Dictionary.cfg"), 0);
  EXPECT_EQ(Lookup(d.DictNames, "40"), "acct-status-type");
  EXPECT_EQ(Lookup(d.DictValueNames, "acct-status-type:2"), "stop");
  EXPECT_EQ(Lookup(d.DictValueNames, "acct-status-type:3"), "interim-update");
  EXPECT_EQ(Lookup(d.DictTypes, "framed-ip-address"), "ipaddr");
}

// The attributes of RFC 2869 a NAS sends: counters as integers, so that the logs show them;
// binary values named but typed octets, so that they never reach a log or a reply.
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(Lookup(d.DictNames, c.number), c.name);
    EXPECT_EQ(Lookup(d.DictTypes, c.number), c.type);
  }
}

}  // namespace
}  // namespace vyr
