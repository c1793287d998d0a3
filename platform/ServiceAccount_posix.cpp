/*
 * Finds or creates the account a service runs as, and changes the owner and mode of a folder tree
 * to suit it. The walk starts in HandOverFolder, which opens the parent and checks the top folder;
 * from there Entry examines each name and Folder lists each directory, calling each other down the
 * tree, while Give makes the actual changes. They work on open descriptors, and the joined paths
 * serve only for reporting. A problem with one entry goes into the shared report and the walk
 * carries on with the next.
 */
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <memory>

#include "platform/Process.h"
#include "platform/ServiceAccount.h"
#include "platform/UniqueFd.h"

namespace vyr {

namespace {

// Deeper folders than this are left as they are: each level holds a descriptor open.
constexpr int kMaxDepth = 32;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Returns the first path this process may execute, or empty text when there is none, so the order
// of the list is the order of preference.
std::string FirstExisting(std::initializer_list<const char*> paths) {
  for (const char* p : paths) {
    if (::access(p, X_OK) == 0) return p;
  }
  return {};
}

bool GroupExists(const std::string& name) {
  std::vector<char> buf(16384);
  struct group gr {};
  struct group* found = nullptr;
  return ::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) == 0 && found;
}

// Carries the settings of one hand-over through the recursion. It keeps a reference to the account
// and a pointer to the report, so both must outlive it.
class CHandOver {
 public:
  CHandOver(const Account& account, unsigned folderMode, unsigned fileMode, HandOverReport* report)
      : m_account(account), m_folderMode(folderMode), m_fileMode(fileMode), m_report(report) {}

  void Skip(const std::string& path, const char* reason) {
    m_report->skipped.push_back({path, reason});
  }
  void Fail(const std::string& path, int code) { m_report->failed.push_back({path, code}); }

  // Owner and mode of what `fd` holds open (O_PATH or not), never through a link.
  bool Give(int fd, const std::string& path, unsigned mode) {
    // The empty name with AT_EMPTY_PATH means the descriptor itself. The owner changes before the
    // mode because a change of owner can clear the set-user-ID and set-group-ID bits.
    if (::fchownat(fd, "", m_account.uid, m_account.gid, AT_EMPTY_PATH) != 0) {
      Fail(path, errno);
      return false;
    }
    // fchmod refuses a descriptor opened with O_PATH; its entry in /proc is the file itself.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::chmod(self.c_str(), mode) != 0) {
      Fail(path, errno);
      return false;
    }
    return true;
  }

  // The folder open in `fd`, then everything in it.
  void Folder(int fd, const std::string& path, int depth) {
    // When the folder itself cannot be changed, its contents are left untouched.
    if (!Give(fd, path, m_folderMode)) return;
    // The top folder has depth 0. A folder at depth 32 is still handed over itself, but nothing
    // inside it is.
    if (depth >= kMaxDepth) {
      Skip(path + "/...", "too deep");
      return;
    }
    // The listing gets a descriptor of its own because closedir closes the one it was given, while
    // fd belongs to the caller and is still needed to open the entries.
    int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) {
      Fail(path, errno);
      return;
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listFd));
    // When fdopendir fails it has not taken listFd over, so it is closed here, after errno has
    // been recorded.
    if (!dir) {
      Fail(path, errno);
      ::close(listFd);
      return;
    }
    // In name order, so that what is reported comes in an order people can follow.
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(dir.get())) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) Entry(fd, name, path + "/" + name, depth + 1);
  }

  // One entry of an opened folder. The checks are made on what was opened, so that a swap
  // in between changes nothing.
  void Entry(int dirFd, const std::string& name, const std::string& path, int depth) {
    // O_PATH gets hold of the entry without opening it for reading, so a FIFO cannot block and a
    // device is not triggered. Together with O_NOFOLLOW it yields a symbolic link itself instead
    // of an error, which the check below relies on.
    CUniqueFd fd(::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) {
      // An entry that vanished after the listing is nothing to report.
      if (errno != ENOENT) Fail(path, errno);
      return;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
      Fail(path, errno);
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      Skip(path, "a symbolic link");
    } else if (S_ISDIR(st.st_mode)) {
      // This second open goes by name again and could reach a different folder, so device and
      // inode are compared with those of the first before going down.
      CUniqueFd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat again {};
      if (sub.Get() < 0 || ::fstat(sub.Get(), &again) != 0) {
        if (errno != ENOENT) Fail(path, errno);
      } else if (again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
        Skip(path, "replaced while it was handed over");
      } else {
        Folder(sub.Get(), path, depth);
      }
    } else if (!S_ISREG(st.st_mode)) {
      Skip(path, "neither a file nor a folder");
    } else if (st.st_nlink > 1) {
      // Owner and mode belong to the file, not to the name, so a change here would show under its
      // other names too. Folders are dealt with earlier because their link count is often above 1.
      Skip(path, "a file with another name elsewhere");
    } else {
      Give(fd.Get(), path, m_fileMode);
    }
  }

 private:
  const Account& m_account;
  unsigned m_folderMode;
  unsigned m_fileMode;
  HandOverReport* m_report;
};

}  // namespace

