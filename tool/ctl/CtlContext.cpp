/*
 * Works out which server a command talks to and with what secret, and reads secrets and passwords
 * from files, standard input or the terminal. ReadTarget fills m_target from options, environment
 * and defaults, and for a TLS link ends in ReadTrust, which needs the host, port and time limit
 * already set. The context's links are built from m_target, so ReadTarget has to succeed first.
 * The integer results are exit codes: 0 means go on, and a failing step has already printed its
 * message, so callers just return the code.
 */
#include "tool/ctl/CtlContext.h"

#include <istream>
#include <ostream>

#include "common/Text.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Terminal.h"
#include "platform/Tls.h"
#include "tool/core/FieldChecks.h"
#include "tool/core/ServiceCommands.h"

namespace vyr::ctl {

namespace {

constexpr char kDefaultHost[] = "127.0.0.1";
// Secrets and passwords are single lines; a larger file is not one.
constexpr size_t kSecretFileLimit = 4096;

}  // namespace

// `what` is the noun put into each message ("secret", "password"). *text is written only once the
// file has been read.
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
  // Only the first line counts: a file that starts with a blank line fails even if the secret
  // stands on the second.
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
  // Comparing the text with itself serves as a format test: it fails only for text that is no
  // fingerprint.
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
  // The result is ignored because this request is expected to fail: a certificate failure is what
  // yields the fingerprint. Any other outcome, such as a refused connection, is reported as a link
  // failure.
  probe.Request("READY", &reply);
  if (probe.LastFailure() != LinkFailure::Certificate) return LinkFailed(probe);
  const std::string presented = probe.PresentedFingerprint();
  const std::string compare =
      "Compare it with the fingerprint the server wrote at its first start (on its console, in "
      "the system log and in its administration log).";
  // Also reached when --trust differs from the remembered fingerprint. The given one must then
  // match what the server presents, and it replaces the remembered one below.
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
    // End of input counts as an empty answer, which means no.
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

// The first fault ends the reading. An option wins over its environment variable, so a malformed
// VYRCTL_PORT does no harm when --port is given.
int CContext::ReadTarget() {
  long long number = 0;
  if (m_line.bTimeoutGiven) {
    if (!ReadIntegerField(m_line.strTimeout, 1, 3600, &number)) {
      return Usage("the time limit " + m_line.strTimeout +
                   " is not a number of seconds from 1 to 3600.");
    }
    m_limit = std::chrono::seconds(number);
  }
  // An option given as empty text still hides the variable: --link "" selects TLS even when
  // VYRCTL_LINK is "plain".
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
  // The default port depends on the link, so the link is settled first.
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
  // A port after the host ("[2001:db8::1]:7443", "192.0.2.10:7443") counts as --port.
  std::string name;
  // Stays 0 when the host carries no port.
  long long hostPort = 0;
  if (!SplitHostAndPort(host, &name, &hostPort)) {
    return Usage(host +
                 " is no address (as 192.0.2.10, 2001:db8::10 or [2001:db8::10]:7443) and no "
                 "host name.");
  }
  if (hostPort != 0) {
    if (m_line.bPortGiven && hostPort != m_target.nPort) {
      return Usage("the port of " + host + " is not the port " + m_line.strPort + " of --port.");
    }
    m_target.nPort = static_cast<uint16_t>(hostPort);
  }
  host = name;
  if (!IsIPAddress(host)) {
    // A mistyped address is refused here instead of being looked up as a name.
    if (LooksLikeAddress(host)) {
      return Usage(host +
                   " is no IPv4 or IPv6 address (as 192.0.2.10 or 2001:db8::10) and no host "
                   "name.");
    }
    // The name is replaced by the address found, so trust is remembered for the address and not
    // for the name.
    if (!ResolveHostAddress(host, &host)) return Fail("cannot find an address of " + host + ".");
  }
  m_target.strHost = host;
  if (m_line.bSecretFileGiven && m_line.strSecretFile == "-") {
    // The first line of standard input, as --password-file - reads a password.
    if (!std::getline(m_io.in, m_target.strSecret)) m_target.strSecret.clear();
    // getline removes only the line feed, so "abc\r\n" would otherwise leave a carriage return in
    // the secret.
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

// A SUCCESS to READY proves that the secret and this address are accepted, so the silence must
// concern the command itself.
int SilenceFailed(CContext& ctx, const std::string& older) {
  CAdminLink ready = ctx.Link();
  std::string reply;
  if (ready.Request("READY", &reply) == 0 && reply == "SUCCESS") {
    return ctx.Fail(ctx.Server() + " " + older);
  }
  return ctx.Fail(ctx.NoAnswer());
}

int ChangeFailed(CContext& ctx, const CAdminLink& link, const char* word) {
  // Only a timeout while receiving leaves the outcome open; other failures are reported as plain
  // link failures.
  if (link.TimedOut() && link.LastFailure() == LinkFailure::Receive) {
    return ctx.Fail(UnansweredText(word, link));
  }
  return ctx.LinkFailed(link);
}

int Refuse(CContext& ctx, const std::string& named, const std::string& reason) {
  // For example "the value of Auth is not a port from 1 to 65535; nothing was sent.", with the
  // exit code for wrong usage.
  return ctx.Usage(named + " " + reason + "; nothing was sent.");
}

int ReadHiddenInput(CContext& ctx, const std::string& prompt, const std::string& what,
                    bool fromInput, std::string* text, bool* given) {
  *given = false;
  const CCommandLine& line = ctx.Line();
  // A file named "-" means standard input and is handled by the next branch.
  if (line.bPasswordFileGiven && line.strPasswordFile != "-") {
    if (line.strPasswordFile.empty()) return ctx.Usage("the option --password-file needs a file.");
    if (int rc = ctx.ReadPrivate(line.strPasswordFile, "password", text)) return rc;
  } else if (line.bPasswordFileGiven || fromInput) {
    CCtlStreams& io = ctx.Io();
    if (io.bInputIsTerminal) {
      io.err << prompt << std::flush;
      // A failed read becomes empty text, which skips the retyping and is refused below.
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
    // Nothing was asked for: *given stays false and *text is untouched, so the caller can keep the
    // present value.
    return kCtlSuccess;
  }
  *given = true;
  return kCtlSuccess;
}

}  // namespace vyr::ctl
