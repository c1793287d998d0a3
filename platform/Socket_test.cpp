#include "platform/Socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/Event.h"

namespace vyr {
namespace {

TEST(Socket, AddressTextIsWhatInetNtopGivesAndParsesBack) {
  for (const char* text : {"0.0.0.0", "255.255.255.255", "127.0.0.1", "10.0.0.1", "1.22.100.9",
                           "192.168.1.16", "9.99.199.200", "100.10.1.0"}) {
    SCOPED_TRACE(text);
    in_addr addr{};
    ASSERT_TRUE(ParseIPv4(text, &addr));
    char expected[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr, expected, sizeof expected);
    EXPECT_EQ(FormatIPv4(addr), expected);
    // Equality with the input holds because each literal is already in the plain dotted form,
    // without leading zeros.
    EXPECT_EQ(FormatIPv4(addr), text);
  }
}

TEST(Socket, AddressTextOfEitherFamilyParsesAndAnyOtherTextIsRefused) {
  struct Case {
    const char* text;
    int family;  // AF_UNSPEC: refused
  };
  const Case cases[] = {
      {"10.0.0.1", AF_INET},
      {"::1", AF_INET6},
      {"2001:db8::1", AF_INET6},
      {"::ffff:10.0.0.1", AF_INET6},
      {"fe80::1%1", AF_INET6},
      {"::", AF_INET6},
      // No names, no shortened IPv4 forms, no brackets or ports, no empty zone.
      {"localhost", AF_UNSPEC},
      {"10.1", AF_UNSPEC},
      {"[::1]", AF_UNSPEC},
      {"::1:7000", AF_INET6},
      {"2001:db8::1/64", AF_UNSPEC},
      {"fe80::1%", AF_UNSPEC},
      {"fe80::1%no-such-interface", AF_UNSPEC},
      {"", AF_UNSPEC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CSocketAddress sa;
    EXPECT_EQ(ParseSocketAddress(c.text, 1812, &sa), c.family != AF_UNSPEC);
    if (c.family == AF_UNSPEC) continue;
    EXPECT_EQ(sa.Family(), c.family);
    EXPECT_EQ(sa.Port(), 1812);
  }
  CSocketAddress mapped;
  ASSERT_TRUE(ParseSocketAddress("::ffff:10.0.0.1", 9, &mapped));
  ASSERT_TRUE(mapped.IsMappedIPv4());
  const CSocketAddress plain = mapped.Unmapped();
  ASSERT_TRUE(plain.IsIPv4());
  EXPECT_EQ(FormatIPv4(plain.V4().sin_addr), "10.0.0.1");
  EXPECT_EQ(plain.Port(), 9);
}

// The bound port of a socket.
uint16_t BoundPort(const CSocket& sock) {
  CSocketAddress sa;
  socklen_t len = CSocketAddress::kCapacity;
  ::getsockname(sock.Fd(), sa.Get(), &len);
  return sa.Port();
}

// A dual-stack socket on "::" takes IPv4 and IPv6 senders; its IPv4 ones show as mapped
// addresses and are answered there. A socket on an IPv6 address takes only its own family.
TEST(Socket, TheIPv6WildcardTakesBothFamiliesAndAnIPv6AddressOnlyItsOwn) {
  CBoundSocket none;
  CSocket dual;
  ASSERT_EQ(BindOrTakeOver(&dual, SocketKind::kUdp, "::", 0, &none), 0);
  const uint16_t port = BoundPort(dual);
  SetReceiveTimeout(dual, 2000);
  struct Case {
    const char* from;
    bool mapped;
  };
  for (const Case& c : {Case{"127.0.0.1", true}, Case{"::1", false}}) {
    SCOPED_TRACE(c.from);
    CSocketAddress here, there;
    ASSERT_TRUE(ParseSocketAddress(c.from, 0, &here));
    ASSERT_TRUE(ParseSocketAddress(c.from, port, &there));
    CSocket peer;
    ASSERT_EQ(OpenUdpSocket(&peer, here.Family()), 0);
    ASSERT_EQ(BindSocket(peer, here), 0);
    SetReceiveTimeout(peer, 2000);
    ASSERT_EQ(SendDatagram(peer, "ping", 4, there), 4);
    char buf[16];
    CSocketAddress from;
    ASSERT_EQ(ReceiveDatagram(dual, buf, sizeof buf, &from), 4);
    ASSERT_TRUE(from.IsIPv6());
    EXPECT_EQ(from.IsMappedIPv4(), c.mapped);
    EXPECT_EQ(from.Unmapped().Family(), here.Family());
    EXPECT_EQ(from.Unmapped().Port(), BoundPort(peer));
    ASSERT_EQ(SendDatagram(dual, "pong", 4, from), 4);
    CSocketAddress back;
    ASSERT_EQ(ReceiveDatagram(peer, buf, sizeof buf, &back), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
  }
  // The IPv4 side of the same port is taken by the dual-stack socket ...
  CSocket v4;
  EXPECT_EQ(BindOrTakeOver(&v4, SocketKind::kUdp, "127.0.0.1", port, &none), 2);
  dual.Close();
  // ... while ::1 leaves it free.
  CSocket v6;
  ASSERT_EQ(BindOrTakeOver(&v6, SocketKind::kUdp, "::1", port, &none), 0);
  EXPECT_EQ(BindOrTakeOver(&v4, SocketKind::kUdp, "127.0.0.1", port, &none), 0);
}

TEST(Socket, AFailedBindSaysWhy) {
  CBoundSocket none;
  CSocket taken;
  ASSERT_EQ(BindOrTakeOver(&taken, SocketKind::kTcp, "::1", 0, &none), 0);
  const uint16_t port = BoundPort(taken);
  ASSERT_EQ(ListenOnSocket(taken, 1), 0);
  struct Case {
    const char* address;
    uint16_t port;
    const char* reason;
  };
  const Case cases[] = {
      {"::1", port, "Address already in use"},
      // An address this host does not have.
      {"2001:db8::7", 0, "Cannot assign requested address"},
      {"no-address", 0, "Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    CSocket sock;
    ASSERT_EQ(BindOrTakeOver(&sock, SocketKind::kTcp, c.address, c.port, &none), 2);
    EXPECT_EQ(LastSocketError(), c.reason);
    EXPECT_FALSE(sock.IsOpen());
  }
}

// Two sockets on loopback: a sender and a batch receiver.
struct CBatchPair {
  CBatchPair() {
    OpenUdpSocket(&server);
    // Port 0 lets the kernel pick a free port, so tests can run side by side; the port chosen is
    // known only through getsockname below.
    BindSocket(server, "127.0.0.1", 0);
    OpenUdpSocket(&client);
    BindSocket(client, "127.0.0.1", 0);
    // A reply that never comes then fails the test instead of hanging it.
    SetReceiveTimeout(client, 2000);
    socklen_t len = sizeof serverAddress;
    ::getsockname(server.Fd(), reinterpret_cast<sockaddr*>(&serverAddress), &len);
    // getsockname writes the size it stored into len, so len is set again before the second call.
    len = sizeof clientAddress;
    ::getsockname(client.Fd(), reinterpret_cast<sockaddr*>(&clientAddress), &len);
  }
  CSocket server, client;
  sockaddr_in serverAddress{}, clientAddress{};
};

TEST(DatagramBatch, OneReceiveTakesTheWaitingDatagramsAndOneFlushAnswersThemInOrder) {
  CBatchPair p;
  // Four datagrams against three slots, and 40 octets against a slot of 32, pass both limits of
  // the batch.
  const std::string sent[] = {"first", "second", std::string(40, 'x'), "fourth"};
  for (const std::string& d : sent) {
    ASSERT_EQ(SendDatagram(p.client, d.data(), d.size(), p.serverAddress),
              static_cast<long>(d.size()));
  }
  CDatagramBatch batch(3, 32);
  // Three slots: the fourth waits for the next receive; the long one is cut at 32 octets.
  ASSERT_EQ(batch.Receive(p.server), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const unsigned char* data = nullptr;
    size_t len = 0;
    sockaddr_in from{};
    ASSERT_TRUE(batch.HasPending());
    ASSERT_TRUE(batch.Next(&data, &len, &from));
    // The cut at 32 leaves "first" and "second" whole and shortens only the 40 x's.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), len), sent[i].substr(0, 32));
    EXPECT_EQ(from.sin_port, p.clientAddress.sin_port);
    const std::string reply = "re:" + std::to_string(i);
    // The reply goes to the address Next gave for this datagram, not to a peer fixed for the
    // batch.
    EXPECT_EQ(batch.Queue(p.server, reply.data(), reply.size(), from), 0);
  }
  EXPECT_FALSE(batch.HasPending());
  // Nothing goes out before the flush.
  EXPECT_EQ(WaitForReadable(p.client, 50), 0);
  EXPECT_EQ(batch.Flush(p.server), 0);
  for (int i = 0; i < 3; ++i) {
    char buf[64];
    sockaddr_in from{};
    const long n = ReceiveDatagram(p.client, buf, sizeof buf, &from);
    // A failed receive returns a negative n; it is turned into an empty text, so the comparison
    // fails cleanly instead of building a string of a huge size.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "re:" + std::to_string(i));
  }
  // "fourth" stayed in the socket's own buffer through the first receive and the flush.
  ASSERT_EQ(batch.Receive(p.server), 1);
  const unsigned char* data = nullptr;
  size_t len = 0;
  sockaddr_in from{};
  ASSERT_TRUE(batch.Next(&data, &len, &from));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), len), "fourth");
}

TEST(DatagramBatch, AFullQueueIsSentBeforeTheNextAndAShutDownSocketGivesNoOctets) {
  CBatchPair p;
  CDatagramBatch batch(2, 16);
  for (const char* d : {"a", "b", "c"}) batch.Queue(p.server, d, 1, p.clientAddress);
  // "a" and "b" went out when "c" found the queue full.
  std::string got;
  // Only two reads: "c" is still queued here and leaves with the first Flush below.
  for (int i = 0; i < 2; ++i) {
    char c = 0;
    sockaddr_in from{};
    if (ReceiveDatagram(p.client, &c, 1, &from) == 1) got += c;
  }
  EXPECT_EQ(got, "ab");
  EXPECT_EQ(batch.Flush(p.server), 0);
  EXPECT_EQ(batch.Flush(p.server), 0) << "an empty flush sends nothing";
  // A shut-down socket does not block the receive, and yields no octets.
  p.server.Shutdown();
  // The result is left unchecked because either outcome is accepted: no datagram at all, or
  // datagrams of length 0.
  batch.Receive(p.server);
  const unsigned char* data = nullptr;
  size_t len = 0;
  sockaddr_in from{};
  while (batch.Next(&data, &len, &from)) EXPECT_EQ(len, 0u);
}

TEST(DatagramBatch, AWithdrawnDatagramIsNotSentAndTheOthersKeepTheirOrder) {
  CBatchPair p;
  CDatagramBatch batch(4, 16);
  for (const char* d : {"a", "b", "c", "d"}) batch.Queue(p.server, d, 1, p.clientAddress);
  // Withdraw takes a position in queue order, counted from 0: 1 is "b" and 3 is "d". Position 9
  // lies past the four queued and must change nothing, so "a" and "c" remain.
  batch.Withdraw(1);
  batch.Withdraw(3);
  batch.Withdraw(9);
  EXPECT_EQ(batch.Flush(p.server), 0);
  // The slots withdrawn from are used again, and sent, by the next flush.
  for (const char* d : {"e", "f"}) batch.Queue(p.server, d, 1, p.clientAddress);
  EXPECT_EQ(batch.Flush(p.server), 0);
  std::string got;
  char c = 0;
  sockaddr_in from{};
  // Reads until the client stays quiet for the wait time rather than for a fixed count, so a
  // withdrawn "b" or "d" that went out after all would show up in the text.
  while (WaitForReadable(p.client, 200) > 0 && ReceiveDatagram(p.client, &c, 1, &from) == 1) {
    got += c;
  }
  EXPECT_EQ(got, "acef");
}

TEST(DatagramBatch, ASlotReadsZeroPastItsDatagramAndAReplyBuiltInItsOutSlotGoesOutAtItsLength) {
  CBatchPair p;
  CDatagramBatch batch(1, 16);
  // The longer datagram must come first. With one slot, the 2 octets of "sh" land where 12 l's
  // were, and octets 2 to 11 would still read 'l' if the slot were not zeroed.
  for (const std::string& d : {std::string(12, 'l'), std::string("sh")}) {
    SCOPED_TRACE(d);
    ASSERT_EQ(SendDatagram(p.client, d.data(), d.size(), p.serverAddress),
              static_cast<long>(d.size()));
    ASSERT_EQ(batch.Receive(p.server), 1);
    const unsigned char* data = nullptr;
    size_t len = 0;
    sockaddr_in from{};
    ASSERT_TRUE(batch.Next(&data, &len, &from));
    // The longer datagram received into the slot before leaves nothing behind.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 16),
              d + std::string(16 - d.size(), '\0'));

    // The reply is built straight in the batch's memory; QueueOutSlot then supplies only its
    // length and address. The second pass gets a slot again because the first pass flushed.
    unsigned char* out = batch.OutSlot();
    ASSERT_NE(out, nullptr);
    std::memcpy(out, data, len);
    batch.QueueOutSlot(len, from);
    EXPECT_EQ(batch.OutSlot(), nullptr) << "the one out-slot waits for the flush";
    EXPECT_EQ(batch.Flush(p.server), 0);
    char buf[64];
    const long n = ReceiveDatagram(p.client, buf, sizeof buf, &from);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), d);
  }
}

