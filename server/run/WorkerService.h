// The three services of the host process. Each runs one worker and serves its restart and
// stop requests from the shared control events; the administration link and the service
// manager both reach it through those events.
#pragma once

#include <mutex>

#include "platform/Event.h"
#include "server/run/Service.h"

namespace vyr {

struct ServiceName {
  const char* name;
  const char* displayName;
};
// In the order the host dispatches, installs and removes them.
inline constexpr ServiceName kServiceNames[3] = {
    {"Auth", "VyrRadius"}, {"Acct", "VyrRadius Accounting"}, {"Admin", "VyrRadius Administrator"}};

// A service whose body is one worker driven by a restart and a stop event.
class CWorkerService : public CService {
 public:
  struct Worker {
    CEvent* restartEvent;
    CEvent* stopEvent;
    void (*start)();
    void (*stop)();  // nothing when there is no worker
    bool (*exists)();
  };
  CWorkerService(const ServiceName& name, const Worker& worker);

 protected:
  // Starts the worker and serves its events until the stop event is found set.
  void Run() override;
  // Reports the stop and hands it to Run through the stop event and WakeEvent.
  void OnStop() override;

  // Held while OnStop signals the events and while Run resets them.
  std::mutex m_csLock;

 private:
  Worker m_worker;
};

// Each class has one object, made by the main thread before the dispatcher runs; Main is
// the plain entry the dispatcher calls, forwarding to that object.
class CAuthService : public CWorkerService {
 public:
  CAuthService();
  ~CAuthService() override;
  static void Main(int argc, char** argv);

 private:
  static CAuthService* s_pThis;
};

class CAcctService : public CWorkerService {
 public:
  CAcctService();
  ~CAcctService() override;
  static void Main(int argc, char** argv);

 private:
  static CAcctService* s_pThis;
};

class CAdminService : public CWorkerService {
 public:
  CAdminService();
  ~CAdminService() override;
  static void Main(int argc, char** argv);

 private:
  static CAdminService* s_pThis;
};

}  // namespace vyr
