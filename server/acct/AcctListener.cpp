#include "server/acct/AcctListener.h"

#include "server/core/Output.h"

namespace vyr {

void CAcctListener::Run(CRadiusThread& listener, bool serve) {
  ReportInfo("VyrRadius Accounting Service Started.");
  while (serve && !listener.m_hStopEvent.IsSet()) {
    listener.m_mapRequest.clear();
    if (listener.ReceivePacket()) break;
  }
  ReportInfo("VyrRadius Accounting Service Terminated.");
}

}  // namespace vyr
