#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <thread>

#include "tool/core/ConfigTables.h"
#include "tool/ctl/CtlCommands.h"

namespace vyr::ctl {

namespace {

using Clock = std::chrono::steady_clock;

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

}  // namespace

int RestartAndWait(CContext& ctx, const std::string& host, uint16_t port, const char* word,
                   const std::function<bool(const StringTable&)>& restarted,
                   const std::string& newSecret) {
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

int WriteBack(CContext& ctx, const char* word, const StringTable& table, const char* what,
              const char* fetchWord, const StringTable& read, bool allSecret) {
  CAdminLink link = ctx.Link();
  std::string refusal;
  bool unanswered = false;
  const int sent = SendTable(link, word, table, &refusal, &unanswered);
  if (sent == 1) return ctx.Fail(refusal);
  if (sent == 0 && unanswered) {
    // Not confirmed: only the table the server sends now tells whether it was written.
    StringTable now;
    if (int rc = FetchLoaded(ctx, fetchWord, what, &now)) return rc;
    if (TableHoldsWrite(now, table)) return kCtlSuccess;
    return ctx.Fail(ctx.Server() + " closed the connection without confirming the write, and " +
                    "the " + what + " it sends now does not hold the change: it was not " +
                    "written. Run the command again.");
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

int ReportEntryChange(CContext& ctx, const char* field, const std::string& entry,
                      const char* change, const char* text, bool written, bool restarted,
                      const char* what) {
  if (ctx.Json()) {
    ctx.PrintJson(QJsonObject{
        {field, Q(entry)}, {"change", change}, {"written", written}, {"restarted", restarted}});
    return kCtlSuccess;
  }
  ctx.Io().out << entry << ": " << text << "\n";
  if (restarted) {
    ctx.Io().out << "The " << what << " was written, and the server restarted with it.\n";
  } else if (written) {
    ctx.Io().out << "The " << what
                 << " was written; it takes effect at the next restart (vyrctl restart all).\n";
  }
  return kCtlSuccess;
}

std::vector<std::pair<std::string, std::string>> Sorted(const StringTable& table) {
  std::vector<std::pair<std::string, std::string>> rows(table.begin(), table.end());
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace vyr::ctl
