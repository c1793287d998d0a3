#include "tool/core/ServiceCommands.h"

#include <chrono>
#include <thread>

#include "common/LinkCodec.h"
#include "common/Text.h"
#include "tool/core/AdminLink.h"

namespace vyr {

namespace {

constexpr char kAuthText[] =
    "WARNING:\r\n\r\nStopping the authentication service disables this function "
    "completely.\r\n\r\nThe service can then only be started again on the server, by "
    "restarting VyrRadius there: systemctl restart vyrradius\r\n\r\nDo you wish to STOP the "
    "VyrRadius Authentication Service?";
constexpr char kAcctText[] =
    "WARNING:\r\n\r\nStopping the accounting service disables this function completely.\r\n\r\n"
    "The service can then only be started again on the server, by restarting VyrRadius there: "
    "systemctl restart vyrradius\r\n\r\nDo you wish to STOP the VyrRadius Accounting Service?";
constexpr char kAdminText[] =
    "WARNING:\r\n\r\nStopping the administrator service disables this function "
    "completely.\r\n\r\nThe service can then only be started again on the server, by "
    "restarting VyrRadius there: systemctl restart vyrradius\r\n\r\nDo you wish to STOP the "
    "VyrRadius Administration Service?";
constexpr char kAllText[] =
    "WARNING:\r\n\r\nStopping all services ends VyrRadius: the VyrAdministrator cannot reach "
    "it until it is started again on the server: systemctl start vyrradius\r\n\r\nDo you "
    "wish to STOP ALL VyrRadius Services?";

}  // namespace

// Built at the first call and shared afterwards. Only the stop entries carry a confirmation text;
// the restarts have nullptr there. "shutdownAll" names all three services, so its nServices is 1 |
// 2 | 4 = 7.
const std::array<ServiceCommand, 6>& ServiceCommands() {
  static const std::array<ServiceCommand, 6> commands = {{
      {"restartAuth", nullptr, "RESTART_AUTH", "Daemon Restart Failed!",
       "Authentication Restart Failed!", kAuthService, false},
      {"stopAuth", kAuthText, "STOP_AUTH", "Daemon Stop Failed!", "Stop Failed!", kAuthService,
       true},
      {"restartAcct", nullptr, "RESTART_ACCT", "Daemon Restart Failed!", "Acct Restart Failed!",
       kAcctService, false},
      {"stopAcct", kAcctText, "STOP_ACCT", "Daemon Stop Failed!", "Stop Failed!", kAcctService,
       true},
      {"stopAdmin", kAdminText, "STOP_ADMINSVC", "Daemon Stop Failed!", "Stop Failed!",
       kAdminService, true},
      {"shutdownAll", kAllText, "SHUTDOWN", "Daemon Stop Failed!", "Stop Failed!",
       kAuthService | kAcctService | kAdminService, true},
  }};
  return commands;
}

namespace {

// The order must follow ServiceBit, as must that of kServiceKeys: index 0 is bit 1, index 1 is bit
// 2, index 2 is bit 4.
constexpr const char* kServiceNames[] = {"Authentication", "Accounting", "Administration"};
// The keys of SERVICE_STATUS, by the ServiceBit's position.
constexpr const char* kServiceKeys[] = {"Auth", "Acct", "Admin"};
// How long a wait for pending states pauses between two questions.
constexpr auto kStatesPause = std::chrono::milliseconds(100);

// Looks for the word within the state, so "stop pending" and "restart pending" both count, as does
// a later server's word that contains it.
bool AnyPending(const ReportedStates& states) {
  for (const std::string& state : states) {
    if (state.find("pending") != std::string::npos) return true;
  }
  return false;
}

// "Authentication and Accounting": the names of the command's services whose test holds.
template <class Test>
std::string NamesWhere(const ServiceCommand& command, Test test) {
  std::string names;
  for (size_t i = 0; i < 3; ++i) {
    if ((command.nServices & (1u << i)) != 0 && test(i)) {
      names += names.empty() ? kServiceNames[i] : std::string(" and ") + kServiceNames[i];
    }
  }
  return names;
}

// The close of both warnings: why the service stays stopped.
constexpr char kStaysStopped[] =
    ", and a restart does not start a stopped service: it stays stopped until VyrRadius is "
    "started again on the server.";

}  // namespace

// An index past the last service gives an empty string, not a null pointer.
const char* ServiceName(size_t index) { return index < 3 ? kServiceNames[index] : ""; }

std::string UnansweredText(const std::string& word, const CAdminLink& link) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(link.TimeLimit()).count();
  return "No answer within " + std::to_string(seconds) + " s: the server may still carry out " +
         word + ".";
}

int AskServiceStates(CAdminLink& link, ReportedStates* states) {
  ServiceReport report;
  const int result = AskServiceReport(link, &report);
  *states = report.states;
  return result;
}

int AskServiceReport(CAdminLink& link, ServiceReport* report) {
  *report = ServiceReport();
  std::string reply;
  if (link.Request("SERVICE_STATUS", &reply) != 0) return -1;
  StringTable pairs;
  TextToPairs(reply, PairForm::Equals, &pairs);
  bool any = false;
  for (size_t i = 0; i < 3; ++i) {
    auto found = pairs.find(kServiceKeys[i]);
    if (found == pairs.end()) continue;
    report->states[i] = found->second;
    report->reasons[i] = Lookup(pairs, std::string("_") + kServiceKeys[i] + "Reason");
    any = true;
  }
  const long long generation = ParseDecimal(Lookup(pairs, "_Generation"));
  report->nGeneration = generation > 0 ? static_cast<unsigned long long>(generation) : 0;
  return any ? 0 : 1;
}

