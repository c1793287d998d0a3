/*
 * Plays the server's end of the administration link for client tests, and prepares real servers,
 * client lists and loopback ports for them. A CLinkPeer accepts on its own thread and handles one
 * connection at a time: it recognises the command by enciphering the known words, reads any data,
 * records both, then sends the configured reply. The test thread sets replies and reads the record
 * under the same mutex. A reply has to be set before the command that needs it arrives.
 */
#include "testing/tool/LinkPeer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <set>

#include "common/LinkCodec.h"
#include "platform/Tls.h"
#include "testing/TestSupport.h"
#include "tool/core/HostSettings.h"

namespace vyr {

namespace {

// Words whose data Handle reads before it answers. USER_SUMMARY is not among them, since its
// request follows the READY prompt.
const std::set<std::string>& WordsWithData() {
  static const std::set<std::string> words = {"WRITE_CONFIG",        "WRITE_CLIENTS", "ADD_USER",
                                              "EDIT_USER",           "REMOVE_USER",   "LIST_USERS",
                                              "WRITE_RADSEC_CLIENTS"};
  return words;
}

// The candidates for recognising a command; a word not listed here is recorded as an empty word.
const std::set<std::string>& AllWords() {
  static const std::set<std::string> words = {"READY",
                                              "SERVICE_STATUS",
                                              "SEND_CONFIG",
                                              "WRITE_CONFIG",
                                              "SEND_CLIENTS",
                                              "WRITE_CLIENTS",
                                              "ADD_USER",
                                              "EDIT_USER",
                                              "REMOVE_USER",
                                              "USER_SUMMARY",
                                              "RESTART_ALL",
                                              "RESTART_AUTH",
                                              "RESTART_ACCT",
                                              "STOP_AUTH",
                                              "STOP_ACCT",
                                              "STOP_ADMINSVC",
                                              "SHUTDOWN",
                                              "LIST_USERS",
                                              "SEND_RADSEC_CLIENTS",
                                              "WRITE_RADSEC_CLIENTS"};
  return words;
}

// A close and a failed receive both give an empty string, which is what ends ReceiveUntilClosed.
std::string ReceiveOnce(CSocket& conn) {
  char buf[kLinkBufferSize] = {};
  long n = ReceiveBytes(conn, buf, kLinkMaxMessage);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string ReceiveUntilClosed(CSocket& conn) {
  std::string all;
  for (std::string part = ReceiveOnce(conn); !part.empty(); part = ReceiveOnce(conn)) {
    all += part;
  }
  return all;
}

}  // namespace

CLinkPeer::CLinkPeer(std::string secret) : m_strSecret(std::move(secret)) {
  // The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns.
  m_nPort = ::vyr::testing::ListenOnLoopback(&m_listen);
  m_thread = std::thread([this] { Serve(); });
}

CLinkPeer::~CLinkPeer() {
  // Serve leaves its loop only when AcceptConnection fails, so the shutdown must come before the
  // join. The join also waits for a connection still being handled.
  m_listen.Shutdown();
  m_thread.join();
}

void CLinkPeer::SetReply(const std::string& word, std::vector<std::string> blocks) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_mapReplies[word] = std::move(blocks);
}

void CLinkPeer::SetEndless(const std::string& word, std::string block) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_mapEndless[word] = std::move(block);
}

std::vector<CLinkPeer::Received> CLinkPeer::WaitForCommands(size_t n) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The wait can end after 10 seconds with fewer than n commands, so callers must check the size.
  // The count runs from the peer's construction, as the record is not cleared.
  m_cvHandled.wait_for(lock, std::chrono::seconds(10), [&] { return m_vecReceived.size() >= n; });
  return m_vecReceived;
}

std::vector<CLinkPeer::Received> CLinkPeer::Commands() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_vecReceived;
}

