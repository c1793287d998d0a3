// The configuration sheet's data without its widgets: the fetched configuration, the
// fields of its pages, the clients table being edited and the commands sent at the end.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "common/LinkCodec.h"
#include "common/StringTable.h"
#include "tool/core/AdminLink.h"

namespace vyr {

// The server configuration as last fetched and edited; shared by the "Configuration" and
// "Logging" pages and kept for the tool's lifetime.
extern StringTable g_mapConfig;
// g_mapConfig as the server sent it, before any edit: what a refused write's changes are
// measured from.
extern StringTable g_mapConfigRead;
// Set when the "Configuration" or "Logging" page applies a changed value: "WRITE_CONFIG"
// is pending.
extern bool g_bConfigChanged;
// Set when any page of the sheet applies a change: "RESTART_ALL" is pending.
extern bool g_bRestartPending;

// True for the configuration keys whose values are passwords (DSNPass, AcctDSNPass: every
// key ending in "Pass"): the tools mask them, and vyrctl takes them only from a file or
// standard input, never from its command line, which other users of the machine can see.
bool IsSecretConfigKey(const std::string& key);

// Sends the command word ("SEND_CONFIG", "SEND_CLIENTS") and reads the reply as pair text
// into *table (added to it, not cleared); -1 when the request failed (nothing is added).
// *broken gets FirstBrokenPair of the reply. The version the server sends with the table
// ("_Version") is no entry of it: it is kept for the next SendTable of that table, which
// sends it back, and goes to *version when given (empty from a server that sends none).
int FetchTable(CAdminLink& link, const char* word, StringTable* table,
               std::string* broken = nullptr, std::string* version = nullptr);

// Sends the command word ("WRITE_CONFIG", "WRITE_CLIENTS") and the table as pair text. A
// table too large for one message is not sent at all: 1, with TooLongText in *refusal. 0 when both
// messages were sent, -1 when the link failed. With the version of the table's last fetch the write
// is based on it: the server refuses it when the file has changed since ("Error Writing
// VyrRadius.cfg - Changed Since Read") or cannot store it, and the result is 2 with the
// server's reply in *refusal; once it is written the version of the new file is kept. A
// table whose last fetch failed is not sent at all: 3 (what it holds is not the server's).
// *unanswered is set when a write based on a version, which the server always answers, met
// a close without a word: whether it was written is not known (0 all the same).
int SendTable(CAdminLink& link, const char* word, const StringTable& table,
              std::string* refusal = nullptr, bool* unanswered = nullptr);
// The version kept for the table that the command word fetches or writes; empty when none.
std::string KnownTableVersion(const char* word);
// Keeps the version for the table the word fetches or writes (empty forgets it): for a
// client that keeps versions of its own.
void KeepTableVersion(const char* word, const std::string& version);
// Forgets the kept versions (a new server or host).
void ForgetTableVersions();

// A field that fails its check: the configuration key it edits and the message.
struct CFieldProblem {
  std::string strKey;
  std::string strMessage;
  explicit operator bool() const { return !strKey.empty(); }
};

// The members of the "Configuration" page.
struct CConfigFields {
  bool bOdbc = false;
  long long nAcct = 0;
  long long nAuth = 0;
  std::string strIPAddress, strAttributesField, strDSN, strDSNPass, strPasswordField, strTable,
      strUserPath, strDSNUser, strUsernameField;

  // Fills the members from the configuration; a missing key reads as empty text.
  void Load(const StringTable& config);
  // Stores the members whose value differs from the configuration's ("UserOption" "ODBC" or
  // "Text"; a missing key counts as empty); true when one did.
  bool Store(StringTable* config) const;
  // The first text field in page order that fails its check (dotted address, plain names
  // for the ODBC table and columns when "ODBC" is chosen, values the link can carry).
  CFieldProblem Check() const;

  bool operator==(const CConfigFields&) const = default;
};

// The members of the "Logging" page.
struct CLogFields {
  std::string strLogAttributes, strLogExtension, strLogFilePath, strLogSummaryAttributes;

  void Load(const StringTable& config);
  bool Store(StringTable* config) const;
  CFieldProblem Check() const;

  bool operator==(const CLogFields&) const = default;
};

// The pair text of a reply that reads back as other pairs than were written: a segment
// between two ";" that is not exactly one key, the separator and one value. Empty when
// every segment is whole. Such a reply holds a value the link cannot carry.
std::string FirstBrokenPair(const std::string& text, PairForm form);

// The clients table of the "Clients" page: address to secret.
class CClientsTable {
 public:
  enum class AddResult { Added, MissingField, Duplicate, InvalidAddress, Uncarried };

  StringTable& Map() { return m_mapClients; }
  const StringTable& Map() const { return m_mapClients; }

  // Checks in the page's order (both fields, not twice, dotted address, a secret the link
  // and the clients file can carry) and adds on success.
  AddResult Add(const std::string& address, const std::string& secret);
  void Remove(const std::string& address) { m_mapClients.erase(address); }
  // Remembers the table as the server sent it.
  void MarkFetched() { m_mapFetched = m_mapClients; }
  // True when the table differs from the one the server sent.
  bool Changed() const { return m_mapClients != m_mapFetched; }
  const StringTable& Fetched() const { return m_mapFetched; }
  // After a write refused for a list changed since it was read: this table's changes made
  // over `now` (the list fetched again), which becomes the one fetched.
  void Rebase(const StringTable& now);
  // "WRITE_CLIENTS" with the table as pair text; the result is SendTable's.
  int Send(CAdminLink& link, std::string* refusal = nullptr, bool* unanswered = nullptr) const;

