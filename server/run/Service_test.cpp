// The service framework and the dispatcher in process: a test service, control requests
// handed to its handler as the signal thread does, and the notify datagrams read back.
// NOTIFY_SOCKET is set here, so these cases have a binary of their own.
#include "server/run/Service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "server/core/ControlEvents.h"
#include "server/run/ServiceDispatcher.h"
#include "server/run/WorkerService.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using ::vyr::testing::CCapturedEventLog;
using ::vyr::testing::CNotifyListener;
using ::vyr::testing::ServiceState;

// A service whose body reports running and waits until OnStop lets it go, or runs a body
// the case gives. Every control it acts on is counted.
class CTestService : public CService {
 public:
  // Table entries are plain functions with no object to go with them, so the constructor publishes
  // the instance for Main. One pointer means one live CTestService at a time; the fixture holds
  // exactly one.
  CTestService() : CService("Test", "Test Service") { s_pThis = this; }
  ~CTestService() override { s_pThis = nullptr; }
  static void Main(int argc, char** argv) { s_pThis->ServiceMain(argc, argv); }

  // Replaces the default body completely: a case that sets it must report running itself and wait
  // on m_evLeave if a stop request is to end it.
  std::function<void(CTestService&)> m_body;
  // Set by OnStop, and directly by a case or TearDown when no OnStop will come.
  CEvent m_evLeave;
  // Auto reset, so a successful wait also takes the signal and the next wait needs a new control.
  CEvent m_evControlled{CEvent::Reset::Auto};
  // Pause, continue and shutdown (on the control thread) wait here after counting, holding the
  // control thread, so that a request the handler wrongly let through stays visible as a set event.
  CEvent m_evGate;
  // Takes the control event if it is set.
  bool Pending(int event) { return m_hEvents[event].IsSet(); }
  // Atomic because the handler's and the control thread count while the test's thread reads.
  std::atomic<int> m_nStop{0}, m_nPause{0}, m_nContinue{0}, m_nShutdown{0}, m_nUser{0};

 protected:
  void Run() override {
    if (m_body) return m_body(*this);
    SetStatus(kServiceRunning, 0, 0, kAcceptStop, 0, 0);
    m_evLeave.Wait();
    // Checkpoint 2 follows the checkpoint 1 that OnStop reports before it sets m_evLeave, so the
    // two stop pending reports keep their order.
    SetStatus(kServiceStopPending, 2, 5000, kKeepValue, 0, 0);
  }
  void OnStop() override {
    ++m_nStop;
    // A report that cannot be sent throws. It is swallowed here because m_evLeave must still be
    // set, or Run would wait on and the service would not end.
    try {
      SetStatus(kServiceStopPending, 1, 2000, kKeepValue, 0, 0);
    } catch (const CServiceException&) {
    }
    m_evLeave.Set();
    m_evControlled.Set();
  }
  void OnPause() override { Count(m_nPause); }
  void OnContinue() override { Count(m_nContinue); }
  void OnShutdown() override { Count(m_nShutdown); }
  // On the handler's own thread: counted, never held.
  void OnUserControl(uint32_t) override { ++m_nUser; }

 private:
  // The order matters: a case woken by m_evControlled finds the count already raised, and the
  // thread goes on to wait at the gate unless the gate is open.
  void Count(std::atomic<int>& n) {
    ++n;
    m_evControlled.Set();
    m_evGate.Wait();
  }
  static CTestService* s_pThis;
};

CTestService* CTestService::s_pThis = nullptr;

class ServiceTest : public ::testing::Test {
 protected:
  // The listener comes first because its path goes into NOTIFY_SOCKET, which has to be in place
  // before a case starts the dispatcher.
  void SetUp() override {
    m_manager = std::make_unique<CNotifyListener>();
    ::setenv("NOTIFY_SOCKET", m_manager->Path().c_str(), 1);
  }
  void TearDown() override {
    // Covers a case that left early on a failed assertion. The future is not valid if no
    // dispatcher was started or its result was already taken with get(); otherwise a hanging
    // dispatcher gets 30 s before it is forced to end.
    if (m_dispatcher.valid() && !Returned()) {
      // The gate frees the control thread, m_evLeave frees the body and WakeEvent frees a worker
      // loop. The wait after them has no limit, since the members the threads use are about to be
      // destroyed.
      m_service.m_evGate.Set();
      m_service.m_evLeave.Set();
      WakeEvent.Set();
      m_dispatcher.wait();
    }
    ::unsetenv("NOTIFY_SOCKET");
  }

