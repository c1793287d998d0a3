#include "tool/ctl/Vyrctl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <chrono>
#include <functional>
#include <istream>
#include <ostream>
#include <thread>
#include <utility>

#include "common/Text.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Terminal.h"
#include "platform/Tls.h"
#include "tool/core/AdminLink.h"
#include "tool/core/ConfigTables.h"
#include "tool/core/FieldChecks.h"
#include "tool/core/HostSettings.h"
#include "tool/core/ServiceCommands.h"
#include "tool/core/SummaryTable.h"
#include "tool/core/UserCommands.h"
#include "tool/ctl/CommandLine.h"
#include "tool/ctl/CtlHelp.h"

namespace vyr {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMask[] = "********";
constexpr char kUserError[] = "Error Accessing User - User may not exist.";
constexpr long long kDefaultTimeout = 10;
constexpr char kDefaultHost[] = "127.0.0.1";
// Secrets and passwords are single lines; a larger file is not one.
constexpr size_t kSecretFileLimit = 4096;

// The options every command takes.
constexpr const char* kGlobalOptions[] = {"help", "json",        "host",  "port",
                                          "link", "secret-file", "trust", "timeout"};

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The text of a pair as the server sent it: an empty side travels as " ".
std::string Unpadded(const std::string& value) { return value == " " ? std::string() : value; }

// The first line of a text, without its line end.
std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

class CContext {
 public:
  CContext(const CCommandLine& line, const StringTable& env, CCtlStreams& io,
           std::vector<std::string> args)
      : m_line(line), m_env(env), m_io(io), m_args(std::move(args)) {}

  const CCommandLine& Line() const { return m_line; }
  CCtlStreams& Io() { return m_io; }
  const std::vector<std::string>& Args() const { return m_args; }
  const std::string& Arg(size_t i) const { return m_args[i]; }

  // Reads the port, host, time limit and secret; 0, or the exit code of what is wrong.
  int ReadTarget();

  CAdminLink Link() const { return CAdminLink(m_target, m_limit); }
  // The same link at another address or port (a moved server): the TLS link trusts what is
  // remembered there.
  CAdminLink LinkTo(const std::string& host, uint16_t port, std::chrono::milliseconds limit) const {
    LinkTarget target = m_target;
    if (host != target.strHost || port != target.nPort) {
      target.strHost = host;
      target.nPort = port;
      target.strFingerprint = target.bTls ? CHostSettings().Trusted(host, port) : std::string();
    }
    return CAdminLink(target, limit);
  }
  const LinkTarget& Target() const { return m_target; }
  std::chrono::seconds Limit() const { return m_limit; }
  std::string Server() const { return ServerOf(m_target.strHost, m_target.nPort); }
  static std::string ServerOf(const std::string& host, uint16_t port) {
    return host + ":" + std::to_string(port);
  }

  int Fail(const std::string& text) {
    m_io.err << "vyrctl: " << text << "\n";
    return kCtlFailure;
  }
  int Usage(const std::string& text) {
    m_io.err << "vyrctl: " << text << "\nTry \"vyrctl "
             << (m_args.empty() && m_line.vecWords.empty() ? "" : m_line.vecWords[0] + " ")
             << "--help\".\n";
    return kCtlUsage;
  }
  // Why the link's last exchange failed, naming the server.
  std::string Cause(const CAdminLink& link) const { return CauseAt(link, Server()); }
  std::string CauseAt(const CAdminLink& link, const std::string& server) const {
    if (link.TimedOut()) {
      return "No answer from " + server + " within " + std::to_string(m_limit.count()) + " s.";
    }
    switch (link.LastFailure()) {
      case LinkFailure::Connect:
        return server + " refused the connection or cannot be reached: is VyrRadius running?";
      case LinkFailure::Send:
        return "The connection to " + server + " broke while sending.";
      case LinkFailure::Receive:
        return "The connection to " + server + " broke while receiving.";
      case LinkFailure::Certificate:
        if (!link.Target().strFingerprint.empty()) {
          return server + " presented another certificate than the one trusted (SHA256 " +
                 link.PresentedFingerprint() + " instead of " + link.Target().strFingerprint +
                 "): nothing was sent. If the server's certificate was changed on purpose, "
                 "compare the new fingerprint with the one the server wrote at its start and "
                 "accept it with --trust " +
                 link.PresentedFingerprint() + ".";
        }
        return FailureText(link);
      case LinkFailure::Tls:
        return FailureText(link) + " Is " + server +
               " the server's TLS port (AdminTLSPort)? The plain link is chosen with --link "
               "plain.";
      case LinkFailure::TooLarge:
        return FailureText(link);
      case LinkFailure::None:
        break;
    }
    return {};
  }
  // What an empty reply means.
  std::string NoAnswer() const {
    return Server() +
           " closed the connection without an answer: the secret may be wrong, or this "
           "machine's address may not be listed in the server's clients file "
           "(config/Clients.cfg).";
  }
  // Reports a failed exchange.
  int LinkFailed(const CAdminLink& link, const std::string& what = std::string()) {
    return Fail(what.empty() ? Cause(link) : what + " " + Cause(link));
  }

  bool Json() const { return m_line.bJson; }
  void PrintJson(const QJsonObject& object) {
    m_io.out << QJsonDocument(object).toJson(QJsonDocument::Indented).toStdString();
  }
  // A secret as it is printed: masked unless --show-secrets.
  std::string Secret(const std::string& value) const {
    return value.empty() || m_line.bShowSecrets ? value : kMask;
  }

  // Reads a secret or password file that only its owner may read; 0 or the exit code.
  int ReadPrivate(const std::string& path, const char* what, std::string* text);

 private:
  // The TLS link: the fingerprint to trust for the target, remembered, given with --trust
  // or accepted at the prompt; 0 or the exit code.
  int ReadTrust();

