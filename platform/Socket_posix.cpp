#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Socket.h"

namespace vyr {

CSocket& CSocket::operator=(CSocket&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = other.m_fd.exchange(-1);
    m_bShutdown = false;
  }
  return *this;
}

void CSocket::Shutdown() {
  int fd = m_fd.load();
  if (fd >= 0 && !m_bShutdown.exchange(true)) ::shutdown(fd, SHUT_RDWR);
}

void CSocket::ShutdownReceive() {
  int fd = m_fd.load();
  if (fd >= 0 && !m_bShutdown.exchange(true)) ::shutdown(fd, SHUT_RD);
}

void CSocket::Close() {
  int fd = m_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
  m_bShutdown = false;
}

bool ParseIPv4(const std::string& text, in_addr* out) {
  return ::inet_pton(AF_INET, text.c_str(), out) == 1;
}

std::string FormatIPv4(const in_addr& addr) {
  // The text inet_ntop gives, written directly: every datagram's sender is formed.
  const auto* octets = reinterpret_cast<const unsigned char*>(&addr.s_addr);
  char buf[INET_ADDRSTRLEN];
  size_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) buf[n++] = '.';
    const unsigned v = octets[i];
    if (v >= 100) buf[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) buf[n++] = static_cast<char>('0' + v / 10 % 10);
    buf[n++] = static_cast<char>('0' + v % 10);
  }
  return std::string(buf, n);
}

sockaddr_in MakeAddress(const in_addr& addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = addr;
  sa.sin_port = htons(port);
  return sa;
}

bool ResolveIPv4(const std::string& name, in_addr* out) {
  if (ParseIPv4(name, out)) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) {
    return false;
  }
  *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  ::freeaddrinfo(res);
  return true;
}

std::string LocalHostAddress() {
  char name[81] = {};
  if (::gethostname(name, 80) != 0) return {};
  in_addr addr{};
  if (!ResolveIPv4(name, &addr)) return {};
  return FormatIPv4(addr);
}

static int OpenSocket(CSocket* sock, int type) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  *sock = CSocket(fd);
  return 0;
}

int OpenUdpSocket(CSocket* sock) { return OpenSocket(sock, SOCK_DGRAM); }
int OpenTcpSocket(CSocket* sock) { return OpenSocket(sock, SOCK_STREAM); }