  void StartDispatcher(std::vector<ServiceTableEntry> table = {{"Test", &CTestService::Main}}) {
    // The async policy gives the dispatcher a thread of its own; a deferred call would not start
    // until waited for. The table is captured by value because the parameter is gone once this
    // method returns.
    m_dispatcher =
        std::async(std::launch::async, [table] { return StartServiceDispatcher(table); });
  }
  // Waits but leaves the result in the future, so a case can still call get() and TearDown can ask
  // again.
  bool Returned() {
    return m_dispatcher.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }
  // Waits for a report of the service (by name) in the given state; its STATUS part.
  bool WaitForState(const std::string& state, const std::string& service = "Test") {
    // The service name is compared as well as the state, so a datagram that carries a different
    // name, or none, does not match.
    return m_manager->WaitFor([&](const StringTable& n) {
      return Lookup(n, "X_VYRRADIUS_SERVICE") == service &&
             ServiceState(Lookup(n, "STATUS"), service) == state;
    });
  }
  // The states the service reported, in order, from what was received so far.
  std::vector<std::string> Reports(const std::string& service = "Test") {
    // Does not wait: a case must first have waited for the last report it expects, or the list may
    // be short.
    std::vector<std::string> states;
    for (const StringTable& n : m_manager->Received()) {
      if (Lookup(n, "X_VYRRADIUS_SERVICE") == service) {
        states.push_back(ServiceState(Lookup(n, "STATUS"), service));
      }
    }
    return states;
  }

  CCapturedEventLog m_log;
  std::unique_ptr<CNotifyListener> m_manager;
  CTestService m_service;
  // Declared last and so destroyed first: the future of an async call blocks in its destructor
  // until the thread ends, while the service, listener and log still exist.
  std::future<int> m_dispatcher;
};

TEST_F(ServiceTest, WithoutANotifySocketTheDispatcherReturnsAtOnceAndRunsNothing) {
  ::unsetenv("NOTIFY_SOCKET");
  // The entry must be a lambda without captures to convert to a plain function, so it reaches the
  // local flag through a static pointer.
  bool ran = false;
  static bool* s_ran = &ran;
  EXPECT_EQ(StartServiceDispatcher({{"Test", [](int, char**) { *s_ran = true; }}}), ENOENT);
  EXPECT_FALSE(ran);
  // The listener from SetUp is still there although the variable is gone; an empty result after
  // 100 ms means no datagram came.
  EXPECT_EQ(m_manager->Receive(std::chrono::milliseconds(100)), "");
}

TEST_F(ServiceTest, AStopRequestGivesStopPendingTwiceThenStoppedAndTheHostEnds) {
  StartDispatcher();
  ASSERT_TRUE(WaitForState("running"));
  EXPECT_EQ(Lookup(m_manager->Received().back(), "READY"), "1");
  ASSERT_TRUE(SendServiceControl("Test", kControlStop));
  // Waiting for STOPPING reads the datagrams up to the final stopped report, which the comparison
  // of the whole list below relies on.
  ASSERT_TRUE(m_manager->WaitFor([](const StringTable& n) { return n.count("STOPPING") > 0; }));
  ASSERT_TRUE(Returned());
  EXPECT_EQ(m_dispatcher.get(), 0);
  EXPECT_EQ(Reports(),
            (std::vector<std::string>{"start pending (checkpoint 1, wait hint 5000 ms)", "running",
                                      "stop pending (checkpoint 1, wait hint 2000 ms)",
                                      "stop pending (checkpoint 2, wait hint 5000 ms)",
                                      "stopped (exit code 0)"}));
  const auto& received = m_manager->Received();
  // The wait hint in milliseconds becomes microseconds: 5000 ms gives 5000000, and 2000 ms from
  // OnStop gives 2000000. Running has no wait hint, so its datagram has no such field.
  EXPECT_EQ(Lookup(received[0], "EXTEND_TIMEOUT_USEC"), "5000000");
  EXPECT_EQ(Lookup(received[2], "EXTEND_TIMEOUT_USEC"), "2000000");
  EXPECT_EQ(received[1].count("EXTEND_TIMEOUT_USEC"), 0u);
  EXPECT_EQ(Lookup(received.back(), "STATUS"), "Test: stopped (exit code 0)");
  // Once stopped the service takes no more requests.
  EXPECT_FALSE(SendServiceControl("Test", kControlInterrogate));
}

