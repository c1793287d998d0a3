// Keeps a secret out of a settings file: the file holds only a reference to the desktop's
// Secret Service or the secret encrypted with a random per-user key.
#pragma once

#include <string>

namespace vyr {

// The protected forms written to a settings file:
//   "keyring:" + name            the secret is held by the Secret Service under name
//   "sealed:" + base64 text      AES-256-GCM over the secret with the key file's key
// A value in neither form is taken as clear text from an older settings file.
class CSecretStore {
 public:
  enum class Backend {
    Automatic,      // the Secret Service when one answers, otherwise the key file
    SecretService,  // the Secret Service only
    KeyFile,        // the key file only
  };

  // keyFile: the per-user key, created with mode 0600 (its folder 0700) on first use and
  // refused when another user could read it.
  explicit CSecretStore(std::string keyFile, Backend backend = Backend::Automatic);

  // The protected form of secret, kept under name (a short identifier such as
  // "VyrAdmin/Settings/Secret"). Empty text when it could not be protected: the clear
  // text is never returned.
  std::string Protect(const std::string& name, const std::string& secret) const;
  // Reads a settings value back. A clear-text value is returned as it is with *clear set,
  // so that the caller can store it protected at the next save. False when a protected
  // value cannot be read (no Secret Service, missing key, altered text).
  bool Unprotect(const std::string& stored, std::string* secret, bool* clear) const;
  // Removes what Protect left in the Secret Service under name (nothing for the key file).
  void Forget(const std::string& name) const;

 private:
  std::string m_strKeyFile;
  Backend m_backend;
};

// The Secret Service backend (libsecret). Every call fails at once when no session bus is
// reachable, so that a desktop without a keyring falls back to the key file.
bool SecretServiceAvailable();
bool SecretServiceStore(const std::string& name, const std::string& secret);
bool SecretServiceLookup(const std::string& name, std::string* secret);
void SecretServiceClear(const std::string& name);

// The key file backend: AES-256-GCM with a random 96-bit nonce; the sealed text is the
// base64 of nonce, cipher text and tag.
bool KeyFileSeal(const std::string& keyFile, const std::string& plain, std::string* sealed);
bool KeyFileOpen(const std::string& keyFile, const std::string& sealed, std::string* plain);

}  // namespace vyr