 private:
  StringTable m_mapClients;
  StringTable m_mapFetched;
};

// The clients of RADIUS over TLS (config/RadSecClients.cfg): a client's name to the rest of
// its line ("cert-name=ap1.example.net nas=10.0.0.7", "psk=ap2:<key in hex>"). The server
// reads it as the file holds it (not as the listener loaded it) and checks the whole table
// when it is written.
class CRadSecClientsTable {
 public:
  enum class AddResult { Added, MissingField, Duplicate, InvalidName, NoProof, Uncarried };

  StringTable& Map() { return m_mapClients; }
  const StringTable& Map() const { return m_mapClients; }
  // Checks (both fields, not twice, a name without blanks, exactly one proof of cert-sha256=,
  // cert-name= and psk=, no separator of the link) and adds on success; the rest of the
  // line is the server's to check.
  AddResult Add(const std::string& name, const std::string& spec);
  void Remove(const std::string& name) { m_mapClients.erase(name); }
  const StringTable& Fetched() const { return m_mapFetched; }
  bool Changed() const { return m_mapClients != m_mapFetched; }
  // "SEND_RADSEC_CLIENTS" into the table (emptied first; an empty file is an empty table):
  // 0, -1 when the request failed, 1 when the reply held no table (one too large for a
  // message is not sent).
  int Fetch(CAdminLink& link);
  // "WRITE_RADSEC_CLIENTS" with the table, based on the version fetched; SendTable's result.
  int Send(CAdminLink& link, std::string* refusal = nullptr, bool* unanswered = nullptr) const;

 private:
  StringTable m_mapClients;
  StringTable m_mapFetched;
};

// The rest of a RADIUS over TLS client's line as it is shown: each PSK key as `secret`
// gives it (masked), the other fields as they are, separated by one blank.
std::string ShownRadSecClient(const std::string& spec,
                              const std::function<std::string(const std::string&)>& secret);

// The changes from `base` to `mine` made over `now`: a key mine changed or added takes
// mine's value, a key mine removed goes, every other key keeps now's value.
StringTable MergeChanges(const StringTable& base, const StringTable& mine, const StringTable& now);

// What changed in a table between two reads, one line for each key ("Auth: 1645 ->
// 1812", "Auth: added 1812", "Auth: removed"), the values as `shown` gives them (a
// secret hidden), each line closed by `eol`.
std::string TableDifference(
    const StringTable& read, const StringTable& now,
    const std::function<std::string(const std::string&, const std::string&)>& shown,
    const char* eol);

// "WRITE_CONFIG" with g_mapConfig when g_bConfigChanged, and the flag cleared; 0, or
// SendTable's result when it was pending and not sent.
int SendPendingConfig(CAdminLink& link, std::string* refusal = nullptr, bool* unanswered = nullptr);

// True when a table fetched after a write holds what was written: the same keys with the
// same values, an empty value and the blank the link sends for it taken as one. What tells
// whether a write the server closed without a word was written.
bool TableHoldsWrite(const StringTable& now, const StringTable& written);

// What a restart of the server came to.
enum class RestartOutcome {
  Failed,        // "RESTART_ALL" was not sent or the connection broke
  Unanswered,    // it was sent and no reply came within the time limit: it may still happen
  Refused,       // the reply was not "SUCCESS"
  NotBack,       // the restarted worker did not answer within the time limit
  ServicesDown,  // the restarted worker answers, but a service does not run
  Elsewhere,     // it answers again, but not at the new IP Address it was given
  Succeeded,     // it answers "READY" again
};

struct CRestartResult {
  RestartOutcome outcome = RestartOutcome::Failed;
  std::string strDetail;  // what failed, or where the server answers now
};

// Where a server whose IPAddress is `setting` is reached after a restart, from a link
// that goes to `current` now: `current` where the setting is empty, lists that address (in
// any of its forms) or an address that stands for every one of its family ("0.0.0.0" for
// IPv4, "::" for both); else the setting's first address.
std::string FollowedAddress(const std::string& setting, const std::string& current);

// The one restart both faces use: the generation and the services' states are asked first,
// then "RESTART_ALL", then SERVICE_STATUS again and again until a worker with a higher
// generation answers (the worker about to stop still answers with the old one) and no
// state is pending; it succeeded only when every service runs, else the detail names each
// stopped service and the server's reason. A server that names no generation (an older
// one) is asked "READY" until it answers "SUCCESS". All within the link's time limit.
// With a newAddress (the IP Address just written, where FollowedAddress leads away from the
// link's) the server must answer there; when it answers only at the link's address it
// could not take the new one (ServicesDown where a service did not start there, else
// Elsewhere). With a newSecret (this workstation's own secret just
// written) the restarted server is asked with it and with the old one in turn (the old one
// holds where the administration link has a clients file of its own).
CRestartResult RestartServer(CAdminLink& link, const std::string& newAddress,
                             const std::string& newSecret = {});

}  // namespace vyr
