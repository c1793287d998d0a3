// The administration server: one TCP listener, one connection at a time, from workstations
// listed in the clients table.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "common/StringTable.h"
#include "platform/Socket.h"
#include "server/config/Tables.h"
#include "server/core/ThreadWrapper.h"

namespace vyr {

class CAdminThread : public CThreadWrapper {
 public:
  CAdminThread();
  ~CAdminThread() override;

  // Creates and binds the TCP socket; 0 on success, 1 otherwise (the socket is closed).
  int BindSocket(uint16_t port, const std::string& address);
  // One command message from the connection; empty when the peer closed or failed.
  std::string ReceiveMessage(CSocket& conn);
  void DispatchCommand(const std::string& message, CSocket& conn);
  // Appends one line to the monthly administration log.
  void WriteAdminLog(const std::string& event, const std::string& source);

  // Frees an accept blocked on the socket (stop operation); the worker closes it itself.
  void ShutdownSocket() { m_socket.Shutdown(); }
  bool IsSocketOpen() const { return m_socket.IsOpen(); }

  CSocket m_socket;
  uint16_t m_nPort = 0;
  std::string m_strIPAddress;
  std::string m_pszPeer;
  StringTable m_mapPairs;
  std::string m_strSecret;
  std::string m_strLogFilePath;
  std::string m_strLogExtension;
  std::string m_strUserOption;
  std::string m_strUserStore;

 protected:
  int Run() override;

 private:
  TablesPtr m_pTables;
};

}  // namespace vyr
