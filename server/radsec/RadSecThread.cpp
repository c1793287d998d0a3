#include "server/radsec/RadSecThread.h"

#include <algorithm>
#include <utility>

#include "common/Text.h"
#include "platform/Files.h"
#include "server/config/ClientsFile.h"
#include "server/config/ConfigFile.h"
#include "server/config/Tables.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

using Clock = std::chrono::steady_clock;

// A connection has this long for its handshake, whatever the idle time.
constexpr auto kHandshakeTime = std::chrono::seconds(10);
// A connection's replies must be taken within this time, or it is closed.
constexpr int kSendTimeoutMs = 5000;
// How often a lane looks at its stop while nothing arrives.
constexpr int kStopCheckMs = 200;
// Octets a lane reads from one connection before it serves the others: the stream holds
// at most about this much beside the packets taken.
constexpr size_t kReadCap = 64 * 1024;
// Connections a lane takes in one pass.
constexpr int kAcceptsPerPass = 16;
// How long the listener waits for the handlers of the listeners over UDP at its start.
constexpr auto kHandlersWait = std::chrono::seconds(30);

long long Number(const StringTable& config, const char* key, long long low, long long high,
                 long long fallback, std::vector<std::string>* problems) {
  const std::string& text = Lookup(config, key);
  if (text.empty()) return fallback;
  const long long value = ParseDecimal(text);
  if (value >= low && value <= high) return value;
  problems->push_back(std::string("Invalid ") + key + " in VyrRadius.cfg.  Using " +
                      std::to_string(fallback) + ".");
  return fallback;
}

}  // namespace

int MakeRadSecCertificate(bool* made, std::string* error) {
  *made = false;
  if (FileExists(kRadSecCertificateFile) || FileExists(kRadSecKeyFile)) return 0;
  // The clients trust it by its fingerprint, or a CA's certificate is put in its place.
  if (MakeSelfSignedCertificate(kRadSecCertificateFile, kRadSecKeyFile, "VyrRadius RadSec", 3650,
                                error) != 0) {
    return 1;
  }
  *made = true;
  return 0;
}

CRadSecSettings ReadRadSecSettings(const StringTable& config, std::vector<std::string>* problems) {
  CRadSecSettings settings;
  settings.bEnabled = Lookup(config, "RadSec") == "Yes";
  settings.arrAddresses = ListenAddresses(config);
  settings.nPort = static_cast<uint16_t>(Number(config, "RadSecPort", 1, 65535, 2083, problems));
  settings.strCertificate = Lookup(config, "RadSecCertificate");
  settings.strKey = Lookup(config, "RadSecKey");
  settings.strCa = Lookup(config, "RadSecCA");
  const std::string& version = Lookup(config, "RadSecVersion");
  if (version == "1.0") {
    settings.version = RadSecVersion::V10;
  } else if (version == "1.1") {
    settings.version = RadSecVersion::V11;
  } else if (!version.empty() && version != "Both") {
    problems->push_back("Invalid RadSecVersion in VyrRadius.cfg.  Using Both.");
  }
  settings.nIdleSeconds =
      static_cast<int>(Number(config, "RadSecIdleTimeout", 1, 86400, 120, problems));
  settings.nMaxConnections =
      static_cast<size_t>(Number(config, "RadSecMaxConnections", 1, 65536, 256, problems));
  settings.nMaxInFlight =
      static_cast<size_t>(Number(config, "RadSecMaxInFlight", 1, 4096, 256, problems));
  settings.nThreads = static_cast<size_t>(Number(config, "RadSecThreads", 1, 16, 4, problems));
  return settings;
}

// One lane: its connections, their TLS sessions and streams, and its dispatcher.
class CRadSecThread::CLane : public CThreadWrapper {
 public:
  CLane(CRadSecThread& owner, std::unique_ptr<CRadSecDispatcher> dispatcher)
      : m_owner(owner), m_pDispatcher(std::move(dispatcher)) {}
  ~CLane() override {
    AskStop();
    Stop();
  }

 protected:
  int Run() override;

 private:
  struct CConnection {
    CSocket sock;
    std::unique_ptr<CTlsSession> pTls;
    bool bEstablished = false;
    CRadSecPeer peer;
    CRadSecStream stream;
    Clock::time_point tDeadline;  // the end of its handshake time, then of its idle time
    bool bMore = false;           // it holds more to serve than the last pass took
  };

