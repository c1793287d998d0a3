// Accounting burst: starts the server in a temporary run layout, sends a burst of
// Accounting-Requests over loopback faster than it answers, and compares the responses
// with the detail records left behind. Exit code 0 when every response has exactly one
// complete detail record and every record its response.
//
//   acct_burst [count (100000)] [sockets (16)]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/AccountingClient.h"
#include "testing/TestSupport.h"

using namespace vyr::testing;

namespace {

// Every detail (or summary) file of the layout's log folder, in name order.
std::string ReadLogs(const CRunLayout& run, const std::string& prefix) {
  std::string text;
  for (const std::string& name : ListDir(run.Path("logs"))) {
    if (name.compare(0, prefix.size(), prefix) == 0) text += ReadFile(run.Path("logs/" + name));
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const int sockets = argc > 2 ? std::atoi(argv[2]) : 16;
  if (count == 0 || sockets <= 0) {
    std::fprintf(stderr, "usage: acct_burst [count] [sockets]\n");
    return 2;
  }

  CRunLayout run;
  // -xauth: console mode without the accounting echo, which would slow the listener down.
  CServerProcess server(run.Program(), {"-xauth"});
  if (!server.WaitForOutput("VyrRadius Accounting Service Started.")) {
    std::fprintf(stderr, "the server did not start:\n%s", server.Output().c_str());
    return 2;
  }

  CBurstResult burst =
      RunAccountingBurst(run.AcctPort(), run.Secret(), count, sockets, std::chrono::seconds(2));
  // "Acct." leaves out the summary files ("AcctSum.").
  CBurstTally tally = TallyBurst(ReadLogs(run, "Acct."), ReadLogs(run, "AcctSum."), burst);

  const bool pass = burst.answered == tally.records && tally.complete == tally.records &&
                    tally.duplicated == 0 && tally.unterminated == 0 &&
                    tally.answeredMissing == 0 && tally.unanswered == 0 && burst.badReplies == 0 &&
                    burst.duplicateReplies == 0 && tally.summaryLines == burst.answeredStops &&
                    tally.badSummaryLines == 0;

  std::printf("acct-burst: %zu Accounting-Requests from %d sockets, no window, no retries\n", count,
              sockets);
  std::printf("  sent                    %zu\n", burst.sent);
  std::printf("  responses               %zu\n", burst.answered);
  std::printf(
      "  detail records          %zu (complete %zu, duplicated %zu, cut short %zu octets)\n",
      tally.records, tally.complete, tally.duplicated, tally.unterminated);
  std::printf("  answered, no record     %zu\n", tally.answeredMissing);
  std::printf("  recorded, no answer     %zu\n", tally.unanswered);
  std::printf("  bad or repeated replies %zu\n", burst.badReplies + burst.duplicateReplies);
  std::printf("  summary lines           %zu for %zu answered Stops (other lines %zu)\n",
              tally.summaryLines, burst.answeredStops, tally.badSummaryLines);
  std::printf("  not recorded            %zu (dropped before the listener read them)\n",
              burst.sent - tally.records);
  std::printf("  sending took            %.3f s (%.0f requests/s offered)\n", burst.sendSeconds,
              burst.sendSeconds > 0 ? static_cast<double>(burst.sent) / burst.sendSeconds : 0.0);
  std::printf("  answering took          %.3f s (%.0f responses/s)\n", burst.seconds,
              burst.seconds > 0 ? static_cast<double>(burst.answered) / burst.seconds : 0.0);
  std::printf("  result                  %s\n",
              pass ? "PASS: exactly one complete detail record per response"
                   : "FAIL: responses and detail records differ");
  return pass ? 0 : 1;
}
