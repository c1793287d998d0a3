// The clients of RADIUS over TLS (config/RadSecClients.cfg): one client a line, fields
// separated by blanks or tabs. A name (shown in the logs where a NAS address stands for a
// client over UDP), then exactly one proof of who it is:
//   cert-sha256=<64 hex digits>   the SHA-256 fingerprint of its certificate
//   cert-name=<name>              its certificate's subject CN or a DNS subject alternative
//                                 name; the certificate must chain to RadSecCA
//   psk=<identity>:<key in hex>   TLS-PSK, a key of at least 16 octets
// then optionally nas=<address>: the NAS entry whose NAS.cfg replies it takes, and whose
// address stands for it where the handlers look a NAS up.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/StringTable.h"
#include "server/config/Tables.h"

namespace vyr {

inline constexpr const char* kRadSecClientsFile = "./config/RadSecClients.cfg";
// The shortest TLS-PSK key taken, in octets.
inline constexpr size_t kRadSecMinPskOctets = 16;

enum class RadSecProof { Fingerprint, CertificateName, Psk };

struct CRadSecClient {
  std::string strName;
  RadSecProof proof = RadSecProof::Fingerprint;
  // The fingerprint (64 upper-case hex digits), the certificate name, or the PSK identity.
  std::string strMatch;
  std::string strPskKey;  // the PSK's octets
  std::string strNas;     // empty: none
};

// One line of the file (trimmed, not a comment) into *client; empty text when it is one,
// else why not ("psk key shorter than 16 octets").
std::string ParseRadSecClientLine(const std::string& text, CRadSecClient* client);
// The name and the rest of a line: its first field and what follows it, trimmed.
void SplitRadSecClientLine(const std::string& text, std::string* name, std::string* rest);

// Reads the file into *clients (emptied first); 0 when every line is a client and no two
// lines share a name, a fingerprint or a PSK identity, else 1 with the first problem in
// *error ("RadSecClients.cfg line 3: ..."). A file that cannot be opened is 1 as well.
int ReadRadSecClientsFile(std::vector<CRadSecClient>* clients, std::string* error,
                          const std::string& path = kRadSecClientsFile);
// The same checks over name-to-rest entries (the administration link's table); the name
// of the first entry refused, or null when all may be stored.
const std::string* RadSecClientsProblem(const StringTable& entries);

// The client a connection proved itself as: by the PSK identity it used, or by its
// certificate's fingerprint (colon-separated hex) and names, of which a cert-name entry
// takes only a certificate that chained to RadSecCA. Null when none matches.
const CRadSecClient* FindRadSecClient(const std::vector<CRadSecClient>& clients,
                                      const std::string& pskIdentity,
                                      const std::string& fingerprint,
                                      const std::vector<std::string>& names, bool chainVerified);

}  // namespace vyr