  // Takes the connections waiting on one listening socket.
  void Accept(CSocket& listening);
  // Takes what arrived on the connection and serves its requests; false when it is to be
  // closed (the reason logged).
  bool Serve(CConnection& c);
  // After the handshake: the client it proves itself as, and the protocol; false when it
  // is none or may not speak as it does.
  bool Identify(CConnection& c);
  // Hands the whole packets the stream holds to the dispatcher, at most RadSecMaxInFlight
  // at a time and, unless `all`, one such batch; the replies go back at once. False when
  // they could not be sent.
  bool Dispatch(CConnection& c, bool all, bool* malformed);
  void Close(CConnection& c);
  void Log(const char* keyword, const std::string& sender, const std::string& detail) {
    m_pDispatcher->LogConnection(keyword, sender, detail);
  }
  Clock::time_point IdleEnd() const {
    return Clock::now() + std::chrono::seconds(m_owner.m_settings.nIdleSeconds);
  }

  CRadSecThread& m_owner;
  std::unique_ptr<CRadSecDispatcher> m_pDispatcher;
  std::vector<std::unique_ptr<CConnection>> m_arrConnections;
  std::vector<std::string_view> m_arrPackets;
  std::string m_strReplies;
  // Connections refused at the limit since the last line that counted them.
  uint64_t m_nRefused = 0;
  Clock::time_point m_tRefusedLogged{};
};

int CRadSecThread::CLane::Run() {
  if (!m_pDispatcher->Start()) return 1;
  std::vector<CSocket*> sockets;
  std::vector<bool> ready;
  while (!m_hStopEvent.IsSet()) {
    const auto now = Clock::now();
    // The listening sockets first, then the connections.
    sockets.clear();
    for (CSocket& listening : m_owner.m_arrSockets) sockets.push_back(&listening);
    const size_t listeners = sockets.size();
    long long wait = kStopCheckMs;
    for (const auto& c : m_arrConnections) {
      sockets.push_back(&c->sock);
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(c->tDeadline - now).count();
      wait = std::clamp<long long>(left, 0, wait);
      if (c->bMore) wait = 0;
    }
    if (WaitForAnyReadable(sockets, static_cast<int>(wait), &ready, m_wake.Fd()) < 0) break;
    if (m_hStopEvent.IsSet()) break;
    // The connections first, then the accepts that add to them.
    size_t at = listeners;
    for (auto it = m_arrConnections.begin(); it != m_arrConnections.end(); ++at) {
      CConnection& c = **it;
      bool keep = true;
      if (ready[at] || c.bMore) {
        keep = Serve(c);
      } else if (Clock::now() >= c.tDeadline) {
        if (c.bEstablished) {
          Log("RADSEC-IDLE", c.peer.strShownAs,
              "idle " + std::to_string(m_owner.m_settings.nIdleSeconds) + " s");
        } else {
          Log("RADSEC-HANDSHAKE-FAILED", c.peer.strAddress, "no handshake in time");
        }
        keep = false;
      }
      if (keep) {
        ++it;
      } else {
        Close(c);
        it = m_arrConnections.erase(it);
      }
    }
    for (size_t i = 0; i < listeners; ++i) {
      if (ready[i]) Accept(m_owner.m_arrSockets[i]);
    }
  }
  for (auto& c : m_arrConnections) Close(*c);
  m_arrConnections.clear();
  m_pDispatcher->Stop();
  return 0;
}

void CRadSecThread::CLane::Accept(CSocket& listening) {
  for (int i = 0; i < kAcceptsPerPass; ++i) {
    CSocket conn;
    CSocketAddress from;
    if (AcceptWaitingConnection(listening, &conn, &from) != 0) break;
    // An IPv4 peer of a dual-stack socket is the IPv4 client it is.
    const std::string address = ClientAddressText(from);
    // Counted before it is taken: the lanes share the limit.
    if (m_owner.m_nConnections.fetch_add(1) >= m_owner.m_settings.nMaxConnections) {
      m_owner.m_nConnections.fetch_sub(1);
      ++m_nRefused;
      // One line a minute at most, with the count: a flood of connections is no flood of
      // lines.
      if (Clock::now() - m_tRefusedLogged >= std::chrono::minutes(1)) {
        Log("RADSEC-CONNECTION-LIMIT", address,
            "limit=" + std::to_string(m_owner.m_settings.nMaxConnections) +
                " refused=" + std::to_string(m_nRefused));
        m_nRefused = 0;
        m_tRefusedLogged = Clock::now();
      }
      continue;
    }
    auto c = std::make_unique<CConnection>();
    c->sock = std::move(conn);
    // Replies go out as they are written, not held back for the peer's acknowledgement.
    SetNoDelay(c->sock);
    c->pTls = std::make_unique<CTlsSession>(*m_owner.m_pContext);
    c->peer.strAddress = address;
    c->peer.strShownAs = address;
    c->tDeadline = Clock::now() + kHandshakeTime;
    m_arrConnections.push_back(std::move(c));
  }
}

