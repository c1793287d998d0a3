// The handler of the authentication listener (mode 1): for each datagram the decision
// between Access-Accept and Access-Reject, one authentication log record naming the
// outcome, a new password stored where the default record asks for it, and the reply.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/StringTable.h"
#include "server/auth/AuthLog.h"
#include "server/auth/PasswordLockout.h"
#include "server/auth/ReplyAttributes.h"
#include "server/radius/MessageAuthenticator.h"
#include "server/radius/Packet.h"
#include "server/radius/RadiusHandler.h"
#include "server/radius/TableView.h"
#include "server/users/UserStore.h"

namespace vyr {

class CAuthHandler : public CRadiusHandler {
 public:
  // Reads LogAttributes, RequireMessageAuthenticator and the BadPassword limits, chooses the user
  // store (UserOption) and opens it, writes "VyrRadius INIT" after a bind and
  // "ODBC-CONNECTION-FAILED" when the store could not be opened, and reports "VyrRadius
  // Authentication Service Started.". A lane's handler opens its store only.
  bool Start(const CTableView& tables, const StringTable& startRequest, bool bound) override;
  // ODBCConnections lanes with a store that reads ahead from a database, else one.
  size_t Lanes() const override { return m_nLanes; }
  std::unique_ptr<CRadiusHandler> MakeLane() override;
  void UseTables(const CTableView& tables) override;
  unsigned char RequestCode() const override { return kAccessRequest; }
  unsigned char StatusReplyCode() const override { return kAccessAccept; }
  // A listed sender whose Message-Authenticator the RequireMessageAuthenticator rule admits.
  bool Authenticate(const CRadiusRequest& request) override;
  // Hands the store the User-Names of the receive's Access-Requests when it reads ahead.
  void BeginBatch(const CRadiusBatch& batch) override;
  // The decision and its reply; every datagram is answered but one whose
  // Message-Authenticator is wrong, or missing where it is required.
  bool Handle(CRadiusRequest& request) override;
  // The records of the receive are written before its replies go out.
  void EndBatch(CRadiusBatch&) override { m_authLog.Flush(); }
  // Closes the store and reports "VyrRadius Authentication Service Terminated.".
  void Stop() override;
  // One authentication log line for the count.
  void LogDiscarded(const char* keyword, const std::string& sender, uint64_t count) override;

 private:
  // The decision: 2 accept, 3 reject, 0 discard. Every reject and discard has written its
  // record.
  int ProcessAccessRequest(const CRadiusRequest& request);
  // Makes the reply to the result.
  void SendAccessReply(CRadiusRequest& request, int result);
  // The reply attributes of an accepted user (user record, default record, NAS file).
  void BuildReplyAttributes(const CRadiusRequest& request, StringTable* reply);
  // Writes the outcome record and gives the reject result.
  int RejectWith(const CRadiusRequest& request, const std::string& keyword);
  // RejectWith for a password that did not match, counted against the sender and the user
  // (none when the name is unknown).
  int RejectFailure(const CRadiusRequest& request, const std::string& keyword,
                    const std::string& knownUser);
  // Stores the typed password as the requesting user's after "UPDATE".
  void StoreNewPassword(const CRadiusRequest& request, int lookupResult);
  // Reports reply attributes left out of a reply that would not fit in a packet.
  void ReportReplyCut(const std::string& userName);

  // LogAttributes as read at the start.
  std::string m_strLogAttributes;
  // The tables in force, and the User-Names of a receive decoded with them.
  const CTableView* m_pTables = nullptr;
  std::vector<std::string> m_arrBatchNames;
  StringTable m_mapNameScratch;
  CTableNodes m_nameNodes;
  CRawAttribute m_noRaw;
  // RequireMessageAuthenticator as read at the start, with the clients that signed under
  // Auto, one rule for every lane of the listener.
  std::shared_ptr<CMessageAuthenticatorRule> m_pSignatureRule;
  // The failed passwords of every lane of the listener; none when both limits are off. The
  // time the current request is counted at.
  std::shared_ptr<CPasswordLockout> m_pLockout;
  CPasswordLockout::Clock::time_point m_lockoutNow;
  // The lanes the listener serves with, and whether this is the handler of a further lane.
  size_t m_nLanes = 1;
  bool m_bLane = false;
  std::unique_ptr<CUserStore> m_pUsers;
  // The current request's user and default records as the store found them, and its
  // unhidden User-Password.
  CUserStore::Record m_pUserRecord;
  CUserStore::Record m_pDefaultRecord;
  std::string m_strPassword;
  // Reply building for the tables in force: the index of their reply attributes, the
  // replies of accepted users kept while built from records the store keeps, and the last
  // reply built without being kept.
  CReplyAttributes m_replyAttributes;
  CReplyCache m_replyCache;
  CReplyCache::Reply m_lastReply;
  CAuthLog m_authLog;
  // When ReportReplyCut last reported (0: never).
  time_t m_nLastReplyCut = 0;
};

}  // namespace vyr
