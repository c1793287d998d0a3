// The RADIUS listener of one mode (1 authentication, 2 accounting): one worker thread, one
// socket object and the lanes that serve it, with the handlers a factory of the mode's
// protocol makes. The worker binds the socket, starts the factory and the lanes, serves as
// the first lane itself, and at the stop ends the other lanes before it writes the stop's
// records.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "server/config/Tables.h"
#include "server/core/ThreadWrapper.h"
#include "server/radius/ListenerSocket.h"
#include "server/radius/RadiusHandler.h"
#include "server/radius/RadiusThread.h"

namespace vyr {

class CRadiusListener : public CThreadWrapper {
 public:
  explicit CRadiusListener(std::shared_ptr<CRadiusHandlerFactory> factory);
  ~CRadiusListener() override;

  // Sets the stop event and the wake-up, and stops every lane's wait.
  void AskStop() override;

  // Binds the UDP socket to IPAddress and the port, or takes over the socket handed in
  // with TakeOverSockets when it is bound to just these; 0 on success, 1 on failure.
  int BindSocket(uint16_t port);
  // Before Start: the bound socket of the listener this one replaces (the first held). It
  // is used when the configuration keeps its address and port, and otherwise closed once
  // the new one is bound (or the bind failed), so that nobody else can take the port in
  // between.
  void TakeOverSockets(std::vector<CBoundSocket> held);
  // After the thread ended on a stop: the bound socket, for the listener that replaces
  // this one (an empty one when there is none, or when a lane that not even a cancel ended
  // might still read it).
  std::vector<CBoundSocket> ReleaseSockets();
  // The factory's start once the bind succeeded (`bound`) or failed, the table of answered
  // requests (DuplicateWindow) and the first lane; false when the listener must not serve.
  bool StartHandler(bool bound);
  // One pass of the first lane (CRadiusThread::ServeBatch). REQUIRES: StartHandler ran.
  bool ServeBatch();

  // Address and port the socket is bound to; port 0 while unbound.
  const std::string& BoundAddress() const { return m_pSocket->Address(); }
  uint16_t BoundPort() const { return m_pSocket->Port(); }
  // Frees a receive blocked on the socket where the stop's wake-up could not be made
  // (stop operation); the worker closes it itself, once the replies of every batch its
  // lanes took are sent.
  void ShutdownSocket() { m_pSocket->ShutdownReceive(); }
  bool IsSocketOpen() const { return m_pSocket->IsOpen(); }
  // The lanes serving beside the first (0 without further lanes).
  size_t ExtraLanes() const { return m_arrLanes.size(); }
  // The requests the listener holds as answered or being handled (none without a table).
  size_t KeptRequests() { return m_pSocket->KeptRequests(); }
  // The factory once its Start has run (its settings read), for another listener whose
  // handlers must decide as this one's do (RADIUS over TLS); null before. Safe on any
  // thread.
  std::shared_ptr<CRadiusHandlerFactory> StartedFactory() const {
    return m_bFactoryStarted.load() ? m_pFactory : nullptr;
  }

 protected:
  int Run() override;

 private:
  // The further lanes the factory asks for, each on its thread once the listener serves.
  void StartLanes();
  // Ends the further lanes, all within one time limit that leaves the stop's records room
  // inside the worker's own; those not ended by then are cancelled together.
  void StopLanes();

  std::shared_ptr<CRadiusHandlerFactory> m_pFactory;
  std::atomic<bool> m_bFactoryStarted{false};
  std::shared_ptr<CListenerSocket> m_pSocket;
  // The tables in force when the listener was made: its address, port and settings.
  TablesPtr m_pTables;
  // The socket of the listener this one replaces, until the bind.
  std::vector<CBoundSocket> m_held;
  std::unique_ptr<CRadiusThread> m_pFirst;
  std::vector<std::unique_ptr<CRadiusThread>> m_arrLanes;
  // Set when a lane could not be ended: the socket is not handed on.
  bool m_bLaneLeft = false;
};

}  // namespace vyr