// With a wake-up the receive waits on both: datagrams are taken as without it, and the
// wake-up ends a wait that nothing else ends, whether it came before or during the wait.
TEST(DatagramBatch, AReceiveWithAWakeUpTakesDatagramsAndEndsAtTheSignal) {
  CBatchPair p;
  CWakeSignal wake;
  ASSERT_GE(wake.Fd(), 0);
  CDatagramBatch batch(4, 32);
  for (const char* d : {"one", "two"}) {
    ASSERT_EQ(SendDatagram(p.client, d, 3, p.serverAddress), 3);
  }
  ASSERT_EQ(batch.Receive(p.server, wake.Fd()), 2);
  // Tried first after a receive of several, waited for after that found none.
  ASSERT_EQ(SendDatagram(p.client, "six", 3, p.serverAddress), 3);
  EXPECT_EQ(batch.Receive(p.server, wake.Fd()), 1);

  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wake.Signal();
  });
  EXPECT_EQ(batch.Receive(p.server, wake.Fd()), CDatagramBatch::kWoken);
  signaller.join();
  EXPECT_FALSE(batch.HasPending());
  // It stays signalled: every later wait ends at once too.
  EXPECT_TRUE(wake.IsSignalled());
  EXPECT_EQ(batch.Receive(p.server, wake.Fd()), CDatagramBatch::kWoken);
  std::vector<CSocket*> socks = {&p.server};
  std::vector<bool> ready;
  EXPECT_EQ(WaitForAnyReadable(socks, 5000, &ready, wake.Fd()), 1);
  EXPECT_FALSE(ready[0]);
}

