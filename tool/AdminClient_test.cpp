/*
 * Checks the tool's side of the administration link over real loopback TCP. The fixture tests talk
 * to a peer that deciphers commands on its own thread and answers from a table filled before the
 * request; WaitForCommands then shows what arrived. The tests outside the fixture use bare sockets
 * to bring about a reset and a failing receive.
 */
#include "tool/AdminClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/LinkCodec.h"
#include "platform/Socket.h"
#include "tool/HostSettings.h"
#include "tool/LinkPeer.h"

namespace vyr {
namespace {

class AdminClient : public ::testing::Test {
 protected:
  // The host settings are globals, so setting them before each test also undoes a port changed by
  // the test before.
  void SetUp() override { PointHostAt(m_peer, "testing123"); }
  CLinkPeer m_peer{"testing123"};
};

TEST_F(AdminClient, RequestReadsTheReply) {
  m_peer.SetReply("READY", {"SUCCESS"});
  std::string reply = "old";
  EXPECT_EQ(AdminRequest(LinkCipher("READY", g_strSecret), &reply), 0);
  EXPECT_EQ(reply, "SUCCESS");
  EXPECT_EQ(m_peer.WaitForCommands(1).at(0).strWord, "READY");
}

TEST_F(AdminClient, ReplyInSeveralSegmentsArrivesWhole) {
  std::string config;
  for (int i = 0; i < 400; ++i)
    config += "Key" + std::to_string(i) + "=Value" + std::to_string(i) + ";";
  // The 400 entries come to 6180 characters, so the cuts at 7 and 3007 leave three blocks that are
  // not empty, the last of 3173.
  ASSERT_GT(config.size(), 5000u);
  m_peer.SetReply("SEND_CONFIG",
                  {config.substr(0, 7), config.substr(7, 3000), config.substr(3007)});
  std::string reply;
  ASSERT_EQ(AdminRequest(LinkCipher("SEND_CONFIG", g_strSecret), &reply), 0);
  EXPECT_EQ(reply, config);
}

TEST_F(AdminClient, ReplyIsBoundedByTheMessageLimit) {
  // Together 20000 octets, more than the limit, so the client stops reading in the middle of the
  // second block.
  m_peer.SetReply("SEND_CLIENTS", {std::string(10000, 'a'), std::string(10000, 'b')});
  std::string reply;
  ASSERT_EQ(AdminRequest(LinkCipher("SEND_CLIENTS", g_strSecret), &reply), 0);
  EXPECT_EQ(reply.size(), kLinkMaxMessage);
}

TEST_F(AdminClient, RefusedSecretGivesEmptyReply) {
  m_peer.SetReply("READY", {"SUCCESS"});
  std::string reply = "old";
  // The connection and the send succeed and the peer just closes, so a refusal is 0 with empty
  // text, unlike the -1 of an unreachable server.
  EXPECT_EQ(AdminRequest(LinkCipher("READY", "wrong"), &reply), 0);
  EXPECT_EQ(reply, "");
  EXPECT_EQ(m_peer.WaitForCommands(1).at(0).strWord, "");
}

TEST_F(AdminClient, ServerNotRunningFailsAtConnect) {
  CSocket holder;
  g_nHostPort = ClosedLoopbackPort(&holder);
  std::string reply;
  EXPECT_EQ(AdminRequest(LinkCipher("READY", g_strSecret), &reply), -1);
  EXPECT_EQ(AdminSendData(LinkCipher("WRITE_CONFIG", g_strSecret), "a=1;"), -1);
  CSocket sock;
  EXPECT_EQ(ConnectToHost(&sock), -1);
  EXPECT_FALSE(sock.IsOpen());
}

TEST_F(AdminClient, SendDataSendsCommandThenData) {
  EXPECT_EQ(AdminSendData(LinkCipher("WRITE_CLIENTS", g_strSecret), "127.0.0.1=abc;"), 0);
  // AdminSendData returns without waiting for the server, so the record must be waited for. The
  // peer reads this data until the client's socket closes.
  auto got = m_peer.WaitForCommands(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].strWord, "WRITE_CLIENTS");
  EXPECT_EQ(got[0].strData, "127.0.0.1=abc;");
}

TEST_F(AdminClient, ReceiveTextIsOneCallAndReceiveReplyReadsToTheEnd) {
  m_peer.SetReply("READY", {"SUC", "CESS"});
  CSocket sock;
  ASSERT_EQ(ConnectToHost(&sock), 0);
  ASSERT_EQ(SendText(LinkCipher("READY", g_strSecret), sock), 0);
  // Relies on the peer's pause between blocks: one receive call gets only the first, ReceiveReply
  // takes the rest up to the close, and a later call finds the end as empty text.
  EXPECT_EQ(ReceiveText(sock), "SUC");
  EXPECT_EQ(ReceiveReply(sock), "CESS");
  EXPECT_EQ(ReceiveText(sock), "");
}

// A server that closes without reading what was sent resets the connection; the reply is
// what came before, not a failure.
TEST(AdminClientErrors, AResetByTheServerEndsTheReply) {
  CSocket listen, conn, accepted;
  ASSERT_EQ(OpenTcpSocket(&listen), 0);
  ASSERT_EQ(BindSocket(listen, "127.0.0.1", 0), 0);
  ASSERT_EQ(ListenOnSocket(listen, 1), 0);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listen.Fd(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ASSERT_EQ(OpenTcpSocket(&conn), 0);
  ASSERT_EQ(ConnectSocket(conn, "127.0.0.1", ntohs(addr.sin_port)), 0);
  sockaddr_in peer{};
  ASSERT_EQ(AcceptConnection(listen, &accepted, &peer), 0);
  ASSERT_EQ(SendText("a data message the server never reads", conn), 0);
  ASSERT_EQ(SendText("NO", accepted), 0);
  // Gives the data time to reach the accepted socket, since closing resets the connection only
  // while input is unread. The second pause lets the reset arrive before the reply is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  accepted.Close();  // with input unread: a reset
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string reply = ReceiveReply(conn);
  // Only the error text is ruled out; whether "NO" outlives the reset is left open.
  EXPECT_NE(reply, "ERROR");
}

TEST(AdminClientErrors, FailedReceiveReadsAsError) {
  CSocket sock;  // never connected: every receive call fails
  ASSERT_EQ(OpenTcpSocket(&sock), 0);
  EXPECT_EQ(ReceiveText(sock), "ERROR");
  // Being unconnected is not a reset, so ReceiveReply must not take this failure for the end of a
  // reply.
  EXPECT_EQ(ReceiveReply(sock), "ERROR");
}

}  // namespace
}  // namespace vyr
