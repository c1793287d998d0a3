#include "tool/core/ConfigTables.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/LinkCodec.h"
#include "common/NetAddress.h"
#include "common/Text.h"
#include "tool/core/FieldChecks.h"
#include "tool/core/HostSettings.h"
#include "tool/core/ServiceCommands.h"

namespace vyr {

StringTable g_mapConfig;
StringTable g_mapConfigRead;
bool g_bConfigChanged = false;
bool g_bRestartPending = false;

namespace {

// The value of a key as a field shows it: the link writes an empty value as " ", and a
// missing key reads as empty.
std::string FieldValue(const StringTable& config, const char* key) {
  const std::string& value = Lookup(config, key);
  return value == " " ? std::string() : value;
}

// Sets the key when its value differs from what the field showed; true when it did.
bool Set(StringTable* config, const char* key, const std::string& value) {
  // Comparing through FieldValue makes " ", a missing key and an empty field equal. An untouched
  // empty field therefore neither adds a key nor marks the table as changed.
  if (FieldValue(*config, key) == value) return false;
  (*config)[key] = value;
  return true;
}

// The first of the (label, key, value) fields whose value the link cannot carry.
struct CField {
  const char* pszLabel;
  const char* pszKey;
  const std::string* pValue;
};

// The versions of the tables as last fetched or written, by the table: "CONFIG" or
// "CLIENTS", the word after SEND_ or WRITE_.
std::mutex g_versionsMutex;
std::map<std::string, std::string> g_mapVersions;
// The tables whose last fetch failed.
std::set<std::string> g_setUnfetched;

std::string TableOfWord(const char* word) {
  const std::string text = word;
  const size_t under = text.find('_');
  return under == std::string::npos ? text : text.substr(under + 1);
}

// The RADIUS over TLS clients go as name&rest pairs: the rest of a line holds "=".
PairForm FormOfWord(const char* word) {
  return TableOfWord(word) == "RADSEC_CLIENTS" ? PairForm::Ampersand : PairForm::Equals;
}

}  // namespace

void KeepTableVersion(const char* word, const std::string& version) {
  std::lock_guard<std::mutex> lock(g_versionsMutex);
  if (version.empty()) {
    g_mapVersions.erase(TableOfWord(word));
  } else {
    g_mapVersions[TableOfWord(word)] = version;
  }
}

namespace {

// Fields are tried in array order, so the caller's order decides which problem is reported first.
// The key is returned with the message to identify the field; an empty result means no problem.
template <size_t N>
CFieldProblem FirstUncarried(const CField (&fields)[N]) {
  for (const CField& f : fields) {
    const std::string reason = UncarriedReason(CarriedField::ConfigValue, *f.pValue);
    if (!reason.empty()) return {f.pszKey, UncarriedMessage(f.pszLabel, reason)};
  }
  return {};
}

}  // namespace

bool IsSecretConfigKey(const std::string& key) {
  return key.size() >= 4 && key.compare(key.size() - 4, 4, "Pass") == 0;
}

std::string KnownTableVersion(const char* word) {
  std::lock_guard<std::mutex> lock(g_versionsMutex);
  const auto found = g_mapVersions.find(TableOfWord(word));
  return found == g_mapVersions.end() ? std::string() : found->second;
}

void ForgetTableVersions() {
  std::lock_guard<std::mutex> lock(g_versionsMutex);
  g_mapVersions.clear();
  g_setUnfetched.clear();
}

// A table too large for one message is not sent at all: an empty or cut data message
// would rewrite the server's file with less than it holds.
int SendTable(CAdminLink& link, const char* word, const StringTable& table, std::string* refusal,
              bool* unanswered) {
  if (unanswered != nullptr) *unanswered = false;
  {
    std::lock_guard<std::mutex> lock(g_versionsMutex);
    if (g_setUnfetched.count(TableOfWord(word)) != 0) return 3;
  }
  const std::string version = KnownTableVersion(word);
  std::string text;
  const auto tooLong = [&](const StringTable& sent) {
    const std::string name = TableOfWord(word);
    const char* what = name == "CONFIG"           ? "configuration"
                       : name == "CLIENTS"        ? "clients list"
                       : name == "RADSEC_CLIENTS" ? "RadSec clients list"
                                                  : "table";
    if (refusal != nullptr) *refusal = TooLongText(what, PairTextOctets(sent));
    return 1;
  };
  if (version.empty()) {
    if (!PairsToText(table, FormOfWord(word), &text)) return tooLong(table);
    return link.SendData(word, text);
  }
  StringTable based = table;
  based[kLinkVersionKey] = version;
  if (!PairsToText(based, FormOfWord(word), &text)) return tooLong(based);
  std::string reply;
  if (link.Write(word, text, &reply) != 0) return -1;
  // "SUCCESS;_Version=...;": written, with the version of the new file.
  if (reply.rfind("SUCCESS", 0) == 0) {
    StringTable pairs;
    TextToPairs(reply.substr(std::string("SUCCESS").size()), PairForm::Equals, &pairs);
    KeepTableVersion(word, Lookup(pairs, kLinkVersionKey));
    return 0;
  }
  // A server that closed without a word: what became of the table is unknown, as for a
  // write without a version.
  if (reply.empty()) {
    if (unanswered != nullptr) *unanswered = true;
    return 0;
  }
  if (refusal != nullptr) *refusal = reply;
  return 2;
}

int FetchTable(CAdminLink& link, const char* word, StringTable* table, std::string* broken,
               std::string* version) {
  std::string reply;
  const int result = link.Request(word, &reply);
  StringTable pairs;
  TextToPairs(reply, FormOfWord(word), &pairs);
  const auto found = pairs.find(kLinkVersionKey);
  std::string fetched;
  if (found != pairs.end()) {
    fetched = found->second;
    pairs.erase(found);
  }
  // Only a table that came keeps its version: a failed fetch leaves nothing to base a
  // write on.
  if (result == 0) KeepTableVersion(word, fetched);
  {
    std::lock_guard<std::mutex> lock(g_versionsMutex);
    if (result == 0) {
      g_setUnfetched.erase(TableOfWord(word));
    } else {
      g_setUnfetched.insert(TableOfWord(word));
    }
  }
  if (version != nullptr) *version = fetched;
  for (auto& [key, value] : pairs) (*table)[key] = std::move(value);
  if (broken != nullptr) {
    *broken = FirstBrokenPair(reply, FormOfWord(word));
  }
  return result;
}

// Returns the first segment that is not exactly key, separator, value, or an empty string when
// there is none. In "a=1;b=;c=3" with Equals it returns "b=", because the separator is the last
// character. A missing key, a missing separator or a second one, as in "a=1=2", counts as broken
// too. Empty segments, such as those from ";;", are skipped.
std::string FirstBrokenPair(const std::string& text, PairForm form) {
  const char separator = form == PairForm::Equals ? '=' : '&';
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string segment = text.substr(start, end - start);
    const size_t at = segment.find(separator);
    if (!segment.empty() && (at == std::string::npos || at == 0 || at + 1 == segment.size() ||
                             segment.find(separator, at + 1) != std::string::npos)) {
      return segment;
    }
    start = end + 1;
  }
  return {};
}

