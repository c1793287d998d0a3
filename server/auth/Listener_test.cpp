// The authentication listener in this process, fed datagrams that all wait on its socket
// before it receives, so that one receive takes them together.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "server/auth/AuthHandler.h"
#include "server/config/DictionaryFile.h"
#include "server/config/Tables.h"
#include "server/radius/RadiusListener.h"
#include "testing/AuthTestSupport.h"
#include "testing/TestSupport.h"

namespace vyr {
namespace {

using namespace ::vyr::testing;

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((m_home / "users").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((m_home / "logs").c_str(), 0700), 0);
    WriteFile(m_home / "users/default", "service-type=framed-user\r\n");
    WriteFile(m_home / "users/alice", "password=Alice-Pass\r\n");
    WriteFile(m_home / "users/upd", "password=update\r\n");
    auto tables = std::make_shared<CServerTables>();
    ASSERT_EQ(ReadDictionaryFile(&tables->Dictionary, VYR_SOURCE_DIR "/config/Dictionary.cfg"), 0);
    tables->ConfigTable = {{"IPAddress", "127.0.0.1"},
                           {"LogFilePath", m_home / "logs"},
                           {"LogExtension", ".log"},
                           {"UserPath", m_home / "users"}};
    tables->ClientSecrets = {{"127.0.0.1", kSecret}};
    PublishTables(tables);
    m_listener = std::make_unique<CRadiusListener>(std::make_unique<CAuthHandlerFactory>());
    const uint16_t port = FreePort();
    ASSERT_EQ(m_listener->BindSocket(port), 0);
    ASSERT_TRUE(m_listener->StartHandler(true));
    in_addr loopback{};
    ASSERT_TRUE(ParseIPv4("127.0.0.1", &loopback));
    m_to = MakeAddress(loopback, port);
    ASSERT_EQ(OpenUdpSocket(&m_nas), 0);
    ASSERT_EQ(BindSocket(m_nas, "127.0.0.1", 0), 0);
    SetReceiveTimeout(m_nas, 2000);
  }
  void TearDown() override {
    m_listener.reset();
    PublishTables(std::make_shared<CServerTables>());
  }

  // Sends every request, then lets the listener take them with one receive and decide
  // them one by one, as its loop does, and returns the reply codes in the order they came.
  std::vector<int> Serve(const std::vector<std::string>& requests) {
    for (const std::string& r : requests) SendDatagram(m_nas, r.data(), r.size(), m_to);
    EXPECT_TRUE(m_listener->ServeBatch());
    std::vector<int> codes;
    for (const std::string& r : requests) {
      char buf[4096];
      sockaddr_in from{};
      const long n = ReceiveDatagram(m_nas, buf, sizeof buf, &from);
      const CReply reply =
          ParseReply(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), r, kSecret);
      EXPECT_TRUE(reply.authenticatorOk);
      codes.push_back(reply.code);
    }
    return codes;
  }

  // The records after the listener's start record.
  std::vector<std::string> LogRecords() {
    std::vector<std::string> records;
    for (const std::string& line : ReadLines(m_home / "logs/Auth.07.08.1999.log")) {
      records.push_back(line.substr(line.find('\t')));
    }
    EXPECT_FALSE(records.empty());
    if (!records.empty()) {
      EXPECT_EQ(records.front(), LogRecord("-0-", "-0-", "VyrRadius INIT", ""));
      records.erase(records.begin());
    }
    return records;
  }

  static constexpr const char* kSecret = "loopback-secret";
  // The listener's messages stay out of the system log.
  CCapturedEventLog m_events;
  CTempDir m_home;
  std::unique_ptr<CRadiusListener> m_listener;
  CSocket m_nas;
  sockaddr_in m_to{};
};

TEST_F(ListenerTest, DatagramsOfOneReceiveAreAnsweredInOrderAfterTheirLogLines) {
  const std::vector<int> codes =
      Serve({PapRequest(1, "alice", "Alice-Pass", kSecret),
             PapRequest(2, "alice", "wrong", kSecret), PapRequest(3, "nobody", "x", kSecret)});
  EXPECT_EQ(codes, (std::vector<int>{2, 3, 3}));
  EXPECT_EQ(LogRecords(),
            (std::vector<std::string>{LogRecord("", "", "ACCESS-ACCEPT", "alice"),
                                      LogRecord("", "", "BAD-PASSWORD", "alice"),
                                      LogRecord("", "", "USER-NOT-FOUND", "nobody")}));
}

TEST_F(ListenerTest, APasswordStoredForOneDatagramRulesTheNextOfTheSameReceive) {
  // The first sets the password of a user in first-login mode; the second, taken by the
  // same receive, must meet the stored password, not the "update" the file held before.
  const std::vector<int> codes =
      Serve({PapRequest(1, "upd", "Chosen-1", kSecret), PapRequest(2, "upd", "Other-2", kSecret),
             PapRequest(3, "upd", "Chosen-1", kSecret)});
  EXPECT_EQ(codes, (std::vector<int>{2, 3, 2}));
  EXPECT_NE(ReadFile(m_home / "users/upd").find("password=Chosen-1"), std::string::npos);
}

}  // namespace
}  // namespace vyr