  const CCommandLine& m_line;
  const StringTable& m_env;
  CCtlStreams& m_io;
  std::vector<std::string> m_args;
  LinkTarget m_target;
  std::chrono::seconds m_limit{kDefaultTimeout};
};

int CContext::ReadPrivate(const std::string& path, const char* what, std::string* text) {
  std::string data;
  switch (ReadPrivateFile(path, kSecretFileLimit, &data)) {
    case PrivateFile::Read:
      break;
    case PrivateFile::CannotOpen:
      return Fail(std::string("cannot read the ") + what + " file " + path + ": " +
                  ErrnoText(LastError()) + ".");
    case PrivateFile::NotPrivate:
      return Fail(std::string("the ") + what + " file " + path +
                  " is not a file of yours that only you may read or write: make it so "
                  "(chmod 600 " +
                  path + ") or use another.");
    case PrivateFile::TooLarge:
      return Fail(std::string("the ") + what + " file " + path + " is too large for a " + what +
                  ".");
  }
  *text = FirstLine(data);
  if (text->empty()) {
    return Fail(std::string("the ") + what + " file " + path + " holds no " + what +
                " on its first line.");
  }
  return kCtlSuccess;
}

int CContext::ReadTrust() {
  const CHostSettings settings;
  const std::string stored = settings.Trusted(m_target.strHost, m_target.nPort);
  const std::string& given = m_line.strTrust;
  if (m_line.bTrustGiven && !SameFingerprint(given, given)) {
    return Usage("--trust " + given +
                 " is no SHA-256 fingerprint (32 pairs of hex digits, as \"AB:01:...\").");
  }
  // What is trusted already goes to the exchange, which refuses a changed certificate.
  if (!stored.empty() && (!m_line.bTrustGiven || SameFingerprint(given, stored))) {
    m_target.strFingerprint = stored;
    return kCtlSuccess;
  }
  // A link trusting nothing stops after the handshake, before anything is sent.
  CAdminLink probe(m_target, m_limit);
  std::string reply;
  probe.Request("READY", &reply);
  if (probe.LastFailure() != LinkFailure::Certificate) return LinkFailed(probe);
  const std::string presented = probe.PresentedFingerprint();
  const std::string compare =
      "Compare it with the fingerprint the server wrote at its first start (on its console, in "
      "the system log and in its administration log).";
  if (m_line.bTrustGiven) {
    if (!SameFingerprint(given, presented)) {
      return Fail(Server() + " presented the certificate SHA256 " + presented +
                  ", not the one given with --trust: nothing was sent.");
    }
  } else if (!m_io.bInputIsTerminal) {
    return Fail(Server() + " presented a certificate this account does not trust yet (SHA256 " +
                presented + "): nothing was sent. " + compare + " Then run again with --trust " +
                presented + ".");
  } else {
    m_io.err << Server() << " presented a certificate this account does not trust yet:\n  SHA256 "
             << presented << "\n"
             << compare << "\nTrust it? [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(m_io.in, answer)) answer.clear();
    answer = ToLower(std::string(Trim(answer)));
    if (answer != "y" && answer != "yes") {
      return Fail("the certificate was not trusted: nothing was sent.");
    }
  }
  if (!settings.Trust(m_target.strHost, m_target.nPort, presented)) {
    m_io.err << "vyrctl: the trusted fingerprint could not be remembered; it is used this time "
                "only.\n";
  }
  m_target.strFingerprint = presented;
  return kCtlSuccess;
}

int CContext::ReadTarget() {
  long long number = 0;
  if (m_line.bTimeoutGiven) {
    if (!ReadIntegerField(m_line.strTimeout, 1, 3600, &number)) {
      return Usage("the time limit " + m_line.strTimeout +
                   " is not a number of seconds from 1 to 3600.");
    }
    m_limit = std::chrono::seconds(number);
  }
  const std::string link =
      ToLower(m_line.bLinkGiven ? m_line.strLink : Lookup(m_env, "VYRCTL_LINK"));
  if (link == "plain") {
    m_target.bTls = false;
  } else if (link.empty() || link == "tls") {
    m_target.bTls = true;
  } else {
    return Usage(std::string(m_line.bLinkGiven ? "--link " : "VYRCTL_LINK ") + link +
                 " names no link: use tls or plain.");
  }
  m_target.nPort = static_cast<uint16_t>(m_target.bTls ? kDefaultHostTlsPort : kDefaultHostPort);
  const std::string& envPort = Lookup(m_env, "VYRCTL_PORT");
  if (m_line.bPortGiven || !envPort.empty()) {
    const std::string& text = m_line.bPortGiven ? m_line.strPort : envPort;
    if (!ReadIntegerField(text, 1, 65535, &number)) {
      return Usage(std::string(m_line.bPortGiven ? "the port " : "VYRCTL_PORT ") + text +
                   " is not a port from 1 to 65535.");
    }
    m_target.nPort = static_cast<uint16_t>(number);
  }
  const std::string& envHost = Lookup(m_env, "VYRCTL_HOST");
  std::string host = m_line.bHostGiven ? m_line.strHost : envHost;
  if (m_line.bHostGiven && host.empty()) return Usage("the option --host needs an address.");
  // The server on this machine, where the shipped files listen and list their one client.
  if (host.empty()) host = kDefaultHost;
  if (!IsDottedQuad(host)) {
    if (LooksLikeAddress(host)) {
      return Usage(host +
                   " is no IPv4 address (four numbers from 0 to 255, as 192.0.2.10) and "
                   "no host name.");
    }
    in_addr addr{};
    if (!ResolveIPv4(host, &addr)) return Fail("cannot find the IPv4 address of " + host + ".");
    host = FormatIPv4(addr);
  }
  m_target.strHost = host;
  if (m_line.bSecretFileGiven && m_line.strSecretFile == "-") {
    // The first line of standard input, as --password-file - reads a password.
    if (!std::getline(m_io.in, m_target.strSecret)) m_target.strSecret.clear();
    if (!m_target.strSecret.empty() && m_target.strSecret.back() == '\r') {
      m_target.strSecret.pop_back();
    }
    if (m_target.strSecret.empty()) return Usage("no shared secret on standard input.");
  } else if (m_line.bSecretFileGiven) {
    if (m_line.strSecretFile.empty()) return Usage("the option --secret-file needs a file.");
    if (int rc = ReadPrivate(m_line.strSecretFile, "secret", &m_target.strSecret)) return rc;
  } else {
    m_target.strSecret = FirstLine(Lookup(m_env, "VYRCTL_SECRET"));
    if (m_target.strSecret.empty()) {
      return Usage("no shared secret: give --secret-file FILE or set VYRCTL_SECRET.");
    }
  }
  return m_target.bTls ? ReadTrust() : kCtlSuccess;
}

// A change sent without an answer within the time limit may still be made by the server.
int ChangeFailed(CContext& ctx, const CAdminLink& link, const char* word) {
  if (link.TimedOut() && link.LastFailure() == LinkFailure::Receive) {
    return ctx.Fail(UnansweredText(word, link));
  }
  return ctx.LinkFailed(link);
}

// "the password", "the key X": the value named in a refusal.
int Refuse(CContext& ctx, const std::string& named, const std::string& reason) {
  return ctx.Usage(named + " " + reason + "; nothing was sent.");
}

int CmdReady(CContext& ctx) {
  if (int rc = ctx.ReadTarget()) return rc;
  CAdminLink link = ctx.Link();
  std::string reply;
  if (link.Request("READY", &reply) != 0) return ctx.LinkFailed(link);
  if (reply.empty()) return ctx.Fail(ctx.NoAnswer());
  if (reply != "SUCCESS") return ctx.Fail(ctx.Server() + " answered \"" + reply + "\" to READY.");
  if (ctx.Json()) {
    ctx.PrintJson(QJsonObject{{"ready", true}, {"server", Q(ctx.Server())}});
  } else {
    ctx.Io().out << ctx.Server() << " is ready.\n";
  }
  return kCtlSuccess;
}

// The service arguments of vyrctl, by the ServiceBit's position.
constexpr const char* kServiceArgs[] = {"auth", "acct", "admin"};

// The states as lines "Authentication: running", or as the JSON object {"auth": ...}.
void PrintStates(CContext& ctx, const ReportedStates& states) {
  for (size_t i = 0; i < states.size(); ++i) {
    ctx.Io().out << ServiceName(i) << ": " << (states[i].empty() ? "not reported" : states[i])
                 << "\n";
  }
}
QJsonObject StatesJson(const ReportedStates& states) {
  QJsonObject object;
  for (size_t i = 0; i < states.size(); ++i) {
    if (!states[i].empty()) object[kServiceArgs[i]] = Q(states[i]);
  }
  return object;
}

int CmdStatus(CContext& ctx) {
  if (int rc = ctx.ReadTarget()) return rc;
  CAdminLink link = ctx.Link();
  ReportedStates states;
  const int asked = AskServiceStates(link, &states);
  if (asked < 0) return ctx.LinkFailed(link);
  if (asked > 0) {
    // Silence is a wrong secret, or a server that predates the command: READY tells which.
    CAdminLink ready = ctx.Link();
    std::string reply;
    if (ready.Request("READY", &reply) == 0 && reply == "SUCCESS") {
      return ctx.Fail(ctx.Server() +
                      " does not report its services' states: the server is older than the "
                      "command SERVICE_STATUS.");
    }
    return ctx.Fail(ctx.NoAnswer());
  }
  if (ctx.Json()) {
    ctx.PrintJson(QJsonObject{{"server", Q(ctx.Server())}, {"services", StatesJson(states)}});
  } else {
    PrintStates(ctx, states);
  }
  // As systemctl is-active does, for monitoring checks: 3 while any service is stopped.
  for (const std::string& state : states) {
    if (state == "stopped") return kCtlStopped;
  }
  return kCtlSuccess;
}

struct ServiceAction {
  const char* pszVerb;
  const char* pszService;
  const char* pszWord;
  const char* pszDone;
  unsigned nServices;  // the services it restarts or stops
  // The administration service goes on answering, so the states are asked afterwards.
  bool bStates;
};

constexpr ServiceAction kServiceActions[] = {
    {"restart", "auth", "RESTART_AUTH", "The authentication service restarts.", kAuthService, true},
    {"restart", "acct", "RESTART_ACCT", "The accounting service restarts.", kAcctService, true},
    {"restart", "all", "RESTART_ALL", "All three services restart.",
     kAuthService | kAcctService | kAdminService, true},
    {"stop", "auth", "STOP_AUTH",
     "The authentication service stops; it comes back when the server is started again.",
     kAuthService, true},
    {"stop", "acct", "STOP_ACCT",
     "The accounting service stops; it comes back when the server is started again.", kAcctService,
     true},
    {"stop", "admin", "STOP_ADMINSVC",
     "The administration service stops; remote administration ends until the server is "
     "started again.",
     kAdminService, false},
    {"stop", "all", "SHUTDOWN", "All three services stop; the server ends.",
     kAuthService | kAcctService | kAdminService, false},
    {"shutdown", "", "SHUTDOWN", "All three services stop; the server ends.",
     kAuthService | kAcctService | kAdminService, false},
};

// The dialog's texts for a command word: a failed request, a reply other than "SUCCESS".
std::pair<std::string, std::string> ServiceTexts(const std::string& word) {
  for (const ServiceCommand& command : ServiceCommands()) {
    if (word == command.pszWord) return {command.pszRequestFailed, command.pszNotSuccess};
  }
  return {"Daemon Restart Failed!", "Restart Failed!"};
}

// Sends a service command word; 0 when the server answered "SUCCESS".
int SendServiceWord(CContext& ctx, const std::string& word) {
  const auto [requestFailed, notSuccess] = ServiceTexts(word);
  CAdminLink link = ctx.Link();
  std::string reply;
  if (link.Request(word, &reply) != 0) {
    // The server has the command: it may still carry it out once it goes on.
    if (link.TimedOut() && link.LastFailure() == LinkFailure::Receive) {
      return ctx.Fail(UnansweredText(word, link));
    }
    return ctx.LinkFailed(link, requestFailed);
  }
  if (reply.empty()) return ctx.Fail(notSuccess + " " + ctx.NoAnswer());
  if (reply != "SUCCESS") return ctx.Fail(notSuccess + " The server answered \"" + reply + "\".");
  return kCtlSuccess;
}

// The restart both faces share, with its outcome as vyrctl's exit code: 0 only when the
// restarted worker answers and every service runs. With a newSecret (this workstation's own
// secret just written) the restarted server is asked with it.
int RestartConfirmed(CContext& ctx, const std::string& newSecret = {}) {
  CAdminLink link = ctx.Link();
  const CRestartResult result = RestartServer(link, "", newSecret);
  switch (result.outcome) {
    case RestartOutcome::Succeeded:
      return kCtlSuccess;
    case RestartOutcome::Failed:
      return ctx.LinkFailed(link, "Daemon Restart Failed!");
    case RestartOutcome::Refused:
      return ctx.Fail("Restart Failed! The server answered \"" + result.strDetail + "\".");
    default: {
      // The dialog's line breaks, as a terminal's.
      std::string text = result.strDetail;
      for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.replace(at, 2, "\n");
      }
      return ctx.Fail(text);
    }
  }
}

