/*
 * Turns a description of a program and its services into the text of a systemd unit, and keeps the
 * list of installed services inside that same text. FormatUnitFile checks its input, then builds
 * the text with the quoting helpers and Sandbox. ParseUnitServices and EditUnitServices work on
 * text in memory, so changing a unit on disk takes a ReadUnitFile before and a WriteUnitFile
 * after. Writer, parser and editor depend on the same section header and key. Nothing is cached:
 * the folder is taken from the environment at each call.
 */
#include "platform/UnitFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Files.h"

namespace vyr {

namespace {

// Units already on disk hold these two strings; with either one changed, their lists would read as
// empty.
constexpr const char* kServiceSection = "[X-VyrRadius]";
constexpr const char* kServiceKey = "Service=";

bool IsUsablePath(const std::string& path) {
  // A line break would end the setting and start another: "/opt/logs\nUser=root" would add a User=
  // line.
  return !path.empty() && path[0] == '/' && path.find_first_of("\r\n") == std::string::npos;
}

// A name goes on one line; a service name is one word because it ends at the first blank.
bool IsUsableName(const UnitService& s) {
  // The display name may hold blanks or be empty, since it takes the rest of the line.
  return !s.name.empty() && s.name.find_first_of(" \t\r\n") == std::string::npos &&
         s.displayName.find_first_of("\r\n") == std::string::npos;
}

// "%" starts a specifier in every unit setting.
std::string EscapeSpecifiers(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// The program as the quoted first word of ExecStart: specifiers, variables and the quote
// syntax's own characters escaped, so any path starts exactly that file.
std::string QuoteExecPath(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    // The two tests share no character, so each character gets at most one escape: 100%$x\"
    // becomes 100%%$$x\\\".
    if (c == '%' || c == '$') out += c;
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A path as one quoted word of a list setting (ReadWritePaths=): specifiers escaped, and
// the quote syntax's own characters.
std::string QuotePath(const std::string& path) {
  std::string out = "\"";
  for (char c : EscapeSpecifiers(path)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool IsBelow(const std::string& path, const char* folder) {
  // The added slash keeps "/homestead" from counting as below "/home"; the folder itself does
  // count.
  const std::string prefix = std::string(folder) + "/";
  return path == folder || path.rfind(prefix, 0) == 0;
}

// The sandbox of the packaged unit, fitted to a program living in its own folder: the
// system read-only but for the folders the server writes.
std::string Sandbox(const UnitDescription& unit) {
  const bool root = unit.user == "root";
  std::string out = root ? "# Runs as root, as chosen at installation; the sandbox stays.\n"
                         : "# Runs as its own user, without privileges, in a sandbox that may "
                           "write only\n# the folders of ReadWritePaths.\n";
  out += "User=" + unit.user + "\nGroup=" + unit.group + "\nUMask=0027\n";
  // Without writable paths the line is left out, and ProtectSystem=strict gets no exceptions.
  if (!unit.writablePaths.empty()) {
    out += "ReadWritePaths=";
    for (size_t i = 0; i < unit.writablePaths.size(); ++i) {
      out += (i ? " " : "") + QuotePath(unit.writablePaths[i]);
    }
    out += "\n";
  }
  out += "NoNewPrivileges=yes\n";
  // A private /tmp would hide a program that lives there.
  if (!IsBelow(unit.workingDirectory, "/tmp") && !IsBelow(unit.workingDirectory, "/var/tmp")) {
    out += "PrivateTmp=yes\n";
  }
  out += "PrivateDevices=yes\n";
  // Root keeps its own user namespace and its capabilities: that is what running as root
  // was chosen for.
  if (!root) out += "PrivateUsers=yes\n";
  out += "PrivateMounts=yes\nProtectSystem=strict\n";
  // Home folders stay readable for a program installed below one.
  const bool inHome = IsBelow(unit.workingDirectory, "/home") ||
                      IsBelow(unit.workingDirectory, "/root") ||
                      IsBelow(unit.workingDirectory, "/run/user");
  // With "yes" systemd makes the home folders inaccessible, so a program in /home/ops could not be
  // started from there.
  out += inHome ? "ProtectHome=read-only\n" : "ProtectHome=yes\n";
  out +=
      "ProtectKernelTunables=yes\n"
      "ProtectKernelModules=yes\n"
      "ProtectKernelLogs=yes\n"
      "ProtectControlGroups=yes\n"
      "ProtectClock=yes\n"
      "ProtectHostname=yes\n"
      "ProtectProc=invisible\n"
      "ProcSubset=pid\n"
      "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
      "RestrictNamespaces=yes\n"
      "RestrictRealtime=yes\n"
      "RestrictSUIDSGID=yes\n"
      "LockPersonality=yes\n"
      "MemoryDenyWriteExecute=yes\n"
      "RemoveIPC=yes\n";
  // An empty value clears the set, so the service has no capabilities at all; leaving the lines
  // out keeps systemd's default for root.
  if (!root) out += "CapabilityBoundingSet=\nAmbientCapabilities=\n";
  // The order of the two filters matters: the first allows a group of calls, the one with "~" then
  // takes calls out of it. A refused call fails with EPERM instead of killing the process.
  out +=
      "DevicePolicy=closed\n"
      "SystemCallArchitectures=native\n"
      "SystemCallFilter=@system-service\n"
      "SystemCallFilter=~@privileged @resources\n"
      "SystemCallErrorNumber=EPERM\n";
  return out;
}

std::string TrimBlanks(const std::string& text) {
  // CR counts as a blank, so units with CR LF line ends parse alike. LF is not in the set because
  // SplitLines has taken it off.
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// Lines without their LF; a last line without one counts too.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    // "a\n" gives one line, not a second empty one, so EditUnitServices can add an LF to each line
    // without the text growing at every edit.
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

std::string DisplayNames(const std::vector<UnitService>& services) {
  std::string names;
  for (const UnitService& s : services) names += (names.empty() ? "" : ", ") + s.displayName;
  return names;
}

}  // namespace

std::string UnitDirectory() {
  const char* dir = std::getenv("VYRRADIUS_UNIT_DIR");
  return dir && *dir ? dir : kDefaultUnitDirectory;
}

std::string UnitFilePath() { return UnitDirectory() + "/" + kUnitName; }

int CheckUnitDirectory(bool write) {
  const std::string dir = UnitDirectory();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Creating or replacing a file needs both write and search permission on its folder.
  if (write && ::access(dir.c_str(), W_OK | X_OK) != 0) return errno;
  return 0;
}

int FormatUnitFile(const UnitDescription& unit, std::string* text) {
  if (!IsUsablePath(unit.program) || !IsUsablePath(unit.workingDirectory)) return EINVAL;
  for (const UnitService& s : unit.services) {
    if (!IsUsableName(s)) return EINVAL;
  }
  for (const std::string& path : unit.writablePaths) {
    if (!IsUsablePath(path)) return EINVAL;
  }
  // Specifiers in a user name are expanded by systemd: one plain word only.
  for (const std::string* name : {&unit.user, &unit.group}) {
    // User= and Group= are written bare, so characters that would need quotes or escapes are
    // refused.
    if (name->empty() || name->find_first_of(" \t\r\n%\"'\\") != std::string::npos) {
      return EINVAL;
    }
  }
  // WorkingDirectory= takes the rest of its line as the path, so blanks need no quotes and only
  // "%" is escaped. Type=notify makes systemd wait until the program reports that it is ready. The
  // caller's text is assigned last and stays untouched on EINVAL.
  std::string out =
      "# VyrRadius: the services Auth, Acct and Admin in one process.\n"
      "# Written by \"VyrRadius -install\"; \"VyrRadius -remove\" takes the services out.\n"
      "[Unit]\n"
      "Description=" +
      EscapeSpecifiers(DisplayNames(unit.services)) +
      "\n"
      "After=network-online.target\n"
      "Wants=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart=" +
      QuoteExecPath(unit.program) +
      "\n"
      "WorkingDirectory=" +
      EscapeSpecifiers(unit.workingDirectory) + "\n" + Sandbox(unit) +
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n"
      "\n"
      "# The services installed in this unit; systemd ignores this section.\n" +
      kServiceSection + "\n";
  for (const UnitService& s : unit.services) {
    // Display names stand here unescaped, as systemd does not expand this section; Description=
    // needs the escaping.
    out += std::string(kServiceKey) + s.name + " " + s.displayName + "\n";
  }
  *text = out;
  return 0;
}

std::vector<UnitService> ParseUnitServices(const std::string& text) {
  std::vector<UnitService> services;
  bool inSection = false;
  for (const std::string& line : SplitLines(text)) {
    std::string item = TrimBlanks(line);
    if (item.empty() || item[0] == '#' || item[0] == ';') continue;
    if (item[0] == '[') {
      // Any other header ends the section, so a Service= line under [Install] is not taken.
      inSection = item == kServiceSection;
      continue;
    }
    if (!inSection || item.rfind(kServiceKey, 0) != 0) continue;
    std::string value = TrimBlanks(item.substr(std::strlen(kServiceKey)));
    // Without a blank the whole value is the name and the display name stays empty. "Service= Acct
    // VyrRadius Accounting" gives "Acct" and "VyrRadius Accounting".
    size_t blank = value.find_first_of(" \t");
    UnitService s;
    s.name = value.substr(0, blank);
    if (blank != std::string::npos) s.displayName = TrimBlanks(value.substr(blank));
    if (!s.name.empty()) services.push_back(s);
  }
  return services;
}

std::string EditUnitServices(const std::string& text, const std::vector<UnitService>& services) {
  std::string listed;
  for (const UnitService& s : services) {
    listed += std::string(kServiceKey) + s.name + " " + s.displayName + "\n";
  }
  std::string out;
  std::string section;
  bool listWritten = false;
  for (const std::string& line : SplitLines(text)) {
    std::string item = TrimBlanks(line);
    if (!item.empty() && item[0] == '[') {
      section = item;
      out += line + "\n";
      // The new list goes right below the first such header. A repeated section gets none but
      // still loses its old entries, so parsing the result gives no service twice through it.
      if (section == kServiceSection && !listWritten) {
        out += listed;
        listWritten = true;
      }
      continue;
    }
    if (section == kServiceSection && item.rfind(kServiceKey, 0) == 0) continue;
    if (section == "[Unit]" && item.rfind("Description=", 0) == 0) {
      out += "Description=" + EscapeSpecifiers(DisplayNames(services)) + "\n";
      continue;
    }
    // The raw line is kept, indentation and CR included; a last line without LF gains one.
    out += line + "\n";
  }
  if (!listWritten) out += std::string("\n") + kServiceSection + "\n" + listed;
  return out;
}

int ReadUnitFile(const std::string& path, std::string* text) {
  text->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int code = errno;
      ::close(fd);
      return code;
    }
    if (n == 0) break;
    text->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

int WriteUnitFile(const std::string& path, const std::string& text) {
  return ReplaceFile(path, text);
}

int RemoveUnitFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

}  // namespace vyr
