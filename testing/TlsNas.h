// A RADIUS over TLS client of our own: one TLS connection to the listener with the
// certificate, PSK and protocols of its options, sending packets and taking whole replies
// off the stream by their Length field.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Socket.h"
#include "platform/Tls.h"

namespace vyr::testing {

class CTlsNas {
 public:
  // To the port on the address (IPv4 or IPv6 text).
  CTlsNas(uint16_t port, const CTlsClientOptions& options,
          const std::string& address = "127.0.0.1");
  ~CTlsNas();
  // The handshake was done.
  bool Connected() const { return m_bConnected; }
  const std::string& Error() const { return m_strError; }
  // The protocol ALPN agreed ("radius/1.1"), empty for none.
  std::string Protocol() const { return m_pSession ? m_pSession->Protocol() : std::string(); }
  bool Send(const std::string& octets);
  // The next whole packet the server sends; empty when none came within the limit, or the
  // connection ended first (Closed() tells).
  std::string Receive(std::chrono::milliseconds limit = std::chrono::seconds(3));
  // Sends the request and takes the next packet.
  std::string Ask(const std::string& request,
                  std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    return Send(request) ? Receive(limit) : std::string();
  }
  // True once the server ended the connection (seen by a Receive or a failed Send).
  bool Closed() const { return m_bClosed; }
  // Waits until the server ends the connection; false when it still has not.
  bool WaitClosed(std::chrono::milliseconds limit);

 private:
  CSocket m_socket;
  std::unique_ptr<CTlsContext> m_pContext;
  std::unique_ptr<CTlsSession> m_pSession;
  bool m_bConnected = false;
  bool m_bClosed = false;
  std::string m_strError;
  std::string m_strBuffer;
};

}  // namespace vyr::testing