int CmdService(CContext& ctx) {
  const std::string& verb = ctx.Line().vecWords[0];
  const std::string service = ctx.Args().empty() ? std::string() : ctx.Arg(0);
  if (verb == "restart" && service == "admin") {
    return ctx.Usage(
        "the administration link has no command that restarts the administration service "
        "alone: \"vyrctl restart all\" restarts all three.");
  }
  const ServiceAction* action = nullptr;
  for (const ServiceAction& a : kServiceActions) {
    if (verb == a.pszVerb && service == a.pszService) action = &a;
  }
  if (action == nullptr) {
    return ctx.Usage("\"" + service + "\" names no service: use " +
                     (verb == "restart" ? "auth, acct or all." : "auth, acct, admin or all."));
  }
  if (int rc = ctx.ReadTarget()) return rc;
  if (std::string(action->pszWord) == "RESTART_ALL") {
    if (int rc = RestartConfirmed(ctx)) return rc;
  } else if (int rc = SendServiceWord(ctx, action->pszWord)) {
    return rc;
  }
  // The states once the server has acted; a server that does not report them gives none.
  ReportedStates states;
  CAdminLink link = ctx.Link();
  const bool reported =
      action->bStates &&
      AwaitServiceStates(link, verb == "restart" && service == "all", &states) == 0;
  std::string stillStopped;
  for (size_t i = 0; reported && verb == "restart" && i < 3; ++i) {
    if ((action->nServices & (1u << i)) != 0 && states[i] == "stopped") {
      stillStopped += std::string(stillStopped.empty() ? "" : " and ") + kServiceArgs[i];
    }
  }
  if (ctx.Json()) {
    QJsonObject object{{"command", action->pszWord}, {"reply", "SUCCESS"}};
    if (reported) object["services"] = StatesJson(states);
    ctx.PrintJson(object);
  } else {
    if (stillStopped.empty()) ctx.Io().out << action->pszDone << "\n";
    if (reported) PrintStates(ctx, states);
  }
  if (!stillStopped.empty()) {
    return ctx.Fail("the server reports " + stillStopped +
                    " stopped: a restart does not start a stopped service, which stays "
                    "stopped until the server is started again on its machine.");
  }
  return kCtlSuccess;
}