void CConfigFields::Load(const StringTable& config) {
  bOdbc = FieldValue(config, "UserOption") == "ODBC";
  nAcct = ParseDecimal(FieldValue(config, "Acct"));
  nAuth = ParseDecimal(FieldValue(config, "Auth"));
  strIPAddress = FieldValue(config, "IPAddress");
  strAttributesField = FieldValue(config, "AttributesField");
  strDSN = FieldValue(config, "DSN");
  strDSNPass = FieldValue(config, "DSNPass");
  strPasswordField = FieldValue(config, "PasswordField");
  strTable = FieldValue(config, "Table");
  strUserPath = FieldValue(config, "UserPath");
  strDSNUser = FieldValue(config, "DSNUser");
  strUsernameField = FieldValue(config, "UsernameField");
}

bool CConfigFields::Store(StringTable* config) const {
  // An option the page does not know ("Both" and the like) stays as it is unless "ODBC"
  // was chosen: the page shows it as "Text".
  const std::string option = FieldValue(*config, "UserOption");
  bool changed = false;
  // With "Both" in the table and ODBC not chosen, neither condition holds and "Both" survives.
  // With "ODBC" in the table and Text chosen, the second condition lets "Text" replace it.
  if (bOdbc || option == "ODBC") changed |= Set(config, "UserOption", bOdbc ? "ODBC" : "Text");
  // The |= operator evaluates its right side even when changed is already true, so every field is
  // stored. A chain of || would stop at the first change.
  changed |= Set(config, "Acct", std::to_string(nAcct));
  changed |= Set(config, "Auth", std::to_string(nAuth));
  changed |= Set(config, "IPAddress", strIPAddress);
  changed |= Set(config, "DSN", strDSN);
  changed |= Set(config, "DSNPass", strDSNPass);
  changed |= Set(config, "DSNUser", strDSNUser);
  changed |= Set(config, "UserPath", strUserPath);
  changed |= Set(config, "Table", strTable);
  changed |= Set(config, "AttributesField", strAttributesField);
  changed |= Set(config, "UsernameField", strUsernameField);
  changed |= Set(config, "PasswordField", strPasswordField);
  return changed;
}

