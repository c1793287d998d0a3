// Where the administered server is and the link's shared secret: the tool's three per-user
// settings and the globals every command reads.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "platform/SecretStore.h"
#include "tool/core/AdminLink.h"

namespace vyr {

// Dotted-decimal address of the server; empty until the settings or the workstation's
// own address fill it.
extern std::string g_strHostIP;
// Administration port: the stored integer modulo 65536.
extern uint16_t g_nHostPort;
// Shared secret of the administration link, in clear in memory only.
extern std::string g_strSecret;

// Seconds an exchange with the server may take before the tool gives up on it.
extern int g_nTimeLimit;

// The link in use: TLS on g_nHostTlsPort (the default), or the plain link on g_nHostPort.
extern bool g_bHostTls;
extern uint16_t g_nHostTlsPort;

inline constexpr int kDefaultHostPort = 7000;
inline constexpr int kDefaultHostTlsPort = 7443;
inline constexpr int kDefaultTimeLimit = 10;
inline constexpr int kMaxTimeLimit = 3600;

// A link to the server of the host settings as they are now, each exchange bounded by
// g_nTimeLimit; the TLS link trusts the fingerprint remembered for its host and port.
CAdminLink HostLink();

// The fingerprint remembered for host and port as Load read it; empty when none is.
std::string TrustedFingerprint(const std::string& host, uint16_t port);

// The settings "HostIP", "HostPort", "Secret", "Link" ("TLS" or "Plain"), "TLSPort" and
// "TimeLimit" (seconds, read only: set by hand in the file) under "VyrAdmin", group
// "Settings", and the trusted certificates' fingerprints, one per "host:port", in group
// "Trusted". A file without "Link" that names a HostPort comes from a VyrAdmin that spoke
// only the plain link: it goes on using the plain link on that port until the host dialog
// chooses TLS. The secret is written only in a protected form (platform/SecretStore.h); a
// clear-text value of an older file is read as it is and replaced at the next Save.
class CHostSettings {
 public:
  // The per-user settings file, or the one chosen by UseLocation.
  CHostSettings();
  CHostSettings(const QString& settingsFile, CSecretStore::Backend backend);

  // Reads the settings into the globals (defaults: empty, 7000, empty, 10, TLS on 7443). A
  // port outside 1 to 65535 or a time limit outside 1 to 3600 reads as its default.
  void Load() const;
  // Writes HostIP, Secret, HostPort, Link and TLSPort, making the settings folder first;
  // false when the file could not be written or the secret not protected (an empty Secret
  // is written then).
  bool Save(const std::string& hostIP, long long port, const std::string& secret, bool tls = true,
            long long tlsPort = kDefaultHostTlsPort) const;

  // The fingerprint trusted for host and port, read from the file now; empty when none.
  std::string Trusted(const std::string& host, uint16_t port) const;
  // Remembers (an empty fingerprint: forgets) the certificate trusted for host and port,
  // also for the links HostLink makes from now on; false when the file could not be written.
  bool Trust(const std::string& host, uint16_t port, const std::string& fingerprint) const;

  // Makes every later default-constructed CHostSettings use this file and backend (tests
  // and screenshots run in a home of their own).
  static void UseLocation(const QString& settingsFile, CSecretStore::Backend backend);

 private:
  // Name under which the secret is kept in the Secret Service.
  static const char* SecretName() { return "VyrAdmin/Settings/Secret"; }

  QString m_strFile;
  CSecretStore m_secrets;
};

}  // namespace vyr
