#include "server/admin/AdminThread.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/LinkCodec.h"
#include "common/Text.h"
#include "platform/Files.h"
#include "server/admin/CommandFraming.h"
#include "server/config/ClientsFile.h"
#include "server/config/ConfigFile.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

constexpr const char* kSource = "VYRRADIUS";
// How often the loop looks at the stop event while nothing arrives.
constexpr int kStopCheckMs = 200;
// The challenge's random octets.
constexpr size_t kChallengeOctets = 32;

std::string UpToZero(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

// Where the last worker of this process listened. A worker restarted with an address or
// port it cannot bind listens there again, so that the link stays open to mend the
// configuration.
struct CBinding {
  std::vector<std::string> arrAddresses;
  uint16_t nPort = 0;
};
std::mutex g_bindingMutex;
CBinding g_lastBinding;

// The starts of the administration service in this process, the last one's number being
// the worker generation its replies name.
std::atomic<unsigned> g_generations{0};

// "address:port" for each address, separated by ",".
std::string AddressesAndPort(const std::vector<std::string>& addresses, uint16_t port) {
  std::string text;
  for (const std::string& address : addresses) {
    if (!text.empty()) text += ",";
    text += AddressAndPort(address, port);
  }
  return text;
}

// The secret of a workstation that may use the link, or null.
const std::string* FindWorkstationSecret(const CServerTables& tables, const std::string& peer) {
  return tables.AdminClientsListed
             ? FindClientSecret(tables.AdminSecrets, tables.AdminIndex, peer)
             : FindClientSecret(tables.ClientSecrets, tables.ClientIndex, peer);
}

int TimeoutMs(const StringTable& config) {
  const std::string& text = Lookup(config, "AdminTimeout");
  const long long seconds = ParseDecimal(text);
  return static_cast<int>(seconds >= 1 && seconds <= 3600 ? seconds : kAdminTimeoutDefault) * 1000;
}

}  // namespace

PlainLink ParsePlainLink(const std::string& setting) {
  return setting == "No"         ? PlainLink::No
         : setting == "Loopback" ? PlainLink::Loopback
                                 : PlainLink::Yes;
}

bool PlainLinkAdmits(PlainLink link, const std::string& peer) {
  CSocketAddress addr;
  switch (link) {
    case PlainLink::Yes:
      return true;
    case PlainLink::Loopback:
      // 127.0.0.0/8 and ::1: this host's own addresses.
      if (!ParseSocketAddress(peer, 0, &addr)) return false;
      addr = addr.Unmapped();
      return addr.IsIPv4() ? (ntohl(addr.V4().sin_addr.s_addr) >> 24) == 127
                           : IN6_IS_ADDR_LOOPBACK(&addr.V6().sin6_addr);
    case PlainLink::No:
      break;
  }
  return false;
}

CAdminThread::CAdminThread(ServiceStatesQuery states) : m_commands(m_log, std::move(states)) {}

CAdminThread::~CAdminThread() {
  AskStop();
  if (m_wake.Fd() < 0) ShutdownSocket();
  Stop();
}

void CAdminThread::TakeOverSockets(std::vector<CBoundSocket> held) { m_held = std::move(held); }

std::vector<CBoundSocket> CAdminThread::ReleaseSockets() {
  std::vector<CBoundSocket> held;
  if (IsRunning() || !HasEnded()) return held;
  std::lock_guard<std::mutex> lock(m_socketsMutex);
  for (auto* sockets : {&m_plainSockets, &m_tlsSockets}) {
    for (CBoundSocket& bound : *sockets) {
      CBoundSocket released = ReleaseBoundSocket(bound.socket, bound.address, bound.port);
      if (released.socket.IsOpen()) held.push_back(std::move(released));
    }
    sockets->clear();
  }
  return held;
}

void CAdminThread::ShutdownSocket() {
  std::lock_guard<std::mutex> lock(m_socketsMutex);
  for (auto* sockets : {&m_plainSockets, &m_tlsSockets}) {
    for (CBoundSocket& bound : *sockets) bound.socket.Shutdown();
  }
}

bool CAdminThread::IsSocketOpen() const {
  std::lock_guard<std::mutex> lock(m_socketsMutex);
  for (const auto* sockets : {&m_plainSockets, &m_tlsSockets}) {
    for (const CBoundSocket& bound : *sockets) {
      if (bound.socket.IsOpen()) return true;
    }
  }
  return false;
}

