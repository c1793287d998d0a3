// Installs and removes one service in the service database, the unit file of the service
// host (platform/UnitFile.h). Every result line goes to standard output whatever the
// Show flags: "%s Created\n", "%s removed\n", or "%s failed: %s\n" with the step that failed
// and the system's text for its error.
#pragma once

#include <cstdint>
#include <string>

namespace vyr {

class CServiceInstaller {
 public:
  CServiceInstaller(const std::string& name, const std::string& displayName);

  // True when the unit file lists the service.
  bool IsInstalled();
  // Adds the service to the unit (creating the unit file with the first one) to run this
  // program in its own folder; nothing at all when it is installed already. The unit
  // hosts services of the shared-process type only, runs them as root, and is not
  // enabled at boot (start on demand); the two arguments are kept for that contract.
  void Install(uint32_t serviceType, uint32_t startType);
  // Takes the service out of the unit, deleting the file with the last one. A running
  // host goes on running; the change counts from its next start.
  void Remove();

 private:
  void PrintError(const char* function, int code);

  std::string m_szName;
  std::string m_szDisplayName;
};

}  // namespace vyr
