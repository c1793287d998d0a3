/*
 * Turns the arguments of one vyrctl call into a call of one command function and returns its exit
 * code. Help, the version and wrong usage are settled first, in that function's place, so a
 * command can rely on its number of arguments and its options having been checked. The table in
 * Commands() decides all of this: a row gives the words, the argument range, the options beyond
 * the global ones and the function. A new command also needs a text from CommandHelp, because a
 * first word without one is refused as unknown before the table is searched.
 */
#include "tool/ctl/Vyrctl.h"

#include <ostream>
#include <utility>

#include "tool/ctl/CommandLine.h"
#include "tool/ctl/CtlCommands.h"
#include "tool/ctl/CtlHelp.h"

namespace vyr {

namespace {

using ctl::CContext;

// The options every command takes.
constexpr const char* kGlobalOptions[] = {"help", "json",        "host",  "port",
                                          "link", "secret-file", "trust", "timeout"};

struct CommandSpec {
  const char* pszWord;
  const char* pszSub;  // nullptr: the command has no subcommand
  size_t nMinArgs;
  size_t nMaxArgs;
  std::vector<const char*> vecOptions;  // beyond kGlobalOptions
  int (*pfnRun)(CContext&);
};

const std::vector<CommandSpec>& Commands() {
  // The largest size_t, so the check for too many arguments cannot be met.
  constexpr size_t kMany = static_cast<size_t>(-1);
  // Static, so the rows live on after the call and RunVyrctl may keep a pointer to one.
  static const std::vector<CommandSpec> commands = {
      {"ready", nullptr, 0, 0, {}, ctl::CmdReady},
      {"status", nullptr, 0, 0, {}, ctl::CmdStatus},
      {"restart", nullptr, 1, 1, {}, ctl::CmdService},
      {"stop", nullptr, 1, 1, {}, ctl::CmdService},
      {"shutdown", nullptr, 0, 0, {}, ctl::CmdService},
      {"config", "show", 0, 0, {"show-secrets"}, ctl::CmdConfigShow},
      {"config", "set", 1, kMany, {"restart", "show-secrets", "password-file"}, ctl::CmdConfigSet},
      {"clients", "show", 0, 0, {"show-secrets"}, ctl::CmdClientsShow},
      {"clients", "add", 2, 2, {"restart"}, ctl::CmdClientsAdd},
      {"clients", "remove", 1, 1, {"restart", "force"}, ctl::CmdClientsRemove},
      {"radsec-clients", "list", 0, 0, {"show-secrets"}, ctl::CmdRadSecClientsList},
      {"radsec-clients", "add", 2, kMany, {"restart", "psk-file"}, ctl::CmdRadSecClientsAdd},
      {"radsec-clients", "remove", 1, 1, {"restart"}, ctl::CmdRadSecClientsRemove},
      {"user", "add", 1, 1, {"password-file", "attribute"}, ctl::CmdUserAdd},
      {"user", "show", 1, 1, {"show-secrets"}, ctl::CmdUserShow},
      {"user",
       "change",
       1,
       1,
       {"password-file", "attribute", "remove-attribute"},
       ctl::CmdUserChange},
      {"user", "remove", 1, 1, {}, ctl::CmdUserRemove},
      {"user", "list", 0, 1, {"limit"}, ctl::CmdUserList},
      {"summary", nullptr, 3, 3, {}, ctl::CmdSummary},
  };
  return commands;
}

// The comparison is of std::string with const char*, so it goes by the text and not by the
// pointer.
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
  // A context without arguments, for the errors found before a command has been chosen.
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
  // Help is given before the subcommand is looked at, so "config --help" works although "config"
  // alone is wrong usage.
  if (line.bHelp) {
    io.out << help;
    return kCtlSuccess;
  }
  const CommandSpec* spec = nullptr;
  for (const CommandSpec& s : Commands()) {
    if (words[0] != s.pszWord) continue;
    // A row without a subcommand matches on the first word alone. The search has no early end,
    // which is harmless as long as a pair of words stands in the table once.
    if (s.pszSub == nullptr || (words.size() > 1 && words[1] == s.pszSub)) spec = &s;
  }
  if (spec == nullptr) {
    std::string subs;
    for (const CommandSpec& s : Commands()) {
      // pszSub is not nullptr here: a row for this word without a subcommand would have matched
      // above.
      if (words[0] == s.pszWord) subs += std::string(subs.empty() ? "" : ", ") + s.pszSub;
    }
    return bare.Usage(words.size() > 1 ? "unknown command \"" + words[0] + " " + words[1] +
                                             "\": use " + words[0] + " " + subs + "."
                                       : "\"" + words[0] + "\" needs one of: " + subs + ".");
  }
  // For "user add bob" two words are skipped and `rest` is {"bob"}; for "restart auth" one is
  // skipped and `rest` is {"auth"}.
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
