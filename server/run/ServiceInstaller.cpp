/*
 * Keeps the list of installed services inside one unit file: an operation reads the whole text,
 * parses the list, changes one entry and writes the text back. Errors travel through the steps as
 * errno values in rc, and the first nonzero one is printed with the name of its step and ends the
 * operation.
 */
#include "server/run/ServiceInstaller.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/Process.h"
#include "platform/UnitFile.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

bool Lists(const std::vector<UnitService>& services, const std::string& name) {
  return std::any_of(services.begin(), services.end(),
                     [&](const UnitService& s) { return s.name == name; });
}

}  // namespace

// Longer names are cut to 256 bytes, and the cut name is the one compared, written and printed.
CServiceInstaller::CServiceInstaller(const std::string& name, const std::string& displayName)
    : m_szName(name.substr(0, 256)), m_szDisplayName(displayName.substr(0, 256)) {}

bool CServiceInstaller::IsInstalled() {
  if (CheckUnitDirectory(false) != 0) return false;
  std::string text;
  if (ReadUnitFile(UnitFilePath(), &text) != 0) return false;
  return Lists(ParseUnitServices(text), m_szName);
}

void CServiceInstaller::Install(uint32_t /*serviceType*/, uint32_t /*startType*/) {
  // A directory or file that cannot be read also counts as not installed, so the steps below
  // repeat the checks and print the error.
  if (IsInstalled()) return;
  if (int rc = CheckUnitDirectory(true); rc != 0) {
    PrintError("OpenSCManager", rc);
    return;
  }
  const std::string path = UnitFilePath();
  const UnitService service{m_szName, m_szDisplayName};
  std::string text;
  int rc = ReadUnitFile(path, &text);
  // A missing file is the normal first install. Any other read error skips both branches and
  // reaches PrintError through rc.
  if (rc == ENOENT) {
    rc = FormatUnitFile({ExecutablePath(), ExecutableDir(), {service}}, &text);
  } else if (rc == 0) {
    std::vector<UnitService> services = ParseUnitServices(text);
    services.push_back(service);
    text = EditUnitServices(text, services);
  }
  if (rc == 0) rc = WriteUnitFile(path, text);
  if (rc != 0) {
    PrintError("CreateService", rc);
    return;
  }
  ConsolePrint(m_szName + " Created\n");
}

void CServiceInstaller::Remove() {
  if (int rc = CheckUnitDirectory(false); rc != 0) {
    PrintError("OpenSCManager", rc);
    return;
  }
  const std::string path = UnitFilePath();
  std::string text;
  int rc = ReadUnitFile(path, &text);
  std::vector<UnitService> services = ParseUnitServices(text);
  // A service the unit does not list cannot be opened: no such entry.
  if (rc == 0 && !Lists(services, m_szName)) rc = ENOENT;
  if (rc != 0) {
    PrintError("OpenService", rc);
    return;
  }
  std::erase_if(services, [&](const UnitService& s) { return s.name == m_szName; });
  rc = services.empty() ? RemoveUnitFile(path)
                        : WriteUnitFile(path, EditUnitServices(text, services));
  if (rc != 0) {
    PrintError("DeleteService", rc);
    return;
  }
  ConsolePrint(m_szName + " removed\n");
}

void CServiceInstaller::PrintError(const char* function, int code) {
  std::string text = ErrnoText(code);
  if (text.empty() || text.rfind("Unknown error", 0) == 0) {
    // Eight hex digits and the terminator fit easily. Code 4095, if the system has no text for it,
    // prints as "Unknown error fff".
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
    text = std::string("Unknown error ") + hex;
  }
  ConsolePrint(std::string(function) + " failed: " + text + "\n");
}

}  // namespace vyr
