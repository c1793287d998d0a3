/*
 * Provides the service entry points; InstallServices leaves an information record in the system
 * log through the process-wide EventLog, whatever the show flags say.
 */
#include "server/core/run/ServiceHost.h"

#include <cstdlib>

#include "server/core/EventLog.h"
#include "server/core/Output.h"

namespace vyr {

void InstallServices() {
  EventLog.Report(kEventInfo, "VyrRadius Installed.", RecordType::Information);
}

void RemoveServices() {}

void RunServiceDispatcher() {
  const char* notify = std::getenv("NOTIFY_SOCKET");
  if (!notify || !*notify) return;
}

}  // namespace vyr
