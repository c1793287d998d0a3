// Test-only: the load generator against the real program in ODBC mode, and the rows its
// accounting requests left (each request carries its number in NAS-Port).
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "bench/LoadGenerator.h"
#include "testing/OdbcServerTestSupport.h"

namespace vyr::testing {

inline constexpr long kLoadUsers = 50;

// The load generator's users (user00000 with pass00000, ...) in the user table.
inline void AddLoadUsers() {
  std::string sql = "INSERT INTO users (username, password, attributes) VALUES ";
  for (long i = 0; i < kLoadUsers; ++i) {
    char row[96];
    std::snprintf(row, sizeof row, "%s('user%05ld', 'pass%05ld', 'framed-protocol=ppp;')",
                  i == 0 ? "" : ", ", i, i);
    sql += row;
  }
  ASSERT_TRUE(TestDatabase().Query(sql)) << sql;
}

// A load on one port, numbered from `first`, every outcome kept.
inline bench::CLoadOptions LoadOn(uint16_t port, bench::LoadMode mode, long first, long requests) {
  bench::CLoadOptions o;
  o.port = port;
  o.mode = mode;
  o.users = kLoadUsers;
  o.requests = requests;
  o.window = 32;
  o.sockets = 4;
  o.timeoutMs = 3000;
  o.keepOutcomes = true;
  o.firstNumber = first;
  return o;
}

// The stored accounting rows per NAS-Port.
inline std::map<long, int> RowsPerRequest() {
  std::map<long, int> rows;
  std::vector<std::string> ports;
  EXPECT_TRUE(TestDatabase().Query("SELECT nas_port FROM acct", &ports));
  for (const std::string& port : ports) {
    if (!port.empty()) ++rows[std::stol(port)];
  }
  return rows;
}

}  // namespace vyr::testing
