#include "common/StringTable.h"

#include <gtest/gtest.h>

namespace vyr {
namespace {

// Refilled tables hold exactly what was set since the last Clear, nodes reused or not.
TEST(TableNodes, RefilledTablesHoldOnlyWhatWasSet) {
  CTableNodes nodes;
  StringTable table;
  nodes.Set(&table, "1", "a long value that does not fit a short string");
  nodes.Set(&table, "4", "10.0.0.1");
  nodes.Set(&table, "1", "bob");
  EXPECT_EQ(table, (StringTable{{"1", "bob"}, {"4", "10.0.0.1"}}));
  nodes.Clear(&table);
  EXPECT_TRUE(table.empty());
  nodes.Set(&table, "framed-ip-address", "10.1.2.3");
  EXPECT_EQ(table, (StringTable{{"framed-ip-address", "10.1.2.3"}}));
  EXPECT_EQ(Lookup(table, "1"), "");
  // More entries than were kept: the rest are allocated.
  for (int i = 0; i < 100; ++i) nodes.Set(&table, std::to_string(i), std::to_string(i * 2));
  EXPECT_EQ(table.size(), 101u);
  EXPECT_EQ(Lookup(table, "99"), "198");
  nodes.Clear(&table);
  EXPECT_TRUE(table.empty());
  nodes.Set(&table, "x", "");
  EXPECT_EQ(table, (StringTable{{"x", ""}}));
}

}  // namespace
}  // namespace vyr
