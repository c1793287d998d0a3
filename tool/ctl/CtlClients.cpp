/*
 * Shows and changes the clients list the server loaded, fetched with SEND_CLIENTS. Adding and
 * removing keep a copy of the table as read, change the other one in memory and end in
 * FinishClients, which writes it, restarts the server when asked and reports. The steps return 0
 * or an exit code, and a code other than 0 ends the command at once.
 */
#include <QJsonObject>
#include <istream>
#include <ostream>

#include "common/Text.h"
#include "platform/Socket.h"
#include "tool/core/ConfigTables.h"
#include "tool/core/FieldChecks.h"
#include "tool/ctl/CtlCommands.h"

namespace vyr::ctl {

namespace {

// Writes the changed clients list (unless nothing changed) and reports; 0 or the exit code.
int FinishClients(CContext& ctx, const CClientsTable& clients, const StringTable& read,
                  const std::string& address, const char* change, const char* text,
                  const std::string& newSecret = {}) {
  // The change word decides here as well as in the report: with "unchanged" nothing is written,
  // and --restart restarts nothing.
  const bool write = std::string(change) != "unchanged";
  if (write) {
    if (int rc = WriteBack(ctx, "WRITE_CLIENTS", clients.Map(), "clients list", "SEND_CLIENTS",
                           read, true)) {
      return rc;
    }
  }
  bool restarted = false;
  if (write && ctx.Line().bRestart) {
    // Tells whether the restarted server has the new list by this one entry: after a removal the
    // address must be missing, otherwise it must be there with the secret just written.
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
  return ReportEntryChange(ctx, "address", address, change, text, write, restarted, "clients list");
}

// Callers go on when the result is 0, so kCtlSuccess has to stay 0.
int CheckClientAddress(CContext& ctx, const std::string& address) {
  if (!IsClientAddress(address)) {
    return ctx.Usage("the client address \"" + address +
                     "\" is not an IPv4 or IPv6 address such as 192.0.2.15 or 2001:db8::15, "
                     "nor a network such as 10.20.0.0/16 or 2001:db8:1::/48.");
  }
  return kCtlSuccess;
}

// The client entry this machine connects from: the server's own address on loopback.
bool IsOwnClient(const CContext& ctx, const std::string& address) {
  const std::string& host = ctx.Target().strHost;
  return address == host || (host.rfind("127.", 0) == 0 && address == "127.0.0.1");
}

}  // namespace

int CmdClientsShow(CContext& ctx) {
  if (int rc = ctx.ReadTarget()) return rc;
  CClientsTable clients;
  if (int rc = FetchLoaded(ctx, "SEND_CLIENTS", "clients list", &clients.Map())) return rc;
  QJsonObject json;
  for (const auto& [address, secret] : Sorted(clients.Map())) {
    // Text goes out line by line, while JSON is gathered into one object and printed after the
    // loop.
    if (ctx.Json()) {
      json.insert(Q(address), Q(ctx.Secret(secret)));
    } else {
      ctx.Io().out << address << "\t" << ctx.Secret(secret) << "\n";
    }
  }
  if (ctx.Json()) ctx.PrintJson(json);
  return kCtlSuccess;
}

int CmdClientsAdd(CContext& ctx) {
  const std::string address = ctx.Arg(0);
  // Address and secret are checked before the list is fetched, so a refused one changes nothing on
  // the server.
  if (int rc = CheckClientAddress(ctx, address)) return rc;
  std::string secret;
  if (int rc = ctx.ReadPrivate(ctx.Arg(1), "secret", &secret)) return rc;
  const std::string reason = UncarriedReason(CarriedField::ClientSecret, secret);
  if (!reason.empty()) return Refuse(ctx, "the client's secret", reason);
  if (int rc = ctx.ReadTarget()) return rc;
  CClientsTable clients;
  if (int rc = FetchLoaded(ctx, "SEND_CLIENTS", "clients list", &clients.Map())) return rc;
  // Copied before the change below, because WriteBack needs the table as it was read to notice
  // what others changed since.
  const StringTable read = clients.Map();
  // An empty old secret stands for an address not yet listed, and chooses "added" over "changed"
  // at the end.
  const std::string old = Lookup(clients.Map(), address);
  if (old == secret) return FinishClients(ctx, clients, read, address, "unchanged", "unchanged");
  // The old entry goes first, so that Add meets no entry for this address when only the secret
  // changes.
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
    // With no terminal there is nobody to ask, so the command fails instead of taking its input
    // for an answer.
    if (!ctx.Io().bInputIsTerminal) {
      return ctx.Fail(warning + " Nothing was written; give --force to remove it all the same.");
    }
    ctx.Io().err << warning << "\nRemove it? [y/N] " << std::flush;
    std::string answer;
    // End of input counts as an empty answer, which means no.
    if (!std::getline(ctx.Io().in, answer)) answer.clear();
    answer = ToLower(std::string(Trim(answer)));
    // Only "y" or "yes" goes on, in any case and with blanks around it: " Yes " becomes "yes".
    if (answer != "y" && answer != "yes") return ctx.Fail("nothing was written.");
  }
  clients.Remove(address);
  return FinishClients(ctx, clients, read, address, "removed", "removed");
}

}  // namespace vyr::ctl