TEST_F(ServiceTest, TheHandlerIgnoresARepeatedControlAndContinueWhileRunning) {
  m_service.m_evGate.Set();
  StartDispatcher();
  ASSERT_TRUE(WaitForState("running"));
  // User controls reach OnUserControl on the handler's own thread.
  for (uint32_t control : {200u, 200u, 201u}) ASSERT_TRUE(SendServiceControl("Test", control));
  // Three requests, two counts: the second 200 repeats the control before it and is dropped, while
  // 201 differs and goes through. The send still returns true for the dropped one.
  EXPECT_EQ(m_service.m_nUser.load(), 2);

  // Closes the gate again, so that the coming pause holds the control thread inside OnPause.
  m_service.m_evGate.ResetEvent();
  m_service.m_evControlled.ResetEvent();
  ASSERT_TRUE(SendServiceControl("Test", kControlPause));
  // Once this returns, the control thread has taken the first pause and is held. Without the wait,
  // the check below could see the first request's own event and take it for the repeat.
  ASSERT_TRUE(m_service.m_evControlled.Wait(10000));
  // The control thread is held in OnPause now; whatever the handler lets through waits.
  ASSERT_TRUE(SendServiceControl("Test", kControlPause));
  EXPECT_FALSE(m_service.Pending(1)) << "a repeated pause was let through";
  // OnPause reports no new status here, so the service still counts as running and a continue has
  // nothing to resume.
  ASSERT_TRUE(SendServiceControl("Test", kControlContinue));
  EXPECT_FALSE(m_service.Pending(2)) << "continue while running was let through";
  // 202 becomes the last control seen, so the pause after it is no longer a repeat and its event
  // is set.
  ASSERT_TRUE(SendServiceControl("Test", 202));
  ASSERT_TRUE(SendServiceControl("Test", kControlPause));
  EXPECT_TRUE(m_service.Pending(1)) << "a pause after another control was ignored";
  m_service.m_evGate.Set();

  EXPECT_EQ(m_service.m_nPause.load(), 1);
  EXPECT_EQ(m_service.m_nContinue.load(), 0);
  ASSERT_TRUE(SendServiceControl("Test", kControlStop));
  ASSERT_TRUE(Returned());
  EXPECT_EQ(m_service.m_nStop.load(), 1);
}

TEST_F(ServiceTest, ShutdownEndsTheControlThreadWithoutStoppingTheService) {
  // Opened beforehand so that OnShutdown returns after counting instead of holding the control
  // thread.
  m_service.m_evGate.Set();
  StartDispatcher();
  ASSERT_TRUE(WaitForState("running"));
  ASSERT_TRUE(SendServiceControl("Test", kControlShutdown));
  ASSERT_TRUE(m_service.m_evControlled.Wait(10000));
  EXPECT_EQ(m_service.m_nShutdown.load(), 1);
  // Nobody waits for a stop request any more; the service still runs.
  ASSERT_TRUE(SendServiceControl("Test", kControlStop));
  // The answer to this request shows that the stop before it changed nothing: the state is still
  // running.
  ASSERT_TRUE(SendServiceControl("Test", kControlInterrogate));
  ASSERT_TRUE(WaitForState("running"));
  EXPECT_EQ(m_service.m_nStop.load(), 0);
  // OnStop will not run any more, so the case itself has to let the body go.
  m_service.m_evLeave.Set();
  ASSERT_TRUE(Returned());
}

