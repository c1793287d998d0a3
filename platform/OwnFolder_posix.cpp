#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <memory>

#include "platform/Files.h"
#include "platform/OwnFolder.h"

namespace vyr {

namespace {

// As the system's own path lookup gives up.
constexpr int kMaxLinks = 40;

// The parts of a path between "/", without empty ones and ".".
void PushParts(const std::string& path, std::deque<std::string>* parts) {
  std::deque<std::string> found;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (!part.empty() && part != ".") found.push_back(std::move(part));
    at = end + 1;
  }
  parts->insert(parts->begin(), found.begin(), found.end());
}

std::string Joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string Parent(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// A folder on the way: others may neither replace what lies in it nor change its rights.
bool ClosedOnTheWay(const struct stat& st) {
  return IsTrustedOwner(st.st_uid) &&
         ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

}  // namespace

COwnFolderCheck CheckOwnFolder(const std::string& path) {
  std::deque<std::string> parts;
  std::string folder = "/";
  std::string full = path;
  if (path.empty() || path[0] != '/') {
    // The current folder's name as the system gives it holds no link and no "..".
    std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), ::free);
    if (!cwd) return {FolderTrust::Missing, "."};
    full = std::string(cwd.get()) + "/" + path;
  }
  PushParts(full, &parts);

  struct stat st {};
  if (::lstat("/", &st) != 0) return {FolderTrust::Missing, "/"};
  if (!ClosedOnTheWay(st)) return {FolderTrust::PathOpen, "/"};
  int links = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    if (part == "..") {
      // The folder reached so far is a real name: its parent was passed through already.
      folder = Parent(folder);
      continue;
    }
    const std::string next = Joined(folder, part);
    if (::lstat(next.c_str(), &st) != 0) return {FolderTrust::Missing, next};
    if (S_ISLNK(st.st_mode)) {
      // Whoever owns a link may point it elsewhere at any time.
      if (!IsTrustedOwner(st.st_uid)) return {FolderTrust::PathOpen, next};
      if (++links > kMaxLinks) return {FolderTrust::Missing, next};
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
      const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<size_t>(n) > target.size()) return {FolderTrust::Missing, next};
      target.resize(static_cast<size_t>(n));
      // (assign: GCC 12 at -O2 with ThreadSanitizer warns wrongly on a copy of "/").
      if (target[0] == '/') folder.assign(1, '/');
      PushParts(target, &parts);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return {FolderTrust::NotFolder, next};
    if (!ClosedOnTheWay(st)) {
      // The folder reached is judged on its own below, with its own words.
      if (!parts.empty()) return {FolderTrust::PathOpen, next};
    }
    folder = next;
  }

  if (::lstat(folder.c_str(), &st) != 0) return {FolderTrust::Missing, folder};
  if (st.st_uid != ::geteuid()) return {FolderTrust::OtherOwner, folder};
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return {FolderTrust::OpenToOthers, folder};
  return {FolderTrust::Own, folder};
}

}  // namespace vyr
