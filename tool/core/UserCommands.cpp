#include "tool/core/UserCommands.h"

#include <algorithm>
#include <utility>

#include "common/LinkCodec.h"
#include "common/StringTable.h"
#include "common/Text.h"
#include "tool/core/FieldChecks.h"
#include "tool/core/ServiceCommands.h"

namespace vyr {

std::string RecordTooLongText(size_t octets) {
  return TooLongText("record", octets) + " Shorten the attributes.";
}

// Trims the text and puts a CR before each LF that lacks one: "a\nb" becomes "a\r\nb", while
// "a\r\nb" stays as it is.
std::string AttributesForField(const std::string& attributes) {
  const std::string trimmed = Trim(attributes);
  std::string out;
  out.reserve(trimmed.size() + 16);
  for (size_t i = 0; i < trimmed.size(); ++i) {
    // A record sent back with CR LF already keeps one CR per line.
    if (trimmed[i] == '\n' && (i == 0 || trimmed[i - 1] != '\r')) out += '\r';
    out += trimmed[i];
  }
  return out;
}

// The lower-case name replaces the one entered, so requests and messages both use it. On false the
// status holds the reason, and the callers return without sending.
bool CUserCommands::Prepare() {
  m_strUserName = ToLower(m_strUserName);
  if (m_strUserName.empty()) {
    m_strStatus = "You must first specify a USERNAME.";
    return false;
  }
  const std::string reason = UncarriedReason(CarriedField::UserName, m_strUserName);
  if (!reason.empty()) {
    m_strStatus = UncarriedMessage("Username", reason);
    return false;
  }
  return true;
}

bool CUserCommands::Exchange(CAdminLink& link, const std::string& word, const std::string& data,
                             std::string* reply) {
  m_bSilent = false;
  if (link.Exchange(word, data, reply) == 0) {
    if (!reply->empty()) return true;
    // The server closes without a word on a wrong secret or an unlisted workstation: the
    // status is left empty, and the caller says what that may mean.
    m_bSilent = true;
    m_strStatus.clear();
    return false;
  }
  if (word != "EDIT_USER" && link.TimedOut() && link.LastFailure() == LinkFailure::Receive) {
    // The server has the change and may still store it when it goes on.
    m_strStatus = UnansweredText(word, link);
    return false;
  }
  m_strStatus = link.LastFailure() == LinkFailure::Connect
                    ? "Unable to establish TCP Connection. " + FailureText(link)
                    : FailureText(link);
  return false;
}

void CUserCommands::AddUpdate(CAdminLink& link) {
  if (!Prepare()) return;
  if (m_strPassword.empty()) {
    m_strStatus = "You must first specify a PASSWORD.";
    return;
  }
  std::string reason = UncarriedReason(CarriedField::Password, m_strPassword);
  if (!reason.empty()) {
    m_strStatus = UncarriedMessage("Password", reason);
    return;
  }
  reason = UncarriedAttributesReason(m_strAttributes);
  if (!reason.empty()) {
    m_strStatus = UncarriedMessage("Attributes", reason);
    return;
  }
  // The version goes first: the server may take the record as whole once the three keys
  // have come.
  const bool based = !m_strVersion.empty() && m_strVersionOf == m_strUserName;
  m_strWrittenOver = based ? m_strVersion : std::string();
  std::string data =
      based ? std::string(kLinkVersionKey) + "&" + m_strVersion + ";" : std::string();
  StringTable record{
      {"username", m_strUserName}, {"password", m_strPassword}, {"attributes", m_strAttributes}};
  if (!PairsToText(record, PairForm::Ampersand, &data)) {
    // Sent cut or empty, it would be stored as something else or wait for its rest.
    m_strStatus = RecordTooLongText(data.size() + PairTextOctets(record));
    return;
  }
  std::string reply;
  if (!Exchange(link, "ADD_USER", data, &reply)) return;
  // Written or refused, the record read is no longer the one the server holds.
  if (based) m_strVersion.clear();
  m_strStatus = reply == "SUCCESS" ? m_strUserName + " - Successfully Added!" : reply;
}

void CUserCommands::EditView(CAdminLink& link) {
  if (!Prepare()) return;
  m_strPassword.clear();
  m_strAttributes.clear();
  StringTable pairs{{"username", m_strUserName}};
  std::string data;
  PairsToText(pairs, PairForm::Equals, &data);
  pairs.clear();
  std::string reply;
  if (!Exchange(link, "EDIT_USER", data, &reply)) return;
  TextToPairs(reply, PairForm::Ampersand, &pairs);
  m_strVersion = Lookup(pairs, kLinkVersionKey);
  m_strVersionOf = m_strUserName;
  m_strReadPassword.clear();
  m_strReadAttributes.clear();
  auto status = pairs.find("status");
  if (status != pairs.end()) m_strStatus = status->second;
  // No record: an add after this read does not go over one that another client adds
  // meanwhile.
  if (m_strStatus == kUserAccessError) m_strVersion = kLinkNoVersion;
  if (m_strStatus != "SUCCESS") return;
  m_strStatus = m_strUserName + " - Information Retrieved!";
  // A user file without its name line gives the name as empty (" "): the name typed stays.
  if (auto it = pairs.find("username"); it != pairs.end() && it->second != " ") {
    m_strUserName = it->second;
  }
  if (auto it = pairs.find("password"); it != pairs.end()) m_strPassword = it->second;
  if (auto it = pairs.find("attributes"); it != pairs.end()) m_strAttributes = it->second;
  m_strAttributes = AttributesForField(m_strAttributes);
  m_strReadPassword = m_strPassword;
  m_strReadAttributes = m_strAttributes;
}

UserRefetch CUserCommands::RefetchChanged(
    CAdminLink& link, const std::function<std::string(const std::string&)>& shownPassword,
    const char* eol, std::string* difference) {
  difference->clear();
  CUserCommands now;
  now.m_strUserName = m_strUserName;
  now.EditView(link);
  if (now.m_strStatus == now.m_strUserName + " - Information Retrieved!") {
    const bool added = m_strWrittenOver == kLinkNoVersion;
    *difference =
        added ? UserRecordText(now.m_strPassword, now.m_strAttributes, shownPassword, eol)
              : UserRecordDifference(m_strReadPassword, m_strReadAttributes, now.m_strPassword,
                                     now.m_strAttributes, shownPassword, eol);
    m_strVersion = now.m_strVersion;
    m_strVersionOf = now.m_strVersionOf;
    m_strReadPassword = now.m_strPassword;
    m_strReadAttributes = now.m_strAttributes;
    return added ? UserRefetch::Added : UserRefetch::Changed;
  }
  if (now.m_strStatus == kUserAccessError) {
    m_strVersion = now.m_strVersion;
    m_strVersionOf = now.m_strVersionOf;
    m_strReadPassword.clear();
    m_strReadAttributes.clear();
    return UserRefetch::Removed;
  }
  m_bSilent = now.m_bSilent;
  m_strStatus = now.m_strStatus;
  return UserRefetch::Failed;
}

void CUserCommands::Remove(CAdminLink& link) {
  if (!Prepare()) return;
  StringTable pairs{{"username", m_strUserName}};
  std::string data;
  PairsToText(pairs, PairForm::Equals, &data);
  std::string reply;
  if (!Exchange(link, "REMOVE_USER", data, &reply)) return;
  // On a refusal the fields keep their contents, so the user can correct them and try again.
  if (reply != "SUCCESS") {
    m_strStatus = reply;
    return;
  }
  // Composed before the name is cleared, as it needs the name.
  m_strStatus = m_strUserName + " - Successfully Removed!";
  m_strUserName.clear();
  m_strPassword.clear();
  m_strAttributes.clear();
}

namespace {

// The attribute lines of a record by name (in lower case, as the server keeps them), each
// name's values in their order, the names in the order they first come.
using AttributeLines = std::vector<std::pair<std::string, std::vector<std::string>>>;

AttributeLines AttributesByName(const std::string& text) {
  AttributeLines lines;
  for (const std::string& line : SplitTokens(text, "\r\n")) {
    if (Trim(line).empty()) continue;
    const size_t eq = line.find('=');
    const std::string name = ToLower(Trim(line.substr(0, eq)));
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const auto& entry) { return entry.first == name; });
    if (it == lines.end()) it = lines.insert(lines.end(), {name, {}});
    it->second.push_back(value);
  }
  return lines;
}

