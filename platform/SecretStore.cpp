/*
 * Chooses where a secret is kept and marks the choice with a prefix on the returned text. Reading
 * goes by that prefix alone, so a value stays bound to the place that holds it, whatever backend
 * the store was built with.
 */
#include "platform/SecretStore.h"

#include <utility>

namespace vyr {

namespace {

constexpr char kKeyringPrefix[] = "keyring:";
constexpr char kSealedPrefix[] = "sealed:";

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

CSecretStore::CSecretStore(std::string keyFile, Backend backend)
    : m_strKeyFile(std::move(keyFile)), m_backend(backend) {}

std::string CSecretStore::Protect(const std::string& name, const std::string& secret) const {
  if (m_backend != Backend::KeyFile && SecretServiceAvailable() &&
      SecretServiceStore(name, secret)) {
    return kKeyringPrefix + name;
  }
  // Automatic goes on to the key file when the Secret Service is absent or refuses the secret;
  // SecretService stops here.
  if (m_backend == Backend::SecretService) return {};
  std::string sealed;
  if (!KeyFileSeal(m_strKeyFile, secret, &sealed)) return {};
  return kSealedPrefix + sealed;
}

bool CSecretStore::Unprotect(const std::string& stored, std::string* secret, bool* clear) const {
  *clear = false;
  secret->clear();
  if (StartsWith(stored, kKeyringPrefix)) {
    // sizeof counts the literal's NUL, hence the minus 1: 8 characters are cut from
    // "keyring:name".
    return SecretServiceLookup(stored.substr(sizeof kKeyringPrefix - 1), secret);
  }
  if (StartsWith(stored, kSealedPrefix)) {
    return KeyFileOpen(m_strKeyFile, stored.substr(sizeof kSealedPrefix - 1), secret);
  }
  *secret = stored;
  *clear = !stored.empty();
  return true;
}

void CSecretStore::Forget(const std::string& name) const {
  if (SecretServiceAvailable()) SecretServiceClear(name);
}

}  // namespace vyr