CFieldProblem CConfigFields::Check() const {
  if (!IsAddressList(strIPAddress)) {
    return {"IPAddress",
            "IP Address must be an IPv4 or IPv6 address, such as 127.0.0.1 or 2001:db8::1, or "
            "several of them separated by \",\"."};
  }
  if (bOdbc) {
    const CField names[] = {{"Table Name", "Table", &strTable},
                            {"Username Field", "UsernameField", &strUsernameField},
                            {"Password Field", "PasswordField", &strPasswordField},
                            {"Attributes Field", "AttributesField", &strAttributesField}};
    for (const CField& f : names) {
      if (!IsPlainIdentifier(*f.pValue, f.pszKey == std::string("Table"))) {
        return {f.pszKey, std::string(f.pszLabel) +
                              " must be a plain name: letters, digits and underscores, "
                              "beginning with a letter or underscore."};
      }
    }
  }
  const CField fields[] = {{"Path To Userfiles", "UserPath", &strUserPath},
                           {"DSN", "DSN", &strDSN},
                           {"Username", "DSNUser", &strDSNUser},
                           {"Password", "DSNPass", &strDSNPass},
                           {"Table Name", "Table", &strTable},
                           {"Username Field", "UsernameField", &strUsernameField},
                           {"Password Field", "PasswordField", &strPasswordField},
                           {"Attributes Field", "AttributesField", &strAttributesField}};
  return FirstUncarried(fields);
}

void CLogFields::Load(const StringTable& config) {
  strLogAttributes = FieldValue(config, "LogAttributes");
  strLogExtension = FieldValue(config, "LogExtension");
  strLogFilePath = FieldValue(config, "LogFilePath");
  strLogSummaryAttributes = FieldValue(config, "LogSummaryAttributes");
}

bool CLogFields::Store(StringTable* config) const {
  bool changed = false;
  changed |= Set(config, "LogAttributes", strLogAttributes);
  changed |= Set(config, "LogExtension", strLogExtension);
  changed |= Set(config, "LogFilePath", strLogFilePath);
  changed |= Set(config, "LogSummaryAttributes", strLogSummaryAttributes);
  return changed;
}

CFieldProblem CLogFields::Check() const {
  const CField fields[] = {
      {"Path To Logfiles", "LogFilePath", &strLogFilePath},
      {"Logfile Extension", "LogExtension", &strLogExtension},
      {"Attribute Numbers To Log", "LogAttributes", &strLogAttributes},
      {"Summary Attributes To Log", "LogSummaryAttributes", &strLogSummaryAttributes}};
  return FirstUncarried(fields);
}

CClientsTable::AddResult CClientsTable::Add(const std::string& address, const std::string& secret) {
  if (address.empty() || secret.empty()) return AddResult::MissingField;
  if (!Lookup(m_mapClients, address).empty()) return AddResult::Duplicate;
  if (!IsClientAddress(address)) return AddResult::InvalidAddress;
  if (!UncarriedReason(CarriedField::ClientSecret, secret).empty()) return AddResult::Uncarried;
  m_mapClients[address] = secret;
  return AddResult::Added;
}

StringTable MergeChanges(const StringTable& base, const StringTable& mine, const StringTable& now) {
  StringTable merged = now;
  for (const auto& [key, value] : base) {
    if (mine.count(key) == 0) merged.erase(key);
  }
  for (const auto& [key, value] : mine) {
    const auto was = base.find(key);
    if (was == base.end() || was->second != value) merged[key] = value;
  }
  return merged;
}

void CClientsTable::Rebase(const StringTable& now) {
  m_mapClients = MergeChanges(m_mapFetched, m_mapClients, now);
  m_mapFetched = now;
}

std::string TableDifference(
    const StringTable& read, const StringTable& now,
    const std::function<std::string(const std::string&, const std::string&)>& shown,
    const char* eol) {
  std::string lines;
  for (const auto& [key, value] : read) {
    const auto found = now.find(key);
    if (found == now.end()) {
      lines += key + ": removed" + eol;
    } else if (found->second != value) {
      lines += key + ": " + shown(key, value) + " -> " + shown(key, found->second) + eol;
    }
  }
  for (const auto& [key, value] : now) {
    if (read.count(key) == 0) lines += key + ": added " + shown(key, value) + eol;
  }
  return lines;
}

