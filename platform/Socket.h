// Sockets over IPv4 and IPv6: an owning handle and verb+object helpers that return -1 on
// failure. EINTR is retried inside; no caller touches errno.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vyr {

// Owns one socket descriptor. Shutdown() may be called from another thread to free a
// blocked receive or accept; the descriptor itself is closed only by Close() or the
// destructor, so its number is never reused under a blocked call.
class CSocket {
 public:
  CSocket() = default;
  explicit CSocket(int fd) : m_fd(fd) {}
  ~CSocket() { Close(); }
  CSocket(CSocket&& other) noexcept : m_fd(other.m_fd.exchange(-1)) {}
  CSocket& operator=(CSocket&& other) noexcept;
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;

  int Fd() const { return m_fd.load(); }
  bool IsOpen() const { return m_fd.load() >= 0 && !m_bShutdown.load(); }
  // Makes blocked calls on this socket return; later calls fail. Idempotent.
  void Shutdown();
  // Makes blocked receives return and later ones end at once, while sends still go out
  // (a listener that stops still sends the replies it owes). Idempotent.
  void ShutdownReceive();
  void Close();

 private:
  std::atomic<int> m_fd{-1};
  std::atomic<bool> m_bShutdown{false};
};

// An IPv4 or IPv6 socket address: a datagram's sender or destination, an accepted peer, a
// place to bind or connect to. An IPv4 one converts to it, so IPv4-only callers stay as
// they are.
class CSocketAddress {
 public:
  CSocketAddress();
  CSocketAddress(const sockaddr_in& v4);   // NOLINT(google-explicit-constructor)
  CSocketAddress(const sockaddr_in6& v6);  // NOLINT(google-explicit-constructor)

  // AF_INET, AF_INET6, or AF_UNSPEC for none.
  int Family() const { return m_u.sa.sa_family; }
  bool IsIPv4() const { return Family() == AF_INET; }
  bool IsIPv6() const { return Family() == AF_INET6; }
  const sockaddr_in& V4() const { return m_u.v4; }
  const sockaddr_in6& V6() const { return m_u.v6; }
  // Host order; 0 for none.
  uint16_t Port() const;
  const sockaddr* Get() const { return &m_u.sa; }
  sockaddr* Get() { return &m_u.sa; }
  // The length of its family's address structure.
  socklen_t Length() const;
  // The address octets: 4 for IPv4, 16 for IPv6, none otherwise.
  const unsigned char* Octets() const;
  size_t OctetCount() const;
  // True for an IPv4-mapped IPv6 address (::ffff:a.b.c.d), the form in which a dual-stack
  // socket reports an IPv4 peer.
  bool IsMappedIPv4() const;
  // The IPv4 address (with the port) a mapped one stands for; any other as it is.
  CSocketAddress Unmapped() const;
  // True for the address that stands for every one of its family (0.0.0.0, ::).
  bool IsUnspecified() const;

  // Room an operating system call may fill.
  static constexpr socklen_t kCapacity = sizeof(sockaddr_in6);

 private:
  union {
    sockaddr sa;
    sockaddr_in v4;
    sockaddr_in6 v6;
  } m_u;
};

// Numeric IPv4 (dotted decimal) or IPv6 text, an IPv6 one with a "%" zone after it, and a
// port to an address; false when the text is neither. No name is looked up.
bool ParseSocketAddress(const std::string& text, uint16_t port, CSocketAddress* out);
// Resolves a host name to an address of either family: its first IPv4 address where it
// has one (as before IPv6), else its first IPv6 address (an address text resolves to
// itself); false on failure.
bool ResolveAddress(const std::string& name, uint16_t port, CSocketAddress* out);
// "address:port", an IPv6 address in brackets ("[::1]:7000").
std::string AddressAndPort(const std::string& address, uint16_t port);
// The text of the last failed socket call's reason ("Address already in use").
std::string LastSocketError();

// Dotted-decimal text to an address; false when the text is not one.
bool ParseIPv4(const std::string& text, in_addr* out);
std::string FormatIPv4(const in_addr& addr);
sockaddr_in MakeAddress(const in_addr& addr, uint16_t port);
// Resolves a host name (a dotted-decimal text resolves to itself); false on failure.
bool ResolveIPv4(const std::string& name, in_addr* out);
// First IPv4 address of this host's own name, or empty text.
std::string LocalHostAddress();

