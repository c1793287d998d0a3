#include "server/run/ServiceHost.h"

#include "server/core/EventLog.h"
#include "server/core/Output.h"
#include "server/run/ServiceDispatcher.h"
#include "server/run/ServiceInstaller.h"
#include "server/run/Services.h"

namespace vyr {

void InstallServices() {
  for (const ServiceName& s : kServiceNames) {
    CServiceInstaller(s.name, s.displayName)
        .Install(kServiceWin32ShareProcess, kServiceDemandStart);
  }
  EventLog.Report(kEventInfo, "VyrRadius Installed.", RecordType::Information);
}

void RemoveServices() {
  for (const ServiceName& s : kServiceNames) CServiceInstaller(s.name, s.displayName).Remove();
}

void RunServiceDispatcher() {
  CAuthService auth;
  CAcctService acct;
  CAdminService admin;
  StartServiceDispatcher({{kServiceNames[0].name, &CAuthService::Main},
                          {kServiceNames[1].name, &CAcctService::Main},
                          {kServiceNames[2].name, &CAdminService::Main}});
}

}  // namespace vyr