bool CRadSecThread::CLane::Identify(CConnection& c) {
  CTlsSession& tls = *c.pTls;
  const std::string psk = tls.PskIdentity();
  const std::string fingerprint = tls.PeerFingerprint();
  const std::vector<std::string> names = tls.PeerNames();
  const bool chained = tls.PeerChainVerified();
  const CRadSecClient* client =
      FindRadSecClient(m_owner.m_arrClients, psk, fingerprint, names, chained);
  if (!client) {
    std::string detail = psk.empty() ? "cert-sha256=" + fingerprint : "psk=" + psk;
    if (!names.empty()) detail += " cert-name=" + names.front();
    if (psk.empty() && !chained) detail += " (not signed by RadSecCA)";
    Log("RADSEC-UNKNOWN-CLIENT", c.peer.strAddress, detail);
    return false;
  }
  c.peer.pClient = client;
  c.peer.strShownAs = client->strName;
  c.peer.strRequestPeer = client->strNas.empty() ? c.peer.strAddress : client->strNas;
  c.peer.bRadius11 = tls.Protocol() == kAlpnRadius11;
  const std::string detail = "name=" + client->strName + " address=" + c.peer.strAddress + " " +
                             tls.Version() + (c.peer.bRadius11 ? " radius/1.1" : " radius/1.0");
  if (m_owner.m_settings.version == RadSecVersion::V11 && !c.peer.bRadius11) {
    Log("RADSEC-VERSION-REFUSED", c.peer.strShownAs, detail + " (RadSecVersion is 1.1)");
    return false;
  }
  Log("RADSEC-CONNECTED", c.peer.strShownAs, detail);
  return true;
}

bool CRadSecThread::CLane::Serve(CConnection& c) {
  c.bMore = false;
  if (!c.bEstablished) {
    const int step = c.pTls->AcceptStep(c.sock);
    if (step < 0) {
      Log("RADSEC-HANDSHAKE-FAILED", c.peer.strAddress, c.pTls->Error());
      return false;
    }
    if (step == 0) return true;
    c.bEstablished = true;
    if (!Identify(c)) return false;
    c.tDeadline = IdleEnd();
    // Requests may have come with the end of the handshake: read on.
  }
  bool ended = false;
  bool failed = false;
  char buf[16 * 1024];
  while (c.stream.Buffered() < kReadCap) {
    const long n = c.pTls->ReceiveNow(buf, sizeof buf);
    if (n == CTlsSession::kWouldBlock) break;
    if (n <= 0) {
      ended = true;
      failed = n < 0;
      break;
    }
    c.stream.Append(buf, static_cast<size_t>(n));
  }
  // The session may hold more than was read: served again without a wait.
  if (!ended && c.stream.Buffered() >= kReadCap) c.bMore = true;
  bool malformed = false;
  // A connection that ends still has what it sent before decided and answered.
  if (!Dispatch(c, ended, &malformed)) return false;
  if (malformed) {
    Log("RADSEC-MALFORMED", c.peer.strShownAs,
        "address=" + c.peer.strAddress + " a Length field below 20 or above 4096");
    return false;
  }
  if (ended) {
    if (failed) Log("RADSEC-RECEIVE-FAILED", c.peer.strShownAs, c.pTls->Error());
    if (c.stream.Buffered() > 0) {
      Log("RADSEC-CUT", c.peer.strShownAs,
          "address=" + c.peer.strAddress + " " + std::to_string(c.stream.Buffered()) +
              " octets of a packet left when the connection ended");
    }
    return false;
  }
  return true;
}