// Opens a UDP socket of the family (AF_INET or AF_INET6); -1 on failure.
int OpenUdpSocket(CSocket* sock, int family = AF_INET);
// Opens a TCP socket of the family; -1 on failure.
int OpenTcpSocket(CSocket* sock, int family = AF_INET);
// Binds a socket of the address's family. An IPv6 socket bound to "::" takes IPv4 peers as
// well (they show as mapped addresses); one bound to any other IPv6 address takes only
// IPv6 ones. -1 when the bind fails.
int BindSocket(CSocket& sock, const CSocketAddress& address);
// The same for address text and port; -1 when the text is no address (errno EINVAL) or
// the bind fails.
int BindSocket(CSocket& sock, const std::string& address, uint16_t port);
// Ends the sending direction of a connected TCP socket: the peer reads the end of the
// stream while replies can still come back; -1 on failure.
int ShutdownSending(CSocket& sock);
// Lets a stopped server rebind its port at once (TCP).
void SetReuseAddress(CSocket& sock);

// A bound socket and what it is bound to, held while its worker is replaced.
struct CBoundSocket {
  CSocket socket;
  std::string address;
  uint16_t port = 0;
};
// The socket, when open and not shut down, moved out with its address and port; else an
// empty one.
CBoundSocket ReleaseBoundSocket(CSocket& sock, const std::string& address, uint16_t port);
enum class SocketKind { kUdp, kTcp };
// Gives *sock a socket bound to the address and port: `held` itself when it is bound to
// just these (it is emptied), else a new one (TCP with SetReuseAddress) while `held` stays
// as it is, for the caller to close once the new one serves, so that the port is never free
// in between. Only where `held` itself stands in the way (the same port on an overlapping
// address) is it closed before a second try. 0 on success; 1 when no socket could be
// opened, 2 when the bind failed.
int BindOrTakeOver(CSocket* sock, SocketKind kind, const std::string& address, uint16_t port,
                   CBoundSocket* held);
// The same with several held sockets (a worker listening on several addresses): the one
// bound to just these is taken (and removed from the list); where a new bind finds the port
// in use, the held ones on that port are closed before the second try.
int BindOrTakeOver(CSocket* sock, SocketKind kind, const std::string& address, uint16_t port,
                   std::vector<CBoundSocket>* held);
// Asks for a receive buffer of the given size (best effort; past net.core.rmem_max only
// with the privilege to override it).
void SetReceiveBuffer(CSocket& sock, int bytes);
// Sends each write of a TCP connection at once instead of holding small ones back until
// the peer acknowledges the last (Nagle's algorithm): requests and replies of a few dozen
// octets, many in flight, would wait for delayed acknowledgements otherwise. 0 or -1.
int SetNoDelay(CSocket& sock);
// Sets a receive time limit in milliseconds (0: none).
void SetReceiveTimeout(CSocket& sock, int ms);
// Sets a send time limit in milliseconds (0: none); a send that runs out sends fewer octets
// or fails.
void SetSendTimeout(CSocket& sock, int ms);
// Waits up to ms milliseconds until a receive would not block (data, end of stream or an
// error waiting); 1 then, 0 after the time limit, -1 when the wait itself fails.
int WaitForReadable(CSocket& sock, int ms);
// The same for several sockets at once (an accept counts as a receive): (*ready)[i] tells
// whether socks[i] would not block. The number ready, 0 after the time limit, -1 when the
// wait itself fails. A readable `wakeFd` (a CWakeSignal's) ends the wait too and counts in
// the number, though it has no place in *ready.
int WaitForAnyReadable(const std::vector<CSocket*>& socks, int ms, std::vector<bool>* ready,
                       int wakeFd = -1);
int ListenOnSocket(CSocket& sock, int backlog);
// True when the socket listens for connections (and so a connect to it is taken). Safe
// from another thread than the socket's owner: a closed socket is not listening.
bool IsListening(const CSocket& sock);
// Accepts one connection into *conn and the peer's address; -1 on failure.
int AcceptConnection(CSocket& sock, CSocket* conn, CSocketAddress* peer);
// The same on an IPv4 socket.
int AcceptConnection(CSocket& sock, CSocket* conn, sockaddr_in* peer);
// For a listener that several threads wait on: makes the listening socket's accepts
// return at once (-1 on failure), and takes a waiting connection if there is one: 0 when
// one was taken, 1 when none waited (another thread took it), -1 on failure.
int MakeAcceptsNonBlocking(CSocket& sock);
int AcceptWaitingConnection(CSocket& sock, CSocket* conn, CSocketAddress* peer);
int AcceptWaitingConnection(CSocket& sock, CSocket* conn, sockaddr_in* peer);
// Connects a socket of the address's family; -1 on failure.
int ConnectSocket(CSocket& sock, const CSocketAddress& address);
// Connects to address text and port (no name lookup); -1 on failure.
int ConnectSocket(CSocket& sock, const std::string& address, uint16_t port);
// One send call; the number of octets sent, or -1.
long SendBytes(CSocket& sock, const void* data, size_t len);
// Sends all octets, repeating partial sends; -1 on failure.
long SendAll(CSocket& sock, const void* data, size_t len);
// One receive call; octets received (0 when the peer closed), or -1.
long ReceiveBytes(CSocket& sock, void* buf, size_t len);
// True when the socket call that just failed did so because the peer reset the connection
// (as a peer does that closes with input it never read).
bool WasResetByPeer();
// One datagram to an address (of the socket's family; on a dual-stack socket an IPv4
// peer is reached at its mapped address); octets sent or -1.
long SendDatagram(CSocket& sock, const void* data, size_t len, const CSocketAddress& to);
// One datagram with its sender; octets received or -1.
long ReceiveDatagram(CSocket& sock, void* buf, size_t len, CSocketAddress* from);
// The same on an IPv4 socket.
long ReceiveDatagram(CSocket& sock, void* buf, size_t len, sockaddr_in* from);