// A port of this process's own socket is taken over where address and port stay, or bound
// anew with the held socket left to the caller; only an overlap with the held socket itself
// closes it before the second try, and a port another socket holds is not taken.
TEST(Socket, BindOrTakeOverKeepsAPortBoundThroughTheChange) {
  struct Case {
    const char* label;
    const char* address;
    bool samePort;
    bool otherHoldsIt;
    int result;
    bool sameSocket;
    bool heldOpen;
  };
  const Case cases[] = {
      {"same address and port", "127.0.0.1", true, false, 0, true, false},
      {"another port", "127.0.0.1", false, false, 0, false, true},
      {"the wildcard on the same port", "0.0.0.0", true, false, 0, false, false},
      {"a port another socket holds", "127.0.0.1", false, true, 2, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CBoundSocket held;
    ASSERT_EQ(OpenUdpSocket(&held.socket), 0);
    ASSERT_EQ(BindSocket(held.socket, "127.0.0.1", 0), 0);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(held.socket.Fd(), reinterpret_cast<sockaddr*>(&sa), &len);
    held.address = "127.0.0.1";
    held.port = ntohs(sa.sin_port);
    const int heldFd = held.socket.Fd();
    CSocket other;
    uint16_t port = held.port;
    if (!c.samePort) {
      ASSERT_EQ(OpenUdpSocket(&other), 0);
      ASSERT_EQ(BindSocket(other, "127.0.0.1", 0), 0);
      len = sizeof sa;
      ::getsockname(other.Fd(), reinterpret_cast<sockaddr*>(&sa), &len);
      port = ntohs(sa.sin_port);
      if (!c.otherHoldsIt) other.Close();
    }
    CSocket sock;
    EXPECT_EQ(BindOrTakeOver(&sock, SocketKind::kUdp, c.address, port, &held), c.result);
    EXPECT_EQ(sock.IsOpen(), c.result == 0);
    if (c.sameSocket) {
      EXPECT_EQ(sock.Fd(), heldFd);
    }
    EXPECT_EQ(held.socket.IsOpen(), c.heldOpen);
    if (c.heldOpen) {
      EXPECT_EQ(held.socket.Fd(), heldFd);
    }
    if (c.result == 0) {
      len = sizeof sa;
      ::getsockname(sock.Fd(), reinterpret_cast<sockaddr*>(&sa), &len);
      EXPECT_EQ(FormatIPv4(sa.sin_addr), c.address);
      EXPECT_EQ(ntohs(sa.sin_port), port);
    }
  }
}

}  // namespace
}  // namespace vyr
