/*
 * Checks two functions that work on text alone, so no data source is needed: one builds the
 * connection text, the other decides whether a column reference may go into a statement.
 */
#include <gtest/gtest.h>

#include "server/users/Database.h"

namespace vyr {
namespace {

// The password alone keeps its case. An empty user or password leaves its attribute out, while an
// empty data source name still gives "DSN=".
TEST(ConnectionText, UpperCaseUpToThePassword) {
  struct Case {
    std::string dsn, user, password, text;
  };
  const Case cases[] = {
      {"VyrRadius", "", "", "DSN=VYRRADIUS"},
      {"VyrRadius", "radius", "", "DSN=VYRRADIUS;UID=RADIUS"},
      {"VyrRadius", "radius", "MixedCase", "DSN=VYRRADIUS;UID=RADIUS;PWD=MixedCase"},
      {"VyrRadius", "", "Pw", "DSN=VYRRADIUS;PWD=Pw"},
      {"", "", "", "DSN="},
      // Values that would end the attribute early go in braces, "}" doubled.
      {"VyrRadius", "radius", "a;b", "DSN=VYRRADIUS;UID=RADIUS;PWD={a;b}"},
      {"VyrRadius", "radius", "x;DSN=Other", "DSN=VYRRADIUS;UID=RADIUS;PWD={x;DSN=Other}"},
      {"VyrRadius", "radius", "p}q", "DSN=VYRRADIUS;UID=RADIUS;PWD={p}}q}"},
      {"VyrRadius", "a;PWD=x", "", "DSN=VYRRADIUS;UID={A;PWD=X}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BuildConnectionText(c.dsn, c.user, c.password), c.text);
  }
}

TEST(ColumnReference, PlainOrQualifiedByAPlainTable) {
  EXPECT_TRUE(IsPlainColumnReference("LOGIN"));
  EXPECT_TRUE(IsPlainColumnReference("USERS.LOGIN"));
  // Split at the last dot: the table part may itself have one qualifier, so three names pass and
  // four do not.
  EXPECT_TRUE(IsPlainColumnReference("PUBLIC.USERS.LOGIN"));
  EXPECT_FALSE(IsPlainColumnReference("A.B.C.D"));
  EXPECT_FALSE(IsPlainColumnReference("USERS."));
  EXPECT_FALSE(IsPlainColumnReference(".LOGIN"));
  EXPECT_FALSE(IsPlainColumnReference("USERS.LOGIN OR 1=1"));
  EXPECT_FALSE(IsPlainColumnReference(""));
}

}  // namespace
}  // namespace vyr