bool TableHoldsWrite(const StringTable& now, const StringTable& written) {
  if (now.size() != written.size()) return false;
  const auto bare = [](const std::string& value) { return value == " " ? std::string() : value; };
  for (const auto& [key, value] : written) {
    const auto found = now.find(key);
    if (found == now.end() || bare(found->second) != bare(value)) return false;
  }
  return true;
}

CRadSecClientsTable::AddResult CRadSecClientsTable::Add(const std::string& name,
                                                        const std::string& spec) {
  if (name.empty() || spec.empty()) return AddResult::MissingField;
  if (m_mapClients.count(name) != 0) return AddResult::Duplicate;
  // The name is the line's first field; the proof one of the three the listener knows.
  if (name.find_first_of(" \t#") != std::string::npos) return AddResult::InvalidName;
  const std::vector<std::string> fields = SplitTokens(spec, " \t");
  const auto proof = [](const std::string& field) {
    return field.rfind("cert-sha256=", 0) == 0 || field.rfind("cert-name=", 0) == 0 ||
           field.rfind("psk=", 0) == 0;
  };
  if (std::count_if(fields.begin(), fields.end(), proof) != 1) return AddResult::NoProof;
  // The link's separators, and a line's end, would cut the pair.
  for (const std::string* value : {&name, &spec}) {
    if (value->find_first_of(";&\r\n") != std::string::npos) return AddResult::Uncarried;
  }
  m_mapClients[name] = spec;
  return AddResult::Added;
}

int CRadSecClientsTable::Fetch(CAdminLink& link) {
  m_mapClients.clear();
  std::string version;
  // Every answer holds the file's version ("none" without a file): one without it is none.
  if (FetchTable(link, "SEND_RADSEC_CLIENTS", &m_mapClients, nullptr, &version) != 0) return -1;
  if (version.empty()) return 1;
  m_mapFetched = m_mapClients;
  return 0;
}

int CRadSecClientsTable::Send(CAdminLink& link, std::string* refusal, bool* unanswered) const {
  return SendTable(link, "WRITE_RADSEC_CLIENTS", m_mapClients, refusal, unanswered);
}

std::string ShownRadSecClient(const std::string& spec,
                              const std::function<std::string(const std::string&)>& secret) {
  std::string shown;
  for (const std::string& field : SplitTokens(spec, " \t")) {
    if (!shown.empty()) shown += ' ';
    const size_t colon = field.find(':');
    if (field.rfind("psk=", 0) == 0 && colon != std::string::npos) {
      shown += field.substr(0, colon + 1) + secret(field.substr(colon + 1));
    } else {
      shown += field;
    }
  }
  return shown;
}

int CClientsTable::Send(CAdminLink& link, std::string* refusal, bool* unanswered) const {
  return SendTable(link, "WRITE_CLIENTS", m_mapClients, refusal, unanswered);
}

int SendPendingConfig(CAdminLink& link, std::string* refusal, bool* unanswered) {
  if (unanswered != nullptr) *unanswered = false;
  if (!g_bConfigChanged) return 0;
  g_bConfigChanged = false;
  return SendTable(link, "WRITE_CONFIG", g_mapConfig, refusal, unanswered);
}

