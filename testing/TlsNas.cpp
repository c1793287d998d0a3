/*
 * Plays a RADIUS client over TLS: it connects on construction, sends octets and cuts the received
 * stream back into packets. Bytes wait in m_strBuffer until a whole packet is there, and the rest
 * stays for the next call. m_bClosed, set when a send fails or a receive finds the end, stops
 * further traffic.
 */
#include "testing/TlsNas.h"

namespace vyr::testing {

CTlsNas::CTlsNas(uint16_t port, const CTlsClientOptions& options, const std::string& address) {
  m_pContext = CTlsContext::MakeClient(options, &m_strError);
  CSocketAddress to;
  // The steps run in order and stop at the first failure. A message from MakeClient is kept; the
  // other failures read "cannot connect".
  if (!m_pContext || !ParseSocketAddress(address, port, &to) ||
      OpenTcpSocket(&m_socket, to.Family()) != 0 || ConnectSocket(m_socket, to) != 0) {
    if (m_strError.empty()) m_strError = "cannot connect";
    return;
  }
  m_pSession = std::make_unique<CTlsSession>(*m_pContext);
  m_bConnected = m_pSession->Connect(m_socket, 5000) == 0;
  if (!m_bConnected) m_strError = m_pSession->Error();
}

CTlsNas::~CTlsNas() {
  if (m_bConnected && !m_bClosed) m_pSession->Close();
}

bool CTlsNas::Send(const std::string& octets) {
  if (!m_bConnected || m_bClosed) return false;
  // A send fails once the server has ended the connection.
  if (m_pSession->Send(octets.data(), octets.size(), 3000) == static_cast<long>(octets.size())) {
    return true;
  }
  m_bClosed = true;
  return false;
}

std::string CTlsNas::Receive(std::chrono::milliseconds limit) {
  if (!m_bConnected) return {};
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (m_strBuffer.size() >= 4) {
      // Octets 2 and 3 hold the packet's length, high octet first and header included: 0x01 0x2C
      // is 300. The header alone takes 20.
      const size_t length = (static_cast<size_t>(static_cast<unsigned char>(m_strBuffer[2])) << 8) |
                            static_cast<unsigned char>(m_strBuffer[3]);
      if (length >= 20 && m_strBuffer.size() >= length) {
        std::string packet = m_strBuffer.substr(0, length);
        m_strBuffer.erase(0, length);
        return packet;
      }
    }
    // Tested after the buffer, so packets that arrived before the end are still handed out.
    if (m_bClosed) return {};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    char buf[4096];
    const long n = m_pSession->Receive(buf, sizeof buf, static_cast<int>(left.count()));
    if (n > 0) {
      m_strBuffer.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || !m_pSession->TimedOut()) {
      m_bClosed = true;
    } else {
      return {};
    }
  }
}

bool CTlsNas::WaitClosed(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!m_bClosed && std::chrono::steady_clock::now() < end) {
    // Packets that arrive during this wait are discarded.
    Receive(std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now()));
  }
  return m_bClosed;
}

}  // namespace vyr::testing
