// Installs and removes one service in the service database, the unit file of the service
// host (platform/UnitFile.h). Every result line goes to standard output whatever the
// Show flags: "%s Created\n", "%s removed\n", or "%s failed: %s\n" with the step that failed
// and the system's text for its error; with the unit that is created, also "User %s
// Created\n" for an account made and "Left as it is: %s (%s)\n" for each path of the served
// folders that was not handed over.
#pragma once

#include <cstdint>
#include <string>

namespace vyr {

struct Account;

class CServiceInstaller {
 public:
  CServiceInstaller(const std::string& name, const std::string& displayName);

  // True when the unit file lists the service.
  bool IsInstalled();
  // Adds the service to the unit (creating the unit file with the first one) to run this
  // program in its own folder; nothing at all when it is installed already. The unit
  // hosts services of the shared-process type only and is not enabled at boot (start on
  // demand); the two arguments are kept for that contract. The unit that is created runs
  // the program as `account` in a sandbox: a missing account is made as a system user
  // ("User %s Created\n"), and the folders config/, users/ and logs/ beside the program
  // are handed to it (folders 0700, logs/ 0750, files 0600, log files 0640), anything
  // reached through a link or with a second name left as it is and listed. "root" runs
  // the program as root. A unit that exists keeps its account.
  void Install(uint32_t serviceType, uint32_t startType, const std::string& account);
  // Takes the service out of the unit, deleting the file with the last one. A running
  // host goes on running; the change counts from its next start.
  void Remove();

 private:
  void PrintError(const char* function, int code);
  void PrintError(const char* function, const std::string& text);
  // Finds or makes the account and hands it the program's folders; false when the service
  // cannot be installed for it.
  bool PrepareAccount(const std::string& name, Account* account);

  std::string m_szName;
  std::string m_szDisplayName;
};

}  // namespace vyr
