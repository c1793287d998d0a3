#include "tool/core/AdminLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/LinkCodec.h"
#include "platform/Socket.h"
#include "testing/tool/LinkPeer.h"
#include "tool/core/HostSettings.h"

namespace vyr {
namespace {

using namespace std::chrono_literals;

using AdminLink = CLinkPeerTest;

TEST_F(AdminLink, RequestReadsTheReply) {
  m_peer.SetReply("READY", {"SUCCESS"});
  std::string reply = "old";
  CAdminLink link = HostLink();
  EXPECT_EQ(link.Request("READY", &reply), 0);
  EXPECT_EQ(reply, "SUCCESS");
  EXPECT_EQ(link.LastFailure(), LinkFailure::None);
  EXPECT_EQ(m_peer.WaitForCommands(1).at(0).strWord, "READY");
}

TEST_F(AdminLink, ReplyInSeveralSegmentsArrivesWhole) {
  // 400 pairs make 6180 characters, sent in pieces of 7, 3000 and 3173. The first cut falls inside
  // a pair, after "Key0=Va", so the reply matches only if the pieces are joined without loss or
  // separator.
  std::string config;
  for (int i = 0; i < 400; ++i)
    config += "Key" + std::to_string(i) + "=Value" + std::to_string(i) + ";";
  ASSERT_GT(config.size(), 5000u);
  m_peer.SetReply("SEND_CONFIG",
                  {config.substr(0, 7), config.substr(7, 3000), config.substr(3007)});
  std::string reply;
  ASSERT_EQ(HostLink().Request("SEND_CONFIG", &reply), 0);
  EXPECT_EQ(reply, config);
}

TEST_F(AdminLink, ReplyIsBoundedByTheMessageLimit) {
  // Of the 20000 characters offered, the link keeps the first 16535: all 10000 of 'a' and 6535 of
  // 'b'. Reaching the limit ends the reading but is no failure, so the result is still 0.
  m_peer.SetReply("SEND_CLIENTS", {std::string(10000, 'a'), std::string(10000, 'b')});
  std::string reply;
  ASSERT_EQ(HostLink().Request("SEND_CLIENTS", &reply), 0);
  EXPECT_EQ(reply.size(), kLinkMaxMessage);
}

TEST_F(AdminLink, RefusedSecretGivesEmptyReply) {
  m_peer.SetReply("READY", {"SUCCESS"});
  // The secret must change before HostLink() is called for the link to encipher with the wrong
  // one. The peer then records an empty word, and the link reports success with an empty reply,
  // which is the case SilenceText explains.
  g_strSecret = "wrong";
  std::string reply = "old";
  EXPECT_EQ(HostLink().Request("READY", &reply), 0);
  EXPECT_EQ(reply, "");
  EXPECT_EQ(m_peer.WaitForCommands(1).at(0).strWord, "");
}

TEST_F(AdminLink, ServerNotRunningFailsAtConnect) {
  CSocket holder;
  g_nHostPort = ClosedLoopbackPort(&holder);
  CAdminLink link = HostLink();
  std::string reply;
  EXPECT_EQ(link.Request("READY", &reply), -1);
  EXPECT_EQ(link.LastFailure(), LinkFailure::Connect);
  EXPECT_FALSE(link.TimedOut());
  EXPECT_EQ(link.SendData("WRITE_CONFIG", "a=1;"), -1);
  EXPECT_EQ(link.Exchange("ADD_USER", "a&1;", &reply), -1);
  EXPECT_EQ(link.LastFailure(), LinkFailure::Connect);
}

TEST_F(AdminLink, SendDataAndExchangeSendCommandThenData) {
  // The reply is split in two to show that Exchange, like Request, reads until the close and not
  // just one receive.
  m_peer.SetReply("REMOVE_USER", {"SUCC", "ESS"});
  CAdminLink link = HostLink();
  EXPECT_EQ(link.SendData("WRITE_CLIENTS", "127.0.0.1=abc;"), 0);
  std::string reply;
  EXPECT_EQ(link.Exchange("REMOVE_USER", "username=bob;", &reply), 0);
  EXPECT_EQ(reply, "SUCCESS");
  // Each exchange opens its own connection, so the two calls leave two records, in the order they
  // were made. The size is asserted first because the lines below index into the list.
  auto got = m_peer.WaitForCommands(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].strWord, "WRITE_CLIENTS");
  EXPECT_EQ(got[0].strData, "127.0.0.1=abc;");
  EXPECT_EQ(got[1].strWord, "REMOVE_USER");
  EXPECT_EQ(got[1].strData, "username=bob;");
}

// The first answer of a two-step command is one receive call; the blocks after the request
// come as they were received, until the server closes.
TEST_F(AdminLink, ConverseTakesThePromptFromOneReceive) {
  m_peer.SetReply("USER_SUMMARY", {"a\nb", "\n"});
  // The prompt comes in two pieces here. Converse compares only its first receive, "REA", with
  // "READY", finds no match and ends with 0, without sending the request or calling collect.
  m_peer.SetReply("READY", {"REA", "DY"});
  CAdminLink link = HostLink();
  bool prompted = false;
  std::vector<std::string> blocks;
  auto collect = [&blocks](const std::string& block) {
    blocks.push_back(block);
    return true;
  };
  EXPECT_EQ(link.Converse("USER_SUMMARY", "READY", "bob;July;1999", &prompted, collect), 0);
  EXPECT_TRUE(prompted);
  // The second block is a lone newline. It is not empty, so it does not end the reply and must
  // reach the callback.
  EXPECT_EQ(blocks, (std::vector<std::string>{"a\nb", "\n"}));
  EXPECT_EQ(m_peer.WaitForCommands(1).at(0).strData, "bob;July;1999");

  blocks.clear();
  EXPECT_EQ(link.Converse("READY", "READY", "never sent", &prompted, collect), 0);
  EXPECT_FALSE(prompted);
  EXPECT_TRUE(blocks.empty());
}

TEST_F(AdminLink, ConverseStopsWhenTheBlockSaysSo) {
  m_peer.SetReply("USER_SUMMARY", {"one", "two", "three"});
  bool prompted = false;
  std::vector<std::string> blocks;
  EXPECT_EQ(HostLink().Converse("USER_SUMMARY", "READY", "x;July;1999", &prompted,
                                [&blocks](const std::string& block) {
                                  // The block is stored before the callback refuses it, so "two"
                                  // is in the list while "three" is never delivered. Stopping this
                                  // way counts as a normal end, hence the 0.
                                  blocks.push_back(block);
                                  return block != "two";
                                }),
            0);
  EXPECT_EQ(blocks, (std::vector<std::string>{"one", "two"}));
}

// An impostor that streams a summary without end: the exchange ends at the cap on what a
// reply may bring, or when its time runs out although data keeps coming, and a Request
// stops at the link's message size.
TEST_F(AdminLink, AReplyWithoutEndIsCutOff) {
  const std::string row = "bob;07/01/1999;10:00:00;10:01:00;NAS;60;1;1\n";
  std::string rows;
  while (rows.size() + row.size() < 4000) rows += row;
  m_peer.SetEndless("USER_SUMMARY", rows);
  m_peer.SetEndless("READY", rows);
  struct Case {
    const char* pszName;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds perBlock;  // the time the caller takes over each block
    LinkFailure failure;
    bool bTimedOut;
  } cases[] = {
      {"the octets", 60s, 0ms, LinkFailure::TooLarge, false},
      {"the time", 300ms, 1ms, LinkFailure::Receive, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    CAdminLink link(HostLink().Target(), c.limit);
    bool prompted = false;
    const auto start = std::chrono::steady_clock::now();
    // A safety net, so that a link without bounds fails the test instead of hanging it.
    const auto giveUp = start + 30s;
    size_t octets = 0;
    const int result = link.Converse("USER_SUMMARY", "READY", "bob;July;1999", &prompted,
                                     [&](const std::string& block) {
                                       octets += block.size();
                                       std::this_thread::sleep_for(c.perBlock);
                                       return std::chrono::steady_clock::now() < giveUp;
                                     });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(link.LastFailure(), c.failure);
    EXPECT_EQ(link.TimedOut(), c.bTimedOut);
    EXPECT_LE(octets, kLinkMaxReplyOctets);
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.limit + 10s);
    EXPECT_FALSE(FailureText(link).empty());
  }
  std::string reply;
  EXPECT_EQ(HostLink().Request("READY", &reply), 0);
  EXPECT_EQ(reply.size(), kLinkMaxMessage);
}

// A server that takes the connection and never answers: each kind of exchange ends when its
// time limit runs out, as a failure of the receive.
TEST(AdminLinkTimeLimit, ASilentServerRunsTheExchangeOutOfTime) {
  CSocket holder;
  CAdminLink link(LinkTarget{"127.0.0.1", SilentLoopbackPort(&holder), "s"}, 200ms);
  std::string reply;
  // Starts as true so that the check after the loop proves Converse cleared it, even though the
  // exchange failed before any prompt came.
  bool prompted = true;
  struct Case {
    const char* pszName;
    std::function<int()> exchange;
  } cases[] = {
      {"Request", [&] { return link.Request("READY", &reply); }},
      {"Exchange", [&] { return link.Exchange("EDIT_USER", "username=bob;", &reply); }},
      {"Converse",
       [&] {
         return link.Converse("USER_SUMMARY", "READY", "bob;July;1999", &prompted,
                              [](const std::string&) { return true; });
       }},
  };
  // One link serves all three cases: the limit of 200 ms starts afresh with each exchange, and so
  // does the failure record, so no case can pass on what the one before it left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    EXPECT_EQ(c.exchange(), -1);
    EXPECT_EQ(link.LastFailure(), LinkFailure::Receive);
    EXPECT_TRUE(link.TimedOut());
  }
  EXPECT_FALSE(prompted);
  // Sending needs no answer: within the limit it succeeds, and the next exchange starts
  // with a clean record.
  EXPECT_EQ(link.SendData("WRITE_CONFIG", "a=1;"), 0);
  EXPECT_EQ(link.LastFailure(), LinkFailure::None);
  EXPECT_FALSE(link.TimedOut());
}

