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

// What the authentication listener reads once per start, shared read-only by its lanes'
// handlers: LogAttributes, the RequireMessageAuthenticator rule with the clients that
// signed under Auto, and the failed passwords counted against the BadPassword limits
// (none when both limits are off). The rule and the count take their own locks.
struct CAuthSettings {
  std::string logAttributes;
  std::shared_ptr<CMessageAuthenticatorRule> signatureRule;
  std::shared_ptr<CPasswordLockout> lockout;
};

class CAuthHandlerFactory : public CRadiusHandlerFactory {
 public:
  const char* PortKey() const override { return "Auth"; }
  uint16_t DefaultPort() const override { return 1645; }
  const char* Banner() const override { return "VyrRadius Listening on Port "; }
  unsigned char RequestCode() const override { return kAccessRequest; }
  unsigned char StatusReplyCode() const override { return kAccessAccept; }
  // Reads LogAttributes, RequireMessageAuthenticator and the BadPassword limits, chooses the
  // user store (UserOption) and opens it, writes "VyrRadius INIT" after a bind and
  // "ODBC-CONNECTION-FAILED" when the store could not be opened, and reports "VyrRadius
  // Authentication Service Started.".
  std::unique_ptr<CRadiusHandler> Start(const CTableView& tables, bool bound, bool* serve) override;
  // ListenerLanes: ODBCConnections counts where the store reads ahead from a database.
  size_t Lanes() const override { return m_nLanes; }
  std::unique_ptr<CRadiusHandler> MakeHandler(const CTableView& tables) override;
  // Reports "VyrRadius Authentication Service Terminated.".
  void Stop() override;

 private:
  std::shared_ptr<CAuthSettings> m_pSettings;
  size_t m_nLanes = 1;
};

class CAuthHandler : public CRadiusHandler {
 public:
  // Chooses the user store (UserOption) for the tables; UseTables and the store's Open
  // follow.
  CAuthHandler(std::shared_ptr<const CAuthSettings> settings, const CTableView& tables);
  void UseTables(const CTableView& tables) override;
  // A listed sender whose Message-Authenticator the RequireMessageAuthenticator rule admits.
  bool Authenticate(const CRadiusRequest& request) override;
  // Hands the store the User-Names of the receive's Access-Requests when it reads ahead.
  void BeginBatch(const CRadiusBatch& batch) override;
  // The decision and its reply; every datagram is answered but one whose
  // Message-Authenticator is wrong, or missing where it is required.
  bool Handle(CRadiusRequest& request) override;
  // The records of the receive are written before its replies go out.
  void EndBatch(CRadiusBatch&) override { m_authLog.Flush(); }
  // Closes the store.
  void Stop() override;
  // One authentication log line for the count.
  void LogDiscarded(const char* keyword, const std::string& sender, uint64_t count) override;

 private:
  friend class CAuthHandlerFactory;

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

  // The settings of the listener's start.
  std::shared_ptr<const CAuthSettings> m_pSettings;
  // The tables in force, and the User-Names of a receive decoded with them.
  const CTableView* m_pTables = nullptr;
  std::vector<std::string> m_arrBatchNames;
  StringTable m_mapNameScratch;
  CTableNodes m_nameNodes;
  CRawAttribute m_noRaw;
  // The time the current request is counted at against the BadPassword limits.
  CPasswordLockout::Clock::time_point m_lockoutNow;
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
