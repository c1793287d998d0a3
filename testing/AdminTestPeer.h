// Test-only: a small administration client over loopback that sends exactly the octets a
// test gives it, in the pieces it gives them.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <iterator>
#include <string>
#include <thread>

#include "common/LinkCodec.h"
#include "common/StringTable.h"
#include "platform/Socket.h"

namespace vyr::testing {

// The pairs the link adds to a table or record of the original exchanges (its version, the
// worker's generation, a stopped service's reason), taken out: what an old client uses.
inline StringTable WithoutLinkPairs(StringTable pairs) {
  for (auto it = pairs.begin(); it != pairs.end();) {
    it = it->first.rfind('_', 0) == 0 ? pairs.erase(it) : std::next(it);
  }
  return pairs;
}

class CAdminPeer {
 public:
  // Connects to the port from the given loopback address (to ::1 from an IPv6 one);
  // Connected() tells whether it did.
  explicit CAdminPeer(uint16_t port, const std::string& from = "127.0.0.1") {
    CSocketAddress here;
    if (!ParseSocketAddress(from, 0, &here)) return;
    if (OpenTcpSocket(&m_sock, here.Family()) != 0) return;
    if (BindSocket(m_sock, here) != 0) return;
    int one = 1;
    ::setsockopt(m_sock.Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_bConnected = ConnectSocket(m_sock, here.IsIPv6() ? "::1" : "127.0.0.1", port) == 0;
  }

  bool Connected() const { return m_bConnected; }

  // One write of the octets.
  bool Send(const std::string& octets) {
    return SendAll(m_sock, octets.data(), octets.size()) == static_cast<long>(octets.size());
  }

  // The octets in pieces of `piece` octets with a pause between them, so that they leave
  // as separate segments.
  bool SendInPieces(const std::string& octets, size_t piece) {
    for (size_t at = 0; at < octets.size(); at += piece) {
      if (!Send(octets.substr(at, piece))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Ends the sending direction: the server sees the end of the data message.
  void CloseSending() { ::shutdown(m_sock.Fd(), SHUT_WR); }

  // Everything until the server closes, or until the time limit; *closed tells which.
  std::string ReceiveUntilClosed(bool* closed = nullptr,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || WaitForReadable(m_sock, static_cast<int>(left)) != 1) break;
      char buf[4096];
      const long n = ReceiveBytes(m_sock, buf, sizeof buf);
      if (n <= 0) {
        if (closed) *closed = true;
        return got;
      }
      got.append(buf, static_cast<size_t>(n));
    }
    if (closed) *closed = false;
    return got;
  }

  // One receive call, or empty text after the time limit.
  std::string ReceiveOnce(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    if (WaitForReadable(m_sock, static_cast<int>(limit.count())) != 1) return {};
    char buf[kLinkBufferSize];
    const long n = ReceiveBytes(m_sock, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

 private:
  CSocket m_sock;
  bool m_bConnected = false;
};

}  // namespace vyr::testing