const std::vector<std::string>* ValuesOf(const AttributeLines& lines, const std::string& name) {
  for (const auto& [entry, values] : lines) {
    if (entry == name) return &values;
  }
  return nullptr;
}

}  // namespace

std::string UserRecordDifference(
    const std::string& readPassword, const std::string& readAttributes,
    const std::string& nowPassword, const std::string& nowAttributes,
    const std::function<std::string(const std::string&)>& shownPassword, const char* eol) {
  std::string text;
  if (readPassword != nowPassword) {
    text += "password: " + shownPassword(readPassword) + " -> " + shownPassword(nowPassword) + eol;
  }
  const AttributeLines read = AttributesByName(readAttributes);
  const AttributeLines now = AttributesByName(nowAttributes);
  static const std::vector<std::string> kNone;
  for (const auto& [name, values] : read) {
    const std::vector<std::string>* found = ValuesOf(now, name);
    const std::vector<std::string>& later = found ? *found : kNone;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i >= later.size()) {
        text += name + ": removed" + eol;
      } else if (values[i] != later[i]) {
        text += name + ": " + values[i] + " -> " + later[i] + eol;
      }
    }
    for (size_t i = values.size(); i < later.size(); ++i) {
      text += name + ": added " + later[i] + eol;
    }
  }
  for (const auto& [name, values] : now) {
    if (ValuesOf(read, name) != nullptr) continue;
    for (const std::string& value : values) text += name + ": added " + value + eol;
  }
  return text;
}