// The services restart one after the other, the administration service last, and its old
// worker already sends the reloaded tables: a command sent right after could meet the
// moment between that worker's end and the new one's start. So READY is asked in quick
// turns until an answer follows a refused connection, or answers have come steadily for
// a while (the new worker may have started before the change was seen).
int SettleAfterRestart(CContext& ctx, const std::string& host, uint16_t port,
                       Clock::time_point deadline) {
  constexpr auto kSteady = std::chrono::seconds(2);
  bool refused = false;
  const Clock::time_point steadyUntil = Clock::now() + kSteady;
  while (Clock::now() < deadline) {
    CAdminLink link = ctx.LinkTo(host, port, std::chrono::milliseconds(1000));
    std::string reply;
    const bool answered = link.Request("READY", &reply) == 0 && reply == "SUCCESS";
    if (answered && (refused || Clock::now() >= steadyUntil)) return kCtlSuccess;
    if (!answered) refused = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ctx.Fail("The server restarted, but " + CContext::ServerOf(host, port) +
                  " did not answer READY again within " + std::to_string(ctx.Limit().count()) +
                  " s.");
}

// "RESTART_ALL", then the table the server loaded (fetched with `word` from host:port)
// until it shows the change: only a server that restarted and read the new file sends it.
// A restarted server that cannot listen at a new address or port listens where it did
// before: when the new one never answers, the old one is asked.
int RestartAndWait(CContext& ctx, const std::string& host, uint16_t port, const char* word,
                   const std::function<bool(const StringTable&)>& restarted,
                   const std::string& newSecret = {}) {
  const LinkTarget& before = ctx.Target();
  const bool moved = host != before.strHost || port != before.nPort;
  if (!moved) return RestartConfirmed(ctx, newSecret);
  if (int rc = SendServiceWord(ctx, "RESTART_ALL")) return rc;
  const Clock::time_point deadline = Clock::now() + ctx.Limit();
  // 1 when the server at host:port shows the change, 0 when not (yet), -1 when out of time.
  const auto shows = [&](const std::string& atHost, uint16_t atPort, Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return -1;
    // Something else may hold the new port and never answer: ask in short turns.
    CAdminLink link = ctx.LinkTo(atHost, atPort, std::min(left, std::chrono::milliseconds(1000)));
    StringTable table;
    if (FetchTable(link, word, &table) != 0 || table.empty()) return 0;
    for (auto& [key, value] : table) value = Unpadded(value);
    return restarted(table) ? 1 : 0;
  };
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int there = shows(host, port, deadline);
    if (there == 1) return SettleAfterRestart(ctx, host, port, deadline);
    if (there < 0) break;
  }
  // The old worker sends the reloaded table too until it is restarted itself, so only a
  // server that still answers there once the time is up has stayed there.
  if (moved && shows(before.strHost, before.nPort, Clock::now() + ctx.Limit()) == 1) {
    return ctx.Fail("The server restarted with the change but could not listen at " +
                    CContext::ServerOf(host, port) + ", so it listens at " + ctx.Server() +
                    " as before (BIND_PREVIOUS in its administration log): mend IPAddress or "
                    "AdminPort with \"vyrctl config set\".");
  }
  return ctx.Fail("The server took RESTART_ALL, but " + CContext::ServerOf(host, port) +
                  " did not send the changed " +
                  (std::string(word) == "SEND_CONFIG" ? "configuration" : "clients list") +
                  " within " + std::to_string(ctx.Limit().count()) +
                  " s after it: check the server's administration log and configuration.");
}

// Fetches a table the server loaded; 0 or the exit code. An empty table is no answer.
int FetchLoaded(CContext& ctx, const char* word, const char* what, StringTable* table) {
  CAdminLink link = ctx.Link();
  if (FetchTable(link, word, table) != 0) return ctx.LinkFailed(link);
  if (table->empty()) {
    return ctx.Fail(ctx.NoAnswer() + " (A " + what +
                    " too large for one message is not sent "
                    "either.)");
  }
  for (auto& [key, value] : *table) value = Unpadded(value);
  return kCtlSuccess;
}

// Writes a table back, based on the version it was read at (`read`, fetched with
// fetchWord); 0 or the exit code. A file changed since is left alone, and what changed is
// said, so that nothing written by someone else is lost.
int WriteBack(CContext& ctx, const char* word, const StringTable& table, const char* what,
              const char* fetchWord, const StringTable& read, bool allSecret) {
  CAdminLink link = ctx.Link();
  std::string refusal;
  const int sent = SendTable(link, word, table, &refusal);
  if (sent == 1) {
    return ctx.Fail(std::string("the ") + what +
                    " would be too large for one message; nothing "
                    "was sent.");
  }
  if (sent == 2 && refusal.find("Changed Since Read") == std::string::npos) {
    return ctx.Fail(refusal + "\nNothing was written.");
  }
  if (sent == 2) {
    StringTable now;
    if (int rc = FetchLoaded(ctx, fetchWord, what, &now)) return rc;
    const std::string difference = TableDifference(
        read, now,
        [&](const std::string& key, const std::string& value) {
          return allSecret || IsSecretConfigKey(key) ? ctx.Secret(value) : value;
        },
        "\n");
    return ctx.Fail(refusal + "\nNothing was written. Since it was read, the " + what +
                    (difference.empty() ? std::string(" changed only in lines without a value.\n")
                                        : std::string(" changed:\n") + difference) +
                    "Run the command again to change it as it is now.");
  }
  if (sent != 0) return ctx.LinkFailed(link, std::string("The ") + what + " was not written.");
  return kCtlSuccess;
}

std::vector<std::pair<std::string, std::string>> Sorted(const StringTable& table) {
  std::vector<std::pair<std::string, std::string>> rows(table.begin(), table.end());
  std::sort(rows.begin(), rows.end());
  return rows;
}

int CmdConfigShow(CContext& ctx) {
  if (int rc = ctx.ReadTarget()) return rc;
  StringTable config;
  if (int rc = FetchLoaded(ctx, "SEND_CONFIG", "configuration", &config)) return rc;
  QJsonObject json;
  for (const auto& [key, value] : Sorted(config)) {
    const std::string shown = IsSecretConfigKey(key) ? ctx.Secret(value) : value;
    if (ctx.Json()) {
      json.insert(Q(key), Q(shown));
    } else {
      ctx.Io().out << key << " = " << shown << "\n";
    }
  }
  if (ctx.Json()) ctx.PrintJson(json);
  return kCtlSuccess;
}

// The text of --password-file, or of standard input when the option is "-" or `fromInput`
// asks for it (at a terminal after `prompt`, without echo); *given false when neither
// applies. `what` names the text in the messages ("password", "value of DSNPass").
int ReadHiddenInput(CContext& ctx, const std::string& prompt, const std::string& what,
                    bool fromInput, std::string* text, bool* given) {
  *given = false;
  const CCommandLine& line = ctx.Line();
  if (line.bPasswordFileGiven && line.strPasswordFile != "-") {
    if (line.strPasswordFile.empty()) return ctx.Usage("the option --password-file needs a file.");
    if (int rc = ctx.ReadPrivate(line.strPasswordFile, "password", text)) return rc;
  } else if (line.bPasswordFileGiven || fromInput) {
    CCtlStreams& io = ctx.Io();
    if (io.bInputIsTerminal) {
      io.err << prompt << std::flush;
      if (!ReadLineWithoutEcho(text)) text->clear();
      // Typed unseen, so typed twice: a slip would store a value nobody knows.
      if (!text->empty()) {
        std::string again;
        io.err << "Retype the " << what << ": " << std::flush;
        if (!ReadLineWithoutEcho(&again)) again.clear();
        if (again != *text) {
          return ctx.Usage("the " + what + " typed the second time differs; nothing was sent.");
        }
      }
    } else if (!std::getline(io.in, *text)) {
      text->clear();
    }
    if (!text->empty() && text->back() == '\r') text->pop_back();
    if (text->empty()) return ctx.Usage("no " + what + " on standard input; nothing was sent.");
  } else {
    return kCtlSuccess;
  }
  *given = true;
  return kCtlSuccess;
}

// The password of a user, as ReadHiddenInput reads it, checked for what the link and the
// user file carry.
int ReadPassword(CContext& ctx, const std::string& name, bool fromInput, std::string* password,
                 bool* given) {
  if (int rc = ReadHiddenInput(ctx, "Password for " + name + ": ", "password", fromInput, password,
                               given)) {
    return rc;
  }
  if (!*given) return kCtlSuccess;
  const std::string reason = UncarriedReason(CarriedField::Password, *password);
  if (!reason.empty()) return Refuse(ctx, "the password", reason);
  return kCtlSuccess;
}

