#include "platform/UnitFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Files.h"

namespace vyr {

namespace {

constexpr const char* kServiceSection = "[X-VyrRadius]";
constexpr const char* kServiceKey = "Service=";

bool IsUsablePath(const std::string& path) {
  return !path.empty() && path[0] == '/' && path.find_first_of("\r\n") == std::string::npos;
}

// A name goes on one line; a service name is one word because it ends at the first blank.
bool IsUsableName(const UnitService& s) {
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
    if (c == '%' || c == '$') out += c;
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string TrimBlanks(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

int WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

std::string UnitDirectory() {
  const char* dir = std::getenv("VYRRADIUS_UNIT_DIR");
  return dir && *dir ? dir : kDefaultUnitDirectory;
}

std::string UnitFilePath() { return UnitDirectory() + "/" + kUnitName; }

int FormatUnitFile(const UnitDescription& unit, std::string* text) {
  if (!IsUsablePath(unit.program) || !IsUsablePath(unit.workingDirectory)) return EINVAL;
  std::string names;
  for (const UnitService& s : unit.services) {
    if (!IsUsableName(s)) return EINVAL;
    names += (names.empty() ? "" : ", ") + s.displayName;
  }
  std::string out =
      "# VyrRadius: the services Auth, Acct and Admin in one process.\n"
      "# Written by \"VyrRadius -install\"; \"VyrRadius -remove\" takes the services out.\n"
      "[Unit]\n"
      "Description=" +
      EscapeSpecifiers(names) +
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
      EscapeSpecifiers(unit.workingDirectory) +
      "\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n"
      "\n"
      "# The services installed in this unit; systemd ignores this section.\n" +
      kServiceSection + "\n";
  for (const UnitService& s : unit.services) {
    out += std::string(kServiceKey) + s.name + " " + s.displayName + "\n";
  }
  *text = out;
  return 0;
}

int ReadUnitServices(const std::string& path, std::vector<UnitService>* services) {
  services->clear();
  errno = 0;
  CLineReader reader(path);
  if (!reader.IsOpen()) return errno != 0 ? errno : EIO;
  bool inSection = false;
  std::string line;
  while (reader.Next(&line)) {
    std::string text = TrimBlanks(line);
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    if (text[0] == '[') {
      inSection = text == kServiceSection;
      continue;
    }
    if (!inSection || text.rfind(kServiceKey, 0) != 0) continue;
    std::string value = TrimBlanks(text.substr(std::strlen(kServiceKey)));
    size_t blank = value.find_first_of(" \t");
    UnitService s;
    s.name = value.substr(0, blank);
    if (blank != std::string::npos) s.displayName = TrimBlanks(value.substr(blank));
    if (!s.name.empty()) services->push_back(s);
  }
  return 0;
}

int WriteUnitFile(const std::string& path, const std::string& text) {
  std::string temp = path + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int rc = WriteAll(fd, text);
  if (rc == 0 && ::fsync(fd) != 0) rc = errno;
  if (::close(fd) != 0 && rc == 0) rc = errno;
  if (rc == 0 && ::rename(temp.c_str(), path.c_str()) != 0) rc = errno;
  if (rc != 0) ::unlink(temp.c_str());
  return rc;
}

int RemoveUnitFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

}  // namespace vyr
