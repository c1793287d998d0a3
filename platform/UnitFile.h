// The service database on systemd: one unit file, "vyrradius.service", that runs the
// program without options in its own folder and lists the services installed in it, in
// a section systemd ignores ("[X-VyrRadius]", one "Service=NAME DISPLAY NAME" line each).
// Results are 0 or the errno value of the failed step.
#pragma once

#include <string>
#include <vector>

namespace vyr {

inline constexpr const char* kUnitName = "vyrradius.service";
inline constexpr const char* kDefaultUnitDirectory = "/etc/systemd/system";

// The folder of the unit file: VYRRADIUS_UNIT_DIR when set and not empty (tests), else
// /etc/systemd/system.
std::string UnitDirectory();
// UnitDirectory() + "/vyrradius.service".
std::string UnitFilePath();
// 0 when the unit folder is there to read (`write`: and to write in), else the errno value
// (ENOTDIR when it is no folder).
int CheckUnitDirectory(bool write);

struct UnitService {
  std::string name;
  std::string displayName;
  bool operator==(const UnitService&) const = default;
};

struct UnitDescription {
  std::string program;           // absolute path, started without options
  std::string workingDirectory;  // absolute path, the program's home
  std::vector<UnitService> services;
  std::string user;                        // the account the service runs as
  std::string group;                       // its group
  std::vector<std::string> writablePaths;  // absolute paths, all the service may write
};

// The unit file's text: the program run as `user` and `group` in a sandbox that may write
// only `writablePaths`, with no privileges; as root, the same sandbox with root's
// capabilities kept. EINVAL when a path is not absolute or holds a line break, or a name
// cannot be written on one line.
int FormatUnitFile(const UnitDescription& unit, std::string* text);
// The services a unit text lists, in file order.
std::vector<UnitService> ParseUnitServices(const std::string& text);
// The unit text with its list of services (and the Description naming them) replaced by
// the given ones; every other line, an administrator's edits included, is kept.
std::string EditUnitServices(const std::string& text, const std::vector<UnitService>& services);
// The whole file. ENOENT when there is none.
int ReadUnitFile(const std::string& path, std::string* text);
// Replaces the file whole with ReplaceFile (platform/Files.h), so a reader never sees half
// a unit. 0 or an errno.
int WriteUnitFile(const std::string& path, const std::string& text);
int RemoveUnitFile(const std::string& path);

}  // namespace vyr
