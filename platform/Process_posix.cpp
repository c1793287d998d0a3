#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Process.h"

namespace vyr {

std::string ExecutablePath() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string ExecutableDir() {
  std::string path = ExecutablePath();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool ChangeDirectory(const std::string& dir) { return !dir.empty() && ::chdir(dir.c_str()) == 0; }

std::string ErrnoText(int code) {
  char buf[256] = {};
  // GNU strerror_r returns the text, which may or may not be in buf.
  return ::strerror_r(code, buf, sizeof buf);
}

int LastError() { return errno; }

void SetLastError(int code) { errno = code; }

unsigned ProcessUserId() { return ::geteuid(); }

std::string UserNameOf(unsigned uid) {
  char buf[4096];
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buf, sizeof buf, &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

bool SystemRandom(unsigned char* out, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vyr