// The keys whose values the server binds to: a typo there takes the server off the network.
std::string CheckConfigValue(const std::string& key, std::string* value) {
  if (key == "IPAddress" && !value->empty() && !IsDottedQuad(*value)) {
    return "is not a dotted IPv4 address such as 192.0.2.15";
  }
  if (key == "Auth" || key == "Acct" || key == "AdminPort") {
    long long port = 0;
    if (!ReadIntegerField(*value, 1, 65535, &port)) return "is not a port from 1 to 65535";
    *value = std::to_string(port);
  }
  return {};
}

int CmdConfigSet(CContext& ctx) {
  std::vector<std::pair<std::string, std::string>> changes;
  // The one password key named without a value, which comes from a file or standard input.
  std::string hiddenKey;
  for (const std::string& arg : ctx.Args()) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos && IsSecretConfigKey(arg)) {
      if (!hiddenKey.empty()) {
        return ctx.Usage(
            "only one password key can take its value from a file or standard "
            "input at a time.");
      }
      hiddenKey = arg;
      continue;
    }
    if (eq == std::string::npos) return ctx.Usage("\"" + arg + "\" is not KEY=VALUE.");
    std::string key = arg.substr(0, eq);
    std::string value = arg.substr(eq + 1);
    // Any local user sees a program's arguments (ps, /proc): a password never travels there.
    if (IsSecretConfigKey(key) && !value.empty()) {
      return ctx.Usage("the value of " + key +
                       " is a password, which vyrctl does not take from its command line, where "
                       "other users of this machine can see it: give \"config set " +
                       key +
                       " --password-file FILE\" (\"-\" or no option: standard input); "
                       "nothing was sent.");
    }
    std::string reason = UncarriedReason(CarriedField::ConfigKey, key);
    if (!reason.empty()) return Refuse(ctx, "the key \"" + key + "\"", reason);
    reason = UncarriedReason(CarriedField::ConfigValue, value);
    if (reason.empty()) reason = CheckConfigValue(key, &value);
    if (!reason.empty()) return Refuse(ctx, "the value of " + key, reason);
    auto same = std::find_if(changes.begin(), changes.end(),
                             [&](const auto& change) { return change.first == key; });
    if (same != changes.end()) return ctx.Usage("the key " + key + " is given twice.");
    changes.emplace_back(std::move(key), std::move(value));
  }
  if (hiddenKey.empty() && ctx.Line().bPasswordFileGiven) {
    return ctx.Usage(
        "--password-file gives the value of a password key, which is named without "
        "a value: \"config set DSNPass --password-file FILE\".");
  }
  if (!hiddenKey.empty()) {
    const auto same = std::find_if(changes.begin(), changes.end(),
                                   [&](const auto& change) { return change.first == hiddenKey; });
    if (same != changes.end()) return ctx.Usage("the key " + hiddenKey + " is given twice.");
    std::string value;
    bool given = false;
    if (int rc =
            ReadHiddenInput(ctx, hiddenKey + ": ", "value of " + hiddenKey, true, &value, &given)) {
      return rc;
    }
    const std::string reason = UncarriedReason(CarriedField::ConfigValue, value);
    if (!reason.empty()) return Refuse(ctx, "the value of " + hiddenKey, reason);
    changes.emplace_back(hiddenKey, std::move(value));
  }
  if (int rc = ctx.ReadTarget()) return rc;
  StringTable config;
  if (int rc = FetchLoaded(ctx, "SEND_CONFIG", "configuration", &config)) return rc;
  const StringTable read = config;
  QJsonObject changed;
  QJsonArray unchanged;
  std::string report;
  for (const auto& [key, value] : changes) {
    auto it = config.find(key);
    const std::string shownNew = IsSecretConfigKey(key) ? ctx.Secret(value) : value;
    if (it != config.end() && it->second == value) {
      unchanged.append(Q(key));
      report += key + ": unchanged\n";
      continue;
    }
    QJsonObject change{{"new", Q(shownNew)}};
    if (it == config.end()) {
      change.insert("old", QJsonValue::Null);
      report += key + ": added " + shownNew + "\n";
    } else {
      const std::string shownOld = IsSecretConfigKey(key) ? ctx.Secret(it->second) : it->second;
      change.insert("old", Q(shownOld));
      report += key + ": " + shownOld + " -> " + shownNew + "\n";
    }
    changed.insert(Q(key), change);
    config[key] = value;
  }
  const bool write = !changed.isEmpty();
  if (write) {
    if (int rc =
            WriteBack(ctx, "WRITE_CONFIG", config, "configuration", "SEND_CONFIG", read, false)) {
      return rc;
    }
  }
  bool restarted = false;
  if (write && ctx.Line().bRestart) {
    // The restarted administration service listens where the new configuration says.
    std::string host = ctx.Target().strHost;
    uint16_t port = ctx.Target().nPort;
    if (!Lookup(config, "IPAddress").empty()) host = Lookup(config, "IPAddress");
    port = static_cast<uint16_t>(
        ParseDecimal(Lookup(config, ctx.Target().bTls ? "AdminTLSPort" : "AdminPort")));
    if (port == 0) port = ctx.Target().nPort;
    const auto shows = [&](const StringTable& loaded) {
      for (const auto& [key, value] : changes) {
        if (Lookup(loaded, key) != value) return false;
      }
      return true;
    };
    if (int rc = RestartAndWait(ctx, host, port, "SEND_CONFIG", shows)) return rc;
    restarted = true;
  }
  if (ctx.Json()) {
    ctx.PrintJson(QJsonObject{{"changed", changed},
                              {"unchanged", unchanged},
                              {"written", write},
                              {"restarted", restarted}});
    return kCtlSuccess;
  }
  ctx.Io().out << report;
  if (!write) {
    ctx.Io().out << "Nothing to change; nothing was written.\n";
  } else if (restarted) {
    ctx.Io().out << "The configuration was written, and the server restarted with it.\n";
  } else {
    ctx.Io().out << "The configuration was written; it takes effect at the next restart "
                    "(vyrctl restart all).\n";
  }
  return kCtlSuccess;
}

int CmdClientsShow(CContext& ctx) {
  if (int rc = ctx.ReadTarget()) return rc;
  CClientsTable clients;
  if (int rc = FetchLoaded(ctx, "SEND_CLIENTS", "clients list", &clients.Map())) return rc;
  QJsonObject json;
  for (const auto& [address, secret] : Sorted(clients.Map())) {
    if (ctx.Json()) {
      json.insert(Q(address), Q(ctx.Secret(secret)));
    } else {
      ctx.Io().out << address << "\t" << ctx.Secret(secret) << "\n";
    }
  }
  if (ctx.Json()) ctx.PrintJson(json);
  return kCtlSuccess;
}

