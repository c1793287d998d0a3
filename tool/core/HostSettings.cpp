/*
 * Keeps the administration link's settings in a per-user QSettings file and hands them to the rest
 * of the tool through globals. Load copies the file into the globals and the fingerprint map, and
 * HostLink builds links from those, so Load has to run before the stored values take effect. Save
 * changes the file alone; the globals keep their values until the next Load. Trust changes both
 * the file and the map, so the next HostLink sees it at once. The secret passes through
 * CSecretStore on its way in and out of the file.
 */
#include "tool/core/HostSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <map>

#include "common/Text.h"
#include "platform/Socket.h"

namespace vyr {

std::string g_strHostIP;
uint16_t g_nHostPort = kDefaultHostPort;
std::string g_strSecret;
int g_nTimeLimit = kDefaultTimeLimit;
bool g_bHostTls = true;
uint16_t g_nHostTlsPort = kDefaultHostTlsPort;

namespace {

// The fingerprints of the file as Load read it, by "host:port".
std::map<std::string, std::string> g_mapTrusted;

// QSettings reads "/" as a group separator, so the entry lands in group "Trusted", where Load
// finds it as a child key. The part after the slash must stay the same text that g_mapTrusted uses
// as its key.
QString TrustKey(const std::string& host, uint16_t port) {
  return QString::fromStdString("Trusted/" + AddressAndPort(host, port));
}

// The range is checked on the wide integer before the cast: 70000 cut to 16 bits would become port
// 4464 instead of the fallback. The fallback is not checked, so it must be a valid port itself.
uint16_t ReadPort(const QSettings& settings, const char* key, int fallback) {
  bool ok = false;
  const long long port = settings.value(key, fallback).toLongLong(&ok);
  return static_cast<uint16_t>(ok && port >= 1 && port <= 65535 ? port : fallback);
}

// An empty path means no override; the backend below counts only while a path is set.
QString g_strOverrideFile;
CSecretStore::Backend g_overrideBackend = CSecretStore::Backend::Automatic;

QString DefaultFile() {
  if (!g_strOverrideFile.isEmpty()) return g_strOverrideFile;
  // This temporary object serves only to ask Qt where the platform keeps the per-user file.
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, "VyrAdmin", "VyrAdmin")
      .fileName();
}

// The key of the file backend sits beside the settings file.
std::string KeyFileFor(const QString& settingsFile) {
  return (QFileInfo(settingsFile).absolutePath() + "/VyrAdmin.key").toStdString();
}

}  // namespace

CAdminLink HostLink() {
  const uint16_t port = g_bHostTls ? g_nHostTlsPort : g_nHostPort;
  return CAdminLink(LinkTarget{g_strHostIP, port, g_strSecret, g_bHostTls,
                               g_bHostTls ? TrustedFingerprint(g_strHostIP, port) : std::string()},
                    std::chrono::seconds(g_nTimeLimit));
}

std::string TrustedFingerprint(const std::string& host, uint16_t port) {
  // find is used rather than operator[], which would add an empty entry for each unknown host.
  auto it = g_mapTrusted.find(AddressAndPort(host, port));
  return it == g_mapTrusted.end() ? std::string() : it->second;
}

// The backend is chosen by the same test that DefaultFile makes, so file and backend both come
// from UseLocation or neither does.
CHostSettings::CHostSettings()
    : CHostSettings(DefaultFile(), g_strOverrideFile.isEmpty() ? CSecretStore::Backend::Automatic
                                                               : g_overrideBackend) {}

CHostSettings::CHostSettings(const QString& settingsFile, CSecretStore::Backend backend)
    : m_strFile(settingsFile), m_secrets(KeyFileFor(settingsFile), backend) {}

// Objects that already exist keep the path they were built with. An empty path drops the override
// again.
void CHostSettings::UseLocation(const QString& settingsFile, CSecretStore::Backend backend) {
  g_strOverrideFile = settingsFile;
  g_overrideBackend = backend;
}

