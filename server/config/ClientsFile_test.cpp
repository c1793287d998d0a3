#include "server/config/ClientsFile.h"

#include <gtest/gtest.h>

#include "server/config/ConfigFile.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CTempDir;
using ::vyr::testing::WriteFile;

TEST(ReadClientsFile, FieldsCaseAndRepeats) {
  CTempDir dir;
  WriteFile(dir / "c",
            "# comment\n\n 10.0.0.1 \t SeCret  third\n10.0.0.2\nHOST.Example abc\n"
            "10.0.0.3 old\n10.0.0.3 new\r\n");
  // The stale entry shows that a read replaces the old contents instead of adding to them.
  StringTable t{{"stale", "x"}};
  ASSERT_EQ(ReadClientsFile(&t, dir / "c"), 0);
  EXPECT_EQ(
      t,
      (StringTable{
          {"10.0.0.1", "SeCret"}, {"10.0.0.2", ""}, {"host.example", "abc"}, {"10.0.0.3", "new"}}));
  // The table is emptied even when the file cannot be opened.
  EXPECT_EQ(ReadClientsFile(&t, dir / "missing"), 1);
  EXPECT_TRUE(t.empty());
}

// Addresses of both families and networks: the most specific entry that holds the sender
// decides, whether it has a secret or not.
TEST(FindClientSecret, TheMostSpecificEntryHoldingTheSenderDecides) {
  CTempDir dir;
  WriteFile(dir / "c",
            "10.20.0.0/16 s16\n"
            "10.20.30.0/24 s24\n"
            "10.20.30.40 address\n"
            "10.20.30.41\n"
            "2001:db8:1::/48 s48\n"
            "2001:db8:1::5/128 s128\n"
            "2001:DB8:2::0001 other-form\n"
            "::ffff:10.50.0.1 mapped\n"
            "::ffff:10.60.0.0/112 mapped-network\n"
            "10.99.0.0/33 too-long\n"
            "10.98.0.0/ no-length\n"
            "192.0.2.77/16 host-bits\n"
            "host.example name\n");
  StringTable table;
  ASSERT_EQ(ReadClientsFile(&table, dir / "c"), 0);
  // The file's text is kept as it was written (lower-cased).
  EXPECT_EQ(Lookup(table, "10.20.0.0/16"), "s16");
  EXPECT_EQ(Lookup(table, "2001:db8:2::0001"), "other-form");
  const CClientIndex index(table);
  struct Case {
    const char* sender;
    const char* secret;  // null: no client
  };
  const Case cases[] = {
      {"10.20.1.1", "s16"},
      {"10.20.30.1", "s24"},
      {"10.20.30.40", "address"},
      // Listed without a secret inside a listed network: the address entry decides.
      {"10.20.30.41", nullptr},
      {"10.21.0.1", nullptr},
      {"2001:db8:1:ff::1", "s48"},
      {"2001:db8:1::5", "s128"},
      {"2001:db8:1::6", "s48"},
      {"2001:db8:2::1", "other-form"},
      {"2001:db8:3::1", nullptr},
      // A dual-stack socket's form of an IPv4 sender is that sender.
      {"::ffff:10.20.1.1", "s16"},
      {"10.50.0.1", "mapped"},
      {"10.60.7.1", "mapped-network"},
      {"10.61.0.1", nullptr},
      {"10.99.0.1", nullptr},
      {"10.98.0.1", nullptr},
      {"192.0.1.1", "host-bits"},
      {"host.example", "name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    const std::string* secret = FindClientSecret(table, index, c.sender);
    if (!c.secret) {
      EXPECT_EQ(secret, nullptr) << *secret;
    } else {
      ASSERT_NE(secret, nullptr);
      EXPECT_EQ(*secret, c.secret);
    }
  }
}

// Written back by the clients writer, networks and IPv6 entries read back the same.
TEST(ReadClientsFile, NetworksAndIPv6EntriesSurviveARewrite) {
  CTempDir dir;
  const StringTable table = {
      {"10.20.0.0/16", "Net"}, {"2001:db8:1::/48", "Six"}, {"::1", "Loop"}, {"10.0.0.1", "Four"}};
  ASSERT_EQ(WriteTableFile(dir / "c", table, TableForm::Clients), WriteResult::Written);
  StringTable back;
  ASSERT_EQ(ReadClientsFile(&back, dir / "c"), 0);
  EXPECT_EQ(back, table);
}

TEST(ReadNasFile, SectionsAndSeparators) {
  CTempDir dir;
  WriteFile(dir / "n",
            "Session-Timeout = 60\n"
            "client = 10.0.0.9\n"
            "Framed-Protocol = PPP\n"
            "Reply-Message = a=b\n"
            "==Filter-Id===X==\n"
            "NoValue\n"
            // An IPv6 NAS is kept by the text its NAS-IPv6-Address decodes to.
            "client = 2001:DB8:0:0::0009\n"
            "Idle-Timeout = 300\n");
  StringTable t;
  ASSERT_EQ(ReadNasFile(&t, dir / "n"), 0);
  EXPECT_EQ(t, (StringTable{{":session-timeout", "60"},
                            {"10.0.0.9:client", "10.0.0.9"},
                            {"10.0.0.9:framed-protocol", "ppp"},
                            {"10.0.0.9:reply-message", "a"},
                            {"10.0.0.9:filter-id", "x"},
                            {"10.0.0.9:novalue", ""},
                            {"2001:db8::9:client", "2001:db8::9"},
                            {"2001:db8::9:idle-timeout", "300"}}));
}

}  // namespace
}  // namespace vyr
