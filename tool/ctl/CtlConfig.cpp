/*
 * Prints and changes the server's configuration over the administration link. Both commands read
 * the target and then fetch the whole table with SEND_CONFIG. The set command first turns its
 * arguments into a list of checked changes, so a bad argument ends it before any exchange, then
 * applies the list to the fetched table and passes WriteBack the new table beside the one read.
 * Secret values are shown only through the context's masking.
 */
#include <QJsonArray>
#include <QJsonObject>
#include <ostream>

#include "common/Text.h"
#include "platform/Socket.h"
#include "tool/core/ConfigTables.h"
#include "tool/core/FieldChecks.h"
#include "tool/ctl/CtlCommands.h"

namespace vyr::ctl {

namespace {

// The keys whose values the server binds to: a typo there takes the server off the network.
std::string CheckConfigValue(const std::string& key, std::string* value) {
  // An empty IPAddress passes, so the key can be set to nothing.
  if (key == "IPAddress" && !value->empty() && !IsAddressList(*value)) {
    return "is not an IPv4 or IPv6 address such as 192.0.2.15 or 2001:db8::15, nor several "
           "of them separated by \",\"";
  }
  if (key == "Auth" || key == "Acct" || key == "AdminPort") {
    long long port = 0;
    if (!ReadIntegerField(*value, 1, 65535, &port)) return "is not a port from 1 to 65535";
    *value = std::to_string(port);
  }
  return {};
}

}  // namespace

int CmdConfigShow(CContext& ctx) {
  if (int rc = ctx.ReadTarget()) return rc;
  StringTable config;
  if (int rc = FetchLoaded(ctx, "SEND_CONFIG", "configuration", &config)) return rc;
  QJsonObject json;
  for (const auto& [key, value] : Sorted(config)) {
    // A set password prints as the mask unless --show-secrets is given; an empty one stays empty,
    // which shows that none is set.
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

// All changes of one call go out in a single write, so one refused argument leaves the server's
// file untouched.
int CmdConfigSet(CContext& ctx) {
  std::vector<std::pair<std::string, std::string>> changes;
  // The one password key named without a value, which comes from a file or standard input.
  std::string hiddenKey;
  for (const std::string& arg : ctx.Args()) {
    // The first "=" splits: "A=b=c" gives the key "A" and the value "b=c", which UncarriedReason
    // then judges.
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
      // Only a value with text is refused: "DSNPass=" goes on as a change that empties the
      // password.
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
    // This check may rewrite the value, so it runs before the pair is stored.
    if (reason.empty()) reason = CheckConfigValue(key, &value);
    if (!reason.empty()) return Refuse(ctx, "the value of " + key, reason);
    auto same = std::find_if(changes.begin(), changes.end(),
                             [&](const auto& change) { return change.first == key; });
    if (same != changes.end()) return ctx.Usage("the key " + key + " is given twice.");
    changes.emplace_back(std::move(key), std::move(value));
  }
  // Without a bare password key nothing would read the file, so the option is refused instead of
  // being ignored.
  if (hiddenKey.empty() && ctx.Line().bPasswordFileGiven) {
    return ctx.Usage(
        "--password-file gives the value of a password key, which is named without "
        "a value: \"config set DSNPass --password-file FILE\".");
  }
  if (!hiddenKey.empty()) {
    // "DSNPass DSNPass=" names the key twice in two forms; the loop cannot see that, because the
    // bare key is not in the list yet.
    const auto same = std::find_if(changes.begin(), changes.end(),
                                   [&](const auto& change) { return change.first == hiddenKey; });
    if (same != changes.end()) return ctx.Usage("the key " + hiddenKey + " is given twice.");
    std::string value;
    bool given = false;
    // With fromInput true, a return of 0 means that a value was read, so `given` needs no test.
    if (int rc =
            ReadHiddenInput(ctx, hiddenKey + ": ", "value of " + hiddenKey, true, &value, &given)) {
      return rc;
    }
    const std::string reason = UncarriedReason(CarriedField::ConfigValue, value);
    if (!reason.empty()) return Refuse(ctx, "the value of " + hiddenKey, reason);
    changes.emplace_back(hiddenKey, std::move(value));
  }
  // Comes after the password: when both are taken from piped standard input, the first line is the
  // password and the second the shared secret.
  if (int rc = ctx.ReadTarget()) return rc;
  StringTable config;
  if (int rc = FetchLoaded(ctx, "SEND_CONFIG", "configuration", &config)) return rc;
  // The loop below edits `config`, so WriteBack needs this untouched copy as the state the change
  // is based on.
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
      // Null marks a key the table did not hold, as distinct from one that was empty.
      change.insert("old", QJsonValue::Null);
      report += key + ": added " + shownNew + "\n";
    } else {
      const std::string shownOld = IsSecretConfigKey(key) ? ctx.Secret(it->second) : it->second;
      change.insert("old", Q(shownOld));
      report += key + ": " + shownOld + " -> " + shownNew + "\n";
    }
    changed.insert(Q(key), change);
    // Has to stay last in the loop body: `it` refers to the old value until here.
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
    host = FollowedAddress(Lookup(config, "IPAddress"), host);
    port = static_cast<uint16_t>(
        ParseDecimal(Lookup(config, ctx.Target().bTls ? "AdminTLSPort" : "AdminPort")));
    // A 0 names no port, so the wait stays on the port in use.
    if (port == 0) port = ctx.Target().nPort;
    // Tells the new configuration from the old: each key given, even an unchanged one, must show
    // its new value.
    const auto shows = [&](const StringTable& loaded) {
      for (const auto& [key, value] : changes) {
        if (Lookup(loaded, key) != value) return false;
      }
      return true;
    };
    // A failure here returns without the report, although the file has already been written.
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

}  // namespace vyr::ctl
