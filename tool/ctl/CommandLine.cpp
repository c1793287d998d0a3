/*
 * Turns the argument list into a CCommandLine in one pass from left to right. An argument is
 * either a word, kept in order, or an option, which is looked up in kOptions, given its value
 * according to its Kind and put in its member by Store. The first error stops the pass, and the
 * members filled until then stay filled.
 */
#include "tool/ctl/CommandLine.h"

#include <algorithm>

namespace vyr {

namespace {

// A Flag takes no value, a Value takes one and may be given once, a Repeated takes one each time
// it is given.
enum class Kind { Flag, Value, Repeated };

struct OptionSpec {
  const char* pszName;
  Kind kind;
};

// A name added here needs its branch in Store too: without one the option is accepted and listed
// in vecOptionsGiven, but its value goes nowhere.
constexpr OptionSpec kOptions[] = {
    {"help", Kind::Flag},          {"json", Kind::Flag},
    {"show-secrets", Kind::Flag},  {"restart", Kind::Flag},
    {"force", Kind::Flag},         {"version", Kind::Flag},
    {"link", Kind::Value},         {"trust", Kind::Value},
    {"host", Kind::Value},         {"port", Kind::Value},
    {"secret-file", Kind::Value},  {"password-file", Kind::Value},
    {"timeout", Kind::Value},      {"limit", Kind::Value},
    {"attribute", Kind::Repeated}, {"remove-attribute", Kind::Repeated},
    {"psk-file", Kind::Value},
};

// The Given members tell an empty value from an absent option: "--host=" sets bHostGiven and
// leaves strHost empty.
void Store(const std::string& name, const std::string& value, CCommandLine* line) {
  if (name == "help") line->bHelp = true;
  if (name == "json") line->bJson = true;
  if (name == "show-secrets") line->bShowSecrets = true;
  if (name == "restart") line->bRestart = true;
  if (name == "force") line->bForce = true;
  if (name == "version") line->bVersion = true;
  if (name == "link") {
    line->bLinkGiven = true;
    line->strLink = value;
  }
  if (name == "trust") {
    line->bTrustGiven = true;
    line->strTrust = value;
  }
  if (name == "host") {
    line->bHostGiven = true;
    line->strHost = value;
  }
  if (name == "port") {
    line->bPortGiven = true;
    line->strPort = value;
  }
  if (name == "secret-file") {
    line->bSecretFileGiven = true;
    line->strSecretFile = value;
  }
  if (name == "password-file") {
    line->bPasswordFileGiven = true;
    line->strPasswordFile = value;
  }
  if (name == "psk-file") {
    line->bPskFileGiven = true;
    line->strPskFile = value;
  }
  if (name == "timeout") {
    line->bTimeoutGiven = true;
    line->strTimeout = value;
  }
  if (name == "limit") {
    line->bLimitGiven = true;
    line->strLimit = value;
  }
  if (name == "attribute") line->vecAttributes.push_back(value);
  if (name == "remove-attribute") line->vecRemoveAttributes.push_back(value);
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& args, CCommandLine* line,
                      std::string* error) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument are words, being shorter than two characters.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      line->vecWords.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h") {
      line->bHelp = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) {
      *error = "unknown option " + arg;
      return false;
    }
    // Only the first "=" splits: "--attribute=NAME=VALUE" has it at 11, so the name is the 9
    // characters from 2 and the value is "NAME=VALUE".
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const auto spec = std::find_if(std::begin(kOptions), std::end(kOptions),
                                   [&](const OptionSpec& o) { return name == o.pszName; });
    if (spec == std::end(kOptions)) {
      *error = "unknown option --" + name;
      return false;
    }
    std::string value;
    if (spec->kind == Kind::Flag) {
      if (eq != std::string::npos) {
        *error = "the option --" + name + " takes no value";
        return false;
      }
    } else if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it begins with, and ++i keeps the loop from reading it
      // again.
      value = args[++i];
    } else {
      *error = "the option --" + name + " needs a value";
      return false;
    }
    // Must run before the name is recorded below, or the first use would count as the second.
    if (spec->kind == Kind::Value &&
        std::count(line->vecOptionsGiven.begin(), line->vecOptionsGiven.end(), name) > 0) {
      *error = "the option --" + name + " is given twice";
      return false;
    }
    line->vecOptionsGiven.push_back(name);
    Store(name, value, line);
  }
  return true;
}

}  // namespace vyr