bool CAdminThread::IsTakingConnections() const {
  std::lock_guard<std::mutex> lock(m_socketsMutex);
  const auto listening = [](const std::vector<CBoundSocket>& sockets) {
    return std::any_of(sockets.begin(), sockets.end(),
                       [](const CBoundSocket& bound) { return IsListening(bound.socket); });
  };
  return (BoundPort() != 0 && listening(m_plainSockets)) ||
         (TlsPort() != 0 && listening(m_tlsSockets));
}

const char* CAdminThread::ListenOn(const std::vector<std::string>& addresses, uint16_t port,
                                   std::vector<CBoundSocket>* sockets, std::string* failed) {
  const char* error = nullptr;
  std::vector<CBoundSocket> bound;
  for (const std::string& address : addresses) {
    CBoundSocket one;
    one.address = address;
    one.port = port;
    if (BindOrTakeOver(&one.socket, SocketKind::kTcp, address, port, &m_held) != 0) {
      error = "BIND_ERROR";
    } else if (ListenOnSocket(one.socket, 5) != 0) {
      error = "LISTEN_ERROR";
    }
    if (error) {
      *failed = AddressAndPort(address, port) + " (" + LastSocketError() + ")";
      break;
    }
    bound.push_back(std::move(one));
  }
  if (error) {
    // What was taken over stays held: the place listened on before may be tried next.
    for (CBoundSocket& one : bound) {
      if (one.socket.IsOpen()) m_held.push_back(std::move(one));
    }
    return error;
  }
  std::lock_guard<std::mutex> lock(m_socketsMutex);
  *sockets = std::move(bound);
  return nullptr;
}

bool CAdminThread::Listen() {
  std::string failed;
  const char* error = ListenOn(m_arrAddresses, m_nPort, &m_plainSockets, &failed);
  CBinding previous;
  {
    std::lock_guard<std::mutex> lock(g_bindingMutex);
    previous = g_lastBinding;
  }
  if (error) {
    m_log.Write(error, kSource);
    const std::string configured = AddressesAndPort(m_arrAddresses, m_nPort);
    const bool other = previous.nPort != 0 &&
                       (previous.arrAddresses != m_arrAddresses || previous.nPort != m_nPort);
    std::string failedBefore;
    if (!other || ListenOn(previous.arrAddresses, previous.nPort, &m_plainSockets, &failedBefore)) {
      if (other) m_log.Write(error, kSource);
      m_held.clear();
      ReportError("Error Binding Administration Service to " + failed + ".");
      RecordStartFailure(
          std::string(error == std::string("BIND_ERROR") ? "Error Binding " : "Error Listening ") +
          failed);
      return false;
    }
    const std::string before = AddressesAndPort(previous.arrAddresses, previous.nPort);
    m_log.Write("BIND_PREVIOUS: " + before + " (" + configured + " failed)", kSource);
    ReportError("Error Binding Administration Service to " +
                (m_arrAddresses.size() == 1 ? failed : configured + " (" + failed + ")") +
                ", Listening on " + before + " as Before.");
    m_arrAddresses = previous.arrAddresses;
    m_nPort = previous.nPort;
  }
  // The replaced worker's sockets go now that this one listens, but for those the TLS link
  // may take over; then this one serves.
  m_held.erase(std::remove_if(m_held.begin(), m_held.end(),
                              [this](const CBoundSocket& held) {
                                return m_nTlsWanted == 0 || held.port != m_nTlsWanted;
                              }),
               m_held.end());
  m_strBoundAddress = m_plainSockets.front().address;
  m_nBoundPort = m_nPort;
  std::lock_guard<std::mutex> lock(g_bindingMutex);
  g_lastBinding = {m_arrAddresses, m_nPort};
  return true;
}

