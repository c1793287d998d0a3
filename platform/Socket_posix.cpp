/*
 * Wraps the POSIX and Linux socket calls behind an owning descriptor, an address type for both IP
 * families, and a batch that moves many datagrams per system call. Text or a name is first turned
 * into an address; a socket is then opened, given its options, bound or connected, and used for
 * transfer. Failures mostly come back as a return code with the cause left in errno, so a caller
 * must read errno before making another call. Plain transfer calls restart when a signal
 * interrupts them. The batch keeps its slots, queue position and last-read socket between calls.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

// The exchange leaves the source holding -1, so the descriptor has one owner at a time. Whatever
// this object held before is closed first; the self-check keeps an assignment to itself from
// closing its own descriptor.
CSocket& CSocket::operator=(CSocket&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = other.m_fd.exchange(-1);
    m_bShutdown = false;
  }
  return *this;
}

// Ends both directions but keeps the descriptor open, so a thread blocked in a receive returns
// while the number cannot yet be reused for another file. The flag is shared with ShutdownReceive:
// whichever of the two runs first takes effect, and the other then does nothing until Close resets
// it.
void CSocket::Shutdown() {
  int fd = m_fd.load();
  if (fd >= 0 && !m_bShutdown.exchange(true)) ::shutdown(fd, SHUT_RDWR);
}

void CSocket::ShutdownReceive() {
  int fd = m_fd.load();
  if (fd >= 0 && !m_bShutdown.exchange(true)) ::shutdown(fd, SHUT_RD);
}

void CSocket::Close() {
  // Taking the descriptor out atomically means that of two threads closing at once just one gets
  // the real number; the other sees -1 and does not close a number the system may already have
  // given out again.
  int fd = m_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
  m_bShutdown = false;
}

// The whole union is zeroed, not just the family, so the octets past a shorter address are
// defined. The other two constructors delegate here before copying their address in.
CSocketAddress::CSocketAddress() {
  std::memset(&m_u, 0, sizeof m_u);
  m_u.sa.sa_family = AF_UNSPEC;
}

CSocketAddress::CSocketAddress(const sockaddr_in& v4) : CSocketAddress() { m_u.v4 = v4; }

CSocketAddress::CSocketAddress(const sockaddr_in6& v6) : CSocketAddress() { m_u.v6 = v6; }

// Ports are stored in network order and converted here; an address of neither family gives 0.
uint16_t CSocketAddress::Port() const {
  return IsIPv4() ? ntohs(m_u.v4.sin_port) : IsIPv6() ? ntohs(m_u.v6.sin6_port) : 0;
}

socklen_t CSocketAddress::Length() const {
  return IsIPv4() ? sizeof(sockaddr_in) : IsIPv6() ? sizeof(sockaddr_in6) : 0;
}

// Read this together with OctetCount: for an address of neither family the pointer is still
// non-null, but the count is 0.
const unsigned char* CSocketAddress::Octets() const {
  return IsIPv4() ? reinterpret_cast<const unsigned char*>(&m_u.v4.sin_addr)
                  : m_u.v6.sin6_addr.s6_addr;
}

size_t CSocketAddress::OctetCount() const { return IsIPv4() ? 4 : IsIPv6() ? 16 : 0; }

bool CSocketAddress::IsMappedIPv4() const {
  return IsIPv6() && IN6_IS_ADDR_V4MAPPED(&m_u.v6.sin6_addr);
}

// An IPv4 peer of a socket serving both families appears as ::ffff:a.b.c.d. This gives back the
// plain IPv4 form and returns other addresses unchanged.
CSocketAddress CSocketAddress::Unmapped() const {
  if (!IsMappedIPv4()) return *this;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  // Both fields are in network order, so the port is copied without conversion.
  v4.sin_port = m_u.v6.sin6_port;
  std::memcpy(&v4.sin_addr, m_u.v6.sin6_addr.s6_addr + 12, 4);
  return v4;
}

bool CSocketAddress::IsUnspecified() const {
  if (IsIPv4()) return m_u.v4.sin_addr.s_addr == htonl(INADDR_ANY);
  return IsIPv6() && IN6_IS_ADDR_UNSPECIFIED(&m_u.v6.sin6_addr);
}

// Takes numeric text only and makes no name lookup. IPv4 is tried first, then IPv6 with an
// optional zone; on failure *out is left as it was.
bool ParseSocketAddress(const std::string& text, uint16_t port, CSocketAddress* out) {
  in_addr v4{};
  if (ParseIPv4(text, &v4)) {
    *out = MakeAddress(v4, port);
    return true;
  }
  // A link-local address names its interface after "%" (fe80::1%eth0), by name or number.
  const size_t percent = text.find('%');
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  // With no "%", percent is npos and substr yields the whole text.
  if (::inet_pton(AF_INET6, text.substr(0, percent).c_str(), &v6.sin6_addr) != 1) return false;
  if (percent != std::string::npos) {
    const std::string zone = text.substr(percent + 1);
    if (zone.empty()) return false;
    unsigned index = ::if_nametoindex(zone.c_str());
    // An interface name wins over a number. The limit of nine digits keeps the value at or below
    // 999999999, which fits an unsigned int and keeps stoul from throwing.
    if (index == 0 && zone.find_first_not_of("0123456789") == std::string::npos &&
        zone.size() < 10) {
      index = static_cast<unsigned>(std::stoul(zone));
    }
    if (index == 0) return false;
    v6.sin6_scope_id = index;
  }
  *out = v6;
  return true;
}

// Numeric text is settled without a lookup. Otherwise getaddrinfo may block while it asks the
// resolver.
bool ResolveAddress(const std::string& name, uint16_t port, CSocketAddress* out) {
  if (ParseSocketAddress(name, port, out)) return true;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the resolver from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) {
    return false;
  }
  // An IPv4 address first where the name has one, as names resolved before IPv6 was
  // spoken; else the first IPv6 one.
  bool found = false;
  // The list is walked once per family, IPv4 first; found stops the second walk from overwriting
  // an IPv4 result.
  for (int family : {AF_INET, AF_INET6}) {
    for (const addrinfo* ai = res; ai && !found; ai = ai->ai_next) {
      if (ai->ai_family != family) continue;
      if (family == AF_INET) {
        sockaddr_in v4 = *reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        v4.sin_port = htons(port);
        *out = v4;
      } else {
        // Copying the whole structure keeps the scope id a link-local result carries; the port is
        // then filled in, as the lookup was given no service.
        sockaddr_in6 v6 = *reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
        v6.sin6_port = htons(port);
        *out = v6;
      }
      found = true;
    }
  }
  ::freeaddrinfo(res);
  return found;
}

std::string AddressAndPort(const std::string& address, uint16_t port) {
  const std::string tail = ":" + std::to_string(port);
  return address.find(':') == std::string::npos ? address + tail : "[" + address + "]" + tail;
}

// Describes the current errno, so call it right after the failure, before anything else can change
// the value.
std::string LastSocketError() {
  char buf[128] = {};
  // The GNU form returns its text, which need not be in buf.
  return ::strerror_r(errno, buf, sizeof buf);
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
    // Leading zeros are left out but inner ones kept: 105 writes 1, then 10 % 10 = 0, then 5; 7
    // writes its last digit alone.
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
  // Restricting the lookup to IPv4 is what makes the cast of the first result to sockaddr_in
  // valid.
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
  // One byte more than gethostname is offered: the last stays zero, so the name is terminated even
  // if all 80 are filled.
  char name[81] = {};
  if (::gethostname(name, 80) != 0) return {};
  in_addr addr{};
  if (!ResolveIPv4(name, &addr)) return {};
  return FormatIPv4(addr);
}

// The close-on-exec flag is set in the same call that creates the descriptor, so a process started
// by another thread cannot inherit it in between. On failure *sock is untouched.
static int OpenSocket(CSocket* sock, int family, int type) {
  int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  *sock = CSocket(fd);
  return 0;
}

int OpenUdpSocket(CSocket* sock, int family) { return OpenSocket(sock, family, SOCK_DGRAM); }
int OpenTcpSocket(CSocket* sock, int family) { return OpenSocket(sock, family, SOCK_STREAM); }

int BindSocket(CSocket& sock, const CSocketAddress& address) {
  // The option has to be set before the bind, because the system refuses to change it afterwards.
  if (address.IsIPv6()) {
    // Set whatever the system's default (net.ipv6.bindv6only): "::" is both families,
    // any other IPv6 address only its own.
    int only = address.IsUnspecified() ? 0 : 1;
    ::setsockopt(sock.Fd(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  return ::bind(sock.Fd(), address.Get(), address.Length()) == 0 ? 0 : -1;
}

int BindSocket(CSocket& sock, const std::string& address, uint16_t port) {
  CSocketAddress sa;
  if (!ParseSocketAddress(address, port, &sa)) {
    // Parsing need not set errno, so it is set here to give callers a cause, as a failed bind
    // would.
    errno = EINVAL;
    return -1;
  }
  return BindSocket(sock, sa);
}

void SetReuseAddress(CSocket& sock) {
  int one = 1;
  ::setsockopt(sock.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

// Hands the open socket over together with the address and port it was bound to, the pair
// BindOrTakeOver later matches on. A closed socket gives an empty record.
CBoundSocket ReleaseBoundSocket(CSocket& sock, const std::string& address, uint16_t port) {
  CBoundSocket bound;
  if (sock.IsOpen()) {
    bound.address = address;
    bound.port = port;
    bound.socket = std::move(sock);
  }
  return bound;
}

// Yields in *sock a socket for the address, reusing a held one where possible. Returns 0 on
// success, 1 if no socket could be opened, and 2 if the address is invalid or cannot be bound;
// errno then tells why.
int BindOrTakeOver(CSocket* sock, SocketKind kind, const std::string& address, uint16_t port,
                   std::vector<CBoundSocket>* held) {
  for (auto it = held->begin(); it != held->end(); ++it) {
    // The address is compared as text, so two spellings of one address do not match here and go on
    // to a new bind.
    if (it->socket.IsOpen() && it->address == address && it->port == port) {
      *sock = std::move(it->socket);
      // The erase invalidates the iterator, so the function returns at once.
      held->erase(it);
      return 0;
    }
  }
  CSocketAddress where;
  if (!ParseSocketAddress(address, port, &where)) {
    errno = EINVAL;
    return 2;
  }
  const auto bindNew = [&] {
    const int family = where.Family();
    if ((kind == SocketKind::kUdp ? OpenUdpSocket(sock, family) : OpenTcpSocket(sock, family)) !=
        0) {
      return 1;
    }
    // Lets a restarted TCP server bind while old connections linger in TIME_WAIT. UDP is left out
    // because on Linux the option would let two sockets share one port.
    if (kind == SocketKind::kTcp) SetReuseAddress(*sock);
    if (BindSocket(*sock, where) == 0) return 0;
    // Closing can change errno, and the check for EADDRINUSE below depends on the bind's own
    // error.
    const int error = errno;
    sock->Close();
    errno = error;
    return 2;
  };
  int result = bindNew();
  const auto onPort = [port](const CBoundSocket& h) { return h.socket.IsOpen() && h.port == port; };
  if (result == 2 && errno == EADDRINUSE && std::any_of(held->begin(), held->end(), onPort)) {
    held->erase(std::remove_if(held->begin(), held->end(), onPort), held->end());
    result = bindNew();
  }
  return result;
}

// Runs the list version on a list of at most one. If the held socket was neither taken over nor
// given up, it is moved back into *held; otherwise *held ends up empty.
int BindOrTakeOver(CSocket* sock, SocketKind kind, const std::string& address, uint16_t port,
                   CBoundSocket* held) {
  std::vector<CBoundSocket> list;
  if (held->socket.IsOpen()) list.push_back(std::move(*held));
  *held = CBoundSocket();
  const int result = BindOrTakeOver(sock, kind, address, port, &list);
  if (!list.empty()) *held = std::move(list.front());
  return result;
}

void SetReceiveBuffer(CSocket& sock, int bytes) {
  // The plain request is capped at net.core.rmem_max (208 KiB by default); a privileged
  // process may go past the cap.
  if (::setsockopt(sock.Fd(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    ::setsockopt(sock.Fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
}

// Turns off Nagle's algorithm, so small writes go out at once instead of waiting for earlier data
// to be acknowledged.
int SetNoDelay(CSocket& sock) {
  const int on = 1;
  return ::setsockopt(sock.Fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : -1;
}

// 1500 ms becomes 1 s and 500000 µs. Zero means no timeout, so a receive may wait without end;
// when a set time runs out, the receive fails with EAGAIN.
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

// Returns 1 when a receive would not block, which includes a closed or failed connection, 0 on
// timeout and -1 on error. A negative ms waits without limit; after a signal the wait starts again
// with the full ms.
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

// The result counts the wake-up descriptor too, so a positive value with no flag set in *ready
// means only the wake-up fired.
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
  // Errors and hang-ups count as ready as well, so the caller's next receive reports them.
  for (size_t i = 0; i < socks.size(); ++i) (*ready)[i] = polled[i].revents != 0;
  return n;
}

int ListenOnSocket(CSocket& sock, int backlog) {
  return ::listen(sock.Fd(), backlog) == 0 ? 0 : -1;
}

// A failed query counts as not listening.
bool IsListening(const CSocket& sock) {
  int listening = 0;
  socklen_t len = sizeof listening;
  return ::getsockopt(sock.Fd(), SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 &&
         listening != 0;
}

int AcceptConnection(CSocket& sock, CSocket* conn, CSocketAddress* peer) {
  *peer = CSocketAddress();
  for (;;) {
    // accept4 overwrites the length with the size it stored, so the room is stated afresh on each
    // try.
    socklen_t len = CSocketAddress::kCapacity;
    int fd = ::accept4(sock.Fd(), peer->Get(), &len, SOCK_CLOEXEC);
    if (fd >= 0) {
      *conn = CSocket(fd);
      return 0;
    }
    if (errno != EINTR) return -1;
  }
}

// For IPv4 callers: an IPv6 peer, a mapped one included, comes out as an all-zero sockaddr_in.
int AcceptConnection(CSocket& sock, CSocket* conn, sockaddr_in* peer) {
  CSocketAddress any;
  const int result = AcceptConnection(sock, conn, &any);
  *peer = any.IsIPv4() ? any.V4() : sockaddr_in{};
  return result;
}

// Needed before AcceptWaitingConnection, which otherwise blocks when nothing waits. The flags are
// read first so the others survive. On Linux accepted connections do not inherit this one, so they
// stay blocking.
int MakeAcceptsNonBlocking(CSocket& sock) {
  const int flags = ::fcntl(sock.Fd(), F_GETFL);
  return flags >= 0 && ::fcntl(sock.Fd(), F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

// Returns 0 with a connection, 1 when none waits and -1 on a real error.
int AcceptWaitingConnection(CSocket& sock, CSocket* conn, CSocketAddress* peer) {
  if (AcceptConnection(sock, conn, peer) == 0) return 0;
  // A connection the peer reset before it was taken is gone: none waits.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED ? 1 : -1;
}

int AcceptWaitingConnection(CSocket& sock, CSocket* conn, sockaddr_in* peer) {
  CSocketAddress any;
  const int result = AcceptWaitingConnection(sock, conn, &any);
  *peer = any.IsIPv4() ? any.V4() : sockaddr_in{};
  return result;
}

int ConnectSocket(CSocket& sock, const CSocketAddress& address) {
  for (;;) {
    if (::connect(sock.Fd(), address.Get(), address.Length()) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// The address must be numeric; a name has to go through ResolveAddress first.
int ConnectSocket(CSocket& sock, const std::string& address, uint16_t port) {
  CSocketAddress sa;
  if (!ParseSocketAddress(address, port, &sa)) return -1;
  return ConnectSocket(sock, sa);
}

// May send less than len; SendAll loops over this. MSG_NOSIGNAL turns a write to a closed
// connection into an EPIPE error instead of a SIGPIPE that would end the process.
long SendBytes(CSocket& sock, const void* data, size_t len) {
  for (;;) {
    ssize_t n = ::send(sock.Fd(), data, len, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

// Returns len or -1, never a part count. If 600 of 1000 bytes go first, the next call sends 400
// from offset 600. After -1, some bytes may already have gone out.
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

// On a stream, 0 for a non-zero len means the peer has finished sending.
long ReceiveBytes(CSocket& sock, void* buf, size_t len) {
  for (;;) {
    ssize_t n = ::recv(sock.Fd(), buf, len, 0);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

// Judges errno, so it is meaningful only directly after a failed call.
bool WasResetByPeer() { return errno == ECONNRESET; }

long SendDatagram(CSocket& sock, const void* data, size_t len, const CSocketAddress& to) {
  for (;;) {
    ssize_t n = ::sendto(sock.Fd(), data, len, MSG_NOSIGNAL, to.Get(), to.Length());
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

// A datagram longer than len is cut to fit without an error, and the rest is lost.
long ReceiveDatagram(CSocket& sock, void* buf, size_t len, CSocketAddress* from) {
  *from = CSocketAddress();
  for (;;) {
    socklen_t fl = CSocketAddress::kCapacity;
    ssize_t n = ::recvfrom(sock.Fd(), buf, len, 0, from->Get(), &fl);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

long ReceiveDatagram(CSocket& sock, void* buf, size_t len, sockaddr_in* from) {
  CSocketAddress any;
  const long n = ReceiveDatagram(sock, buf, len, &any);
  *from = any.IsIPv4() ? any.V4() : sockaddr_in{};
  return n;
}

CDatagramBatch::Side::Side(size_t slots, size_t size)
    : octets(std::make_unique<unsigned char[]>(slots * size)),
      headers(std::make_unique<mmsghdr[]>(slots)),
      vectors(std::make_unique<iovec[]>(slots)),
      peers(std::make_unique<CSocketAddress[]>(slots)) {}

CDatagramBatch::CDatagramBatch(size_t slots, size_t size)
    : m_nSlots(slots),
      m_nSize(size),
      m_in(slots, size),
      m_out(slots, size),
      m_withdrawn(std::make_unique<bool[]>(slots)) {
  // The arrays start zeroed, so msg_len is 0 here and nothing is wiped; this just aims each header
  // at its slot.
  for (size_t i = 0; i < m_nSlots; ++i) PrepareReceiveSlot(i);
}

// Rebuilds the header in full, as the system overwrites the name length and flags on receiving.
// The peer must be set beforehand, because its length decides msg_namelen.
void CDatagramBatch::Side::Point(size_t i, size_t size, size_t len) {
  vectors[i] = {octets.get() + i * size, len};
  msghdr& h = headers[i].msg_hdr;
  h = msghdr{};
  h.msg_iov = &vectors[i];
  h.msg_iovlen = 1;
  h.msg_name = peers[i].Get();
  // A slot to receive into offers the whole room; one to send from, its peer's length.
  const socklen_t known = peers[i].Length();
  h.msg_namelen = known != 0 ? known : CSocketAddress::kCapacity;
  headers[i].msg_len = 0;
}

// The order matters: msg_len says how much to wipe and Point resets it to 0, while the peer is
// cleared first so that Point offers the full room for an address.
void CDatagramBatch::PrepareReceiveSlot(size_t i) {
  // Only the octets of the datagram last received there can be non-zero.
  std::memset(m_in.octets.get() + i * m_nSize, 0,
              std::min<size_t>(m_in.headers[i].msg_len, m_nSize));
  m_in.peers[i] = CSocketAddress();
  m_in.Point(i, m_nSize, m_nSize);
}

int CDatagramBatch::Receive(CSocket& sock, int wakeFd) {
  CSocket* one = &sock;
  size_t from = 0;
  return Receive(&one, 1, wakeFd, &from);
}

// Fills the slots from one socket per call and names it in *from. Returns the number of datagrams,
// kWoken when the wake-up descriptor fired, or -1. The received state is reset before waiting, so
// after the latter two Next finds nothing.
int CDatagramBatch::Receive(CSocket* const* socks, size_t count, int wakeFd, size_t* from) {
  // Only the slots the last receive filled were changed by it.
  for (size_t i = 0; i < m_nReceived; ++i) PrepareReceiveSlot(i);
  m_nReceived = m_nNext = 0;
  // One socket without a wake-up: the receive itself waits. Otherwise poll waits for all
  // of them and the receive only takes what is there.
  const bool blocking = count == 1 && wakeFd < 0;
  const int flags = blocking ? MSG_WAITFORONE : MSG_DONTWAIT;
  size_t at = m_nLast < count ? m_nLast : 0;
  // A batch of more than one suggests more is queued, so the next call tries the same socket
  // directly and saves a poll; if it proves empty, the loop falls back to polling.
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
        // With three sockets and at = 2, the order tried is 0, 1, 2, so the one last read comes
        // last.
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
    // Poll can report a datagram the system then discards, for instance over a bad checksum.
    // MSG_DONTWAIT makes that EAGAIN, and the loop polls again instead of blocking on one socket.
    if (blocking || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
    wait = true;
  }
}

// Gives out received datagrams in order without copying. *data points into the slot and holds
// until the next Receive, which wipes it.
bool CDatagramBatch::Next(const unsigned char** data, size_t* len, CSocketAddress* from) {
  if (m_nNext >= m_nReceived) return false;
  const size_t i = m_nNext++;
  *data = m_in.octets.get() + i * m_nSize;
  *len = std::min<size_t>(m_in.headers[i].msg_len, m_nSize);
  *from = m_in.peers[i];
  return true;
}

bool CDatagramBatch::Next(const unsigned char** data, size_t* len, sockaddr_in* from) {
  CSocketAddress any;
  if (!Next(data, len, &any)) return false;
  *from = any.IsIPv4() ? any.V4() : sockaddr_in{};
  return true;
}

// Copies the data, so the caller's buffer is free on return. A full queue is flushed first, and
// the result counts the datagrams that failed in that flush, not this one. Data beyond the slot
// size is cut off.
int CDatagramBatch::Queue(CSocket& sock, const void* data, size_t len, const CSocketAddress& to) {
  const int failed = m_nQueued == m_nSlots ? Flush(sock) : 0;
  const size_t i = m_nQueued++;
  len = std::min(len, m_nSize);
  std::memcpy(m_out.octets.get() + i * m_nSize, data, len);
  m_out.peers[i] = to;
  m_out.Point(i, m_nSize, len);
  return failed;
}

// Lets a caller build a datagram in place, sparing the copy in Queue. Null means the queue is full
// and needs a Flush; QueueOutSlot does not check this itself, so call it only after a non-null
// result.
unsigned char* CDatagramBatch::OutSlot() {
  return m_nQueued < m_nSlots ? m_out.octets.get() + m_nQueued * m_nSize : nullptr;
}

void CDatagramBatch::QueueOutSlot(size_t len, const CSocketAddress& to) {
  const size_t i = m_nQueued++;
  m_out.peers[i] = to;
  m_out.Point(i, m_nSize, std::min(len, m_nSize));
}

// The index is the position in the queue since the last flush, including a flush that Queue made
// by itself. The slot stays occupied until Flush skips it.
void CDatagramBatch::Withdraw(size_t i) {
  if (i < m_nQueued) m_withdrawn[i] = true;
}

int CDatagramBatch::Flush(CSocket& sock) {
  // The headers of the datagrams still to go close up; each keeps pointing at its own slot.
  size_t kept = 0;
  // With slots 0, 1 and 2 queued and 1 withdrawn, header 2 is copied to place 1 but still points
  // at the data and peer of slot 2. sendmmsg needs the headers in one unbroken run.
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
    // sendmmsg reports an error only when the first datagram fails; after a later failure it
    // returns the count already sent. The next round then starts at the failing one.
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

// The peer reads end of stream while this side can still receive. The shutdown flag is not
// touched, so a later Shutdown still acts.
int ShutdownSending(CSocket& sock) { return ::shutdown(sock.Fd(), SHUT_WR) == 0 ? 0 : -1; }

}  // namespace vyr
