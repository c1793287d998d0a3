/*
 * Runs a table of string pairs through EqualInConstantTime and checks each verdict.
 */
#include "common/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace vyr {
namespace {

TEST(Text, EqualInConstantTimeComparesEveryOctetAndTheLength) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // The last pair gives its length, 3: built from the bare literals, both strings would stop at
  // the zero octet as "a" and be equal.
  const Case cases[] = {
      {"secret", "secret", true},
      {"", "", true},
      {"secret", "secreT", false},
      {"secret", "Secret", false},
      {"secret", "secre", false},
      {"secre", "secret", false},
      {"", "x", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(EqualInConstantTime(c.a, c.b), c.equal);
  }
}

}  // namespace
}  // namespace vyr