TEST_F(ServiceTest, InterrogateRepeatsTheCurrentStatusUnchanged) {
  CEvent reported, leave;
  m_service.m_body = [&](CTestService& s) {
    // Checkpoint 3 and 7000 ms appear nowhere else in the sequence, so a repeat of this status
    // cannot be confused with another report.
    s.SetStatus(kServicePausePending, 3, 7000, kAcceptStop, 0, 0);
    reported.Set();
    leave.Wait();
    // Keeping the accepted controls from the first call is what lets the stop request at the end
    // through.
    s.SetStatus(kServiceRunning, 0, 0, kKeepValue, 0, 0);
    reported.Set();
    s.m_evLeave.Wait();
    s.SetStatus(kServiceStopPending, 2, 5000, kKeepValue, 0, 0);
  };
  StartDispatcher();
  ASSERT_TRUE(WaitForState("pause pending (checkpoint 3, wait hint 7000 ms)"));
  // Taken after the pause pending report has arrived, so exactly the two interrogations account
  // for the next two datagrams.
  size_t before = m_manager->Received().size();
  ASSERT_TRUE(SendServiceControl("Test", kControlInterrogate));
  ASSERT_TRUE(SendServiceControl("Test", kControlInterrogate));
  // The predicate ignores the datagram's content and counts arrivals; the loop below checks the
  // content of both.
  ASSERT_TRUE(m_manager->WaitFor(
      [&](const StringTable&) { return m_manager->Received().size() == before + 2; }));
  for (size_t i = before; i < before + 2; ++i) {
    const StringTable& n = m_manager->Received()[i];
    EXPECT_EQ(Lookup(n, "STATUS"), "Test: pause pending (checkpoint 3, wait hint 7000 ms)");
    EXPECT_EQ(Lookup(n, "EXTEND_TIMEOUT_USEC"), "7000000");
  }
  leave.Set();
  ASSERT_TRUE(WaitForState("running"));
  ASSERT_TRUE(SendServiceControl("Test", kControlInterrogate));
  ASSERT_TRUE(WaitForState("running"));
  ASSERT_TRUE(SendServiceControl("Test", kControlStop));
  ASSERT_TRUE(Returned());
}

TEST_F(ServiceTest, AFailureInTheBodyStopsTheServiceWithItsCodeAndASystemLogRecord) {
  struct Case {
    const char* name;
    std::function<void(CTestService&)> body;
    std::string exitState;
    std::string record;  // empty: none
  };
  // A pending status with a zero hint or checkpoint makes SetStatus raise with code 0, so the exit
  // code is 0 although a record is written. A raised code 5 becomes the exit code, and its text is
  // the system's for errno 5. An exception of another type ends with 131 and no record.
  const Case cases[] = {
      {"pending state without wait hint",
       [](CTestService& s) { s.SetStatus(kServiceStopPending, 1, 0, kKeepValue, 0, 0); },
       "stopped (exit code 0)",
       "Function: CService::SetStatus: Pending statuses require a hint and checkpoint returned "
       "Win32 Error: 0 Description: Success"},
      {"pending state without checkpoint",
       [](CTestService& s) { s.SetStatus(kServiceStartPending, 0, 100, kKeepValue, 0, 0); },
       "stopped (exit code 0)",
       "Function: CService::SetStatus: Pending statuses require a hint and checkpoint returned "
       "Win32 Error: 0 Description: Success"},
      {"raised code", [](CTestService& s) { s.ErrorHandler("CreateEvent", true, true, 5); },
       "stopped (exit code 5)",
       "Function: CreateEvent returned Win32 Error: 5 Description: Input/output error"},
      {"other exception", [](CTestService&) { throw std::runtime_error("x"); },
       "stopped (exit code 131)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own log and listener, so records and datagrams of an earlier case cannot
    // be counted here. NOTIFY_SOCKET is pointed at the new listener before the dispatcher starts.
    CCapturedEventLog log;
    CNotifyListener manager;
    ::setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1);
    m_service.m_body = [&c](CTestService& s) {
      // Stop first, so that the control thread has ended and nothing waits 10 s for it.
      s.SetStatus(kServiceRunning, 0, 0, kAcceptStop, 0, 0);
      s.m_evLeave.Wait();
      c.body(s);
    };
    // OnStop of the previous case left the event set. Without the reset the body would run on at
    // once, before the stop request.
    m_service.m_evLeave.ResetEvent();
    StartDispatcher();
    ASSERT_TRUE(manager.WaitFor([](const StringTable& n) { return n.count("READY") > 0; }));
    ASSERT_TRUE(SendServiceControl("Test", kControlStop));
    ASSERT_TRUE(manager.WaitFor([](const StringTable& n) { return n.count("STOPPING") > 0; }));
    ASSERT_TRUE(Returned());
    // The caught exception reports stopped, and the end of ServiceMain reports it again.
    std::vector<std::string> stopped;
    for (const StringTable& n : manager.Received()) {
      std::string state = ServiceState(Lookup(n, "STATUS"), "Test");
      // rfind with position 0 tests for the prefix, whatever exit code follows. The name field
      // must be present too, so that only reports made for a service count.
      if (state.rfind("stopped", 0) == 0 && n.count("X_VYRRADIUS_SERVICE")) {
        stopped.push_back(state);
      }
    }
    EXPECT_EQ(stopped, (std::vector<std::string>{c.exitState, c.exitState}));
    std::vector<SystemLogRecord> records = log.Records();
    if (c.record.empty()) {
      EXPECT_TRUE(records.empty());
    } else {
      // An assertion rather than an expectation, because records[0] must exist for the checks
      // after it.
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].source, "Test");
      EXPECT_EQ(records[0].eventId, 0xE0020001u);
      EXPECT_EQ(records[0].type, RecordType::Error);
      EXPECT_EQ(records[0].text, c.record);
    }
  }
}