bool CAdminThread::ListenTls(const StringTable& config) {
  std::string certificate = Lookup(config, "AdminCertificate");
  std::string key = Lookup(config, "AdminKey");
  const bool own = certificate.empty() && key.empty();
  if (own) {
    certificate = kAdminCertificateFile;
    key = kAdminKeyFile;
  }
  std::string error;
  if (own && !FileExists(certificate) && !FileExists(key)) {
    // The first start: a key and certificate of the server's own, which the tools learn to
    // trust by the fingerprint shown here.
    // Named by the first address: the name is also the certificate's DNS name, which a list
    // would not make.
    if (MakeSelfSignedCertificate(certificate, key, "VyrRadius " + m_arrAddresses.front(), 3650,
                                  &error) != 0) {
      ReportError("Error Making the Administration Certificate: " + error);
      m_log.Write("TLS_ERROR", kSource);
      return false;
    }
    ReportInfo("Administration Certificate Made: " + certificate + " (key " + key + ").");
  }
  m_pTlsContext = CTlsContext::MakeServer(certificate, key, &error);
  if (!m_pTlsContext) {
    ReportError("Error Loading the Administration Certificate: " + error);
    m_log.Write("TLS_ERROR", kSource);
    return false;
  }
  const std::string fingerprint = CertificateFileFingerprint(certificate);
  const uint16_t port = m_nTlsWanted;
  const std::string where = AddressesAndPort(m_arrAddresses, port);
  std::string failed;
  const bool listening = !ListenOn(m_arrAddresses, port, &m_tlsSockets, &failed);
  // The replaced worker's sockets go once this one listens, or failed to.
  m_held.clear();
  if (!listening) {
    m_log.Write("TLS_BIND_ERROR: " + where, kSource);
    ReportError("Error Binding Administration TLS Port " + failed + ".");
    return false;
  }
  m_nTlsPort = port;
  m_log.Write("TLS_FINGERPRINT: SHA256 " + fingerprint, kSource);
  ReportInfo("Administration TLS Port " + where + ", Certificate SHA256 Fingerprint " +
             fingerprint);
  return true;
}

const std::vector<std::string>& CAdminThread::FormsOf(const std::string& secret) {
  if (m_vecForms.empty() || secret != m_strFormsSecret) {
    m_vecForms = CommandForms(secret);
    m_strFormsSecret = secret;
  }
  return m_vecForms;
}

void CAdminThread::Admit(CSocket conn, const std::string& peer, bool tls,
                         std::vector<CWaitingPeer>* waiting) {
  // Tables reloaded by a restart of another service apply from the next connection.
  TablesPtr tables = CurrentTables();
  const std::string* secret = FindWorkstationSecret(*tables, peer);
  if (!secret) return;  // not a listed workstation: closed unread
  if (!tls && !PlainLinkAdmits(m_plainLink, peer)) {
    m_log.Write("PLAIN_LINK_REFUSED", peer);
    return;
  }
  if (waiting->size() >= kAdminMaxWaiting) {
    Serve(waiting->front());
    waiting->erase(waiting->begin());
  }
  CWaitingPeer admitted;
  admitted.conn = std::move(conn);
  admitted.strPeer = peer;
  admitted.strSecret = *secret;
  admitted.pTables = std::move(tables);
  admitted.tDeadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nCommandTimeoutMs);
  if (tls) {
    unsigned char challenge[kChallengeOctets];
    if (!RandomOctets(challenge, sizeof challenge)) return;
    admitted.bTls = true;
    admitted.strChallenge =
        HexText(std::string_view(reinterpret_cast<char*>(challenge), sizeof challenge));
    admitted.pTls = std::make_unique<CTlsSession>(*m_pTlsContext);
  }
  waiting->push_back(std::move(admitted));
}

bool CAdminThread::ReceiveCommand(CWaitingPeer& peer) {
  if (peer.bTls) return ReceiveTlsCommand(peer);
  std::string& got = peer.strGot;
  const size_t have = got.size();
  got.resize(kLinkMaxMessage);
  const long n = ReceiveBytes(peer.conn, got.data() + have, kLinkMaxMessage - have);
  got.resize(have + static_cast<size_t>(std::max(n, 0L)));
  if (n < 0) m_log.Write("RECV_ERROR", kSource);
  if (n <= 0) return true;
  size_t length = 0;
  // A known command message cut by the network waits for its rest, which follows at once.
  return FrameCommand(UpToZero(got), FormsOf(peer.strSecret), &length) != FrameResult::NeedMore ||
         got.size() >= kLinkMaxMessage;
}

bool CAdminThread::ReceiveTlsCommand(CWaitingPeer& peer) {
  if (!peer.pTls) return true;
  CTlsSession& session = *peer.pTls;
  const int step = session.AcceptStep(peer.conn);
  if (step < 0) {
    m_log.Write("TLS_HANDSHAKE_FAILED", peer.strPeer);
    peer.strGot.clear();
    peer.pTls.reset();
    return true;
  }
  if (step == 0) return false;
  if (!peer.bGreeted) {
    // Sent once the handshake is done; the socket's buffer takes it at once.
    const std::string greeting = FrameMessage(std::string(kLinkGreeting) + " " + peer.strChallenge);
    if (session.Send(greeting.data(), greeting.size(), 1000) < 0) return true;
    peer.bGreeted = true;
  }
  // Everything the session holds now: a command frame may have come with the handshake.
  for (;;) {
    char buf[4096];
    const long n = session.ReceiveNow(buf, sizeof buf);
    if (n == CTlsSession::kWouldBlock) break;
    if (n <= 0) return true;
    peer.strGot.append(buf, static_cast<size_t>(n));
    if (peer.strGot.size() > kLinkMaxMessage + 4) return true;
  }
  std::string copy = peer.strGot;
  std::string frame;
  return TakeFrame(&copy, &frame) != 0;
}

