#include <cstring>

#include "common/Text.h"
#include "server/auth/AuthLog.h"
#include "server/auth/RadiusThread.h"
#include "server/core/FormatNow.h"
#include "server/radius/AttributeCodec.h"
#include "server/radius/Packet.h"

namespace vyr {

namespace {

constexpr int kAccept = 2;
constexpr int kReject = 3;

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
  for (long long i = 1; i <= n; ++i) {
    const std::string& start = Lookup(record, "vyrradius-start-time" + std::to_string(i));
    const std::string& stop = Lookup(record, "vyrradius-stop-time" + std::to_string(i));
    if (start.empty() || stop.empty()) return true;
    const std::string now = FormatNow(4);
    if (start <= now && now <= stop) return true;
  }
  return false;
}

}  // namespace

int CRadiusThread::RejectWith(const std::string& keyword) {
  WriteAuthLog(keyword, nullptr);
  return kReject;
}

void CRadiusThread::StoreNewPassword(int lookupResult) {
  if (m_pUsers->UpdatePassword(Lookup(m_mapRequest, "1"), m_strPassword, *m_pUserRecord) != 0) {
    WriteAuthLog(lookupResult == 2 ? "UPDATE_ERROR" : "UPDATE-DBASE-ERROR", nullptr);
  }
}

int CRadiusThread::ProcessAccessRequest() {
  if (ReceivePacket()) return RejectWith("AUTH_SHUTDOWN");
  if (m_abWork[0] != kAccessRequest) return RejectWith("NO-REQUEST");

  // A missing default record is an empty one. It comes from the store of the users: in
  // ODBC mode the table's row named "default", managed like any other user.
  m_pUsers->LookupUser("default", &m_pDefaultRecord);
  const StringTable& defaults = *m_pDefaultRecord;
  const std::string& defaultPassword = RecordPassword(defaults);
  const bool acceptAll = defaultPassword == "accept";
  const bool updateMode = defaultPassword == "update";

  // The raw User-Password, found by the same walk that decoded the request.
  const unsigned char* hidden = m_rawPassword.value;
  const size_t hiddenLength = hidden ? m_rawPassword.length : 0;
  const bool hasPassword = hiddenLength > 0;
  const std::string userName = Lookup(m_mapRequest, "1");
  if (!acceptAll) {
    if (!hasPassword) return RejectWith("NO-PASSWORD");
    if (userName.empty()) return RejectWith("NO-USERNAME");
  }

  const std::string& secret = Lookup(Tables().ClientSecrets, PeerAddress());
  if (secret.empty()) return RejectWith("INVALID-CLIENT");
  if (hasPassword) m_strPassword = UnhidePassword(hidden, hiddenLength, secret, &m_abWork[4]);

  const int found = m_pUsers->LookupUser(userName, &m_pUserRecord);
  const StringTable& user = *m_pUserRecord;
  if (found != 0 && !updateMode && !acceptAll) {
    return RejectWith(found == 2 ? "USER-NOT-FOUND" : "USER-DBASE-ERROR");
  }
  if (Lookup(user, kActiveKey) == "0") return RejectWith("USER-INACTIVE");
  if (acceptAll) return kAccept;

  const std::string& userPassword = RecordPassword(user);
  const std::string& expected = userPassword.empty() ? defaultPassword : userPassword;
  // A record without any password is never matched: an empty typed password, one cut short
  // by a high octet, or the garbage a wrong secret unhides would all read as empty.
  if (expected.empty() || m_strPassword != expected) {
    if (!updateMode && expected != "update") return RejectWith("BAD-PASSWORD");
    WriteAuthLog("UPDATE", nullptr);
    StoreNewPassword(found);
  }

  const std::string& callingStation = Lookup(user, kCallingStationKey);
  if (!callingStation.empty() && callingStation != Lookup(m_mapRequest, "31")) {
    return RejectWith("INVALID-CALLING-ID");
  }
  if (!WithinTimeIntervals(user)) return RejectWith("TIME-VIOLATION");
  return kAccept;
}

void CRadiusThread::SendAccessReply(int result) {
  static const StringTable kNoAttributes;
  const std::string& secret = Lookup(Tables().ClientSecrets, PeerAddress());
  // A failed send is not retried: the NAS asks again.
  if (result != kAccept) {
    SendWork(EncodeWorkReply(kAccessReject, kNoAttributes, secret));
    return;
  }
  // Records that nobody changes give the same reply for the same NAS.
  const bool keep = m_pUsers->KeepsRecords();
  const std::string& userName = Lookup(m_mapRequest, "1");
  const std::string& nasAddress = Lookup(m_mapRequest, "4");
  unsigned char* attributes = m_abWork.get() + kPacketHeaderSize;
  const CReplyCache::Reply* reply =
      keep ? m_replyCache.Find(userName, m_pUserRecord, m_pDefaultRecord, nasAddress) : nullptr;
  if (reply) {
    if (!reply->octets.empty()) std::memcpy(attributes, reply->octets.data(), reply->octets.size());
  } else {
    CReplyCache::Reply built;
    BuildReplyAttributes(&built.map);
    const size_t n = EncodeReplyAttributes(built.map, Index(), attributes,
                                           kPacketBufferSize - kPacketHeaderSize);
    built.octets.assign(attributes, attributes + n);
    if (keep) {
      reply = &m_replyCache.Store(userName, m_pUserRecord, m_pDefaultRecord, nasAddress,
                                  std::move(built));
    } else {
      m_lastReply = std::move(built);
      reply = &m_lastReply;
    }
  }
  WriteAuthLog("ACCESS-ACCEPT", &reply->map);
  const size_t length = CompleteReply(
      m_abWork.get(), kAccessAccept, kPacketHeaderSize + reply->octets.size(), secret, m_nWorkUsed);
  m_nWorkUsed = length;
  SendWork(length);
}

void CRadiusThread::BuildReplyAttributes(StringTable* reply) {
  m_replyAttributes.Fill(*m_pUserRecord, *m_pDefaultRecord, Lookup(m_mapRequest, "4"), reply);
}

void CRadiusThread::WriteAuthLog(const std::string& message, const StringTable* reply) {
  m_authLog.Write(message, m_mapRequest, reply);
}

}  // namespace vyr
