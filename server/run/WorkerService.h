// The service of one worker: it starts the worker and serves the worker's restart and stop
// requests from the shared control events; the administration link and the service
// manager both reach it through those events. The host runs one for each of the three
// workers.
#pragma once

#include <mutex>

#include "server/run/RunControl.h"
#include "server/run/Service.h"

namespace vyr {

class CWorkerService : public CService {
 public:
  // Made by the main thread before the dispatcher runs; `worker` names the service too.
  explicit CWorkerService(const Worker& worker);

 protected:
  // Starts the worker, reports running once the worker is serving (so that the host is
  // ready only when every socket takes requests), and serves its events until the stop
  // event is found set.
  void Run() override;
  // Reports the stop and hands it to Run through the stop event and WakeEvent.
  void OnStop() override;

  // Held while OnStop signals the events and while Run resets them.
  std::mutex m_csLock;

 private:
  Worker m_worker;
};

}  // namespace vyr