void CAdminThread::Carry(const std::string& word, CWaitingPeer& peer, CAdminConnection& conn) {
  m_commands.UseTables(peer.pTables);
  // A listed peer that stops sending, or stops taking replies, holds the service for the
  // time limit at most.
  conn.StartDeadline(m_nTimeoutMs);
  // Any other word causes nothing: no reply and no log line.
  m_commands.Run(word, conn);
}

void CAdminThread::Serve(CWaitingPeer& peer) {
  if (peer.bTls) {
    ServeTls(peer);
    return;
  }
  const std::string text = UpToZero(peer.strGot);
  if (text.empty()) {
    m_log.Write("INVALID_CLIENT", peer.strPeer);
    return;
  }
  size_t length = 0;
  std::string message = text;
  std::string pending;
  if (FrameCommand(text, FormsOf(peer.strSecret), &length) == FrameResult::Complete) {
    // What follows the command message is the start of the data message.
    message = peer.strGot.substr(0, length);
    pending = peer.strGot.substr(length);
  }
  const std::string word = LinkDecipher(message, peer.strSecret);
  CPlainConnection conn(std::move(peer.conn), peer.strPeer, peer.strSecret, m_hStopEvent);
  conn.SetPending(std::move(pending));
  Carry(word, peer, conn);
}

void CAdminThread::ServeTls(CWaitingPeer& peer) {
  if (!peer.pTls) return;  // the handshake failed, which is logged
  std::string frame;
  if (TakeFrame(&peer.strGot, &frame) <= 0) {
    m_log.Write("INVALID_CLIENT", peer.strPeer);
    peer.pTls->Close();
    return;
  }
  // "WORD PROOF": the proof binds the word to this session's challenge and keys.
  const size_t blank = frame.find(' ');
  const std::string word = frame.substr(0, blank);
  const std::string proof = blank == std::string::npos ? std::string() : frame.substr(blank + 1);
  unsigned char exported[kLinkExporterLength];
  std::string expected;
  if (peer.pTls->ExportKeyingMaterial(kLinkExporterLabel, exported, sizeof exported)) {
    expected = LinkProof(
        peer.strSecret, peer.strChallenge,
        HexText(std::string_view(reinterpret_cast<char*>(exported), sizeof exported)), word);
  }
  // The plain link's wake-up word is no command here.
  if (expected.empty() || !ConstantTimeEqual(proof, expected) || word == "STOP_ADMIN") {
    // A wrong secret: nothing is carried out and nothing is answered.
    m_log.Write("INVALID_CLIENT", peer.strPeer);
    peer.pTls->Close();
    return;
  }
  CTlsConnection conn(std::move(peer.conn), std::move(peer.pTls), std::move(peer.strGot),
                      peer.strPeer, peer.strSecret, m_hStopEvent);
  Carry(word, peer, conn);
}