// The texts name address, port and cause, one per failure.
TEST(AdminLinkErrors, FailureTextsSayWhereAndWhy) {
  CSocket closed;
  CSocket silent;
  const uint16_t closedPort = ClosedLoopbackPort(&closed);
  const uint16_t silentPort = SilentLoopbackPort(&silent);
  std::string reply;
  CAdminLink refused(LinkTarget{"127.0.0.1", closedPort, "s"}, 1s);
  EXPECT_EQ(refused.Request("READY", &reply), -1);
  EXPECT_EQ(FailureText(refused), "127.0.0.1:" + std::to_string(closedPort) +
                                      " refused the connection: is VyrRadius running?");
  CAdminLink late(LinkTarget{"127.0.0.1", silentPort, "s"}, 1s);
  EXPECT_EQ(late.Request("READY", &reply), -1);
  EXPECT_EQ(FailureText(late),
            "No answer from 127.0.0.1:" + std::to_string(silentPort) + " within 1 s.");
  // No exchange is run on this link, so its failure is still None and the text is empty.
  CAdminLink fine(LinkTarget{"127.0.0.1", silentPort, "s"});
  EXPECT_EQ(FailureText(fine), "");
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with this string.
  EXPECT_EQ(
      SilenceText(LinkTarget{"10.0.0.1", 7000, "s"})
          .rfind("10.0.0.1:7000 closed the connection without an answer: the Shared Secret may be "
                 "wrong",
                 0),
      0u);
}

