// vyrctl's context: the parsed command line, the server it administers and the link to it,
// the output helpers and the exit codes every command group shares.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/StringTable.h"
#include "platform/Socket.h"
#include "tool/core/AdminLink.h"
#include "tool/core/HostSettings.h"
#include "tool/ctl/CommandLine.h"
#include "tool/ctl/Vyrctl.h"

namespace vyr::ctl {

inline constexpr char kMask[] = "********";
inline constexpr long long kDefaultTimeout = 10;

inline QString Q(const std::string& text) { return QString::fromStdString(text); }

// The text of a pair as the server sent it: an empty side travels as " ".
inline std::string Unpadded(const std::string& value) {
  return value == " " ? std::string() : value;
}

// The first line of a text, without its line end.
inline std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

// One command's run: its line, the streams, its arguments after the command words and,
// once ReadTarget has read them, the server and the link's secret and time limit.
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
    return AddressAndPort(host, port);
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
      case LinkFailure::Unsendable:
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

// A server that closed without a word: a wrong secret or an unlisted workstation, or a
// server older than the command, which READY tells apart; `older` says the latter ("does
// not report its services' states: the server is older than the command SERVICE_STATUS.").
int SilenceFailed(CContext& ctx, const std::string& older);

// A change sent without an answer within the time limit may still be made by the server.
int ChangeFailed(CContext& ctx, const CAdminLink& link, const char* word);

// "the password", "the key X": the value named in a refusal.
int Refuse(CContext& ctx, const std::string& named, const std::string& reason);

// The text of --password-file, or of standard input when the option is "-" or `fromInput`
// asks for it (at a terminal after `prompt`, without echo); *given false when neither
// applies. `what` names the text in the messages ("password", "value of DSNPass").
int ReadHiddenInput(CContext& ctx, const std::string& prompt, const std::string& what,
                    bool fromInput, std::string* text, bool* given);

}  // namespace vyr::ctl