void CHostSettings::Load() const {
  QSettings settings(m_strFile, QSettings::NativeFormat);
  settings.beginGroup("Settings");
  g_strHostIP = settings.value("HostIP", QString()).toString().toStdString();
  g_nHostPort = ReadPort(settings, "HostPort", kDefaultHostPort);
  g_nHostTlsPort = ReadPort(settings, "TLSPort", kDefaultHostTlsPort);
  // An older file names only the plain link's port: that link goes on working.
  const QString link = settings.value("Link").toString();
  // Without "Link", the presence of "HostPort" decides. With it, any word but "Plain", in whatever
  // letter case, selects TLS, so a mistyped value does not choose the plain link.
  g_bHostTls = link.isEmpty() ? !settings.contains("HostPort")
                              : link.compare("Plain", Qt::CaseInsensitive) != 0;
  bool ok = false;
  const long long limit = settings.value("TimeLimit", kDefaultTimeLimit).toLongLong(&ok);
  g_nTimeLimit =
      static_cast<int>(ok && limit >= 1 && limit <= kMaxTimeLimit ? limit : kDefaultTimeLimit);
  std::string stored = settings.value("Secret", QString()).toString().toStdString();
  bool clear = false;
  // The global may still hold the secret of an earlier Load; clearing it keeps that one from being
  // used with the newly read host.
  if (!m_secrets.Unprotect(stored, &g_strSecret, &clear)) g_strSecret.clear();
  // Groups nest in QSettings: left open, this one would turn the next into "Settings/Trusted".
  settings.endGroup();
  // Emptied first, so that a fingerprint no longer in the file is not trusted any more.
  g_mapTrusted.clear();
  settings.beginGroup("Trusted");
  for (const QString& key : settings.childKeys()) {
    g_mapTrusted[key.toStdString()] = settings.value(key).toString().toStdString();
  }
}

std::string CHostSettings::Trusted(const std::string& host, uint16_t port) const {
  return QSettings(m_strFile, QSettings::NativeFormat)
      .value(TrustKey(host, port))
      .toString()
      .toStdString();
}

bool CHostSettings::Trust(const std::string& host, uint16_t port,
                          const std::string& fingerprint) const {
  QDir().mkpath(QFileInfo(m_strFile).absolutePath());
  QSettings settings(m_strFile, QSettings::NativeFormat);
  const std::string key = AddressAndPort(host, port);
  if (fingerprint.empty()) {
    settings.remove(TrustKey(host, port));
    // The map changes before the write is confirmed, so even when false is returned this process
    // goes on with the new state.
    g_mapTrusted.erase(key);
  } else {
    settings.setValue(TrustKey(host, port), QString::fromStdString(fingerprint));
    g_mapTrusted[key] = fingerprint;
  }
  // QSettings otherwise writes later; syncing now lets status() report a failed write.
  settings.sync();
  return settings.status() == QSettings::NoError;
}

bool CHostSettings::Save(const std::string& hostIP, long long port, const std::string& secret,
                         bool tls, long long tlsPort) const {
  // A new account may not have the settings folder yet; the key file goes there as well.
  QDir().mkpath(QFileInfo(m_strFile).absolutePath());
  // A secret that cannot be protected is not remembered: never written in clear.
  std::string stored;
  if (!secret.empty()) stored = m_secrets.Protect(SecretName(), secret);
  QSettings settings(m_strFile, QSettings::NativeFormat);
  // Only the keys set here change: a hand-set "TimeLimit" and the "Trusted" group stay in the
  // file.
  settings.beginGroup("Settings");
  settings.setValue("HostIP", QString::fromStdString(hostIP));
  settings.setValue("Secret", QString::fromStdString(stored));
  // Both ports are stored as given, without a range check; Load replaces a bad one by its default.
  settings.setValue("HostPort", port);
  settings.setValue("Link", tls ? "TLS" : "Plain");
  settings.setValue("TLSPort", tlsPort);
  settings.endGroup();
  settings.sync();
  // An empty stored text is a failure only if a secret was given; saving without one is allowed.
  return settings.status() == QSettings::NoError && (secret.empty() || !stored.empty());
}

}  // namespace vyr