int CAdminThread::Run() {
  TablesPtr tables = CurrentTables();
  const StringTable& config = tables->ConfigTable;
  m_nPort = static_cast<uint16_t>(ParseDecimal(Lookup(config, "AdminPort")));
  m_arrAddresses = ListenAddresses(config);
  m_log.Configure(Lookup(config, "LogFilePath"), Lookup(config, "LogExtension"));
  m_nTimeoutMs = TimeoutMs(config);
  m_nCommandTimeoutMs = std::min(m_nTimeoutMs, kAdminCommandTimeout * 1000);
  const std::string& plain = Lookup(config, "AdminPlainLink");
  m_plainLink = ParsePlainLink(plain);
  const bool tls = Lookup(config, "AdminTLS") != "No";
  const long long tlsPort = ParseDecimal(Lookup(config, "AdminTLSPort"));
  m_nTlsWanted = !tls                               ? 0
                 : tlsPort >= 1 && tlsPort <= 65535 ? static_cast<uint16_t>(tlsPort)
                                                    : kAdminTlsPortDefault;

  if (m_plainLink != PlainLink::No && !Listen()) {
    m_log.Write("STOP_ADMIN", kSource);
    return 1;
  }
  const bool tlsListening = tls && ListenTls(config);
  // What the replaced worker listened on and this one does not goes now.
  m_held.clear();
  if (m_plainLink == PlainLink::No && !tlsListening) {
    ReportError(
        "Error Starting Administration Service: AdminPlainLink is No and the TLS Port "
        "Does Not Listen.");
    RecordStartFailure("The TLS Port Does Not Listen");
    m_log.Write("STOP_ADMIN", kSource);
    return 1;
  }
  m_log.Write("START_ADMIN", kSource);
  if (m_plainLink != PlainLink::No) {
    ConsoleEcho("Admin Server Listening on Port " + std::to_string(m_nPort));
  }
  if (!tables->AdminClientsListed) {
    ReportInfo(
        "Every RADIUS Client May Administer This Server: its RADIUS secret is its administration "
        "secret. List the administration workstations in config/AdminClients.cfg to stop that.");
  }
  // A store that failed to open is opened again by the first user command that needs it,
  // so the commands work again once the data source is back.
  if (m_commands.Start(tables, ++g_generations) == 0)
    m_log.Write("ODBC-CONNECTION-FAILED", kSource);
  ReportInfo("VyrRadius Administration Service Started.");

  // Connections whose command message is still to come, oldest first. Once a stop is
  // asked for, what has arrived is still served until a pass brings nothing new; the
  // connections still silent then are ended.
  std::vector<CWaitingPeer> waiting;
  // The listeners: the plain link's, then the TLS link's; a closed one is left out.
  struct CListening {
    CSocket* socket;
    bool tls;
    bool open;
  };
  std::vector<CListening> listeners;
  if (m_plainLink != PlainLink::No) {
    for (CBoundSocket& bound : m_plainSockets) listeners.push_back({&bound.socket, false, true});
  }
  for (CBoundSocket& bound : m_tlsSockets) listeners.push_back({&bound.socket, true, true});
  bool stopping = false;
  std::chrono::steady_clock::time_point stopBy;
  std::vector<CSocket*> sockets;
  std::vector<bool> ready;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (!stopping && m_hStopEvent.IsSet()) {
      stopping = true;
      stopBy = now + std::chrono::seconds(1);
      // The stop's line, from the server's own address where that is a listed workstation
      // of the plain link.
      const TablesPtr current = CurrentTables();
      if (m_plainLink != PlainLink::No && FindWorkstationSecret(*current, m_strBoundAddress)) {
        m_log.Write("SHUTDOWN_ADMIN", m_strBoundAddress);
      }
    }
    if (stopping && now >= stopBy) break;

    sockets.clear();
    for (const CListening& listener : listeners) {
      if (listener.open) sockets.push_back(listener.socket);
    }
    const size_t firstPeer = sockets.size();
    long long wait = kStopCheckMs;
    for (CWaitingPeer& peer : waiting) {
      sockets.push_back(&peer.conn);
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(peer.tDeadline - now).count();
      wait = std::clamp<long long>(left, 0, wait);
    }
    // The wake-up stays readable once signalled: it is waited on until the stop is seen.
    const int n =
        WaitForAnyReadable(sockets, static_cast<int>(wait), &ready, stopping ? -1 : m_wake.Fd());
    if (n < 0) {
      m_log.Write("SOCKET_ERROR", kSource);
      m_log.Write("STOP_ADMIN", kSource);
      return 1;
    }
    if (stopping && n == 0) break;

    // The waiting connections that are ready, taken before an accept adds to the list.
    size_t at = firstPeer;
    for (auto peer = waiting.begin(); peer != waiting.end(); ++at) {
      const bool expired = std::chrono::steady_clock::now() >= peer->tDeadline;
      if ((ready[at] && ReceiveCommand(*peer)) || expired) {
        Serve(*peer);
        peer = waiting.erase(peer);
      } else {
        ++peer;
      }
    }
    at = 0;
    for (CListening& listener : listeners) {
      if (!listener.open) continue;
      if (!ready[at++]) continue;
      CSocket conn;
      CSocketAddress peer;
      if (AcceptConnection(*listener.socket, &conn, &peer) == 0) {
        Admit(std::move(conn), ClientAddressText(peer), listener.tls, &waiting);
      } else if (stopping || m_hStopEvent.IsSet()) {
        // The stop closed the socket: what already came in is still served.
        listener.open = false;
      } else {
        m_log.Write("SOCKET_ERROR", kSource);
        m_log.Write("STOP_ADMIN", kSource);
        return 1;
      }
    }
  }

  for (CWaitingPeer& peer : waiting) Serve(peer);
  // The listening sockets stay open until the run control closes them with the worker or
  // hands them to the worker that replaces this one.
  m_nTlsPort = 0;
  m_log.Write("STOP_ADMIN", kSource);
  ReportInfo("VyrRadius Administration Service Terminated.");
  m_commands.Stop();
  return 0;
}

}  // namespace vyr
