#include "server/radius/RadiusListener.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "common/Text.h"
#include "server/config/ConfigFile.h"
#include "server/config/Tables.h"
#include "server/core/Output.h"
#include "server/radius/DuplicateTable.h"

namespace vyr {

namespace {

using Clock = std::chrono::steady_clock;

// A cancelled lane gets this long to unwind.
constexpr int kLaneCancelGraceMs = 250;

}  // namespace

CRadiusListener::CRadiusListener(std::shared_ptr<CRadiusHandlerFactory> factory)
    : m_pFactory(std::move(factory)),
      m_pSocket(std::make_shared<CListenerSocket>()),
      m_pTables(CurrentTables()) {}

CRadiusListener::~CRadiusListener() {
  AskStop();
  Stop();
  // A worker ended by force may have left lanes running.
  if (HasEnded()) StopLanes();
}

void CRadiusListener::AskStop() {
  CThreadWrapper::AskStop();
  m_pSocket->AskStop();
  // Without a wake-up only shutting the socket frees the lanes' waits.
  if (!m_pSocket->CanWake()) m_pSocket->ShutdownReceive();
}

int CRadiusListener::BindSocket(uint16_t port) {
  std::string address;
  const int result =
      m_pSocket->Bind(ListenAddresses(m_pTables->ConfigTable), port, &m_held, &address);
  if (result != 0) {
    // Which address of the list, and why.
    const std::string where = AddressAndPort(address, port) + " (" + LastSocketError() + ")";
    ReportError(result == 1
                    ? "socket() creation error."
                    : "bind() - Error Binding Port " + std::to_string(port) + " to " + where + ".");
    RecordStartFailure(result == 1 ? "Error Creating Socket" : "Error Binding " + where);
    return 1;
  }
  ConsoleEcho(m_pFactory->Banner() + std::to_string(port));
  return 0;
}

bool CRadiusListener::StartHandler(bool bound) {
  if (bound && (ShowAuth || ShowAcct)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ConsoleEcho("");
  }
  bool overADay = false;
  const long long seconds = DuplicateWindowSeconds(m_pTables->ConfigTable, &overADay);
  if (overADay) ReportError("DuplicateWindow Over One Day in VyrRadius.cfg.  Using 5.");
  m_pSocket->KeepAnswers(std::chrono::seconds(std::max(seconds, 0LL)));
  // The factory starts up whether or not the socket is bound, and says whether it can serve.
  auto view = std::make_unique<CTableView>(m_pTables);
  bool serve = false;
  std::unique_ptr<CRadiusHandler> handler = m_pFactory->Start(*view, bound, &serve);
  m_bFactoryStarted = true;
  m_pFirst =
      std::make_unique<CRadiusThread>(m_pSocket, *m_pFactory, std::move(handler), std::move(view));
  return serve && bound;
}

bool CRadiusListener::ServeBatch() { return m_pFirst->ServeBatch(); }

void CRadiusListener::StartLanes() {
  for (size_t i = 1; i < m_pFactory->Lanes(); ++i) {
    auto view = std::make_unique<CTableView>(m_pTables);
    std::unique_ptr<CRadiusHandler> handler = m_pFactory->MakeHandler(*view);
    if (!handler) break;
    auto lane = std::make_unique<CRadiusThread>(m_pSocket, *m_pFactory, std::move(handler),
                                                std::move(view));
    if (!lane->StartThread()) break;
    m_arrLanes.push_back(std::move(lane));
  }
}

void CRadiusListener::StopLanes() {
  if (m_arrLanes.empty()) return;
  // Every lane sees the stop at once; one that is inside its batch still sends the
  // replies it owes, the socket staying whole for the listener that may take it over.
  m_pSocket->AskStop();
  if (!m_pSocket->CanWake()) m_pSocket->ShutdownReceive();
  // Half the worker's own limit for all of them together, so the stop's records and the
  // handler's close still fit in it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(m_dwStopTimeout / 2);
  const auto left = [](Clock::time_point until) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    return static_cast<int>(std::max<long long>(ms.count(), 0));
  };
  bool cancel = false;
  for (auto& lane : m_arrLanes) cancel = !lane->Join(left(deadline)) || cancel;
  if (cancel) {
    const auto graceEnd = Clock::now() + std::chrono::milliseconds(kLaneCancelGraceMs);
    for (auto& lane : m_arrLanes) {
      if (lane->Join(0)) continue;
      // A lane that not even a cancel ended is left to its thread rather than freed under
      // it; what it holds of the listener (the socket object) it holds itself.
      if (!lane->Cancel(left(graceEnd))) {
        m_bLaneLeft = true;
        static_cast<void>(lane.release());
      }
    }
  }
  m_arrLanes.clear();
}

void CRadiusListener::TakeOverSockets(std::vector<CBoundSocket> held) { m_held = std::move(held); }

std::vector<CBoundSocket> CRadiusListener::ReleaseSockets() {
  std::vector<CBoundSocket> held;
  if (IsRunning() || !HasEnded()) return held;
  // The worker ended by force may have left its lanes.
  StopLanes();
  if (m_bLaneLeft) {
    // A lane left running must not read what the next listener is sent: the port is let
    // go instead, for the next listener to bind anew.
    m_pSocket->ShutdownReceive();
    m_pSocket->Close();
    return held;
  }
  return m_pSocket->Release();
}

int CRadiusListener::Run() {
  const StringTable& config = m_pTables->ConfigTable;
  std::string port = Lookup(config, m_pFactory->PortKey());
  if (port.empty()) port = std::to_string(m_pFactory->DefaultPort());
  const bool bound = BindSocket(static_cast<uint16_t>(ParseDecimal(port))) == 0;
  const bool served = StartHandler(bound);
  if (served) {
    StartLanes();
    m_pFirst->Serve();
  }
  StopLanes();
  // The records of a stop are written when the stop is real, whatever the datagrams.
  const bool stopped = m_hStopEvent.IsSet();
  m_pFirst->Finish(served && stopped, BoundAddress());
  m_pFactory->Stop();
  // On a stop the socket stays bound until the run control closes it with the object or
  // hands it to the listener that replaces this one.
  if (!stopped) m_pSocket->Close();
  return 0;
}

}  // namespace vyr
