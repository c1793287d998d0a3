// Test support: a loopback TCP peer that speaks the administration link as the server
// does, answering from a table and recording every command it received.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "testing/TestSupport.h"
#include "tool/core/AdminLink.h"
#include "tool/core/HostSettings.h"

namespace vyr {

class CLinkPeer {
 public:
  struct Received {
    std::string strWord;  // the deciphered command word ("" when it matched no word)
    std::string strData;  // the data message or the summary request
  };

  // Listens on 127.0.0.1 at a free port and serves connections one after the other.
  explicit CLinkPeer(std::string secret);
  ~CLinkPeer();
  CLinkPeer(const CLinkPeer&) = delete;
  CLinkPeer& operator=(const CLinkPeer&) = delete;

  uint16_t Port() const { return m_nPort; }
  // The blocks sent, one send each with a pause between, for a command word; a word
  // without a reply is answered by closing. For "USER_SUMMARY" "READY" goes first.
  void SetReply(const std::string& word, std::vector<std::string> blocks);
  // After the reply's blocks, sends `block` again and again without a pause until the
  // client goes away: an impostor that never ends its reply.
  void SetEndless(const std::string& word, std::string block);
  // Waits (bounded) until n commands have been handled; a copy of all received so far.
  std::vector<Received> WaitForCommands(size_t n);
  std::vector<Received> Commands();

 private:
  void Serve();
  void Handle(CSocket& conn);

  std::string m_strSecret;
  CSocket m_listen;
  uint16_t m_nPort = 0;
  std::mutex m_mutex;
  std::condition_variable m_cvHandled;
  std::map<std::string, std::vector<std::string>> m_mapReplies;  // guarded by m_mutex
  std::map<std::string, std::string> m_mapEndless;               // guarded by m_mutex
  std::vector<Received> m_vecReceived;                           // guarded by m_mutex
  std::thread m_thread;
};

// Points the tool's host settings at the peer with the given secret.
void PointHostAt(const CLinkPeer& peer, const std::string& secret);

// A fixture for the tool's commands: a peer under the secret "testing123", and the host
// settings pointing at it.
class CLinkPeerTest : public ::testing::Test {
 protected:
  void SetUp() override { PointHostAt(m_peer, "testing123"); }
  // A link to the host settings as they are at the call (a test may change them first).
  CAdminLink& Link() {
    m_link = HostLink();
    return m_link;
  }

  CLinkPeer m_peer{"testing123"};

 private:
  CAdminLink m_link{LinkTarget{}};
};
// Starts the server of the layout with the TLS link on; *fingerprint gets its certificate's
// fingerprint (empty, with a test failure, when it did not start).
std::unique_ptr<::vyr::testing::CServerProcess> StartTlsServer(::vyr::testing::CRunLayout* run,
                                                               std::string* fingerprint);

// Writes the layout's clients file so full (127.0.0.1 with the layout's secret first) that
// the server still sends it whole with its version, while one more client with a secret of
// up to 20 octets takes the list past one message of the link; the file's text.
std::string WriteFullClientsFile(::vyr::testing::CRunLayout* run);

// A loopback port on which nothing listens while *holder stays open.
uint16_t ClosedLoopbackPort(CSocket* holder);
// A loopback port that takes connections (into its backlog) and never answers while
// *holder stays open.
uint16_t SilentLoopbackPort(CSocket* holder);

}  // namespace vyr