namespace {

// Why the restarted server is not whole: each stopped service with the server's reason, or
// that it was stopped before the restart. Empty when every service runs.
std::string StoppedServicesText(const ServiceReport& before, const ServiceReport& after) {
  std::string text;
  for (size_t i = 0; i < 3; ++i) {
    if (after.states[i] != "stopped") continue;
    std::string line = std::string("The ") + ServiceName(i) + " service ";
    if (!after.reasons[i].empty()) {
      line += "did not start: " + after.reasons[i] + ".";
    } else if (before.states[i] == "stopped") {
      line +=
          "stays stopped: it was stopped before the restart, and a restart does not start "
          "a stopped service.";
    } else {
      line += "did not start; the server gives no reason (see its administration log).";
    }
    text += (text.empty() ? "" : "\r\n") + line;
  }
  return text;
}

bool AnyPending(const ServiceReport& report) {
  for (const std::string& state : report.states) {
    if (state.find("pending") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string FollowedAddress(const std::string& setting, const std::string& current) {
  CNetAddress now;
  const bool known = ParseNetAddress(current, &now);
  std::string first;
  for (const std::string& piece : SplitTokens(setting, ",")) {
    const std::string address = Trim(piece);
    CNetAddress listed;
    if (address.empty() || !ParseNetAddress(address, &listed)) continue;
    if (first.empty()) first = address;
    const bool everywhere = address == "::" || (address == "0.0.0.0" && now.family != 6);
    if (everywhere || (known && UnmapIPv4(listed) == UnmapIPv4(now))) return current;
  }
  return first.empty() ? current : first;
}

CRestartResult RestartServer(CAdminLink& link, const std::string& newAddress,
                             const std::string& newSecret) {
  using Clock = std::chrono::steady_clock;
  // What runs now, and which worker answers: a server without a generation is an older one.
  ServiceReport before;
  if (AskServiceReport(link, &before) != 0) before = ServiceReport();
  std::string reply;
  if (link.Request("RESTART_ALL", &reply) != 0) {
    if (link.TimedOut() && link.LastFailure() == LinkFailure::Receive) {
      return {RestartOutcome::Unanswered, UnansweredText("RESTART_ALL", link)};
    }
    return {RestartOutcome::Failed, FailureText(link)};
  }
  if (reply != "SUCCESS") {
    return {RestartOutcome::Refused, reply.empty() ? SilenceText(link.Target()) : reply};
  }
  const LinkTarget& old = link.Target();
  const std::string followed = FollowedAddress(newAddress, old.strHost);
  const bool moved = followed != old.strHost;
  LinkTarget target = old;
  if (moved) target.strHost = followed;
  if (!newSecret.empty()) target.strSecret = newSecret;
  // The whole check gets the time limit of one exchange, each try a part of it, so that a
  // try that hangs leaves room for the next.
  const auto limit = link.TimeLimit().count() > 0 ? link.TimeLimit() : std::chrono::seconds(10);
  const auto deadline = Clock::now() + limit;
  const auto succeeded = [&]() -> CRestartResult {
    if (!moved) return {RestartOutcome::Succeeded, {}};
    return {RestartOutcome::Succeeded,
            "VyrRadius now listens at " + TargetText(target) +
                ": change the Host IP Address under \"Configure Administrator\" to reach it."};
  };
  std::string why;
  ServiceReport last;
  bool newWorker = false;
  // The new secret and the old one take turns: where the administration link takes its
  // secrets from a file of its own, the old one still holds.
  unsigned tries = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    LinkTarget asked = target;
    if (!newSecret.empty() && tries++ % 2 == 1) asked.strSecret = old.strSecret;
    CAdminLink probe(asked, std::min<std::chrono::milliseconds>(left, std::chrono::seconds(2)));
    if (before.nGeneration == 0) {
      if (probe.Request("READY", &reply) == 0 && reply == "SUCCESS") return succeeded();
      why = reply.empty() && probe.LastFailure() == LinkFailure::None ? SilenceText(target)
                                                                      : FailureText(probe);
    } else {
      ServiceReport report;
      const int rc = AskServiceReport(probe, &report);
      if (rc == 0 && report.nGeneration > before.nGeneration) {
        newWorker = true;
        last = report;
        if (!AnyPending(report)) {
          const std::string stopped = StoppedServicesText(before, report);
          if (stopped.empty()) return succeeded();
          return {RestartOutcome::ServicesDown,
                  "VyrRadius restarted, but not whole.\r\n" + stopped};
        }
      } else if (rc == 0) {
        why = "Only the worker from before the restart answered.";
      } else {
        why = rc > 0 ? SilenceText(target) : FailureText(probe);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (newWorker) {
    return {RestartOutcome::ServicesDown,
            "VyrRadius restarted, but a service was still starting or stopping when the time "
            "was up." +
                std::string(StoppedServicesText(before, last).empty()
                                ? ""
                                : "\r\n" + StoppedServicesText(before, last))};
  }
  if (moved) {
    LinkTarget oldWithSecret = old;
    oldWithSecret.strSecret = target.strSecret;
    CAdminLink back(oldWithSecret, std::chrono::seconds(2));
    if (back.Request("READY", &reply) == 0 && reply == "SUCCESS") {
      const std::string elsewhere =
          "VyrRadius restarted, but does not answer at " + TargetText(target) +
          ", its new IP Address; it still answers "
          "at " +
          TargetText(old) + ". Check the IP Address on the Configuration page.";
      // The administration service alone goes back to the old address: the RADIUS services
      // that could not take the new one serve no request, and are named.
      ServiceReport report;
      if (before.nGeneration != 0 && AskServiceReport(back, &report) == 0 &&
          report.nGeneration > before.nGeneration) {
        const std::string stopped = StoppedServicesText(before, report);
        if (!stopped.empty()) return {RestartOutcome::ServicesDown, elsewhere + "\r\n" + stopped};
      }
      return {RestartOutcome::Elsewhere, elsewhere};
    }
  }
  return {RestartOutcome::NotBack, "VyrRadius did not answer again after the restart. " + why};
}

}  // namespace vyr
