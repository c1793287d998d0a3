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
       "Authentication Restart Failed!"},
      {"stopAuth", kAuthText, "STOP_AUTH", "Daemon Stop Failed!", "Stop Failed!"},
      {"restartAcct", nullptr, "RESTART_ACCT", "Daemon Restart Failed!", "Acct Restart Failed!"},
      {"stopAcct", kAcctText, "STOP_ACCT", "Daemon Stop Failed!", "Stop Failed!"},
      {"stopAdmin", kAdminText, "STOP_ADMINSVC", "Daemon Stop Failed!", "Stop Failed!"},
      {"shutdownAll", kAllText, "SHUTDOWN", "Daemon Stop Failed!", "Stop Failed!"},
  }};
  return commands;
}

}  // namespace vyr
