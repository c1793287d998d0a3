/*
 * Applies install, remove and run to every entry of kWorkers, in table order. Installing and
 * removing build a short-lived installer per worker, while running turns each worker into a
 * service object and a table entry for the dispatcher.
 */
#include "server/run/ServiceHost.h"

#include <memory>
#include <vector>

#include "server/core/EventLog.h"
#include "server/core/Output.h"
#include "server/run/ServiceDispatcher.h"
#include "server/run/ServiceInstaller.h"
#include "server/run/WorkerService.h"

namespace vyr {

void InstallServices(const std::string& account) {
  for (const Worker& w : kWorkers) {
    CServiceInstaller(w.name, w.displayName)
        .Install(kServiceWin32ShareProcess, kServiceDemandStart, account);
  }
  // Install returns nothing, so this record is written even when no service could be installed.
  EventLog.Report(kEventInfo, "VyrRadius Installed.", RecordType::Information);
}

void RemoveServices() {
  for (const Worker& w : kWorkers) CServiceInstaller(w.name, w.displayName).Remove();
}

void RunServiceDispatcher() {
  // One service object for each worker, all made before the dispatcher runs.
  std::vector<std::unique_ptr<CWorkerService>> services;
  std::vector<ServiceTableEntry> table;
  for (const Worker& w : kWorkers) {
    // The lambda keeps a plain pointer: growth of the vector moves the owners, not the service
    // objects.
    CWorkerService* service = services.emplace_back(std::make_unique<CWorkerService>(w)).get();
    table.push_back(
        {w.name, [service](int argc, char** argv) { service->ServiceMain(argc, argv); }});
  }
  // Blocks until each main has returned, so the objects above outlive their threads.
  StartServiceDispatcher(table);
}

}  // namespace vyr
