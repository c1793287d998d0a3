#include "server/auth/AuthHandler.h"

#include <cstring>
#include <utility>

#include "common/HmacMd5.h"
#include "common/Text.h"
#include "platform/Clock.h"
#include "server/config/ClientsFile.h"
#include "server/core/FormatNow.h"
#include "server/core/Output.h"
#include "server/radius/AttributeCodec.h"
#include "server/radius/Chap.h"
#include "server/radius/Packet.h"
#include "server/users/Database.h"

namespace vyr {

namespace {

constexpr int kAccept = 2;
constexpr int kReject = 3;
// Nothing to send: the request is discarded.
constexpr int kDiscard = 0;

constexpr const char* kUpdateModeNotice =
    "Update Mode Is On with RequireMessageAuthenticator = No: a Request Spoofed with a NAS's "
    "Address Can Store Passwords and Add Users.  Set RequireMessageAuthenticator = Yes in "
    "VyrRadius.cfg to Prevent It.";

// Check items looked up for every request; keys too long for a short string are made once.
const std::string kActiveKey = "vyrradius-active";
const std::string kCallingStationKey = "calling-station-id";
const std::string kTimeIntervalsKey = "vyrradius-time-intervals";

// A record's password: "password", else "user-password" when that is missing or empty.
const std::string& RecordPassword(const StringTable& record) {
  const std::string& password = Lookup(record, "password");
  return password.empty() ? Lookup(record, "user-password") : password;
}

// True when the current local time lies in one of the record's intervals, or the record
// sets no restriction, or an interval up to the count is left undefined.
bool WithinTimeIntervals(const StringTable& record) {
  const std::string& count = Lookup(record, kTimeIntervalsKey);
  if (count.empty()) return true;
  const long long n = ParseDecimal(count);
  const std::string now = FormatNow(4);
  for (long long i = 1; i <= n; ++i) {
    const std::string& start = Lookup(record, "vyrradius-start-time" + std::to_string(i));
    const std::string& stop = Lookup(record, "vyrradius-stop-time" + std::to_string(i));
    if (start.empty() || stop.empty()) return true;
    // An interval whose stop comes before its start crosses midnight: it runs from the
    // start to midnight and from midnight to the stop.
    const bool within = start <= stop ? start <= now && now <= stop : start <= now || now <= stop;
    if (within) return true;
  }
  return false;
}

// True when the request's CHAP-Password is the response to its challenge (the
// CHAP-Challenge, else the Request Authenticator) for the password.
bool ChapMatches(const CRadiusRequest& request, const std::string& password) {
  const CProtocolAttributes& protocol = request.Protocol();
  const bool challenged = protocol.chapChallenge != nullptr;
  // RADIUS/1.1 has no Request Authenticator to be the challenge.
  if (!challenged && request.Radius11()) return false;
  return CheckChapPassword(protocol.chapPassword, protocol.chapPasswordLength, password,
                           challenged ? protocol.chapChallenge : request.Packet() + 4,
                           challenged ? protocol.chapChallengeLength : 16);
}

// The typed password against the stored one, in a time that depends on their lengths only.
bool SamePassword(const std::string& typed, const std::string& stored) {
  return typed.size() == stored.size() &&
         EqualOctets(reinterpret_cast<const unsigned char*>(typed.data()),
                     reinterpret_cast<const unsigned char*>(stored.data()), typed.size());
}

// The record named "default" holds the fallbacks and the mode of every request, so no
// request may read or store it as a user's own. Names are folded to lower case, and data
// sources may compare without regard to case or to blanks at the end.
bool NamesDefaultRecord(std::string_view name) { return ToLower(TrimView(name)) == "default"; }

// NAS units write a MAC address as calling station in either case, and a text user file
// holds the record's in lower case.
bool SameCallingStation(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<CRadiusHandler> CAuthHandlerFactory::Start(const CTableView& tables, bool bound,
                                                           bool* serve) {
  m_pSettings = std::make_shared<CAuthSettings>();
  auto handler = std::make_unique<CAuthHandler>(m_pSettings, tables);
  const StringTable& config = tables.Config();
  m_pSettings->logAttributes = Lookup(config, "LogAttributes");
  bool known = true;
  m_pSettings->signatureRule = std::make_shared<CMessageAuthenticatorRule>(
      CMessageAuthenticatorRule::Parse(Lookup(config, "RequireMessageAuthenticator"), &known));
  if (!known) ReportError("Unknown RequireMessageAuthenticator in VyrRadius.cfg.  Using No.");
  m_pSettings->lockout = std::make_shared<CPasswordLockout>(CPasswordLockout::Read(config));
  if (!m_pSettings->lockout->Enabled()) m_pSettings->lockout.reset();
  m_nLanes = ListenerLanes(config, handler->m_pUsers->ReadsAhead());
  handler->UseTables(tables);
  const StringTable startRequest = StartRecordRequest(bound);
  CAuthLog& log = handler->m_authLog;
  // The start record follows a successful bind only.
  if (bound) log.Write("VyrRadius INIT", startRequest, nullptr);
  *serve = true;
  // The listener serves only once the store is open.
  if (handler->m_pUsers->Open() == 0) {
    *serve = false;
    log.Write("ODBC-CONNECTION-FAILED", startRequest, nullptr);
  }
  log.Flush();
  // Update mode stores whatever password a request brings; without a Message-Authenticator
  // required, anyone who can send datagrams with a NAS's address can bring one.
  if (*serve && m_pSettings->signatureRule->GetMode() == CMessageAuthenticatorRule::Mode::No) {
    CUserStore::Record defaults;
    handler->m_pUsers->LookupUser("default", &defaults);
    if (defaults && RecordPassword(*defaults) == "update") ReportInfo(kUpdateModeNotice);
  }
  ReportInfo("VyrRadius Authentication Service Started.");
  return handler;
}

std::unique_ptr<CRadiusHandler> CAuthHandlerFactory::MakeHandler(const CTableView& tables) {
  auto handler = std::make_unique<CAuthHandler>(m_pSettings, tables);
  handler->UseTables(tables);
  // A lane whose connect failed finds the database again as the store does after an
  // outage.
  handler->m_pUsers->Open();
  return handler;
}

void CAuthHandlerFactory::Stop() { ReportInfo("VyrRadius Authentication Service Terminated."); }

CAuthHandler::CAuthHandler(std::shared_ptr<const CAuthSettings> settings, const CTableView& tables)
    : m_pSettings(std::move(settings)), m_pUsers(MakeUserStore(tables.Set())) {
  // While the database is away the requests are answered at once, without a connect each.
  m_pUsers->PauseReconnects();
}

void CAuthHandler::UseTables(const CTableView& tables) {
  m_pTables = &tables;
  m_authLog.UseTables(tables, m_pSettings->logAttributes);
  m_replyAttributes.Index(tables.Set());
  // Replies built from other tables are of no more use.
  m_replyCache.Clear();
  m_pUsers->UseTables(tables.Set());
}

void CAuthHandler::BeginBatch(const CRadiusBatch& batch) {
  m_arrBatchNames.clear();
  if (m_pUsers->ReadsAhead()) {
    // Decoded as the request itself will be, so the names are those its lookup uses.
    for (size_t i = 0; i < batch.Count(); ++i) {
      if (!batch.Admitted(i) || batch.Packet(i)[0] != kAccessRequest) continue;
      m_nameNodes.Clear(&m_mapNameScratch);
      DecodeAttributes(batch.Packet(i), m_pTables->Index(), &m_mapNameScratch, &m_nameNodes,
                       &m_noRaw);
      const std::string& name = Lookup(m_mapNameScratch, "1");
      if (!name.empty()) m_arrBatchNames.push_back(name);
    }
  }
  m_pUsers->BeginBatch(m_arrBatchNames);
}

void CAuthHandler::Stop() { m_pUsers->Close(); }

bool CAuthHandler::Handle(CRadiusRequest& request) {
  m_pUserRecord.reset();
  m_pDefaultRecord.reset();
  m_strPassword.clear();
  SendAccessReply(request, ProcessAccessRequest(request));
  return true;
}

int CAuthHandler::RejectWith(const CRadiusRequest& request, const std::string& keyword) {
  m_authLog.Write(keyword, request.Attributes(), nullptr);
  return kReject;
}

int CAuthHandler::RejectFailure(const CRadiusRequest& request, const std::string& keyword,
                                const std::string& knownUser) {
  if (m_pSettings->lockout) {
    m_pSettings->lockout->CountFailure(knownUser, request.Peer(), m_lockoutNow);
  }
  return RejectWith(request, keyword);
}

// "UPDATE" only once the password is stored; a store that did not happen is logged as such:
// UPDATE_ERROR when nothing could be stored, or the database failed for a user that was not
// found; UPDATE-DBASE-ERROR when it failed for a found one.
void CAuthHandler::StoreNewPassword(const CRadiusRequest& request, int lookupResult) {
  const int stored =
      m_pUsers->UpdatePassword(Lookup(request.Attributes(), "1"), m_strPassword, *m_pUserRecord);
  const char* keyword = stored == 0                        ? "UPDATE"
                        : stored == 2 || lookupResult == 2 ? "UPDATE_ERROR"
                                                           : "UPDATE-DBASE-ERROR";
  m_authLog.Write(keyword, request.Attributes(), nullptr);
}

int CAuthHandler::ProcessAccessRequest(const CRadiusRequest& request) {
  if (request.IsStop()) return RejectWith(request, "AUTH_SHUTDOWN");
  if (request.Code() != kAccessRequest) return RejectWith(request, "NO-REQUEST");
  const StringTable& attributes = request.Attributes();
  // The listener hands on requests of listed clients only.
  const std::string* secret = request.Secret();
  if (secret && !request.Authentic()) {
    m_authLog.Write("BAD-MESSAGE-AUTHENTICATOR", attributes, nullptr);
    return kDiscard;
  }
  // RFC 2869 section 5.13: a server without EAP rejects a request that asks for it, also
  // when the request carries a password as well.
  if (request.Protocol().eapMessage) return RejectWith(request, "EAP-NOT-SUPPORTED");

  // A missing default record is an empty one. It comes from the store of the users: in
  // ODBC mode the table's row named "default", managed like any other user.
  m_pUsers->LookupUser("default", &m_pDefaultRecord);
  const StringTable& defaults = *m_pDefaultRecord;
  const std::string& defaultPassword = RecordPassword(defaults);
  const bool acceptAll = defaultPassword == "accept";
  const bool updateMode = defaultPassword == "update";

  // The raw User-Password, found by the same walk that decoded the request.
  const CRawAttribute& raw = request.RawPassword();
  const unsigned char* hidden = raw.value;
  const size_t hiddenLength = hidden ? raw.length : 0;
  const bool hasPassword = hiddenLength > 0;
  // CHAP stands in for a missing User-Password; update mode cannot learn a password from it.
  const CProtocolAttributes& protocol = request.Protocol();
  const bool chap = !hasPassword && protocol.chapPasswordLength > 0;
  const std::string userName = Lookup(attributes, "1");
  if (!acceptAll) {
    if ((!hasPassword && !chap) || (chap && updateMode)) {
      return RejectWith(request, "NO-PASSWORD");
    }
    if (userName.empty()) return RejectWith(request, "NO-USERNAME");
  }

  if (!secret) return RejectWith(request, "INVALID-CLIENT");
  // A locked-out user is refused before anything of the password is looked at, so a right
  // one gets the same answer as a wrong one.
  bool hadFailures = false;
  CPasswordLockout* lockout = m_pSettings->lockout.get();
  if (lockout && !acceptAll) {
    m_lockoutNow = CPasswordLockout::Clock::now();
    if (lockout->IsLocked(userName, m_lockoutNow, &hadFailures)) {
      return RejectWith(request, "LOCKED-OUT");
    }
  }
  if (hasPassword) {
    m_strPassword = request.Radius11()
                        ? PlainPassword(hidden, hiddenLength)
                        : UnhidePassword(hidden, hiddenLength, *secret, request.Packet() + 4);
  }

  if (NamesDefaultRecord(userName)) return RejectWith(request, "USER-NOT-FOUND");
  const int found = m_pUsers->LookupUser(userName, &m_pUserRecord);
  const StringTable& user = *m_pUserRecord;
  if (found != 0 && !updateMode && !acceptAll) {
    // A guessed name counts against the client only, so a scan of names holds no entries.
    if (found == 2) return RejectFailure(request, "USER-NOT-FOUND", std::string());
    return RejectWith(request, "USER-DBASE-ERROR");
  }
  if (Lookup(user, kActiveKey) == "0") return RejectWith(request, "USER-INACTIVE");
  if (acceptAll) return kAccept;

  const std::string& userPassword = RecordPassword(user);
  const std::string& expected = userPassword.empty() ? defaultPassword : userPassword;
  // A record without any password is never matched: an empty typed password, one cut short
  // by a high octet, or the garbage a wrong secret unhides would all read as empty.
  // Compared in a time that tells nothing of how much of a guess was right.
  const bool matches = !expected.empty() && (chap ? ChapMatches(request, expected)
                                                  : SamePassword(m_strPassword, expected));
  if (!matches) {
    if (!updateMode && expected != "update") {
      return RejectFailure(request, "BAD-PASSWORD", userName);
    }
    // Nothing to learn from a CHAP response; it guessed wrong all the same.
    if (chap) return RejectFailure(request, "NO-PASSWORD", userName);
    StoreNewPassword(request, found);
  }
  if (hadFailures) lockout->Forget(userName, m_lockoutNow);

  const std::string& callingStation = Lookup(user, kCallingStationKey);
  if (!callingStation.empty() && !SameCallingStation(callingStation, Lookup(attributes, "31"))) {
    return RejectWith(request, "INVALID-CALLING-ID");
  }
  if (!WithinTimeIntervals(user)) return RejectWith(request, "TIME-VIOLATION");
  return kAccept;
}

bool CAuthHandler::Authenticate(const CRadiusRequest& request) {
  // RADIUS/1.1 carries no Message-Authenticator: TLS signs the request.
  return request.Secret() &&
         (request.Radius11() ||
          m_pSettings->signatureRule->Admits(request.Peer(), request.CheckMessageAuthenticator()));
}

void CAuthHandler::SendAccessReply(CRadiusRequest& request, int result) {
  if (result == kDiscard) return;
  // A failed send is not retried: the NAS asks again.
  if (result != kAccept) {
    request.Reply(kAccessReject, 0);
    return;
  }
  // Records that nobody changes give the same reply for the same NAS.
  const bool keep = m_pUsers->KeepsRecords();
  const std::string& userName = Lookup(request.Attributes(), "1");
  const std::string& nasAddress = NasAddressOf(request.Attributes());
  unsigned char* attributes = request.ReplyAttributes();
  const CReplyCache::Reply* reply =
      keep ? m_replyCache.Find(userName, m_pUserRecord, m_pDefaultRecord, nasAddress) : nullptr;
  if (reply) {
    if (!reply->octets.empty()) std::memcpy(attributes, reply->octets.data(), reply->octets.size());
  } else {
    CReplyCache::Reply built;
    BuildReplyAttributes(request, &built.map);
    bool complete = true;
    const size_t n = EncodeReplyAttributes(built.map, request.Tables().Index(), attributes,
                                           CRadiusRequest::kReplyAttributesRoom, &complete);
    if (!complete) ReportReplyCut(userName);
    built.octets.assign(attributes, attributes + n);
    if (keep) {
      reply = &m_replyCache.Store(userName, m_pUserRecord, m_pDefaultRecord, nasAddress,
                                  std::move(built));
    } else {
      m_lastReply = std::move(built);
      reply = &m_lastReply;
    }
  }
  m_authLog.Write("ACCESS-ACCEPT", request.Attributes(), &reply->map);
  request.Reply(kAccessAccept, reply->octets.size());
}

void CAuthHandler::LogDiscarded(const char* keyword, const std::string& sender, uint64_t count) {
  m_authLog.WriteDiscarded(keyword, sender, count);
  m_authLog.Flush();
}

void CAuthHandler::ReportReplyCut(const std::string& userName) {
  // Once a minute at most: a record that never fits would report every request.
  const time_t now = CurrentTime();
  if (m_nLastReplyCut != 0 && now - m_nLastReplyCut < 60) return;
  m_nLastReplyCut = now;
  std::string message = "Reply attributes of ";
  AppendLogFieldText(&message, userName);
  message += " left out: the reply would be longer than 4096 octets.";
  ReportError(message);
}

void CAuthHandler::BuildReplyAttributes(const CRadiusRequest& request, StringTable* reply) {
  m_replyAttributes.Fill(*m_pUserRecord, *m_pDefaultRecord, NasAddressOf(request.Attributes()),
                         reply);
}

}  // namespace vyr