TEST_F(ServiceTest, OutsideADispatcherTheHandlerCannotBeRegisteredAndNothingIsReported) {
  char name[] = "Test";
  char* argv[] = {name, nullptr};
  // Called directly on the test's thread. Registration fails with error 2, ServiceMain returns
  // normally, and the log record is the one trace, as no status can be reported.
  m_service.ServiceMain(1, argv);
  std::vector<SystemLogRecord> records = m_log.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].source, "Test");
  EXPECT_EQ(records[0].text,
            "Function: RegisterServiceCtrlHandler returned Win32 Error: 2 Description: No such "
            "file or directory");
  EXPECT_EQ(m_manager->Receive(std::chrono::milliseconds(100)), "");
}

TEST_F(ServiceTest, AReportThatCannotBeSentIsLoggedAndTheServiceStillStops) {
  StartDispatcher();
  ASSERT_TRUE(WaitForState("running"));
  m_manager.reset();  // the manager is gone: every report fails from here on
  ASSERT_TRUE(SendServiceControl("Test", kControlInterrogate));
  // OnStop's own report fails as well; it catches the exception and still releases the body, which
  // is why the dispatcher can return.
  ASSERT_TRUE(SendServiceControl("Test", kControlStop));
  ASSERT_TRUE(Returned());
  std::vector<SystemLogRecord> records = m_log.Records();
  ASSERT_FALSE(records.empty());
  for (const SystemLogRecord& r : records) {
    // A prefix test: the error number that follows depends on how the send failed and is not
    // compared.
    EXPECT_EQ(r.text.rfind("Function: SetServiceStatus returned Win32 Error: ", 0), 0u) << r.text;
  }
}

// The worker services on stand-in workers, so that the loop's rules show without sockets.
struct FakeWorker {
  // Static because the worker's functions have no object to work on. The values outlive a case, so
  // SetUp puts them back each time.
  static inline std::atomic<int> starts{0}, stops{0};
  static inline std::atomic<bool> exists{false}, serving{true};
  static void Start() {
    ++starts;
    exists = true;
  }
  static void Stop() {
    // Stopping when no worker exists is not counted, so stops counts workers that really ended.
    if (exists) ++stops;
    exists = false;
  }
};

class WorkerServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The events and counters must be in order before StartDispatcher, since the service thread
    // starts using them at once.
    ResetControlEvents();
    FakeWorker::starts = FakeWorker::stops = 0;
    FakeWorker::exists = false;
    FakeWorker::serving = m_servingAtStart;
    s_pWorker = &m_worker;
    StartDispatcher({{"Acct", [](int argc, char** argv) { s_pWorker->ServiceMain(argc, argv); }}});
  }
  void TearDown() override {
    // Lets a start that still waits for a serving worker go on to the loop, where it can find the
    // stop event.
    FakeWorker::serving = true;
    if (m_dispatcher.valid() && !Returned()) {
      // The base class releases only CTestService's events and WakeEvent; the worker loop ends on
      // its own stop event.
      m_stop.Set();
      WakeEvent.Set();
    }
    // Must not return while the dispatcher runs: m_worker and its events belong to this derived
    // class and are destroyed before the base's future, whose destructor would come too late.
    ServiceTest::TearDown();
  }

  // Polls a condition the loop brings about, for at most 10 s.
  static bool Eventually(const std::function<bool()>& condition) {
    // 200 looks 50 ms apart make the 10 s, and one more look follows the last sleep.
    for (int i = 0; i < 200; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
  }
  // Waits for the running report and the worker's start.
  bool WaitRunning() {
    return WaitForState("running", "Acct") && Eventually([] { return FakeWorker::starts > 0; });
  }

  // SetUp reads it when it starts the dispatcher, so a derived fixture has to change it in its
  // constructor.
  bool m_servingAtStart = true;
  // Declared before m_worker, which is given their addresses.
  CEvent m_restart, m_stop;
  CWorkerService m_worker{Worker{
      "Acct", "VyrRadius Accounting", &m_restart, &m_stop, &FakeWorker::Start, &FakeWorker::Stop,
      [] { return FakeWorker::exists.load(); }, [] { return FakeWorker::serving.load(); }}};
  static inline CWorkerService* s_pWorker = nullptr;
};

