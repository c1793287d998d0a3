// The buttons of the service control dialog: what each asks, sends and reports.
#pragma once

#include <array>
#include <string>

namespace vyr {

class CAdminLink;

// The server's three services, as bits of ServiceCommand::nServices.
enum ServiceBit : unsigned { kAuthService = 1, kAcctService = 2, kAdminService = 4 };

struct ServiceCommand {
  const char* pszObjectName;     // of the dialog's button
  const char* pszConfirmation;   // asked with yes and no first; nullptr: none
  const char* pszWord;           // command word
  const char* pszRequestFailed;  // shown with an error icon when the request fails
  const char* pszNotSuccess;     // shown when the reply is not "SUCCESS"
  unsigned nServices;            // the services it restarts or stops
  bool bStop;                    // stops them (else restarts them)
};

const std::array<ServiceCommand, 6>& ServiceCommands();

// What the tool last learnt of a service: the server's answers to this tool's commands, and
// for the administration service whether it answers "READY".
enum class ServiceState { Unknown, Running, Restarted, Stopped };

// The states of the three services (indexed by the ServiceBit's position), kept while the
// tool runs: a service stopped from here stays stopped, since a restart starts no stopped
// service.
std::array<ServiceState, 3>& ServiceStates();

// What a successful command did, as a line of the dialog: the server accepted the command,
// and what becomes of each service it names. Updates ServiceStates().
std::string RecordAccepted(const ServiceCommand& command);
// The services the command restarts that were stopped from here: "" or a warning.
std::string StoppedBeforeRestart(const ServiceCommand& command);

// The services' states as the server reports them (SERVICE_STATUS): "running", "stopped",
// "start pending", "stop pending", "restart pending", or a word of a later server, indexed
// like ServiceStates(); empty for a service the reply leaves out.
using ReportedStates = std::array<std::string, 3>;

// "Authentication", "Accounting", "Administration" by the ServiceBit's position.
const char* ServiceName(size_t index);

// Asks the server once. 0 when it reported; 1 when it closed without a report (a server
// that predates SERVICE_STATUS); -1 when the exchange failed.
int AskServiceStates(CAdminLink& link, ReportedStates* states);

// All that SERVICE_STATUS reports: the states, why a stopped service could not start
// ("Error Binding 127.0.0.9:1645", empty when the server gives no reason), and the
// generation of the administration worker that answered (0 from a server that names none).
struct ServiceReport {
  ReportedStates states;
  ReportedStates reasons;
  unsigned long long nGeneration = 0;
};
// As AskServiceStates.
int AskServiceReport(CAdminLink& link, ServiceReport* report);
// "GENERATION": the generation of the administration worker that answers, a number that
// grows with every start of the administration service, so that a client sees when the
// restarted worker answers. 0 when it answered; 1 when it closed without an answer (a
// server older than the command, or a wrong secret); -1 when the exchange failed.
int AskGeneration(CAdminLink& link, unsigned long long* generation);
// Asks until no state is pending or the link's time limit has passed, so that the states
// after a command show what the server did. A failed exchange after a report is asked
// again only when retryFailures (the administration service restarting). The result of
// the last question; *states holds the last report.
int AwaitServiceStates(CAdminLink& link, bool retryFailures, ReportedStates* states);

// A command the server got and did not answer within the link's time limit, which it may
// still carry out once it goes on: "No answer within 10 s: the server may still carry out
// RESTART_AUTH."
std::string UnansweredText(const std::string& word, const CAdminLink& link);

// Brings ServiceStates() in line with the server's report.
void AdoptReported(const ReportedStates& states);
// What the server reports after a successful command, as a line of the dialog: it accepted
// the command, and the state of each service the command names. Adopts the report.
std::string RecordReported(const ServiceCommand& command, const ReportedStates& states);
// The services the command restarts that the server reports stopped: "" or a warning.
std::string StoppedAfterRestart(const ServiceCommand& command, const ReportedStates& states);

}  // namespace vyr