// Datagrams moved in batches: one call takes every datagram waiting (up to the slots), and
// replies wait in the batch until Flush sends them with one call. A server handles the
// datagrams one by one as if each had come alone, and flushes before it waits again.
class CDatagramBatch {
 public:
  // `slots` datagrams of up to `size` octets each, in and out.
  CDatagramBatch(size_t slots, size_t size);

  // True while datagrams of the last Receive are still to be taken.
  bool HasPending() const { return m_nNext < m_nReceived; }
  // Waits for at least one datagram and takes those waiting; their count, or -1 when the
  // receive failed. With a `wakeFd` (a CWakeSignal's) the wait ends as well once that is
  // readable, and then kWoken is returned with nothing taken. A receive that finds
  // datagrams waiting costs one call as without it.
  int Receive(CSocket& sock, int wakeFd = -1);
  // The same over `count` sockets: the datagrams taken all come from one of them, whose
  // place in `socks` is left in *from.
  int Receive(CSocket* const* socks, size_t count, int wakeFd, size_t* from);
  static constexpr int kWoken = -2;
  // The next datagram taken: its octets (cut at the slot size, as a receive into a buffer
  // of that size cuts it) and sender (as the socket reports it: a reply goes back to just
  // that). The slot reads as zero past the datagram up to the slot size. False when none
  // is left.
  bool Next(const unsigned char** data, size_t* len, CSocketAddress* from);
  // The same on an IPv4 socket.
  bool Next(const unsigned char** data, size_t* len, sockaddr_in* from);
  // Keeps a copy of the datagram to send at the next Flush (a full batch is flushed to
  // sock first); len is cut at the slot size. The number of datagrams that flush could
  // not send.
  int Queue(CSocket& sock, const void* data, size_t len, const CSocketAddress& to);
  // The out-slot the next QueueOutSlot sends, for a datagram built in place (slot size
  // octets, holding whatever it held before); null while every out-slot waits for Flush.
  unsigned char* OutSlot();
  // Keeps the first len octets of OutSlot() (cut at the slot size) to send at the next
  // Flush. REQUIRES: OutSlot() is not null.
  void QueueOutSlot(size_t len, const CSocketAddress& to);
  // The number of datagrams queued since the last Flush.
  size_t Queued() const { return m_nQueued; }
  // Datagram `i` of those queued since the last Flush is not sent after all; the others
  // keep their order. Harmless for an index past the queue.
  void Withdraw(size_t i);
  // Sends what is queued; the number of datagrams that could not be sent.
  int Flush(CSocket& sock);

 private:
  // One direction: the octets of every slot, and the headers a call takes side by side.
  struct Side {
    Side(size_t slots, size_t size);
    // Points header i at slot i's first len octets and its peer.
    void Point(size_t i, size_t size, size_t len);
    std::unique_ptr<unsigned char[]> octets;
    std::unique_ptr<mmsghdr[]> headers;
    std::unique_ptr<iovec[]> vectors;
    std::unique_ptr<CSocketAddress[]> peers;
  };
  // Makes receive slot i ready to take a datagram.
  void PrepareReceiveSlot(size_t i);

  size_t m_nSlots;
  size_t m_nSize;
  Side m_in;
  Side m_out;
  size_t m_nReceived = 0;
  size_t m_nNext = 0;
  // The last receive took more than one datagram: under such a load the next one is tried
  // before waiting, which saves the wait's call; after a lone datagram the wait comes first.
  bool m_bBusy = false;
  // The socket the last receive read, and the wait's descriptors (kept from wait to wait).
  size_t m_nLast = 0;
  std::vector<pollfd> m_polled;
  size_t m_nQueued = 0;
  // Per out-slot: withdrawn since the last Flush.
  std::unique_ptr<bool[]> m_withdrawn;
};

}  // namespace vyr