// A server that closes without reading what was sent resets the connection; the reply is
// what came before, not a failure.
TEST(AdminLinkErrors, AResetByTheServerEndsTheReply) {
  CSocket listen;
  ASSERT_EQ(OpenTcpSocket(&listen), 0);
  // Port 0 lets the system choose a free port; getsockname below reads back which one, in network
  // byte order, hence the ntohs.
  ASSERT_EQ(BindSocket(listen, "127.0.0.1", 0), 0);
  ASSERT_EQ(ListenOnSocket(listen, 1), 0);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listen.Fd(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // The thread uses listen by reference, so it must be joined before listen goes out of scope. The
  // ASSERT lines all stand above it: one that returned early with the thread unjoined would
  // terminate the program.
  std::thread server([&listen] {
    CSocket accepted;
    sockaddr_in peer{};
    if (AcceptConnection(listen, &accepted, &peer) != 0) return;
    SendText("NO", accepted);
    // Leaves the client time to send its command, so that there is unread data when the socket
    // closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    accepted.Close();  // with the command unread: a reset
  });
  CAdminLink link(LinkTarget{"127.0.0.1", ntohs(addr.sin_port), "s"});
  std::string reply = "old";
  EXPECT_EQ(link.Request("READY", &reply), 0);
  server.join();
}

}  // namespace
}  // namespace vyr