// Writes the changed clients list (unless nothing changed) and reports; 0 or the exit code.
int FinishClients(CContext& ctx, const CClientsTable& clients, const StringTable& read,
                  const std::string& address, const char* change, const char* text,
                  const std::string& newSecret = {}) {
  const bool write = std::string(change) != "unchanged";
  if (write) {
    if (int rc = WriteBack(ctx, "WRITE_CLIENTS", clients.Map(), "clients list", "SEND_CLIENTS",
                           read, true)) {
      return rc;
    }
  }
  bool restarted = false;
  if (write && ctx.Line().bRestart) {
    const auto shows = [&](const StringTable& loaded) {
      const auto it = loaded.find(address);
      const auto wanted = clients.Map().find(address);
      if (wanted == clients.Map().end()) return it == loaded.end();
      return it != loaded.end() && it->second == wanted->second;
    };
    if (int rc = RestartAndWait(ctx, ctx.Target().strHost, ctx.Target().nPort, "SEND_CLIENTS",
                                shows, newSecret)) {
      return rc;
    }
    restarted = true;
  }
  if (ctx.Json()) {
    ctx.PrintJson(QJsonObject{
        {"address", Q(address)}, {"change", change}, {"written", write}, {"restarted", restarted}});
    return kCtlSuccess;
  }
  ctx.Io().out << address << ": " << text << "\n";
  if (restarted) {
    ctx.Io().out << "The clients list was written, and the server restarted with it.\n";
  } else if (write) {
    ctx.Io().out << "The clients list was written; it takes effect at the next restart "
                    "(vyrctl restart all).\n";
  }
  return kCtlSuccess;
}

int CheckClientAddress(CContext& ctx, const std::string& address) {
  if (!IsDottedQuad(address)) {
    return ctx.Usage("the client address \"" + address +
                     "\" is not a dotted IPv4 address such as 192.0.2.15.");
  }
  return kCtlSuccess;
}

// The client entry this machine connects from: the server's own address on loopback.
bool IsOwnClient(const CContext& ctx, const std::string& address) {
  const std::string& host = ctx.Target().strHost;
  return address == host || (host.rfind("127.", 0) == 0 && address == "127.0.0.1");
}

int CmdClientsAdd(CContext& ctx) {
  const std::string address = ctx.Arg(0);
  if (int rc = CheckClientAddress(ctx, address)) return rc;
  std::string secret;
  if (int rc = ctx.ReadPrivate(ctx.Arg(1), "secret", &secret)) return rc;
  const std::string reason = UncarriedReason(CarriedField::ClientSecret, secret);
  if (!reason.empty()) return Refuse(ctx, "the client's secret", reason);
  if (int rc = ctx.ReadTarget()) return rc;
  CClientsTable clients;
  if (int rc = FetchLoaded(ctx, "SEND_CLIENTS", "clients list", &clients.Map())) return rc;
  const StringTable read = clients.Map();
  const std::string old = Lookup(clients.Map(), address);
  if (old == secret) return FinishClients(ctx, clients, read, address, "unchanged", "unchanged");
  clients.Remove(address);
  if (clients.Add(address, secret) != CClientsTable::AddResult::Added) {
    return ctx.Usage("the client " + address + " cannot be added.");
  }
  // This workstation's own entry: the restarted server knows it by the new secret only.
  const std::string newSecret =
      IsOwnClient(ctx, address) && ctx.Target().strSecret != secret ? secret : std::string();
  return old.empty()
             ? FinishClients(ctx, clients, read, address, "added", "added", newSecret)
             : FinishClients(ctx, clients, read, address, "changed", "secret changed", newSecret);
}

int CmdClientsRemove(CContext& ctx) {
  const std::string address = ctx.Arg(0);
  if (int rc = CheckClientAddress(ctx, address)) return rc;
  if (int rc = ctx.ReadTarget()) return rc;
  CClientsTable clients;
  if (int rc = FetchLoaded(ctx, "SEND_CLIENTS", "clients list", &clients.Map())) return rc;
  const StringTable read = clients.Map();
  if (clients.Map().count(address) == 0) {
    return ctx.Fail(address + " is not in the clients list the server loaded.");
  }
  if (IsOwnClient(ctx, address) && !ctx.Line().bForce) {
    // Without its entry this machine administers the server no more after the restart.
    const std::string warning = address +
                                " is the address this machine connects from: without it, this "
                                "machine cannot administer the server after the next restart.";
    if (!ctx.Io().bInputIsTerminal) {
      return ctx.Fail(warning + " Nothing was written; give --force to remove it all the same.");
    }
    ctx.Io().err << warning << "\nRemove it? [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(ctx.Io().in, answer)) answer.clear();
    answer = ToLower(std::string(Trim(answer)));
    if (answer != "y" && answer != "yes") return ctx.Fail("nothing was written.");
  }
  clients.Remove(address);
  return FinishClients(ctx, clients, read, address, "removed", "removed");
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The attribute lines of a record as CUserCommands holds them (CR LF between lines).
Attributes SplitAttributes(const std::string& text) {
  Attributes attributes;
  for (const std::string& line : SplitTokens(text, "\r\n")) {
    const size_t eq = line.find('=');
    attributes.emplace_back(line.substr(0, eq),
                            eq == std::string::npos ? std::string() : line.substr(eq + 1));
  }
  return attributes;
}

std::string JoinAttributes(const Attributes& attributes) {
  std::string text;
  for (const auto& [name, value] : attributes) {
    if (!text.empty()) text += "\r\n";
    text += name + "=" + value;
  }
  return text;
}

// Why an attribute cannot be written, or empty text.
std::string AttributeProblem(const std::string& name, const std::string& value) {
  std::string reason = UncarriedReason(CarriedField::AttributeName, name);
  if (!reason.empty()) return "the attribute name \"" + name + "\" " + reason;
  if (value.empty()) return {};
  reason = UncarriedReason(CarriedField::AttributeValue, value);
  if (!reason.empty()) return "the value of the attribute " + name + " " + reason;
  return {};
}

int ReadAttributeOptions(CContext& ctx, Attributes* attributes) {
  for (const std::string& arg : ctx.Line().vecAttributes) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) return ctx.Usage("--attribute \"" + arg + "\" is not NAME=VALUE.");
    const std::string name = arg.substr(0, eq);
    const std::string value = arg.substr(eq + 1);
    const std::string problem = AttributeProblem(name, value);
    if (!problem.empty()) return ctx.Usage(problem + "; nothing was sent.");
    attributes->emplace_back(name, value);
  }
  return kCtlSuccess;
}

// The user name as the server gets it (lower-cased); 0 or the exit code.
int ReadUserName(CContext& ctx, std::string* name) {
  *name = ToLower(ctx.Arg(0));
  const std::string reason = UncarriedReason(CarriedField::UserName, *name);
  if (!reason.empty()) return Refuse(ctx, "the user name \"" + *name + "\"", reason);
  return kCtlSuccess;
}

enum class Fetched { Found, Missing, Failed };

// "EDIT_USER" through the page's commands. On Failed *rc holds the exit code.
Fetched FetchUser(CContext& ctx, const std::string& name, CUserCommands* user, int* rc) {
  CAdminLink link = ctx.Link();
  user->m_strUserName = name;
  user->m_strStatus.clear();
  user->EditView(link);
  if (link.LastFailure() != LinkFailure::None) {
    *rc = ctx.LinkFailed(link);
    return Fetched::Failed;
  }
  if (user->m_strStatus == name + " - Information Retrieved!") return Fetched::Found;
  if (user->m_strStatus == kUserError) return Fetched::Missing;
  *rc = ctx.Fail(user->m_strStatus.empty() ? ctx.NoAnswer()
                                           : "The server answered \"" + user->m_strStatus + "\".");
  return Fetched::Failed;
}