int BindSocket(CSocket& sock, const std::string& address, uint16_t port) {
  in_addr addr{};
  if (!ParseIPv4(address, &addr)) return -1;
  sockaddr_in sa = MakeAddress(addr, port);
  return ::bind(sock.Fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

void SetReuseAddress(CSocket& sock) {
  int one = 1;
  ::setsockopt(sock.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

CBoundSocket ReleaseBoundSocket(CSocket& sock, const std::string& address, uint16_t port) {
  CBoundSocket bound;
  if (sock.IsOpen()) {
    bound.address = address;
    bound.port = port;
    bound.socket = std::move(sock);
  }
  return bound;
}

int BindOrTakeOver(CSocket* sock, SocketKind kind, const std::string& address, uint16_t port,
                   CBoundSocket* held) {
  const bool holding = held->socket.IsOpen();
  if (holding && held->address == address && held->port == port) {
    *sock = std::move(held->socket);
    *held = CBoundSocket();
    return 0;
  }
  const auto bindNew = [&] {
    if ((kind == SocketKind::kUdp ? OpenUdpSocket(sock) : OpenTcpSocket(sock)) != 0) return 1;
    if (kind == SocketKind::kTcp) SetReuseAddress(*sock);
    if (BindSocket(*sock, address, port) == 0) return 0;
    const int error = errno;
    sock->Close();
    errno = error;
    return 2;
  };
  int result = bindNew();
  if (result == 2 && holding && held->port == port && errno == EADDRINUSE) {
    *held = CBoundSocket();
    result = bindNew();
  }
  return result;
}

void SetReceiveBuffer(CSocket& sock, int bytes) {
  // The plain request is capped at net.core.rmem_max (208 KiB by default); a privileged
  // process may go past the cap.
  if (::setsockopt(sock.Fd(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    ::setsockopt(sock.Fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
}

void SetReceiveTimeout(CSocket& sock, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  ::setsockopt(sock.Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void SetSendTimeout(CSocket& sock, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  ::setsockopt(sock.Fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

int WaitForReadable(CSocket& sock, int ms) {
  pollfd p{};
  p.fd = sock.Fd();
  p.events = POLLIN;
  for (;;) {
    int n = ::poll(&p, 1, ms);
    if (n >= 0) return n > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

int WaitForAnyReadable(const std::vector<CSocket*>& socks, int ms, std::vector<bool>* ready,
                       int wakeFd) {
  std::vector<pollfd> polled(socks.size() + 1);
  for (size_t i = 0; i < socks.size(); ++i) {
    polled[i].fd = socks[i]->Fd();
    polled[i].events = POLLIN;
  }
  // A negative descriptor is left out by poll.
  polled.back().fd = wakeFd;
  polled.back().events = POLLIN;
  int n;
  do {
    n = ::poll(polled.data(), polled.size(), ms);
  } while (n < 0 && errno == EINTR);
  ready->assign(socks.size(), false);
  if (n <= 0) return n < 0 ? -1 : 0;
  for (size_t i = 0; i < socks.size(); ++i) (*ready)[i] = polled[i].revents != 0;
  return n;
}

int ListenOnSocket(CSocket& sock, int backlog) {
  return ::listen(sock.Fd(), backlog) == 0 ? 0 : -1;
}

bool IsListening(const CSocket& sock) {
  int listening = 0;
  socklen_t len = sizeof listening;
  return ::getsockopt(sock.Fd(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 &&
         listening != 0;
}

int AcceptConnection(CSocket& sock, CSocket* conn, sockaddr_in* peer) {
  for (;;) {
    socklen_t len = sizeof *peer;
    int fd = ::accept4(sock.Fd(), reinterpret_cast<sockaddr*>(peer), &len, SOCK_CLOEXEC);
    if (fd >= 0) {
      *conn = CSocket(fd);
      return 0;
    }
    if (errno != EINTR) return -1;
  }
}

int MakeAcceptsNonBlocking(CSocket& sock) {
  const int flags = ::fcntl(sock.Fd(), F_GETFL);
  return flags >= 0 && ::fcntl(sock.Fd(), F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

int AcceptWaitingConnection(CSocket& sock, CSocket* conn, sockaddr_in* peer) {
  if (AcceptConnection(sock, conn, peer) == 0) return 0;
  // A connection the peer reset before it was taken is gone: none waits.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED ? 1 : -1;
}

int ConnectSocket(CSocket& sock, const std::string& address, uint16_t port) {
  in_addr addr{};
  if (!ParseIPv4(address, &addr)) return -1;
  sockaddr_in sa = MakeAddress(addr, port);
  for (;;) {
    if (::connect(sock.Fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

long SendBytes(CSocket& sock, const void* data, size_t len) {
  for (;;) {
    ssize_t n = ::send(sock.Fd(), data, len, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

long SendAll(CSocket& sock, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < len) {
    long n = SendBytes(sock, p + done, len - done);
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

long ReceiveBytes(CSocket& sock, void* buf, size_t len) {
  for (;;) {
    ssize_t n = ::recv(sock.Fd(), buf, len, 0);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

bool WasResetByPeer() { return errno == ECONNRESET; }

long SendDatagram(CSocket& sock, const void* data, size_t len, const sockaddr_in& to) {
  for (;;) {
    ssize_t n = ::sendto(sock.Fd(), data, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

long ReceiveDatagram(CSocket& sock, void* buf, size_t len, sockaddr_in* from) {
  for (;;) {
    socklen_t fl = sizeof *from;
    ssize_t n = ::recvfrom(sock.Fd(), buf, len, 0, reinterpret_cast<sockaddr*>(from), &fl);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

CDatagramBatch::Side::Side(size_t slots, size_t size)
    : octets(std::make_unique<unsigned char[]>(slots * size)),
      headers(std::make_unique<mmsghdr[]>(slots)),
      vectors(std::make_unique<iovec[]>(slots)),
      peers(std::make_unique<sockaddr_in[]>(slots)) {}

CDatagramBatch::CDatagramBatch(size_t slots, size_t size)
    : m_nSlots(slots),
      m_nSize(size),
      m_in(slots, size),
      m_out(slots, size),
      m_withdrawn(std::make_unique<bool[]>(slots)) {
  for (size_t i = 0; i < m_nSlots; ++i) PrepareReceiveSlot(i);
}

void CDatagramBatch::Side::Point(size_t i, size_t size, size_t len) {
  vectors[i] = {octets.get() + i * size, len};
  msghdr& h = headers[i].msg_hdr;
  h = msghdr{};
  h.msg_iov = &vectors[i];
  h.msg_iovlen = 1;
  h.msg_name = &peers[i];
  h.msg_namelen = sizeof(sockaddr_in);
  headers[i].msg_len = 0;
}

void CDatagramBatch::PrepareReceiveSlot(size_t i) {
  // Only the octets of the datagram last received there can be non-zero.
  std::memset(m_in.octets.get() + i * m_nSize, 0,
              std::min<size_t>(m_in.headers[i].msg_len, m_nSize));
  m_in.peers[i] = sockaddr_in{};
  m_in.Point(i, m_nSize, m_nSize);
}

int CDatagramBatch::Receive(CSocket& sock, int wakeFd) {
  CSocket* one = &sock;
  size_t from = 0;
  return Receive(&one, 1, wakeFd, &from);
}

int CDatagramBatch::Receive(CSocket* const* socks, size_t count, int wakeFd, size_t* from) {
  // Only the slots the last receive filled were changed by it.
  for (size_t i = 0; i < m_nReceived; ++i) PrepareReceiveSlot(i);
  m_nReceived = m_nNext = 0;
  // One socket without a wake-up: the receive itself waits. Otherwise poll waits for all
  // of them and the receive only takes what is there.
  const bool blocking = count == 1 && wakeFd < 0;
  const int flags = blocking ? MSG_WAITFORONE : MSG_DONTWAIT;
  size_t at = m_nLast < count ? m_nLast : 0;
  bool wait = !blocking && !m_bBusy;
  for (;;) {
    if (wait) {
      m_polled.resize(count + 1);
      for (size_t i = 0; i < count; ++i) m_polled[i] = {socks[i]->Fd(), POLLIN, 0};
      m_polled[count] = {wakeFd, POLLIN, 0};
      const int n = ::poll(m_polled.data(), static_cast<nfds_t>(count + 1), -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (m_polled[count].revents != 0) {
        m_bBusy = false;
        return kWoken;
      }
      // The socket after the one read last comes first, so a busy one starves no other.
      for (size_t k = 1; k <= count; ++k) {
        const size_t i = (at + k) % count;
        if (m_polled[i].revents != 0) {
          at = i;
          break;
        }
      }
      wait = false;
    }
    const int got = ::recvmmsg(socks[at]->Fd(), m_in.headers.get(), static_cast<unsigned>(m_nSlots),
                               flags, nullptr);
    if (got >= 0) {
      m_nReceived = static_cast<size_t>(got);
      m_bBusy = got > 1;
      m_nLast = at;
      *from = at;
      return got;
    }
    if (errno == EINTR) continue;
    if (blocking || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
    wait = true;
  }
}

bool CDatagramBatch::Next(const unsigned char** data, size_t* len, sockaddr_in* from) {
  if (m_nNext >= m_nReceived) return false;
  const size_t i = m_nNext++;
  *data = m_in.octets.get() + i * m_nSize;
  *len = std::min<size_t>(m_in.headers[i].msg_len, m_nSize);
  *from = m_in.peers[i];
  return true;
}

int CDatagramBatch::Queue(CSocket& sock, const void* data, size_t len, const sockaddr_in& to) {
  const int failed = m_nQueued == m_nSlots ? Flush(sock) : 0;
  const size_t i = m_nQueued++;
  len = std::min(len, m_nSize);
  std::memcpy(m_out.octets.get() + i * m_nSize, data, len);
  m_out.peers[i] = to;
  m_out.Point(i, m_nSize, len);
  return failed;
}

unsigned char* CDatagramBatch::OutSlot() {
  return m_nQueued < m_nSlots ? m_out.octets.get() + m_nQueued * m_nSize : nullptr;
}

void CDatagramBatch::QueueOutSlot(size_t len, const sockaddr_in& to) {
  const size_t i = m_nQueued++;
  m_out.peers[i] = to;
  m_out.Point(i, m_nSize, std::min(len, m_nSize));
}

void CDatagramBatch::Withdraw(size_t i) {
  if (i < m_nQueued) m_withdrawn[i] = true;
}

int CDatagramBatch::Flush(CSocket& sock) {
  // The headers of the datagrams still to go close up; each keeps pointing at its own slot.
  size_t kept = 0;
  for (size_t i = 0; i < m_nQueued; ++i) {
    if (m_withdrawn[i]) {
      m_withdrawn[i] = false;
      continue;
    }
    if (kept != i) m_out.headers[kept] = m_out.headers[i];
    ++kept;
  }
  m_nQueued = kept;
  int failed = 0;
  size_t sent = 0;
  while (sent < m_nQueued) {
    const int n = ::sendmmsg(sock.Fd(), m_out.headers.get() + sent,
                             static_cast<unsigned>(m_nQueued - sent), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // The datagram at the front could not go; the others still may.
      ++failed;
      ++sent;
    }
  }
  m_nQueued = 0;
  return failed;
}

int ShutdownSending(CSocket& sock) { return ::shutdown(sock.Fd(), SHUT_WR) == 0 ? 0 : -1; }

}  // namespace vyr
