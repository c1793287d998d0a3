// The commands of the administration link: one handler per command word, found in one
// table, each taking the served connection (its peer, data message and replies). The
// commands that restart or stop services only set the run control's events: the run
// control acts once the reply is sent.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/LinkCodec.h"
#include "common/StringTable.h"
#include "server/admin/AdminConnection.h"
#include "server/config/ConfigFile.h"
#include "server/config/Tables.h"
#include "server/users/UserStore.h"

namespace vyr {

class CEvent;

// The state of each service as the run control knows it, service name to state word
// ("Auth" to "running", say): the reply of SERVICE_STATUS. The run control hands it in; it
// is called on the worker's thread.
using ServiceStatesQuery = std::function<StringTable()>;

// The monthly administration log: "[" time "]", source, event, one line each.
class CAdminLog {
 public:
  void Configure(std::string path, std::string extension);
  void Write(const std::string& event, const std::string& source) const;

 private:
  std::string m_strPath;
  std::string m_strExtension;
};

class CAdminCommands {
 public:
  // Without a query SERVICE_STATUS reports only the administration service, running.
  CAdminCommands(const CAdminLog& log, ServiceStatesQuery states);
  ~CAdminCommands();
  CAdminCommands(const CAdminCommands&) = delete;
  CAdminCommands& operator=(const CAdminCommands&) = delete;

  // The worker's start: the tables in force and the user store they choose; 0 when the
  // store could not be opened (it is opened again by the first user command).
  // `generation` numbers this start of the administration service among those of the
  // process; replies that name the worker give it.
  int Start(TablesPtr tables, unsigned generation = 0);
  void Stop();
  // The tables of the connection served next (a restart of another service reloads them).
  void UseTables(TablesPtr tables);

  // Carries out the command word on the connection. False when the word is no command:
  // nothing was sent and nothing logged.
  bool Run(const std::string& word, CAdminConnection& conn);
  // The command words the table holds, in its order.
  static std::vector<std::string> Words();

 private:
  struct Entry;
  static const std::vector<Entry>& Table();

  void Ready(CAdminConnection& conn, const Entry& entry);
  void Generation(CAdminConnection& conn, const Entry& entry);
  void ListUsers(CAdminConnection& conn, const Entry& entry);
  void ServiceStatus(CAdminConnection& conn, const Entry& entry);
  void SendConfig(CAdminConnection& conn, const Entry& entry);
  void WriteConfig(CAdminConnection& conn, const Entry& entry);
  void SendClients(CAdminConnection& conn, const Entry& entry);
  void WriteClients(CAdminConnection& conn, const Entry& entry);
  // The RADIUS over TLS clients, name to the rest of the line, as "%s&%s;" pairs: the
  // rest holds "=".
  void SendRadSecClients(CAdminConnection& conn, const Entry& entry);
  void WriteRadSecClients(CAdminConnection& conn, const Entry& entry);
  void AddUser(CAdminConnection& conn, const Entry& entry);
  void EditUser(CAdminConnection& conn, const Entry& entry);
  void RemoveUser(CAdminConnection& conn, const Entry& entry);
  void UserSummary(CAdminConnection& conn, const Entry& entry);
  void SignalServices(CAdminConnection& conn, const Entry& entry);
  void StopAdmin(CAdminConnection& conn, const Entry& entry);

  // The table with its version pair, or nothing when it is too large for one message.
  void SendTable(CAdminConnection& conn, StringTable table, const std::string& version,
                 const char* event, PairForm pairs = PairForm::Equals);
  void RewriteTableFile(CAdminConnection& conn, const char* path, TableForm form,
                        const char* fileName, const char* event,
                        PairForm pairForm = PairForm::Equals);
  // The reply refusing the record, or empty when it may be stored as it was sent.
  std::string RecordRefusal(const std::string& data, const StringTable& pairs) const;
  // Sends the lines of the requested month's summary that name the user, or "ERROR".
  void SendUserSummary(const std::string& request, CAdminConnection& conn);
  // The log line of a receive that failed.
  void LogReceiveFailure(const CAdminConnection& conn) const;

  const CAdminLog& m_log;
  ServiceStatesQuery m_fnServiceStates;
  TablesPtr m_pTables;
  // The users of the user commands, chosen when the worker starts; released with it.
  std::unique_ptr<CUserStore> m_pUsers;
  unsigned m_nGeneration = 0;
};

}  // namespace vyr