// The record of a user that must exist; 0 or the exit code.
int FetchExisting(CContext& ctx, const std::string& name, CUserCommands* user) {
  int rc = kCtlSuccess;
  const Fetched fetched = FetchUser(ctx, name, user, &rc);
  if (fetched == Fetched::Missing) return ctx.Fail(name + ": " + kUserError);
  return rc;
}

// "ADD_USER" through the page's commands; 0 or the exit code.
int StoreUser(CContext& ctx, const std::string& name, const std::string& password,
              const Attributes& attributes) {
  CUserCommands user;
  user.m_strUserName = name;
  user.m_strPassword = password;
  user.m_strAttributes = JoinAttributes(attributes);
  CAdminLink link = ctx.Link();
  user.AddUpdate(link);
  if (link.LastFailure() != LinkFailure::None) return ChangeFailed(ctx, link, "ADD_USER");
  if (user.m_strStatus == name + " - Successfully Added!") return kCtlSuccess;
  return ctx.Fail(user.m_strStatus.empty() ? ctx.NoAnswer() : name + ": " + user.m_strStatus);
}

int ReportUser(CContext& ctx, const std::string& name, const char* change) {
  if (ctx.Json()) {
    ctx.PrintJson(QJsonObject{{"name", Q(name)}, {"change", change}});
  } else {
    ctx.Io().out << name << ": " << change << "\n";
  }
  return kCtlSuccess;
}

int CmdUserAdd(CContext& ctx) {
  std::string name;
  if (int rc = ReadUserName(ctx, &name)) return rc;
  if (!ctx.Line().vecRemoveAttributes.empty()) {
    return ctx.Usage("--remove-attribute belongs to \"user change\".");
  }
  Attributes attributes;
  if (int rc = ReadAttributeOptions(ctx, &attributes)) return rc;
  std::string password;
  bool given = false;
  if (int rc = ReadPassword(ctx, name, true, &password, &given)) return rc;
  if (int rc = ctx.ReadTarget()) return rc;
  CUserCommands existing;
  int rc = kCtlSuccess;
  const Fetched fetched = FetchUser(ctx, name, &existing, &rc);
  if (fetched == Fetched::Failed) return rc;
  if (fetched == Fetched::Found) {
    return ctx.Fail("the user " + name + " exists already: change it with \"vyrctl user change " +
                    name + "\".");
  }
  if (int err = StoreUser(ctx, name, password, attributes)) return err;
  return ReportUser(ctx, name, "added");
}

int CmdUserShow(CContext& ctx) {
  std::string name;
  if (int rc = ReadUserName(ctx, &name)) return rc;
  if (int rc = ctx.ReadTarget()) return rc;
  CUserCommands user;
  if (int rc = FetchExisting(ctx, name, &user)) return rc;
  const Attributes attributes = SplitAttributes(user.m_strAttributes);
  if (ctx.Json()) {
    QJsonObject json;
    for (const auto& [attribute, value] : attributes) json.insert(Q(attribute), Q(value));
    ctx.PrintJson(QJsonObject{{"name", Q(user.m_strUserName)},
                              {"password", Q(ctx.Secret(user.m_strPassword))},
                              {"attributes", json}});
    return kCtlSuccess;
  }
  ctx.Io().out << "name: " << user.m_strUserName << "\n"
               << "password: " << ctx.Secret(user.m_strPassword) << "\n";
  for (const auto& [attribute, value] : attributes) {
    ctx.Io().out << attribute << "=" << value << "\n";
  }
  return kCtlSuccess;
}

int CmdUserChange(CContext& ctx) {
  std::string name;
  if (int rc = ReadUserName(ctx, &name)) return rc;
  Attributes setting;
  if (int rc = ReadAttributeOptions(ctx, &setting)) return rc;
  for (const std::string& removed : ctx.Line().vecRemoveAttributes) {
    if (removed.empty()) return ctx.Usage("--remove-attribute needs an attribute name.");
  }
  std::string password;
  bool newPassword = false;
  if (int rc = ReadPassword(ctx, name, false, &password, &newPassword)) return rc;
  if (int rc = ctx.ReadTarget()) return rc;
  CUserCommands user;
  if (int rc = FetchExisting(ctx, name, &user)) return rc;
  Attributes attributes = SplitAttributes(user.m_strAttributes);
  bool changed = newPassword && password != user.m_strPassword;
  // The server keeps attribute names in lower case.
  auto find = [&](const std::string& attribute) {
    return std::find_if(attributes.begin(), attributes.end(),
                        [&](const auto& a) { return ToLower(a.first) == ToLower(attribute); });
  };
  for (const std::string& removed : ctx.Line().vecRemoveAttributes) {
    auto it = find(removed);
    if (it == attributes.end()) return ctx.Fail(name + " has no attribute " + removed + ".");
    attributes.erase(it);
    changed = true;
  }
  for (const auto& [attribute, value] : setting) {
    auto it = find(attribute);
    if (it == attributes.end()) {
      attributes.emplace_back(attribute, value);
      changed = true;
    } else if (it->second != value) {
      it->second = value;
      changed = true;
    }
  }
  if (!changed) return ReportUser(ctx, name, "unchanged");
  // What comes back is written again: it must travel back unchanged.
  for (const auto& [attribute, value] : attributes) {
    const std::string problem = AttributeProblem(attribute, value);
    if (!problem.empty())
      return ctx.Fail("the stored record cannot be written back: " + problem + ".");
  }
  const std::string finalPassword = newPassword ? password : user.m_strPassword;
  const std::string reason = UncarriedReason(CarriedField::Password, finalPassword);
  if (!reason.empty()) return ctx.Fail("the stored password " + reason + "; give a new one.");
  if (int err = StoreUser(ctx, name, finalPassword, attributes)) return err;
  return ReportUser(ctx, name, "changed");
}

int CmdUserRemove(CContext& ctx) {
  std::string name;
  if (int rc = ReadUserName(ctx, &name)) return rc;
  if (int rc = ctx.ReadTarget()) return rc;
  CUserCommands user;
  user.m_strUserName = name;
  CAdminLink link = ctx.Link();
  user.Remove(link);
  if (link.LastFailure() != LinkFailure::None) return ChangeFailed(ctx, link, "REMOVE_USER");
  if (user.m_strStatus != name + " - Successfully Removed!") {
    return ctx.Fail(user.m_strStatus.empty() ? ctx.NoAnswer() : name + ": " + user.m_strStatus);
  }
  return ReportUser(ctx, name, "removed");
}

// The month's English name for a number from 1 to 12 or a name in any case; empty when
// neither.
std::string MonthName(const std::string& text) {
  long long number = 0;
  if (ReadIntegerField(text, 1, 12, &number) && text.find_first_of(" \t+-") == std::string::npos) {
    return MonthNames()[static_cast<size_t>(number - 1)];
  }
  for (const char* name : MonthNames()) {
    if (ToLower(text) == ToLower(name)) return name;
  }
  return {};
}

// Seconds of an elapsed text "DD:HH:MM:SS".
long long ElapsedSeconds(const std::string& elapsed) {
  long long seconds = 0;
  const long long factors[] = {86400, 3600, 60, 1};
  size_t i = 0;
  for (const std::string& part : SplitTokens(elapsed, ":")) {
    if (i < 4) seconds += ParseDecimal(part) * factors[i++];
  }
  return seconds;
}

