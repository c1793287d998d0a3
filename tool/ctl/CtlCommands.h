// vyrctl's commands, one function for each, grouped by what they administer, and what the
// groups share. Vyrctl.cpp holds the one table that maps command words onto them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/StringTable.h"
#include "tool/ctl/CtlContext.h"

namespace vyr::ctl {

// Services (CtlService.cpp): "ready", "status", "restart", "stop", "shutdown".
int CmdReady(CContext& ctx);
int CmdStatus(CContext& ctx);
int CmdService(CContext& ctx);
// Configuration (CtlConfig.cpp): "config show", "config set".
int CmdConfigShow(CContext& ctx);
int CmdConfigSet(CContext& ctx);
// Clients list (CtlClients.cpp): "clients show", "clients add", "clients remove".
int CmdClientsShow(CContext& ctx);
int CmdClientsAdd(CContext& ctx);
int CmdClientsRemove(CContext& ctx);
// RADIUS over TLS clients (CtlRadSecClients.cpp): "radsec-clients list", "radsec-clients
// add", "radsec-clients remove".
int CmdRadSecClientsList(CContext& ctx);
int CmdRadSecClientsAdd(CContext& ctx);
int CmdRadSecClientsRemove(CContext& ctx);
// User records (CtlUser.cpp): "user add", "user show", "user change", "user remove",
// "user list".
int CmdUserAdd(CContext& ctx);
int CmdUserShow(CContext& ctx);
int CmdUserChange(CContext& ctx);
int CmdUserRemove(CContext& ctx);
int CmdUserList(CContext& ctx);
// Accounting (CtlSummary.cpp): "summary".
int CmdSummary(CContext& ctx);

// Sends a service command word; 0 when the server answered "SUCCESS".
int SendServiceWord(CContext& ctx, const std::string& word);

// The restart both faces share, with its outcome as vyrctl's exit code: 0 only when the
// restarted worker answers and every service runs. With a newSecret (this workstation's own
// secret just written) the restarted server is asked with it.
int RestartConfirmed(CContext& ctx, const std::string& newSecret = {});

// The server's tables (CtlTables.cpp), shared by "config" and "clients".

// Fetches a table the server loaded; 0 or the exit code. An empty table is no answer.
int FetchLoaded(CContext& ctx, const char* word, const char* what, StringTable* table);

// Writes a table back, based on the version it was read at (`read`, fetched with
// fetchWord); 0 or the exit code. A file changed since is left alone, and what changed is
// said, so that nothing written by someone else is lost.
int WriteBack(CContext& ctx, const char* word, const StringTable& table, const char* what,
              const char* fetchWord, const StringTable& read, bool allSecret);

// "RESTART_ALL", then the table the server loaded (fetched with `word` from host:port)
// until it shows the change: only a server that restarted and read the new file sends it.
// A restarted server that cannot listen at a new address or port listens where it did
// before: when the new one never answers, the old one is asked.
int RestartAndWait(CContext& ctx, const std::string& host, uint16_t port, const char* word,
                   const std::function<bool(const StringTable&)>& restarted,
                   const std::string& newSecret = {});

std::vector<std::pair<std::string, std::string>> Sorted(const StringTable& table);

// What a change of one entry of a list came to: "ENTRY: text" and whether the list was
// written and the server restarted with it (JSON: {field: entry, "change", "written",
// "restarted"}); 0.
int ReportEntryChange(CContext& ctx, const char* field, const std::string& entry,
                      const char* change, const char* text, bool written, bool restarted,
                      const char* what);

}  // namespace vyr::ctl
