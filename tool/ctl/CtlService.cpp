/*
 * Asks whether the server is ready, reports the states of its three services, and restarts or
 * stops them over the administration link. A restart or stop is looked up in a table that turns
 * the typed verb and service into the word to send. Most words need only the reply "SUCCESS",
 * while a restart of everything goes through a routine that confirms it. Where the administration
 * service goes on answering, the states are then asked for over a new link, and a restarted
 * service that is still stopped turns the result into a failure. Other commands use the same
 * sending and restarting functions.
 */
#include <QJsonObject>
#include <ostream>
#include <utility>

#include "tool/core/ConfigTables.h"
#include "tool/core/ServiceCommands.h"
#include "tool/ctl/CtlCommands.h"

namespace vyr::ctl {

namespace {

// The service arguments of vyrctl, by the ServiceBit's position.
constexpr const char* kServiceArgs[] = {"auth", "acct", "admin"};

// The states as lines "Authentication: running", or as the JSON object {"auth": ...}.
void PrintStates(CContext& ctx, const ReportedStates& states) {
  // The index is the service's position, the same for ServiceName, kServiceArgs and the bits of
  // nServices; a new service must take the same place in each.
  for (size_t i = 0; i < states.size(); ++i) {
    ctx.Io().out << ServiceName(i) << ": " << (states[i].empty() ? "not reported" : states[i])
                 << "\n";
  }
}
QJsonObject StatesJson(const ReportedStates& states) {
  QJsonObject object;
  for (size_t i = 0; i < states.size(); ++i) {
    // A state not reported is left out, so a script sees a missing key rather than a made-up
    // state.
    if (!states[i].empty()) object[kServiceArgs[i]] = Q(states[i]);
  }
  return object;
}

// One accepted pair of verb and service, with the word sent for it and the sentence printed on
// success.
struct ServiceAction {
  const char* pszVerb;
  const char* pszService;
  const char* pszWord;
  const char* pszDone;
  unsigned nServices;  // the services it restarts or stops
  // The administration service goes on answering, so the states are asked afterwards.
  bool bStates;
};

// The "shutdown" row has an empty service because CmdService passes an empty string when no
// argument follows the verb. It sends the same word as "stop all". Both have bStates false, as
// does "stop admin", since nothing is left to answer afterwards.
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
  // A word missing from the shared list gets the general restart texts below, so a caller has a
  // text for any word.
  for (const ServiceCommand& command : ServiceCommands()) {
    if (word == command.pszWord) return {command.pszRequestFailed, command.pszNotSuccess};
  }
  return {"Daemon Restart Failed!", "Restart Failed!"};
}

}  // namespace

int CmdReady(CContext& ctx) {
  if (int rc = ctx.ReadTarget()) return rc;
  CAdminLink link = ctx.Link();
  std::string reply;
  // Three failures are kept apart: the link failed, the server sent nothing, or it sent something
  // other than "SUCCESS".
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

int CmdStatus(CContext& ctx) {
  if (int rc = ctx.ReadTarget()) return rc;
  CAdminLink link = ctx.Link();
  ReportedStates states;
  // Negative is a failed link, positive a server that gave no states; only 0 leaves states fit to
  // print.
  const int asked = AskServiceStates(link, &states);
  if (asked < 0) return ctx.LinkFailed(link);
  if (asked > 0) {
    return SilenceFailed(ctx,
                         "does not report its services' states: the server is older than the "
                         "command SERVICE_STATUS.");
  }
  if (ctx.Json()) {
    ctx.PrintJson(QJsonObject{{"server", Q(ctx.Server())}, {"services", StatesJson(states)}});
  } else {
    PrintStates(ctx, states);
  }
  // As systemctl is-active does, for monitoring checks: 3 while any service is stopped.
  for (const std::string& state : states) {
    // The states are already printed by now, so a script gets both the text and the exit code. A
    // state not reported is empty and does not count as stopped.
    if (state == "stopped") return kCtlStopped;
  }
  return kCtlSuccess;
}

// Sends one command word and takes only "SUCCESS" as done. It does not read the target itself:
// callers do that first.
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

// Restarts all services and maps the outcome to an exit code. The target must have been read
// before. Callers that change no shared secret leave newSecret out.
int RestartConfirmed(CContext& ctx, const std::string& newSecret) {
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
      // The search goes on from the "\n" just put in, which cannot match again, so each turn moves
      // forward and the loop ends.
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
  // Caught before the table lookup, which has no such row and would wrongly say that "admin" names
  // no service.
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
  // RESTART_ALL also ends the service that answers, so its reply alone is not enough and
  // RestartConfirmed takes over; the other words are settled by their reply.
  if (std::string(action->pszWord) == "RESTART_ALL") {
    if (int rc = RestartConfirmed(ctx)) return rc;
  } else if (int rc = SendServiceWord(ctx, action->pszWord)) {
    return rc;
  }
  // The states once the server has acted; a server that does not report them gives none.
  ReportedStates states;
  // A new link for the question; bStates is tested first, so nothing is asked after the
  // administration service was told to stop.
  CAdminLink link = ctx.Link();
  const bool reported =
      action->bStates &&
      AwaitServiceStates(link, verb == "restart" && service == "all", &states) == 0;
  std::string stillStopped;
  // Only services the command was meant to restart count. After "restart all" with bits 0 and 1
  // stopped the text is "auth and acct"; after "restart auth" a stopped acct is ignored.
  for (size_t i = 0; reported && verb == "restart" && i < 3; ++i) {
    if ((action->nServices & (1u << i)) != 0 && states[i] == "stopped") {
      stillStopped += std::string(stillStopped.empty() ? "" : " and ") + kServiceArgs[i];
    }
  }
  // Printed even when a service stayed stopped: the reply to the command was "SUCCESS", and the
  // failure follows below with its own exit code.
  if (ctx.Json()) {
    QJsonObject object{{"command", action->pszWord}, {"reply", "SUCCESS"}};
    if (reported) object["services"] = StatesJson(states);
    ctx.PrintJson(object);
  } else {
    // The sentence of success is held back when a service stayed stopped, but the states are still
    // shown.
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

}  // namespace vyr::ctl
