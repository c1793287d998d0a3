// The buttons of the service control dialog: what each asks, sends and reports.
#pragma once

#include <array>
#include <string>

namespace vyr {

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

}  // namespace vyr
