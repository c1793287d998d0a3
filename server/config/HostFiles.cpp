#include "server/config/HostFiles.h"

#include <filesystem>

#include "common/LinkCodec.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "server/config/ClientsFile.h"
#include "server/config/ConfigFile.h"
#include "server/config/RadSecClientsFile.h"
#include "server/config/Tables.h"
#include "server/core/Output.h"

namespace vyr {

namespace {

// The home folder holds the program and the data folders: nobody else may put anything in
// it. The data folders and the files of secrets are the server's (or root's) alone, a
// group (the package's service group) reading at most.
enum class Held { Home, Folder, SecretFile };

// The path as the administrator would type it from anywhere.
std::string Shown(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec) return path;
  std::string shown = full.lexically_normal().string();
  if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  return shown;
}

// The refusal of the path, or empty when it is safe or missing.
std::string PathProblem(const std::string& path, Held held) {
  PathRights rights{};
  if (!ReadPathRights(path, &rights)) return {};
  const std::string shown = Shown(path);
  const std::string what = rights.folder ? "Folder " : "File ";
  if (held != Held::Home && !IsTrustedOwner(rights.uid)) {
    const std::string server = UserNameOf(ProcessUserId());
    return "Unsafe Owner of " + what + shown + ": it belongs to " + UserNameOf(rights.uid) +
           ", not to " + server + (ProcessUserId() == 0 ? "" : " or root") +
           ". Mend it with: chown " + server + " " + shown;
  }
  const unsigned others = held == Held::Home ? 002 : 006;
  const unsigned group = held == Held::Home ? 0 : 020;
  const bool open = (rights.mode & others) != 0;
  const bool shared = (rights.mode & group) != 0;
  if (!open && !shared) return {};
  std::string mend = held == Held::Home ? "o-w" : "o-rwx";
  if (shared) mend = open ? "g-w," + mend : "g-w";
  return "Unsafe Rights on " + what + shown + ": " +
         (open ? "other users may " + std::string(held == Held::Home ? "write" : "read or write")
               : std::string("its group may write")) +
         " it. Mend it with: chmod " + mend + " " + shown;
}

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Reports every refusal among the paths; 0 when there was none.
int Refuse(std::initializer_list<std::pair<std::string, Held>> paths) {
  int result = 0;
  for (const auto& [path, held] : paths) {
    if (path.empty()) continue;
    const std::string problem = PathProblem(path, held);
    if (problem.empty()) continue;
    ReportError(problem);
    result = 1;
  }
  return result;
}

}  // namespace

int CheckHostFiles(const StringTable& config) {
  const std::string users =
      Lookup(config, "UserOption") == "ODBC" ? "" : Lookup(config, "UserPath");
  const std::string& adminKey = Lookup(config, "AdminKey");
  return Refuse({{".", Held::Home},
                 {FolderOfPath(kConfigFile), Held::Folder},
                 {kConfigFile, Held::SecretFile},
                 {kClientsFile, Held::SecretFile},
                 {kAdminClientsFile, Held::SecretFile},
                 {kRadSecClientsFile, Held::SecretFile},
                 {adminKey.empty() ? std::string(kAdminKeyFile) : adminKey, Held::SecretFile},
                 {users, Held::Folder},
                 {Lookup(config, "LogFilePath"), Held::Folder}});
}

std::string RandomSecret(size_t length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kCount = sizeof kAlphabet - 1;  // 62
  unsigned char octets[64];
  // About two secrets in five cannot send some command word on the plain link (one in
  // fifty not even READY): such a draw is thrown away.
  for (;;) {
    std::string secret;
    while (secret.size() < length) {
      if (!SystemRandom(octets, sizeof octets)) return {};
      for (const unsigned char octet : octets) {
        // Octets of 248 and above are dropped, so that every character is equally likely.
        if (octet < 256 - 256 % kCount && secret.size() < length) {
          secret += kAlphabet[octet % kCount];
        }
      }
    }
    if (PlainLinkCarriesEveryWord(secret)) return secret;
  }
}

namespace {

// Tells where a new secret is stored; the secret itself goes to the console only, never to
// the system log.
void TellNewSecret(const std::string& who, const std::string& secret, const std::string& shown) {
  if (ConsoleMode) {
    ConsoleEcho("New Secret for " + who + ": " + secret + " (stored in " + shown + ")");
  } else {
    ReportInfo("New Secret for " + who + " stored in " + shown);
  }
}

// The administration workstations' own file, made beside a first clients file: this machine
// with a secret of its own, so that no NAS secret opens the administration link. A file the
// administrator removed later is not made again.
int MakeAdminClientsFile() {
  if (FileExists(kAdminClientsFile)) return 0;
  const std::string secret = RandomSecret();
  if (secret.empty()) {
    ReportError("Error Reading the System's Random Source.");
    return 1;
  }
  const std::string shown = Shown(kAdminClientsFile);
  if (ReplaceFile(
          kAdminClientsFile,
          "# Administration workstations: IPv4 address, then the shared secret of the\r\n"
          "# administration link (no blanks in it). Made at the first start with a random\r\n"
          "# secret for this machine itself. Only the workstations listed here may\r\n"
          "# administer the server; without this file every RADIUS client may.\r\n"
          "127.0.0.1\t" +
              secret + "\r\n",
          0600) != 0) {
    ReportError("Error Writing Admin Clients File: " + shown);
    return 1;
  }
  TellNewSecret("Administration Workstation 127.0.0.1", secret, shown);
  return 0;
}

}  // namespace

int PrepareClientsFile() {
  if (Refuse({{".", Held::Home}, {FolderOfPath(kClientsFile), Held::Folder}}) != 0) return 1;
  PathRights rights{};
  const bool exists = ReadPathRights(kClientsFile, &rights);
  StringTable clients;
  if (exists) {
    // A file that cannot be read is left to the load, which reports it.
    if (ReadClientsFile(&clients) != 0) return 0;
    for (const auto& [address, secret] : clients) {
      if (!secret.empty()) return 0;
    }
  }
  const std::string secret = RandomSecret();
  if (secret.empty()) {
    ReportError("Error Reading the System's Random Source.");
    return 1;
  }
  const std::string shown = Shown(kClientsFile);
  clients["127.0.0.1"] = secret;
  bool written;
  if (exists) {
    written = WriteTableFile(kClientsFile, clients, TableForm::Clients) == WriteResult::Written;
  } else {
    written = ReplaceFile(kClientsFile,
                          "# RADIUS clients and administration workstations: IPv4 address, then "
                          "the shared\r\n# secret (no blanks in it). Made at the first start "
                          "with a random secret for this\r\n# machine itself.\r\n127.0.0.1\t" +
                              secret + "\r\n",
                          0600) == 0;
  }
  if (!written) {
    ReportError("Error Writing Clients File: " + shown);
    return 1;
  }
  TellNewSecret("Client 127.0.0.1", secret, shown);
  return MakeAdminClientsFile();
}

}  // namespace vyr