// Fixed ASCII ranges keep the answer independent of the locale. "vyr-acct" passes, while "9a" and
// "-r" fail on the first character, so a name cannot be taken for an option by useradd.
bool IsUsableAccountName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return true;
}

// The strings in pw point into buf, so the group lookup has a buffer of its own and both are
// copied to *account before they go. An entry too large for its buffer comes back as ERANGE.
int FindAccount(const std::string& name, Account* account) {
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  int rc = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0) return rc;
  if (!found) return ENOENT;
  std::vector<char> gbuf(16384);
  struct group gr {};
  struct group* group = nullptr;
  rc = ::getgrgid_r(pw.pw_gid, &gr, gbuf.data(), gbuf.size(), &group);
  if (rc != 0) return rc;
  if (!group) return ENOENT;
  *account = {pw.pw_name, gr.gr_name, pw.pw_uid, pw.pw_gid};
  return 0;
}

// Sets *failure only when the result is -1, that is, when the program ran and ended with a nonzero
// code.
int MakeSystemAccount(const std::string& name, std::string* failure) {
  if (!IsUsableAccountName(name)) return EINVAL;
  const std::string shell = [] {
    std::string s = FirstExisting({"/usr/sbin/nologin", "/sbin/nologin"});
    return s.empty() ? std::string("/bin/false") : s;
  }();
  std::vector<std::string> args;
  std::string program = FirstExisting({"/usr/sbin/useradd", "/sbin/useradd"});
  if (!program.empty()) {
    args = {program,   "--system", "--no-create-home", "--home-dir", "/nonexistent",
            "--shell", shell};
    // A group of that name left behind is taken as the user's group.
    if (GroupExists(name)) {
      args.insert(args.end(), {"--gid", name});
    } else {
      // Asked for only when the group is missing, since useradd refuses --user-group if one of
      // that name exists.
      args.push_back("--user-group");
    }
  } else {
    // The same account, written with the option names adduser has for home and group.
    program = FirstExisting({"/usr/sbin/adduser", "/sbin/adduser"});
    if (program.empty()) return ENOENT;
    args = {program,   "--system", "--no-create-home", "--home", "/nonexistent",
            "--shell", shell,      "--quiet"};
    if (GroupExists(name)) {
      args.insert(args.end(), {"--ingroup", name});
    } else {
      args.push_back("--group");
    }
  }
  args.push_back(name);
  int exitCode = 0;
  if (int rc = RunCommand(args, &exitCode); rc != 0) return rc;
  // For /usr/sbin/useradd and code 9 the text is "useradd ended with exit code 9".
  if (exitCode == 0) return 0;
  *failure =
      program.substr(program.rfind('/') + 1) + " ended with exit code " + std::to_string(exitCode);
  return -1;
}

void HandOverFolder(const std::string& parent, const std::string& name, const Account& account,
                    unsigned folderMode, unsigned fileMode, bool create, HandOverReport* report) {
  CHandOver handOver(account, folderMode, fileMode, report);
  const std::string path = parent + "/" + name;
  // The later steps start from this descriptor, so renaming the parent meanwhile cannot lead them
  // elsewhere.
  CUniqueFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parentFd.Get() < 0) {
    handOver.Fail(parent, errno);
    return;
  }
  // EEXIST is fine, as what is there gets checked below. The umask may narrow the mode here, 0770
  // to 0750 under 022, but Give sets it exactly afterwards.
  if (create && ::mkdirat(parentFd.Get(), name.c_str(), folderMode) != 0 && errno != EEXIST) {
    handOver.Fail(path, errno);
    return;
  }
  struct stat st {};
  if (::fstatat(parentFd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) handOver.Fail(path, errno);
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    handOver.Skip(path, "a symbolic link");
    return;
  }
  // Entry would hand over a regular file as well, so the top one has to be tested for being a
  // folder here.
  if (!S_ISDIR(st.st_mode)) {
    handOver.Skip(path, "not a folder");
    return;
  }
  // Entry opens and checks the name afresh, so a link put in its place since the test above is
  // still skipped.
  handOver.Entry(parentFd.Get(), name, path, 0);
}

}  // namespace vyr
