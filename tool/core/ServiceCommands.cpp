#include "tool/core/ServiceCommands.h"

namespace vyr {

namespace {

constexpr char kAuthText[] =
    "WARNING:\r\n\r\nStopping the authentication service disables this function "
    "completely.\r\n\r\nThe service can then only be restarted through the Services applet in "
    "the server's control panel.\r\n\r\nDo you wish to STOP the VyrRadius Authentication "
    "Service?";
constexpr char kAcctText[] =
    "WARNING:\r\n\r\nStopping the accounting service disables this function completely.\r\n\r\n"
    "The service can then only be restarted through the Services applet in the server's "
    "control panel.\r\n\r\nDo you wish to STOP the VyrRadius Accounting Service?";
constexpr char kAdminText[] =
    "WARNING:\r\n\r\nStopping the administrator service disables this function "
    "completely.\r\n\r\nThe service can then only be restarted through the Services applet in "
    "the server's control panel.\r\n\r\nDo you wish to STOP the VyrRadius Administration "
    "Service?";
constexpr char kAllText[] =
    "WARNING:\r\n\r\nStopping all services will cause the VyrAdministrator to be cease "
    "functioning.\r\n\r\nDo you wish to STOP ALL VyrRadius Services?";

}  // namespace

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

constexpr const char* kServiceNames[] = {"Authentication", "Accounting", "Administration"};

}  // namespace

std::array<ServiceState, 3>& ServiceStates() {
  static std::array<ServiceState, 3> states{};
  return states;
}

std::string StoppedBeforeRestart(const ServiceCommand& command) {
  if (command.bStop) return {};
  std::string names;
  for (size_t i = 0; i < 3; ++i) {
    if ((command.nServices & (1u << i)) != 0 && ServiceStates()[i] == ServiceState::Stopped) {
      names += names.empty() ? kServiceNames[i] : std::string(" and ") + kServiceNames[i];
    }
  }
  if (names.empty()) return {};
  return "The " + names +
         " service was stopped from here, and a restart does not start a stopped service: it "
         "stays stopped until VyrRadius is started again on the server.";
}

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