bool CRadSecThread::CLane::Dispatch(CConnection& c, bool all, bool* malformed) {
  for (;;) {
    m_arrPackets.clear();
    const unsigned char* packet = nullptr;
    size_t length = 0;
    CRadSecStream::Take take = CRadSecStream::Take::NeedMore;
    while (m_arrPackets.size() < m_owner.m_settings.nMaxInFlight &&
           (take = c.stream.Next(&packet, &length)) == CRadSecStream::Take::Packet) {
      m_arrPackets.emplace_back(reinterpret_cast<const char*>(packet), length);
    }
    *malformed = take == CRadSecStream::Take::Malformed;
    if (m_arrPackets.empty()) return true;
    c.tDeadline = IdleEnd();
    m_strReplies.clear();
    m_pDispatcher->Dispatch(c.peer, m_arrPackets, &m_strReplies);
    if (!m_strReplies.empty() &&
        c.pTls->Send(m_strReplies.data(), m_strReplies.size(), kSendTimeoutMs) < 0) {
      Log("RADSEC-SEND-FAILED", c.peer.strShownAs, c.pTls->Error());
      return false;
    }
    // The limit was reached with more waiting: the next pass takes them, after the other
    // connections had theirs.
    const bool full = m_arrPackets.size() >= m_owner.m_settings.nMaxInFlight;
    if (*malformed || !full) return true;
    if (!all) {
      c.bMore = true;
      return true;
    }
  }
}

void CRadSecThread::CLane::Close(CConnection& c) {
  if (c.bEstablished) c.pTls->Close();
  c.sock.Close();
  m_owner.m_nConnections.fetch_sub(1);
}

CRadSecThread::CRadSecThread(RadSecDispatcherFactory dispatchers)
    : m_fnDispatchers(std::move(dispatchers)) {}

CRadSecThread::~CRadSecThread() {
  AskStop();
  Stop();
}

void CRadSecThread::ShutdownSocket() {
  std::lock_guard<std::mutex> hold(m_socketsLock);
  for (CSocket& listening : m_arrSockets) listening.Shutdown();
}

bool CRadSecThread::IsSocketOpen() const {
  std::lock_guard<std::mutex> hold(m_socketsLock);
  return std::any_of(m_arrSockets.begin(), m_arrSockets.end(),
                     [](const CSocket& listening) { return listening.IsOpen(); });
}

void CRadSecThread::CloseSockets() {
  std::lock_guard<std::mutex> hold(m_socketsLock);
  m_arrSockets.clear();
}

bool CRadSecThread::Listen() {
  // The listener binds its own sockets each start: nothing is handed over.
  std::vector<CBoundSocket> none;
  for (const std::string& address : m_settings.arrAddresses) {
    CSocket listening;
    int result = BindOrTakeOver(&listening, SocketKind::kTcp, address, m_settings.nPort, &none);
    if (result == 0 &&
        (ListenOnSocket(listening, 128) != 0 || MakeAcceptsNonBlocking(listening) != 0)) {
      result = 2;
    }
    if (result != 0) {
      // Which address of the list, and why.
      const std::string where =
          AddressAndPort(address, m_settings.nPort) + " (" + LastSocketError() + ")";
      CloseSockets();
      ReportError(result == 1 ? "Error Creating the RadSec Socket for " + where + "."
                              : "Error Binding RadSec Port " + where + ".");
      RecordStartFailure(result == 1 ? "Error Creating Socket" : "Error Binding " + where);
      return false;
    }
    std::lock_guard<std::mutex> hold(m_socketsLock);
    m_arrSockets.push_back(std::move(listening));
  }
  return true;
}

std::string CRadSecThread::PskKeyOf(const std::string& identity) const {
  for (const CRadSecClient& client : m_arrClients) {
    if (client.proof == RadSecProof::Psk && client.strMatch == identity) return client.strPskKey;
  }
  return {};
}