// A worker that takes requests only once the case lets it.
class StartingWorkerServiceTest : public WorkerServiceTest {
 protected:
  StartingWorkerServiceTest() { m_servingAtStart = false; }
};

TEST_F(StartingWorkerServiceTest, RunningAndReadyWaitUntilTheWorkerServes) {
  ASSERT_TRUE(Eventually([] { return FakeWorker::starts > 0; }));
  // 500 ms is well inside the 5000 ms the service waits for its worker; after that it would report
  // running even without one that serves.
  EXPECT_FALSE(m_manager->WaitFor([](const StringTable& n) { return n.count("READY") > 0; },
                                  std::chrono::milliseconds(500)));
  EXPECT_EQ(Reports("Acct"),
            std::vector<std::string>{"start pending (checkpoint 1, wait hint 5000 ms)"});
  FakeWorker::serving = true;
  ASSERT_TRUE(WaitForState("running", "Acct"));
  EXPECT_EQ(Lookup(m_manager->Received().back(), "READY"), "1");
  ASSERT_TRUE(SendServiceControl("Acct", kControlStop));
  ASSERT_TRUE(Returned());
  EXPECT_EQ(FakeWorker::stops.load(), 1);
}

TEST_F(WorkerServiceTest, ARestartStopsAndStartsTheWorkerAndAStopRequestEndsIt) {
  ASSERT_TRUE(WaitRunning());
  EXPECT_EQ(FakeWorker::starts.load(), 1);
  // Request first, wake-up second: the loop resets WakeEvent before it tests the requests, so in
  // the other order a request could sit until the next recheck.
  m_restart.Set();
  WakeEvent.Set();
  // Run clears the request only after RestartWorker returns, so a cleared event together with a
  // second start means the restart is complete.
  EXPECT_TRUE(Eventually([this] { return !m_restart.IsSet() && FakeWorker::starts == 2; }));
  EXPECT_EQ(FakeWorker::stops.load(), 1);
  EXPECT_EQ(FakeWorker::starts.load(), 2);

  ASSERT_TRUE(SendServiceControl("Acct", kControlStop));
  ASSERT_TRUE(Returned());
  ASSERT_TRUE(m_manager->WaitFor([](const StringTable& n) { return n.count("STOPPING") > 0; }));
  EXPECT_TRUE(m_stop.IsSet());
  // One stop from the restart and one from the end of the service.
  EXPECT_EQ(FakeWorker::stops.load(), 2);
  EXPECT_EQ(Reports("Acct"),
            (std::vector<std::string>{"start pending (checkpoint 1, wait hint 5000 ms)", "running",
                                      "stop pending (checkpoint 1, wait hint 2000 ms)",
                                      "stop pending (checkpoint 2, wait hint 5000 ms)",
                                      "stopped (exit code 0)"}));
}

TEST_F(WorkerServiceTest, AStopWhoseWakeUpAnotherLoopResetIsStillCarriedOut) {
  ASSERT_TRUE(WaitRunning());
  // As when another service's loop reset WakeEvent before this one looked. No stop
  // request came from the manager, so the control thread is still waiting: the stopped
  // report follows the 10 s wait for it.
  m_stop.Set();
  // The loop finds the stop event at its 1000 ms recheck, and the 10 s wait follows; together that
  // stays within the 30 s Returned allows.
  ASSERT_TRUE(Returned());
  ASSERT_TRUE(m_manager->WaitFor([](const StringTable& n) { return n.count("STOPPING") > 0; }));
  EXPECT_EQ(FakeWorker::stops.load(), 1);
  EXPECT_EQ(Reports("Acct").back(), "stopped (exit code 0)");
}

TEST_F(WorkerServiceTest, ARestartWithoutAWorkerOnlyClearsTheRequest) {
  ASSERT_TRUE(WaitRunning());
  // Takes the worker away without counting a stop, as if it had never come into being.
  FakeWorker::exists = false;
  m_restart.Set();
  WakeEvent.Set();
  EXPECT_TRUE(Eventually([this] { return !m_restart.IsSet(); }));
  // Still the start from the beginning: the request was cleared without making a new worker.
  EXPECT_EQ(FakeWorker::starts.load(), 1);
  ASSERT_TRUE(SendServiceControl("Acct", kControlStop));
  ASSERT_TRUE(Returned());
}

}  // namespace
}  // namespace vyr
