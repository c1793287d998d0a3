// Load and faults against the real program: a million Access-Requests, a hundred thousand
// Accounting-Requests, and the log folder taken away while accounting runs. Every request
// carries its number in NAS-Port, so each log record names the request it belongs to.
// Counts only, no timings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/LoadGenerator.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using namespace ::vyr::testing;
using bench::CLoadOptions;
using bench::CLoadResult;
using bench::LoadMode;
using bench::Outcome;

constexpr long kUsers = 200;

// A run layout holding the load generator's users.
void WriteUsers(CRunLayout& run) {
  for (long i = 0; i < kUsers; ++i) {
    char name[32], password[32];
    std::snprintf(name, sizeof name, "user%05ld", i);
    std::snprintf(password, sizeof password, "pass%05ld", i);
    run.WriteUser(name, std::string("password=") + password + "\r\nFramed-Protocol=PPP\r\n");
  }
}

// Every log file of the layout whose name starts with the prefix, in name order.
std::string ReadLogs(const CRunLayout& run, const std::string& prefix) {
  std::string text;
  for (const std::string& name : ListDir(run.Path("logs"))) {
    if (name.compare(0, prefix.size(), prefix) == 0) text += ReadFile(run.Path("logs/" + name));
  }
  return text;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t end = text.find(separator, at);
    parts.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

// The request number a NAS-Port text gives, or -1.
long Number(std::string_view text) {
  if (text.empty() || text.size() > 9) return -1;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string UserOf(long n, LoadMode mode) {
  char name[32];
  std::snprintf(name, sizeof name, "user%05ld", (mode == LoadMode::Acct ? n / 2 : n) % kUsers);
  return name;
}

CLoadOptions Load(LoadMode mode, uint16_t port, long requests, long window) {
  CLoadOptions o;
  o.mode = mode;
  o.port = port;
  o.users = kUsers;
  o.requests = requests;
  o.window = window;
  o.sockets = 4;
  // One thread keeps ahead of the server and leaves it the other core of a small machine.
  o.threads = 1;
  // Generous, so that a slow (sanitized) build loses nothing by waiting.
  o.timeoutMs = 10000;
  o.keepOutcomes = true;
  return o;
}

// What the detail log holds of the load's requests, checked record by record.
struct CDetailTally {
  std::vector<int> records;  // by request number less `first`
  long complete = 0;         // header and every attribute line as sent
  long others = 0;           // records of no request of the load (start record, ...)
  long trailing = 0;         // octets after the last record: a record cut short
  long summaryLines = 0;     // summary lines of the load's Stops, each as expected
  long badSummaryLines = 0;
};

CDetailTally TallyDetail(const std::string& detail, const std::string& summary, long first,
                         long count) {
  CDetailTally t;
  t.records.assign(static_cast<size_t>(count), 0);
  std::string_view text(detail);
  size_t at = 0;
  for (;;) {
    const size_t end = text.find("\n\n", at);
    if (end == std::string_view::npos) break;
    std::vector<std::string_view> lines = Split(text.substr(at, end - at), '\n');
    at = end + 2;
    std::vector<std::string_view> header = Split(lines[0], '\t');
    const long n = header.size() == 5 ? Number(header[2]) : -1;
    if (n < first || n >= first + count) {
      ++t.others;
      continue;
    }
    ++t.records[static_cast<size_t>(n - first)];
    const bool stop = n % 2 == 1;
    const std::string user = UserOf(n, LoadMode::Acct);
    std::vector<std::string> expected = {
        "USER-NAME=" + user, "NAS-IP-ADDRESS=127.0.0.1", "NAS-PORT=" + std::to_string(n),
        std::string("ACCT-STATUS-TYPE=") + (stop ? "STOP" : "START"),
        "ACCT-SESSION-ID=" + bench::SessionId(n)};
    if (stop) {
      expected.insert(expected.end(), {"ACCT-SESSION-TIME=60", "ACCT-INPUT-OCTETS=1000",
                                       "ACCT-OUTPUT-OCTETS=2000"});
    }
    std::vector<std::string> got(lines.begin() + 1, lines.end());
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    if (header[1] == "127.0.0.1" && header[3] == (stop ? "STOP" : "START") && header[4] == user &&
        got == expected) {
      ++t.complete;
    }
  }
  t.trailing = static_cast<long>(text.size() - at);
  for (std::string_view line : Split(summary, '\n')) {
    if (line.empty()) continue;
    std::vector<std::string_view> f = Split(line, ';');
    const long n = f.size() == 8 ? Number(f[2]) : -1;
    if (n >= first && n < first + count && n % 2 == 1 && f[1] == "127.0.0.1" &&
        f[3] == UserOf(n, LoadMode::Acct) && f[4] == bench::SessionId(n) && f[5] == "60" &&
        f[6] == "1000" && f[7] == "2000") {
      ++t.summaryLines;
    } else {
      ++t.badSummaryLines;
    }
  }
  return t;
}

TEST(Load, AMillionAccessRequestsAreAllAnsweredAndEachLoggedOnce) {
  CRunLayout run;
  WriteUsers(run);
  // -xacct: console mode without the authentication echo.
  CServerProcess server(run.Program(), {"-xacct"});
  ASSERT_TRUE(server.WaitForOutput("VyrRadius Authentication Service Started.")) << server.Output();

  const long count = 1000000;
  CLoadResult r;
  std::string error;
  ASSERT_TRUE(bench::RunLoad(Load(LoadMode::Auth, run.AuthPort(), count, 64), &r, &error)) << error;
  EXPECT_EQ(r.sent, count);
  EXPECT_EQ(r.answered, count);
  EXPECT_EQ(r.accepted, count);
  EXPECT_EQ(r.lost, 0);
  EXPECT_EQ(r.badAuthenticators, 0);
  EXPECT_EQ(r.unexpected, 0);

  // One "ACCESS-ACCEPT" record per request with the logged attributes, and the start record.
  std::vector<int> records(static_cast<size_t>(count), 0);
  long complete = 0, others = 0;
  const std::string log = ReadLogs(run, "Auth.");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  std::vector<std::string_view> lines = Split(log, '\n');
  lines.pop_back();
  for (std::string_view line : lines) {
    std::vector<std::string_view> f = Split(line, '\t');
    const long n = f.size() >= 6 ? Number(f[2]) : -1;
    if (n < 0 || n >= count || f[3] != "ACCESS-ACCEPT") {
      ++others;
      continue;
    }
    ++records[static_cast<size_t>(n)];
    // LogAttributes 4,6,7,8: the NAS address from the request, the framed protocol from the
    // user's record, the service type from the default record.
    if (f[1] == "127.0.0.1" && f[4] == UserOf(n, LoadMode::Auth) && f.size() == 9 &&
        f[5] == "nas-ip-address=127.0.0.1" && f[6] == "service-type=framed-user" &&
        f[7] == "framed-protocol=ppp" && f[8].empty()) {
      ++complete;
    }
  }
  EXPECT_EQ(others, 1);  // "VyrRadius INIT"
  EXPECT_EQ(complete, count);
  EXPECT_EQ(std::count(records.begin(), records.end(), 1), count);
}

TEST(Load, AHundredThousandAccountingRequestsLeaveOneCompleteRecordPerResponse) {
  CRunLayout run;
  // -xauth: console mode without the accounting echo.
  CServerProcess server(run.Program(), {"-xauth"});
  ASSERT_TRUE(server.WaitForOutput("VyrRadius Accounting Service Started.")) << server.Output();

  const long count = 100000;
  CLoadResult r;
  std::string error;
  ASSERT_TRUE(bench::RunLoad(Load(LoadMode::Acct, run.AcctPort(), count, 64), &r, &error)) << error;
  EXPECT_EQ(r.sent, count);
  EXPECT_EQ(r.responded, count);
  EXPECT_EQ(r.lost, 0);
  EXPECT_EQ(r.badAuthenticators, 0);
  EXPECT_EQ(r.unexpected, 0);

  CDetailTally t = TallyDetail(ReadLogs(run, "Acct."), ReadLogs(run, "AcctSum."), 0, count);
  EXPECT_EQ(std::count(t.records.begin(), t.records.end(), 1), count);
  EXPECT_EQ(t.complete, count);
  EXPECT_EQ(t.others, 1);  // "VyrRadius ACCT_INIT"
  EXPECT_EQ(t.trailing, 0);
  EXPECT_EQ(t.summaryLines, count / 2);
  EXPECT_EQ(t.badSummaryLines, 0);
}

// The log folder replaced by a regular file while a load runs: requests are not answered
// and the error is reported; once the folder is back they are answered again. Every
// answered request has exactly one complete record, and no unanswered one has any.
TEST(Load, AccountingWhileTheLogFolderIsGoneAnswersOnlyWhatItRecorded) {
  CRunLayout run;
  CServerProcess server(run.Program(), {"-xauth"});
  ASSERT_TRUE(server.WaitForOutput("VyrRadius Accounting Service Started.")) << server.Output();
  const std::string logs = run.Path("logs");
  const std::string error = "Error Opening Logfile: ./logs/Acct.";

  const long count = 2000000;  // more than the load gets to send before it is stopped
  std::atomic<bool> stop{false};
  CLoadOptions o = Load(LoadMode::Acct, run.AcctPort(), count, 16);
  // Short, so that the window moves on soon after the folder is back, yet long enough for
  // an answer that waits for a busy machine's syncs: an answer after it would count as none
  // for a request that has its record.
  o.timeoutMs = 3000;
  o.stop = &stop;
  CLoadResult during;
  std::string problem;
  std::thread load([&] { bench::RunLoad(o, &during, &problem); });

  auto detailSize = [&] {
    std::error_code ec;
    size_t size = 0;
    for (const auto& e : fs::directory_iterator(logs, ec)) {
      if (e.path().filename().string().rfind("Acct.", 0) == 0) size += e.file_size(ec);
    }
    return size;
  };
  auto waitForGrowth = [&](size_t from) {
    for (int i = 0; i < 1000 && detailSize() <= from; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return detailSize() > from;
  };
  const bool recorded = waitForGrowth(detailSize() + 10000);
  fs::rename(logs, logs + ".away");
  WriteFile(logs, "not a folder\n");
  const bool reported = server.WaitForOutput(error);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  fs::remove(logs);
  fs::rename(logs + ".away", logs);
  const bool resumed = waitForGrowth(detailSize() + 10000);
  stop = true;
  load.join();
  ASSERT_TRUE(recorded);
  ASSERT_TRUE(reported) << server.Output();
  ASSERT_TRUE(resumed);
  ASSERT_TRUE(problem.empty()) << problem;
  EXPECT_GT(during.lost, 0);
  EXPECT_EQ(during.badAuthenticators, 0);
  EXPECT_EQ(during.unexpected, 0);

  // A load after the fault is answered whole.
  const long after = 2000;
  CLoadOptions again = Load(LoadMode::Acct, run.AcctPort(), after, 16);
  again.firstNumber = during.sent + (during.sent % 2);
  CLoadResult r;
  ASSERT_TRUE(bench::RunLoad(again, &r, &problem)) << problem;
  EXPECT_EQ(r.responded, after);
  EXPECT_EQ(r.lost, 0);

  const long total = again.firstNumber + after;
  CDetailTally t = TallyDetail(ReadLogs(run, "Acct."), ReadLogs(run, "AcctSum."), 0, total);
  long answeredWithRecord = 0, answeredWithout = 0, unansweredWithRecord = 0;
  for (long n = 0; n < total; ++n) {
    const bool inFirst = n < during.sent;
    const bool inSecond = n >= again.firstNumber;
    if (!inFirst && !inSecond) continue;
    const Outcome outcome = inFirst ? during.outcomes[static_cast<size_t>(n)]
                                    : r.outcomes[static_cast<size_t>(n - again.firstNumber)];
    const int records = t.records[static_cast<size_t>(n)];
    if (outcome == Outcome::Responded) {
      (records == 1 ? answeredWithRecord : answeredWithout) += 1;
    } else if (records != 0) {
      ++unansweredWithRecord;
    }
  }
  EXPECT_EQ(answeredWithRecord, during.responded + r.responded);
  EXPECT_EQ(answeredWithout, 0);
  EXPECT_EQ(unansweredWithRecord, 0);
  EXPECT_EQ(t.complete, answeredWithRecord);
  EXPECT_EQ(t.trailing, 0);
  EXPECT_EQ(t.badSummaryLines, 0);
  EXPECT_TRUE(server.Running());
}

}  // namespace
}  // namespace vyr