std::string UserRecordText(const std::string& password, const std::string& attributes,
                           const std::function<std::string(const std::string&)>& shownPassword,
                           const char* eol) {
  std::string text = "password: " + shownPassword(password) + eol;
  for (const std::string& line : SplitTokens(attributes, "\r\n")) {
    if (!Trim(line).empty()) text += line + eol;
  }
  return text;
}

std::string UserListPrefixProblem(const std::string& prefix) {
  if (prefix.find_first_of(std::string("=;\r\n\0", 5)) == std::string::npos) return {};
  return "The name to list users by cannot hold \"=\", \";\" or a line end.";
}

int ListUsers(CAdminLink& link, const std::string& prefix, size_t limit,
              std::vector<std::string>* names, bool* more, std::string* error) {
  names->clear();
  *more = false;
  error->clear();
  *error = UserListPrefixProblem(prefix);
  if (!error->empty()) return 1;
  std::string data;
  PairsToText(StringTable{{"prefix", prefix}}, PairForm::Equals, &data);
  // The server takes the request as whole at its "limit": that pair goes last.
  data += "limit=" + std::to_string(limit) + ";";
  std::string reply;
  if (link.Exchange("LIST_USERS", data, &reply) != 0) return -1;
  const size_t end = reply.find('\n');
  const std::string status = reply.substr(0, end);
  if (status != "SUCCESS" && status != "MORE") {
    *error = reply;
    return 1;
  }
  *more = status == "MORE";
  for (size_t at = end + 1; end != std::string::npos && at < reply.size();) {
    const size_t next = reply.find('\n', at);
    if (next == std::string::npos) break;  // a line without its end was cut: left out
    names->push_back(reply.substr(at, next - at));
    at = next + 1;
  }
  return 0;
}

}  // namespace vyr