int AskGeneration(CAdminLink& link, unsigned long long* generation) {
  *generation = 0;
  std::string reply;
  if (link.Request("GENERATION", &reply) != 0) return -1;
  const std::string prefix = "SUCCESS;";
  if (reply.rfind(prefix, 0) != 0) return 1;
  StringTable pairs;
  TextToPairs(reply.substr(prefix.size()), PairForm::Equals, &pairs);
  const long long number = ParseDecimal(Lookup(pairs, "_Generation"));
  if (number <= 0) return 1;
  *generation = static_cast<unsigned long long>(number);
  return 0;
}

// The time limit is checked after each question, so at least one is asked, and the last may end
// past the deadline. For example, "stop pending" followed by "stopped" takes two questions with
// one pause between them and returns 0.
int AwaitServiceStates(CAdminLink& link, bool retryFailures, ReportedStates* states) {
  const auto deadline = std::chrono::steady_clock::now() + link.TimeLimit();
  ReportedStates last;
  bool reported = false;
  for (;;) {
    const int rc = AskServiceStates(link, states);
    if (rc == 0) {
      // Kept aside because the next question empties *states before it asks.
      last = *states;
      reported = true;
    }
    // A report is followed by another question only while something is pending. A failure or an
    // answer without states is followed by one only if a report came earlier and retryFailures is
    // set, so a server that can't answer the first question ends the wait at once.
    const bool again = rc == 0 ? AnyPending(*states) : reported && retryFailures;
    if (!again || std::chrono::steady_clock::now() >= deadline) {
      // Out of time while the service restarts: what it reported last.
      if (rc != 0 && reported && retryFailures) {
        *states = last;
        return 0;
      }
      return rc;
    }
    std::this_thread::sleep_for(kStatesPause);
  }
}

// Only these three exact words change what is known. Pending stops and starts, unknown words and
// empty entries leave the earlier state: a service known as Running stays so while it reports
// "stop pending".
void AdoptReported(const ReportedStates& states) {
  for (size_t i = 0; i < 3; ++i) {
    ServiceState& known = ServiceStates()[i];
    if (states[i] == "running") known = ServiceState::Running;
    if (states[i] == "stopped") known = ServiceState::Stopped;
    if (states[i] == "restart pending") known = ServiceState::Restarted;
  }
}

// Adopts the states of all three services but lists only those the command names. STOP_AUTH with
// the state "stopped" gives "VyrRadius accepted STOP_AUTH. VyrRadius reports: Authentication
// stopped."
std::string RecordReported(const ServiceCommand& command, const ReportedStates& states) {
  AdoptReported(states);
  std::string line = std::string("VyrRadius accepted ") + command.pszWord + ". VyrRadius reports:";
  bool first = true;
  for (size_t i = 0; i < 3; ++i) {
    if ((command.nServices & (1u << i)) == 0) continue;
    line += std::string(first ? " " : ", ") + kServiceNames[i] + " " +
            (states[i].empty() ? std::string("not reported") : states[i]);
    first = false;
  }
  return line + ".";
}

// A stop command gets no warning, since stopped is what it asked for. For a restart, only the
// exact word "stopped" counts, so a service still pending raises none.
std::string StoppedAfterRestart(const ServiceCommand& command, const ReportedStates& states) {
  if (command.bStop) return {};
  const std::string names = NamesWhere(command, [&](size_t i) { return states[i] == "stopped"; });
  if (names.empty()) return {};
  return "VyrRadius reports the " + names + " service stopped" + kStaysStopped;
}

// The braces set each entry to Unknown, the enumerator with value 0. The reference is to the array
// itself, so callers change the shared states through it.
std::array<ServiceState, 3>& ServiceStates() {
  static std::array<ServiceState, 3> states{};
  return states;
}

// Works from the remembered states without asking the server, so it can be called before the
// command is sent.
std::string StoppedBeforeRestart(const ServiceCommand& command) {
  if (command.bStop) return {};
  const std::string names =
      NamesWhere(command, [](size_t i) { return ServiceStates()[i] == ServiceState::Stopped; });
  if (names.empty()) return {};
  return "The " + names + " service was stopped from here" + kStaysStopped;
}

// A restart leaves a Stopped service Stopped. After STOP_AUTH, RESTART_AUTH therefore gives
// "VyrRadius accepted RESTART_AUTH: Authentication stays stopped."; from any other state the line
// ends in "restarting." and the service becomes Restarted.
std::string RecordAccepted(const ServiceCommand& command) {
  std::string line = std::string("VyrRadius accepted ") + command.pszWord + ":";
  for (size_t i = 0; i < 3; ++i) {
    if ((command.nServices & (1u << i)) == 0) continue;
    ServiceState& state = ServiceStates()[i];
    if (command.bStop) {
      state = ServiceState::Stopped;
    } else if (state != ServiceState::Stopped) {
      state = ServiceState::Restarted;
    }
    line += std::string(" ") + kServiceNames[i] +
            (state == ServiceState::Stopped ? (command.bStop ? " stopping." : " stays stopped.")
                                            : " restarting.");
  }
  return line;
}

}  // namespace vyr
