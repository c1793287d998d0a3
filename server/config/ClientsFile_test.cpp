/*
 * Writes small client and NAS files to a temporary directory and compares the whole resulting
 * table, so a missing or an extra entry fails as well.
 */
#include "server/config/ClientsFile.h"

#include <gtest/gtest.h>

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

TEST(ReadNasFile, SectionsAndSeparators) {
  CTempDir dir;
  WriteFile(dir / "n",
            "Session-Timeout = 60\n"
            "client = 10.0.0.9\n"
            "Framed-Protocol = PPP\n"
            "Reply-Message = a=b\n"
            "==Filter-Id===X==\n"
            "NoValue\n");
  StringTable t;
  ASSERT_EQ(ReadNasFile(&t, dir / "n"), 0);
  // "a=b" is cut to "a", runs of "=" count as one separator, and the "client" line itself is
  // stored too.
  EXPECT_EQ(t, (StringTable{{":session-timeout", "60"},
                            {"10.0.0.9:client", "10.0.0.9"},
                            {"10.0.0.9:framed-protocol", "ppp"},
                            {"10.0.0.9:reply-message", "a"},
                            {"10.0.0.9:filter-id", "x"},
                            {"10.0.0.9:novalue", ""}}));
}

}  // namespace
}  // namespace vyr
