// The Message-Authenticator (attribute 80): the HMAC-MD5 that proves a packet was sent by
// the holder of the shared secret and not changed on the way. A request's is checked; every
// Access-Accept and Access-Reject, and every answer to Status-Server, carries one.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/HmacMd5.h"
#include "server/radius/ProtocolAttributes.h"

namespace vyr {

// Type, Length and 16 value octets.
inline constexpr size_t kMessageAuthenticatorSize = 18;

enum class MessageAuthenticatorState {
  Absent,   // the request carries none
  Valid,    // one, of 18 octets, whose value is right
  Invalid,  // a wrong value, another length, more than one, or a packet shorter than its
            // Length field
};

// The HMAC-MD5 keys of the client secrets, each made ready the first time it is used.
class CSigningKeys {
 public:
  CSigningKeys() = default;
  CSigningKeys(const CSigningKeys&) = delete;
  CSigningKeys& operator=(const CSigningKeys&) = delete;
  ~CSigningKeys();
  // The key of the secret; it stays valid until the next Trim.
  const HMAC_MD5_KEY& For(const std::string& secret);
  // Drops every key once more than kMaxKeys are kept; a listener calls it between
  // receives, when no key handed out is in use.
  void Trim();

 private:
  // Only the secrets of the clients table (and the empty one) come here, but a reload may
  // bring others: past this many, the keys are made again as they are used.
  static constexpr size_t kMaxKeys = 256;
  std::unordered_map<std::string, HMAC_MD5_KEY> m_keys;
};

// The state of the request's Message-Authenticator as the scan found it: the HMAC-MD5 keyed
// with the client's secret over the packet's Length-field octets, the attribute's value
// taken as sixteen zero octets.
MessageAuthenticatorState CheckMessageAuthenticator(const unsigned char* packet, size_t received,
                                                    const CProtocolAttributes& found,
                                                    const HMAC_MD5_KEY& key);
// The same for a request that its Request Authenticator signs (an Accounting-Request): the
// authenticator field is read as sixteen zero octets as well, as the NAS worked out the
// Message-Authenticator before its Request Authenticator.
MessageAuthenticatorState CheckSignedRequestMessageAuthenticator(const unsigned char* packet,
                                                                 size_t received,
                                                                 const CProtocolAttributes& found,
                                                                 const HMAC_MD5_KEY& key);

// Writes a Message-Authenticator whose value is sixteen zero octets at `out`
// (kMessageAuthenticatorSize octets); SignMessageAuthenticator fills in the value.
void PutMessageAuthenticator(unsigned char* out);
// Fills in the value of the Message-Authenticator whose Type octet is at `offset`: the
// HMAC-MD5 keyed with the client's secret over the packet's Length-field octets with the
// value still zero. The authenticator field must hold the Request Authenticator, so in a
// reply this comes after the code and the Length field are set and before the Response
// Authenticator.
void SignMessageAuthenticator(unsigned char* packet, size_t offset, const HMAC_MD5_KEY& key);

// RequireMessageAuthenticator: whether an Access-Request must carry a valid
// Message-Authenticator. A wrong one is never accepted.
class CMessageAuthenticatorRule {
 public:
  enum class Mode {
    No,    // checked when present
    Auto,  // required from each client once it has sent a valid one
    Yes,   // required from every client
  };
  // "No", "Auto" or "Yes" in any case, and empty text as No; *known is false for any other
  // text, which is taken as No.
  static Mode Parse(const std::string& text, bool* known);

  explicit CMessageAuthenticatorRule(Mode mode = Mode::No) : m_mode(mode) {}
  Mode GetMode() const { return m_mode; }
  // True when an Access-Request from the client (its address text) whose
  // Message-Authenticator is in this state may go on; false when it is to be discarded.
  // Safe to call from several threads: the lanes of one listener share their rule.
  bool Admits(const std::string& client, MessageAuthenticatorState state);

 private:
  const Mode m_mode;
  std::mutex m_lock;
  // Auto: the clients that have sent a valid one since the rule was made. Only listed
  // clients know a secret, so this holds no more than the clients table.
  std::unordered_set<std::string> m_signers;
};

}  // namespace vyr
