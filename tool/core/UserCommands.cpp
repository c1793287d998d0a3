#include "tool/core/UserCommands.h"

#include "common/LinkCodec.h"
#include "common/StringTable.h"
#include "common/Text.h"
#include "tool/core/FieldChecks.h"
#include "tool/core/ServiceCommands.h"

namespace vyr {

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
  StringTable record{
      {"username", m_strUserName}, {"password", m_strPassword}, {"attributes", m_strAttributes}};
  std::string data;
  PairsToText(record, PairForm::Ampersand, &data);
  // The version goes first: the server may take the record as whole once the three keys
  // have come.
  const bool based = !m_strVersion.empty() && m_strVersionOf == m_strUserName;
  if (based) data = "_Version&" + m_strVersion + ";" + data;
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
  m_strVersion = Lookup(pairs, "_Version");
  m_strVersionOf = m_strUserName;
  auto status = pairs.find("status");
  if (status != pairs.end()) m_strStatus = status->second;
  if (m_strStatus != "SUCCESS") return;
  m_strStatus = m_strUserName + " - Information Retrieved!";
  // A user file without its name line gives the name as empty (" "): the name typed stays.
  if (auto it = pairs.find("username"); it != pairs.end() && it->second != " ") {
    m_strUserName = it->second;
  }
  if (auto it = pairs.find("password"); it != pairs.end()) m_strPassword = it->second;
  if (auto it = pairs.find("attributes"); it != pairs.end()) m_strAttributes = it->second;
  m_strAttributes = AttributesForField(m_strAttributes);
}

void CUserCommands::Remove(CAdminLink& link) {
  if (!Prepare()) return;
  StringTable pairs{{"username", m_strUserName}};
  std::string data;
  PairsToText(pairs, PairForm::Equals, &data);
  std::string reply;
  if (!Exchange(link, "REMOVE_USER", data, &reply)) return;
  if (reply != "SUCCESS") {
    m_strStatus = reply;
    return;
  }
  m_strStatus = m_strUserName + " - Successfully Removed!";
  m_strUserName.clear();
  m_strPassword.clear();
  m_strAttributes.clear();
}

int ListUsers(CAdminLink& link, const std::string& prefix, size_t limit,
              std::vector<std::string>* names, bool* more, std::string* error) {
  names->clear();
  *more = false;
  error->clear();
  if (prefix.find_first_of(std::string("=;\r\n\0", 5)) != std::string::npos) {
    *error = "The name to list users by cannot hold \"=\", \";\" or a line end.";
    return 1;
  }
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