int CmdSummary(CContext& ctx) {
  const std::string& user = ctx.Arg(0);
  const std::string month = MonthName(ctx.Arg(1));
  const std::string& year = ctx.Arg(2);
  std::string reason = UncarriedReason(CarriedField::SummaryUser, user);
  if (!reason.empty()) return Refuse(ctx, "the user name \"" + user + "\"", reason);
  if (month.empty()) {
    return ctx.Usage("\"" + ctx.Arg(1) + "\" is no month: give 1 to 12 or an English name.");
  }
  if (year.size() != 4 || year.find_first_not_of("0123456789") != std::string::npos) {
    return ctx.Usage("the year \"" + year + "\" is not a year of four digits.");
  }
  if (int rc = ctx.ReadTarget()) return rc;
  CSummaryTable table;
  CAdminLink link = ctx.Link();
  bool prompted = false;
  if (table.QuerySummary(link, user, month, year, &prompted) != 0) {
    if (link.LastFailure() != LinkFailure::None)
      return ctx.LinkFailed(link, "Error Retrieving Data!");
    return ctx.Fail("Error Retrieving Data! The server has no accounting summary for " + month +
                    " " + year + ".");
  }
  if (!prompted) return ctx.Fail("Error Retrieving Data! " + ctx.NoAnswer());
  CSummaryTable total;
  total.AddSummaryRow(table.TotalLine());
  const CSummaryTable::Row& totalRow = total.Rows().front();
  if (ctx.Json()) {
    QJsonArray sessions;
    for (const CSummaryTable::Row& row : table.Rows()) {
      sessions.append(QJsonObject{{"date", Q(row[0])},
                                  {"server", Q(row[1])},
                                  {"port", Q(row[2])},
                                  {"session", Q(row[3])},
                                  {"in", ParseDecimal(row[4])},
                                  {"out", ParseDecimal(row[5])},
                                  {"seconds", ElapsedSeconds(row[6])},
                                  {"elapsed", Q(row[6])}});
    }
    ctx.PrintJson(QJsonObject{{"user", Q(user)},
                              {"month", Q(month)},
                              {"year", Q(year)},
                              {"sessions", sessions},
                              {"total", QJsonObject{{"in", ParseDecimal(totalRow[4])},
                                                    {"out", ParseDecimal(totalRow[5])},
                                                    {"seconds", ElapsedSeconds(totalRow[6])},
                                                    {"elapsed", Q(totalRow[6])}}}});
    return kCtlSuccess;
  }
  std::vector<CSummaryTable::Row> rows;
  CSummaryTable::Row heading;
  for (size_t i = 0; i < heading.size(); ++i) heading[i] = CSummaryTable::Headings()[i];
  rows.push_back(heading);
  rows.insert(rows.end(), table.Rows().begin(), table.Rows().end());
  rows.push_back(totalRow);
  std::array<size_t, CSummaryTable::kColumns> widths{};
  for (const CSummaryTable::Row& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const CSummaryTable::Row& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    ctx.Io().out << line << "\n";
  }
  return kCtlSuccess;
}

struct CommandSpec {
  const char* pszWord;
  const char* pszSub;  // nullptr: the command has no subcommand
  size_t nMinArgs;
  size_t nMaxArgs;
  std::vector<const char*> vecOptions;  // beyond kGlobalOptions
  int (*pfnRun)(CContext&);
};

const std::vector<CommandSpec>& Commands() {
  constexpr size_t kMany = static_cast<size_t>(-1);
  static const std::vector<CommandSpec> commands = {
      {"ready", nullptr, 0, 0, {}, CmdReady},
      {"status", nullptr, 0, 0, {}, CmdStatus},
      {"restart", nullptr, 1, 1, {}, CmdService},
      {"stop", nullptr, 1, 1, {}, CmdService},
      {"shutdown", nullptr, 0, 0, {}, CmdService},
      {"config", "show", 0, 0, {"show-secrets"}, CmdConfigShow},
      {"config", "set", 1, kMany, {"restart", "show-secrets", "password-file"}, CmdConfigSet},
      {"clients", "show", 0, 0, {"show-secrets"}, CmdClientsShow},
      {"clients", "add", 2, 2, {"restart"}, CmdClientsAdd},
      {"clients", "remove", 1, 1, {"restart", "force"}, CmdClientsRemove},
      {"user", "add", 1, 1, {"password-file", "attribute"}, CmdUserAdd},
      {"user", "show", 1, 1, {"show-secrets"}, CmdUserShow},
      {"user", "change", 1, 1, {"password-file", "attribute", "remove-attribute"}, CmdUserChange},
      {"user", "remove", 1, 1, {}, CmdUserRemove},
      {"summary", nullptr, 3, 3, {}, CmdSummary},
  };
  return commands;
}

bool Allowed(const CommandSpec& spec, const std::string& option) {
  for (const char* global : kGlobalOptions) {
    if (option == global) return true;
  }
  for (const char* own : spec.vecOptions) {
    if (option == own) return true;
  }
  return false;
}

}  // namespace

int RunVyrctl(const std::vector<std::string>& args, const StringTable& env, CCtlStreams& io) {
  CCommandLine line;
  std::string error;
  const bool parsed = ParseCommandLine(args, &line, &error);
  std::vector<std::string>& words = line.vecWords;
  // "vyrctl help [COMMAND]" reads as "vyrctl [COMMAND] --help".
  if (parsed && !words.empty() && words[0] == "help") {
    words.erase(words.begin());
    line.bHelp = true;
  }
  CContext bare(line, env, io, {});
  if (!parsed) return bare.Usage(error + ".");
  if (line.bVersion) {
    io.out << "vyrctl " << VYRCTL_VERSION << "\n";
    return kCtlSuccess;
  }
  if (words.empty()) {
    if (line.bHelp) {
      io.out << ProgramHelp();
      return kCtlSuccess;
    }
    return bare.Usage("no command given.");
  }
  const char* help = CommandHelp(words[0]);
  if (help == nullptr) {
    line.vecWords.clear();
    return bare.Usage("unknown command \"" + words[0] + "\".");
  }
  if (line.bHelp) {
    io.out << help;
    return kCtlSuccess;
  }
  const CommandSpec* spec = nullptr;
  for (const CommandSpec& s : Commands()) {
    if (words[0] != s.pszWord) continue;
    if (s.pszSub == nullptr || (words.size() > 1 && words[1] == s.pszSub)) spec = &s;
  }
  if (spec == nullptr) {
    std::string subs;
    for (const CommandSpec& s : Commands()) {
      if (words[0] == s.pszWord) subs += std::string(subs.empty() ? "" : ", ") + s.pszSub;
    }
    return bare.Usage(words.size() > 1 ? "unknown command \"" + words[0] + " " + words[1] +
                                             "\": use " + words[0] + " " + subs + "."
                                       : "\"" + words[0] + "\" needs one of: " + subs + ".");
  }
  const size_t skip = spec->pszSub == nullptr ? 1 : 2;
  std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(skip), words.end());
  const std::string name =
      spec->pszSub == nullptr ? words[0] : words[0] + " " + std::string(spec->pszSub);
  if (rest.size() < spec->nMinArgs) return bare.Usage("\"" + name + "\" needs more arguments.");
  if (rest.size() > spec->nMaxArgs) {
    return bare.Usage("too many arguments for \"" + name + "\".");
  }
  for (const std::string& option : line.vecOptionsGiven) {
    if (!Allowed(*spec, option)) {
      return bare.Usage("\"" + name + "\" takes no option --" + option + ".");
    }
  }
  CContext ctx(line, env, io, std::move(rest));
  return spec->pfnRun(ctx);
}

}  // namespace vyr
