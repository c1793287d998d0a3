/*
 * Lists, adds and removes entries of the server's RadSec clients list over the administration
 * link. Each command fetches the whole list into a CRadSecClientsTable, changes that local copy
 * and sends it back whole. Adding and removing share one ending, which writes the list, restarts
 * the server if the line asks for it, and reports. The fetch has to come first, because the write
 * also hands over the list as it was read, so that a list changed meanwhile can be told apart.
 */
#include <QJsonObject>
#include <ostream>

#include "common/Text.h"
#include "tool/core/ConfigTables.h"
#include "tool/ctl/CtlCommands.h"

namespace vyr::ctl {

namespace {

constexpr const char* kWhat = "RadSec clients list";

// Fills clients, or returns the exit code of the failure already reported. A negative result of
// Fetch is a failed link; a positive one means no list came, which the link cannot tell from a
// list too large to send.
int FetchRadSecClients(CContext& ctx, CRadSecClientsTable* clients) {
  if (int rc = ctx.ReadTarget()) return rc;
  CAdminLink link = ctx.Link();
  const int fetched = clients->Fetch(link);
  if (fetched < 0) return ctx.LinkFailed(link);
  if (fetched > 0) {
    return ctx.Fail(ctx.NoAnswer() + " (A " + kWhat +
                    " too large for one message is not sent either.)");
  }
  return kCtlSuccess;
}

// Writes the changed list (unless nothing changed) and reports; 0 or the exit code.
int FinishRadSecClients(CContext& ctx, const CRadSecClientsTable& clients, const std::string& name,
                        const char* change, const char* text) {
  // The change word is also the switch: exactly "unchanged" skips both the write and the restart,
  // even when the line asks for a restart.
  const bool write = std::string(change) != "unchanged";
  // Every value may hold a PSK key: a list changed meanwhile is shown masked.
  if (write && clients.Map().empty()) {
    // The last client removed: nothing to compare a refusal with but the write itself.
    CAdminLink link = ctx.Link();
    std::string refusal;
    // 2 is a refusal, with its reason in refusal; any other nonzero result is reported as a
    // failure of the link.
    const int sent = clients.Send(link, &refusal);
    if (sent == 2) return ctx.Fail(refusal + "\nNothing was written.");
    if (sent != 0) return ctx.LinkFailed(link, std::string("The ") + kWhat + " was not written.");
  } else if (write) {
    // Fetched() is the list as read, kept apart from the changed Map(), so a refusal can show what
    // differs on the server now.
    if (int rc = WriteBack(ctx, "WRITE_RADSEC_CLIENTS", clients.Map(), kWhat, "SEND_RADSEC_CLIENTS",
                           clients.Fetched(), true)) {
      return rc;
    }
  }
  const bool restarted = write && ctx.Line().bRestart;
  // The listener reads the file at its start, which a restart of the services is.
  if (restarted) {
    // A failed restart returns here without the report, though the list has already been written
    // by then.
    if (int rc = RestartConfirmed(ctx)) return rc;
  }
  return ReportEntryChange(ctx, "name", name, change, text, write, restarted, kWhat);
}

// The fields of the line after the name, a "psk=IDENTITY" given its key from --psk-file; 0
// or the exit code.
int ReadSpec(CContext& ctx, std::string* spec) {
  bool psk = false;
  // Argument 0 is the client's name, so the fields start at 1.
  for (size_t i = 1; i < ctx.Args().size(); ++i) {
    std::string field = ctx.Arg(i);
    if (field.rfind("psk=", 0) == 0) {
      // A colon separates identity and key in the stored form, so one in the argument means that a
      // key was typed there.
      if (field.find(':') != std::string::npos) {
        return ctx.Usage(
            "a PSK key is not taken from the command line, which other users of the machine "
            "can see: give psk=IDENTITY and the key in hex in --psk-file FILE.");
      }
      if (!ctx.Line().bPskFileGiven) {
        return ctx.Usage("psk=IDENTITY needs its key: give --psk-file FILE (the key in hex).");
      }
      std::string key;
      if (int rc = ctx.ReadPrivate(ctx.Line().strPskFile, "PSK key", &key)) return rc;
      key = Trim(key);
      // Two hex digits make a byte, so an odd count such as "0a1b2" is refused, as is any other
      // character left after trimming.
      if (key.size() % 2 != 0 ||
          key.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return ctx.Fail("the PSK key file " + ctx.Line().strPskFile +
                        " does not hold a key in hex digits on its first line.");
      }
      // With the key 0a1b in the file, "psk=site1" becomes "psk=site1:0a1b".
      field += ":" + key;
      psk = true;
    }
    if (!spec->empty()) *spec += ' ';
    *spec += field;
  }
  // A key file that no field uses is an error, so that nobody believes a key was set when none
  // was.
  if (ctx.Line().bPskFileGiven && !psk) {
    return ctx.Usage("--psk-file is for a client given as psk=IDENTITY.");
  }
  return kCtlSuccess;
}

}  // namespace

int CmdRadSecClientsList(CContext& ctx) {
  CRadSecClientsTable clients;
  if (int rc = FetchRadSecClients(ctx, &clients)) return rc;
  const auto secret = [&](const std::string& key) { return ctx.Secret(key); };
  QJsonObject json;
  for (const auto& [name, spec] : Sorted(clients.Map())) {
    // The key is masked through the callback before either output form sees the entry.
    const std::string shown = ShownRadSecClient(Unpadded(spec), secret);
    if (ctx.Json()) {
      json.insert(Q(name), Q(shown));
    } else {
      ctx.Io().out << name << "\t" << shown << "\n";
    }
  }
  if (ctx.Json()) ctx.PrintJson(json);
  return kCtlSuccess;
}

int CmdRadSecClientsAdd(CContext& ctx) {
  const std::string name = ctx.Arg(0);
  std::string spec;
  if (int rc = ReadSpec(ctx, &spec)) return rc;
  CRadSecClientsTable clients;
  if (int rc = FetchRadSecClients(ctx, &clients)) return rc;
  const auto old = clients.Map().find(name);
  const bool existed = old != clients.Map().end();
  // The comparison is of text: the same fields in another order count as a change and are written.
  if (existed && Unpadded(old->second) == spec) {
    return FinishRadSecClients(ctx, clients, name, "unchanged", "unchanged");
  }
  // An existing name is replaced: without the removal Add would meet its old entry. This also ends
  // the use of the iterator old, which is why existed was taken before. Only the local copy is
  // touched, so a spec refused below leaves the server's list as it was.
  clients.Remove(name);
  switch (clients.Add(name, spec)) {
    case CRadSecClientsTable::AddResult::Added:
      break;
    case CRadSecClientsTable::AddResult::InvalidName:
      return ctx.Usage("the client name \"" + name + "\" holds a blank or \"#\".");
    case CRadSecClientsTable::AddResult::NoProof:
      return ctx.Usage(
          "a RadSec client needs exactly one of cert-sha256=HEX, cert-name=NAME and "
          "psk=IDENTITY, and optionally nas=ADDRESS.");
    case CRadSecClientsTable::AddResult::Uncarried:
      return ctx.Usage("the client " + name +
                       " holds \";\", \"&\" or a line end, which the link cannot carry.");
    case CRadSecClientsTable::AddResult::MissingField:
    case CRadSecClientsTable::AddResult::Duplicate:
      return ctx.Usage("the client " + name + " cannot be added.");
  }
  return existed ? FinishRadSecClients(ctx, clients, name, "changed", "changed")
                 : FinishRadSecClients(ctx, clients, name, "added", "added");
}

int CmdRadSecClientsRemove(CContext& ctx) {
  const std::string name = ctx.Arg(0);
  CRadSecClientsTable clients;
  if (int rc = FetchRadSecClients(ctx, &clients)) return rc;
  // Checked before the removal, so an unknown name fails instead of writing the same list back.
  if (clients.Map().count(name) == 0) {
    return ctx.Fail(name + " is not in the RadSec clients list of the server.");
  }
  clients.Remove(name);
  return FinishRadSecClients(ctx, clients, name, "removed", "removed");
}

}  // namespace vyr::ctl
