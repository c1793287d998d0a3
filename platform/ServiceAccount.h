// The account a service runs as: looking it up, making it as a system user, and handing it
// the folders the service writes without following anything placed in them.
#pragma once

#include <string>
#include <vector>

namespace vyr {

struct Account {
  std::string name;
  std::string group;  // the name of its primary group
  unsigned uid = 0;
  unsigned gid = 0;
};

// A name useradd takes and a unit can hold on one line: a letter or "_" first, then letters,
// digits, "_", "-" and ".", at most 32 in all.
bool IsUsableAccountName(const std::string& name);
// 0 with the account, ENOENT when there is no such user (or its group has no name), else
// the errno value of the lookup.
int FindAccount(const std::string& name, Account* account);
// Makes a system user with a group of the same name, no login shell and no home, through
// useradd (or adduser where useradd is missing); needs root. 0 when made; else the errno
// value of the failed start (ENOENT when neither program is there), or -1 with `failure`
// saying how the program ended.
int MakeSystemAccount(const std::string& name, std::string* failure);

// What HandOverFolder left alone or could not change, one entry per path.
struct HandOverReport {
  struct Entry {
    std::string path;
    std::string reason;  // why it was left as it is
  };
  std::vector<Entry> skipped;
  struct Failure {
    std::string path;
    int code;
  };
  std::vector<Failure> failed;
};

// Gives the folder `name` in `parent` and everything below it to the account: folders get
// `folderMode`, files `fileMode`. `create` makes the folder when it is missing. Nothing is
// reached through a symbolic link, the folder itself included, and no file with a second
// name (a hard link) or anything that is neither a file nor a folder is changed: those are
// skipped, so nobody who could write in the folder before can have another file handed over
// this way. A missing folder without `create` is no failure.
void HandOverFolder(const std::string& parent, const std::string& name, const Account& account,
                    unsigned folderMode, unsigned fileMode, bool create, HandOverReport* report);

}  // namespace vyr
