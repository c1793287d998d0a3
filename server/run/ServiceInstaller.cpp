/*
 * Keeps the services as entries of one unit file: each operation reads the whole text, changes the
 * list and writes it back or deletes the file. Installer objects share nothing but that file, so
 * the first Install finds none and creates it with its account, and later ones extend it. A
 * failing step prints its line and ends the operation; callers get no result.
 */
#include "server/run/ServiceInstaller.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/Process.h"
#include "platform/ServiceAccount.h"
#include "platform/UnitFile.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

bool Lists(const std::vector<UnitService>& services, const std::string& name) {
  return std::any_of(services.begin(), services.end(),
                     [&](const UnitService& s) { return s.name == name; });
}

// The folders beside the program that the service writes, with the modes handed over:
// what they hold is secret (clients' secrets, passwords) but for the logs, which the
// account's group may read.
struct Served {
  const char* name;
  unsigned folderMode;
  unsigned fileMode;
  bool create;  // made when missing: the server writes there and cannot make it in its sandbox
};
// Folders are handed over in this order, which is also the order of the writable paths in a new
// unit.
constexpr Served kServed[] = {
    {"config", 0700, 0600, false}, {"users", 0700, 0600, true}, {"logs", 0750, 0640, true}};

}  // namespace

// Cut once here, so the name compared and the name written are the same.
CServiceInstaller::CServiceInstaller(const std::string& name, const std::string& displayName)
    : m_szName(name.substr(0, 256)), m_szDisplayName(displayName.substr(0, 256)) {}

// False also when the folder or file cannot be read, so it does not prove the service absent.
bool CServiceInstaller::IsInstalled() {
  if (CheckUnitDirectory(false) != 0) return false;
  std::string text;
  if (ReadUnitFile(UnitFilePath(), &text) != 0) return false;
  return Lists(ParseUnitServices(text), m_szName);
}

bool CServiceInstaller::PrepareAccount(const std::string& name, Account* account) {
  if (!IsUsableAccountName(name)) {
    PrintError("LookupAccountName", EINVAL);
    return false;
  }
  // Only ENOENT leads to making an account; another lookup error falls through to the check after
  // this block.
  int rc = FindAccount(name, account);
  if (rc == ENOENT) {
    std::string failure;
    rc = MakeSystemAccount(name, &failure);
    if (rc != 0) {
      // A negative result is no errno value: its reason is in the failure text.
      if (rc < 0) {
        PrintError("NetUserAdd", failure);
      } else {
        PrintError("NetUserAdd", rc);
      }
      return false;
    }
    ConsolePrint("User " + name + " Created\n");
    // Looks the new user up again, because the first lookup found nothing to fill the account
    // with.
    rc = FindAccount(name, account);
  }
  if (rc != 0) {
    PrintError("LookupAccountName", rc);
    return false;
  }
  const std::string home = ExecutableDir();
  for (const Served& f : kServed) {
    HandOverReport report;
    HandOverFolder(home, f.name, *account, f.folderMode, f.fileMode, f.create, &report);
    for (const HandOverReport::Entry& e : report.skipped) {
      ConsolePrint("Left as it is: " + e.path + " (" + e.reason + ")\n");
    }
    // A path that fails is printed but does not stop the installation; only the account itself can
    // make this function return false.
    for (const HandOverReport::Failure& e : report.failed) {
      PrintError("SetFileSecurity", ErrnoText(e.code) + " (" + e.path + ")");
    }
  }
  return true;
}

void CServiceInstaller::Install(uint32_t /*serviceType*/, uint32_t /*startType*/,
                                const std::string& accountName) {
  if (IsInstalled()) return;
  // Repeats the folder check made in IsInstalled, which drops the error code, so that the reason
  // can be printed.
  if (int rc = CheckUnitDirectory(true); rc != 0) {
    PrintError("OpenSCManager", rc);
    return;
  }
  const std::string path = UnitFilePath();
  const UnitService service{m_szName, m_szDisplayName};
  std::string text;
  int rc = ReadUnitFile(path, &text);
  if (rc == ENOENT) {
    Account account;
    // Must come before the unit is formatted, which needs the account's name and group.
    if (!PrepareAccount(accountName, &account)) return;
    const std::string home = ExecutableDir();
    std::vector<std::string> writable;
    for (const Served& f : kServed) writable.push_back(home + "/" + f.name);
    rc = FormatUnitFile({ExecutablePath(), home, {service}, account.name, account.group, writable},
                        &text);
  } else if (rc == 0) {
    // The account argument is not used here. With an empty folder, Auth creates the file, then
    // Acct and Admin each come this way and append themselves.
    std::vector<UnitService> services = ParseUnitServices(text);
    services.push_back(service);
    text = EditUnitServices(text, services);
  }
  // Reached with the error of the read or the formatting too; either skips the write and is
  // printed below.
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
  // A failed read keeps its own code, while a unit listing only other services gives the same
  // ENOENT as a missing file.
  if (rc != 0) {
    PrintError("OpenService", rc);
    return;
  }
  std::erase_if(services, [&](const UnitService& s) { return s.name == m_szName; });
  // With Auth, Acct and Admin listed, removing the first two rewrites the file and removing Admin
  // empties the list, which deletes it.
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
  // The search from position 0 is a prefix test. Codes without a system text are shown in hex:
  // 4095 becomes "Unknown error fff".
  if (text.empty() || text.rfind("Unknown error", 0) == 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
    text = std::string("Unknown error ") + hex;
  }
  PrintError(function, text);
}

void CServiceInstaller::PrintError(const char* function, const std::string& text) {
  ConsolePrint(std::string(function) + " failed: " + text + "\n");
}

}  // namespace vyr