void CLinkPeer::Serve() {
  for (;;) {
    CSocket conn;
    sockaddr_in peer{};
    if (AcceptConnection(m_listen, &conn, &peer) != 0) return;
    int one = 1;
    ::setsockopt(conn.Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Handle(conn);
  }
}

void CLinkPeer::Handle(CSocket& conn) {
  Received received;
  std::string first = ReceiveOnce(conn);
  // The command message may arrive joined with the data message: the longest word whose
  // enciphered form begins the octets is the command.
  std::string word;
  for (const std::string& candidate : AllWords()) {
    const std::string form = LinkCipher(candidate, m_strSecret);
    if (candidate.size() > word.size() && first.compare(0, form.size(), form) == 0) {
      word = candidate;
    }
  }
  received.strWord = word;
  if (WordsWithData().count(word) != 0) {
    // The data message may share a segment with the command message.
    const size_t commandLength = LinkCipher(word, m_strSecret).size();
    received.strData = first.size() > commandLength ? first.substr(commandLength) : "";
    // CAdminLink::Write shuts its sending direction after the data, so WRITE_ data can be read to
    // the end. CAdminLink::Exchange keeps its side open while it waits for the reply; reading
    // until close there would leave both ends waiting.
    if (received.strData.empty()) {
      received.strData =
          word.rfind("WRITE_", 0) == 0 ? ReceiveUntilClosed(conn) : ReceiveOnce(conn);
    }
  }
  std::vector<std::string> blocks;
  std::string endlessBlock;
  {
    // The replies are copied so that the slow sends and pauses below run without the lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_mapReplies.find(word);
    if (it != m_mapReplies.end()) blocks = it->second;
    auto endless = m_mapEndless.find(word);
    if (endless != m_mapEndless.end()) endlessBlock = endless->second;
  }
  // CAdminLink::Converse sends its request only after it has read the prompt, so READY must go out
  // before this receive.
  if (word == "USER_SUMMARY") {
    SendText("READY", conn);
    received.strData = ReceiveOnce(conn);
  }
  // Recorded before the reply: a client that has read the reply to its end finds its
  // command here.
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecReceived.push_back(received);
    m_cvHandled.notify_all();
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    // A pause between blocks, so that they travel in segments of their own.
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SendAll(conn, blocks[i].data(), blocks[i].size());
  }
  // Ends when a send fails because the client has gone; an empty block means no endless reply.
  while (!endlessBlock.empty() && SendAll(conn, endlessBlock.data(), endlessBlock.size()) >= 0) {
  }
}

std::unique_ptr<::vyr::testing::CServerProcess> StartTlsServer(::vyr::testing::CRunLayout* run,
                                                               std::string* fingerprint) {
  // The setting must be written before the process starts. The process object is returned even
  // after a failed start, so callers tell failure by the empty fingerprint.
  run->SetConfig({{"AdminTLS", "Yes"}});
  auto server = std::make_unique<::vyr::testing::CServerProcess>(
      run->Program(), std::vector<std::string>{"-debug"});
  fingerprint->clear();
  if (!server->WaitForOutput("VyrRadius Administration Service Started.")) {
    ADD_FAILURE() << server->Output();
    return server;
  }
  *fingerprint = CertificateFileFingerprint(run->Path("config/AdminTLS.crt"));
  EXPECT_FALSE(fingerprint->empty()) << server->Output();
  return server;
}

// Sets process-wide settings and does not restore them. The secret is separate from the peer's
// own, so a test can pass a wrong one.
void PointHostAt(const CLinkPeer& peer, const std::string& secret) {
  g_strHostIP = "127.0.0.1";
  g_nHostPort = peer.Port();
  g_bHostTls = false;
  g_strSecret = secret;
}

std::string WriteFullClientsFile(::vyr::testing::CRunLayout* run) {
  // The version pair the server adds: "_Version=" and 64 hex digits and ";".
  constexpr size_t kVersionOctets = 74;
  StringTable clients{{"127.0.0.1", run->Secret()}};
  std::string file = "127.0.0.1\t" + run->Secret() + "\n";
  for (int i = 0; PairTextOctets(clients) + kVersionOctets + 40 < kLinkMaxMessage; ++i) {
    const std::string address = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    clients[address] = "secret-" + std::to_string(i);
    file += address + "\t" + clients[address] + "\n";
  }
  const size_t room = kLinkMaxMessage - PairTextOctets(clients) - kVersionOctets;
  // The last secret fills the list to 5 octets short of the limit: with room 30, the 10 fixed
  // octets and 15 of secret make 25. One more client cannot fit in 5.
  const std::string last(room - std::string("10.2.0.1=;").size() - 5, 's');
  file += "10.2.0.1\t" + last + "\n";
  run->WriteConfigFile("Clients.cfg", file);
  return file;
}

uint16_t ClosedLoopbackPort(CSocket* holder) {
  OpenTcpSocket(holder);
  // Port 0 lets the system pick a free port. Bound but not listening, it refuses connections, and
  // the open holder keeps it from being given to another socket.
  BindSocket(*holder, "127.0.0.1", 0);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(holder->Fd(), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

uint16_t SilentLoopbackPort(CSocket* holder) {
  const uint16_t port = ClosedLoopbackPort(holder);
  // The system completes connections into the backlog without an accept, so a client connects and
  // then waits for an answer that does not come.
  ListenOnSocket(*holder, 5);
  return port;
}

}  // namespace vyr
