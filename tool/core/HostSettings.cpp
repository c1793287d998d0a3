/*
 * Keeps the server's address, port, secret and time limit in globals, from which HostLink builds a
 * link with the values of that moment. Load fills the globals from the settings file and Save
 * writes the file without touching them, so a caller that wants saved values in use has to set or
 * load them. The secret passes through m_secrets both ways.
 */
#include "tool/core/HostSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "common/Text.h"

namespace vyr {

std::string g_strHostIP;
uint16_t g_nHostPort = kDefaultHostPort;
std::string g_strSecret;
int g_nTimeLimit = kDefaultTimeLimit;

namespace {

QString g_strOverrideFile;
CSecretStore::Backend g_overrideBackend = CSecretStore::Backend::Automatic;

QString DefaultFile() {
  if (!g_strOverrideFile.isEmpty()) return g_strOverrideFile;
  // The object is made just to ask Qt where the user's settings file lies.
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, "VyrAdmin", "VyrAdmin")
      .fileName();
}

// The key of the file backend sits beside the settings file.
std::string KeyFileFor(const QString& settingsFile) {
  return (QFileInfo(settingsFile).absolutePath() + "/VyrAdmin.key").toStdString();
}

}  // namespace

CAdminLink HostLink() {
  return CAdminLink(LinkTarget{g_strHostIP, g_nHostPort, g_strSecret},
                    std::chrono::seconds(g_nTimeLimit));
}

CHostSettings::CHostSettings()
    : CHostSettings(DefaultFile(), g_strOverrideFile.isEmpty() ? CSecretStore::Backend::Automatic
                                                               : g_overrideBackend) {}

CHostSettings::CHostSettings(const QString& settingsFile, CSecretStore::Backend backend)
    : m_strFile(settingsFile), m_secrets(KeyFileFor(settingsFile), backend) {}

// Affects objects made later by the default constructor; an existing one keeps its file and
// backend.
void CHostSettings::UseLocation(const QString& settingsFile, CSecretStore::Backend backend) {
  g_strOverrideFile = settingsFile;
  g_overrideBackend = backend;
}

void CHostSettings::Load() const {
  QSettings settings(m_strFile, QSettings::NativeFormat);
  settings.beginGroup("Settings");
  g_strHostIP = settings.value("HostIP", QString()).toString().toStdString();
  bool ok = false;
  const long long port = settings.value("HostPort", kDefaultHostPort).toLongLong(&ok);
  // The range is tested before the cast, since 65537 would otherwise wrap to port 1. Text that is
  // no number clears ok and also gives the default.
  g_nHostPort = static_cast<uint16_t>(ok && port >= 1 && port <= 65535 ? port : kDefaultHostPort);
  const long long limit = settings.value("TimeLimit", kDefaultTimeLimit).toLongLong(&ok);
  g_nTimeLimit =
      static_cast<int>(ok && limit >= 1 && limit <= kMaxTimeLimit ? limit : kDefaultTimeLimit);
  std::string stored = settings.value("Secret", QString()).toString().toStdString();
  bool clear = false;
  // A secret that cannot be recovered leaves an empty one, not the value from an earlier load.
  if (!m_secrets.Unprotect(stored, &g_strSecret, &clear)) g_strSecret.clear();
}

bool CHostSettings::Save(const std::string& hostIP, long long port,
                         const std::string& secret) const {
  // A new account may not have the settings folder yet; the key file goes there as well.
  QDir().mkpath(QFileInfo(m_strFile).absolutePath());
  // A secret that cannot be protected is not remembered: never written in clear.
  std::string stored;
  if (!secret.empty()) stored = m_secrets.Protect(SecretName(), secret);
  QSettings settings(m_strFile, QSettings::NativeFormat);
  settings.beginGroup("Settings");
  settings.setValue("HostIP", QString::fromStdString(hostIP));
  // When protecting failed this stores empty text, which also replaces a secret saved before.
  settings.setValue("Secret", QString::fromStdString(stored));
  settings.setValue("HostPort", port);
  settings.endGroup();
  // Writes the file now, so that status() reports on this write.
  settings.sync();
  // An empty secret is a valid choice. A given one that could not be protected yields false,
  // although address and port were written.
  return settings.status() == QSettings::NoError && (secret.empty() || !stored.empty());
}

}  // namespace vyr
