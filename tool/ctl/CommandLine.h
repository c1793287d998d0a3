// vyrctl's command line: the options, the command words and their arguments.
#pragma once

#include <string>
#include <vector>

namespace vyr {

struct CCommandLine {
  std::vector<std::string> vecWords;  // the command, its subcommand and their arguments
  bool bHelp = false;
  bool bJson = false;
  bool bShowSecrets = false;
  bool bRestart = false;
  bool bForce = false;  // no question before removing this machine's own client
  bool bVersion = false;
  bool bLinkGiven = false;
  std::string strLink;  // "tls" or "plain"
  bool bTrustGiven = false;
  std::string strTrust;  // the fingerprint to trust
  bool bHostGiven = false;
  std::string strHost;
  bool bPortGiven = false;
  std::string strPort;
  bool bSecretFileGiven = false;
  std::string strSecretFile;
  bool bPasswordFileGiven = false;
  std::string strPasswordFile;
  bool bPskFileGiven = false;
  std::string strPskFile;  // the TLS-PSK key of a RADIUS over TLS client, in hex
  bool bTimeoutGiven = false;
  std::string strTimeout;
  bool bLimitGiven = false;
  std::string strLimit;                          // the most names "user list" prints
  std::vector<std::string> vecAttributes;        // NAME=VALUE, in the order given
  std::vector<std::string> vecRemoveAttributes;  // NAME

  // The options given, by their long names, for the check of what a command accepts.
  std::vector<std::string> vecOptionsGiven;
};

// Reads the arguments after the program name. Options may stand anywhere; "--" ends them.
// An option's value follows it ("--host 127.0.0.1") or is joined with "=". False, with the
// reason in *error, on an unknown option or one without its value.
bool ParseCommandLine(const std::vector<std::string>& args, CCommandLine* line, std::string* error);

}  // namespace vyr