bool CRadSecThread::Prepare() {
  const TablesPtr tables = CurrentTables();
  std::vector<std::string> problems;
  m_settings = ReadRadSecSettings(tables->ConfigTable, &problems);
  for (const std::string& problem : problems) ReportError(problem);
  std::string error;
  if (ReadRadSecClientsFile(&m_arrClients, &error) != 0) {
    ReportError("Error Loading RadSec Clients File: " + error);
    RecordStartFailure("RadSec Clients File: " + error);
    return false;
  }
  CTlsServerOptions options;
  options.strCertificate = m_settings.strCertificate;
  options.strKey = m_settings.strKey;
  if (options.strCertificate.empty() && options.strKey.empty()) {
    options.strCertificate = kRadSecCertificateFile;
    options.strKey = kRadSecKeyFile;
    bool made = false;
    if (MakeRadSecCertificate(&made, &error) != 0) {
      ReportError("Error Making the RadSec Certificate: " + error);
      RecordStartFailure("RadSec Certificate: " + error);
      return false;
    }
    if (made) {
      ReportInfo("RadSec Certificate Made: " + options.strCertificate + " (key " + options.strKey +
                 ").");
    }
  }
  bool certificates = false;
  bool named = false;
  for (const CRadSecClient& client : m_arrClients) {
    if (client.proof != RadSecProof::Psk) certificates = true;
    if (client.proof == RadSecProof::CertificateName) named = true;
    if (client.proof == RadSecProof::Psk && !options.fnPskKey) {
      options.fnPskKey = [this](const std::string& identity) { return PskKeyOf(identity); };
    }
  }
  if (named && m_settings.strCa.empty()) {
    ReportError("RadSecCA Not Set in VyrRadius.cfg: the cert-name Clients Cannot Connect.");
  }
  // A client without a PSK of its own is asked for its certificate.
  options.bAskCertificate = certificates || !options.fnPskKey;
  options.strCaFile = m_settings.strCa;
  switch (m_settings.version) {
    case RadSecVersion::V10:
      options.arrProtocols = {kAlpnRadius10};
      break;
    case RadSecVersion::V11:
      options.arrProtocols = {kAlpnRadius11};
      break;
    case RadSecVersion::Both:
      options.arrProtocols = {kAlpnRadius11, kAlpnRadius10};
      break;
  }
  m_pContext = CTlsContext::MakeServer(options, &error);
  if (!m_pContext) {
    ReportError("Error Loading the RadSec Certificate: " + error);
    RecordStartFailure("RadSec Certificate: " + error);
    return false;
  }
  if (!Listen()) return false;
  std::string where;
  for (const std::string& address : m_settings.arrAddresses) {
    where += (where.empty() ? "" : ", ") + AddressAndPort(address, m_settings.nPort);
  }
  m_nBoundPort = m_settings.nPort;
  ConsoleEcho("RadSec Listening on Port " + std::to_string(m_settings.nPort));
  ReportInfo("RADIUS over TLS Port " + where + ", Certificate SHA256 Fingerprint " +
             CertificateFileFingerprint(options.strCertificate) + ", " +
             std::to_string(m_arrClients.size()) + " Clients.");
  return true;
}

int CRadSecThread::Run() {
  if (!Prepare()) return 1;
  for (size_t i = 0; i < m_settings.nThreads; ++i) {
    // The handlers come from the listeners over UDP, which may still be starting.
    std::unique_ptr<CRadSecDispatcher> dispatcher = m_fnDispatchers();
    const auto giveUp = Clock::now() + kHandlersWait;
    while (!dispatcher && !m_hStopEvent.IsSet() && Clock::now() < giveUp) {
      m_hStopEvent.Wait(20);
      dispatcher = m_fnDispatchers();
    }
    if (!dispatcher) break;
    auto lane = std::make_unique<CLane>(*this, std::move(dispatcher));
    if (!lane->Start(m_nMode)) break;
    m_arrLanes.push_back(std::move(lane));
  }
  if (m_arrLanes.empty() && !m_hStopEvent.IsSet()) {
    ReportError(
        "Error Starting RADIUS over TLS: the Authentication and Accounting Services "
        "Do Not Run.");
    RecordStartFailure("No Authentication and Accounting Handlers");
  }
  if (m_arrLanes.empty()) {
    m_nBoundPort = 0;
    CloseSockets();
    return 1;
  }
  std::vector<bool> ready;
  while (!m_hStopEvent.IsSet()) WaitForAnyReadable({}, 1000, &ready, m_wake.Fd());
  for (auto& lane : m_arrLanes) lane->AskStop();
  for (auto& lane : m_arrLanes) {
    // A lane that not even a cancel ended is left to its thread rather than freed under it.
    if (!lane->Stop() && !lane->HasEnded()) static_cast<void>(lane.release());
  }
  m_arrLanes.clear();
  m_nBoundPort = 0;
  CloseSockets();
  return 0;
}

}  // namespace vyr
