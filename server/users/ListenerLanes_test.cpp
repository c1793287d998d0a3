// How many lanes a listener serves with, from Lanes and ODBCConnections.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/Process.h"
#include "server/users/Database.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

// Each case runs ListenerLanes on a fresh table and checks two things: the count returned, and
// whether the Lanes setting was reported as unknown.
TEST(ListenerLanes, LanesAndODBCConnectionsDecideTheCount) {
  // The expected Auto count depends on the machine running the test: 4 usable processors give 4,
  // 12 give 8.
  const size_t automatic = std::min<size_t>(UsableProcessors(), 8);
  struct Case {
    const char* lanes;        // null: not set
    const char* connections;  // null: not set
    bool dataSource;
    size_t expected;
    bool reported;
  };
  // 64 and 65 sit on either side of the upper limit for Lanes. ODBCConnections "40" is past its
  // own limit of 16, so it yields 1 rather than Auto, with no report about Lanes.
  const Case cases[] = {
      {nullptr, nullptr, false, automatic, false},
      {nullptr, nullptr, true, automatic, false},
      {"Auto", nullptr, false, automatic, false},
      {" auto ", nullptr, true, automatic, false},
      {"1", nullptr, true, 1, false},
      {"3", nullptr, false, 3, false},
      {"64", nullptr, false, 64, false},
      // ODBCConnections counts for a listener on a data source alone, and wins there.
      {"3", "5", true, 5, false},
      {"3", "5", false, 3, false},
      {nullptr, "40", true, 1, false},
      {"0", nullptr, false, automatic, true},
      {"65", nullptr, true, automatic, true},
      {"-2", nullptr, false, automatic, true},
      {"4x", nullptr, false, automatic, true},
      {"many", nullptr, false, automatic, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("Lanes ") + (c.lanes ? c.lanes : "unset") + ", ODBCConnections " +
                 (c.connections ? c.connections : "unset") +
                 (c.dataSource ? ", data source" : ", text"));
    StringTable config;
    // A null leaves the key out altogether, so unset is tested rather than an empty value.
    if (c.lanes) config["Lanes"] = c.lanes;
    if (c.connections) config["ODBCConnections"] = c.connections;
    // Created anew in each pass, so a report from one case cannot count for the next.
    testing::CCapturedEventLog events;
    EXPECT_EQ(ListenerLanes(config, c.dataSource), c.expected);
    const auto records = events.Records();
    // The whole text must match; other events are ignored.
    const bool reported = std::any_of(records.begin(), records.end(), [](const auto& r) {
      return r.text == "Unknown Lanes in VyrRadius.cfg.  Using Auto.";
    });
    EXPECT_EQ(reported, c.reported);
  }
}

}  // namespace
}  // namespace vyr
