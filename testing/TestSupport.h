// Test-only helpers: a temporary run layout with the real program, free loopback ports,
// the program as a child process, a NAS stand-in socket and the captured system log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/StringTable.h"
#include "platform/Socket.h"
#include "platform/SystemLog.h"

namespace vyr::testing {

// A free loopback port (UDP and TCP both free at the time of the call).
uint16_t FreePort();
// Several distinct free ports.
std::vector<uint16_t> FreePorts(int count);
// A TCP socket listening on a port of its own on 127.0.0.1; that port, 0 on failure.
uint16_t ListenOnLoopback(CSocket* sock, int backlog = 5);

std::string ReadFile(const std::string& path);
// How often the needle stands in the haystack, not overlapping.
int CountOf(const std::string& haystack, const std::string& needle);
// Writes the file whole; a new one is created 0600.
void WriteFile(const std::string& path, const std::string& data);
std::vector<std::string> ReadLines(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> ListDir(const std::string& dir);

// The unit tests of the logs and the user store start the clock at 07/08/1999 22:18:12 UTC
// (VYRRADIUS_CLOCK=931472292); the seconds may have moved on a little by the time a line is
// written, so a time stamp is checked to the minute.
inline constexpr const char* kTestClockMinute = "07/08/1999 22:18:";
// True when the text is the prefix followed by exactly two digits.
bool IsStampInMinute(const std::string& text, const std::string& prefix = kTestClockMinute);

// Returns just after a real second begins, so what follows has most of a second before the
// next one (the tests that start the clock just before a change of day or month).
void WaitForNextSecond();
// Asks `done` every `poll` until it holds; false when it still does not after the limit.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds poll = std::chrono::milliseconds(10));

// A temporary folder removed with everything in it at destruction.
class CTempDir {
 public:
  CTempDir();
  ~CTempDir();
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;
  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// A run layout in a temporary folder: a copy of the program beside config/ (the shipped
// files and a clients file listing 127.0.0.1 with Secret()), users/ and logs/, with free
// loopback ports written into the configuration; folders 0700 and files 0600, as the
// server requires. In
// vyr::testsupport_server, whose users have the program built first.
class CRunLayout {
 public:
  CRunLayout();
  const std::string& Home() const { return m_dir.Path(); }
  std::string Path(const std::string& rel) const { return m_dir / rel; }
  std::string Program() const { return m_dir / "VyrRadius"; }
  uint16_t AuthPort() const { return m_auth; }
  uint16_t AcctPort() const { return m_acct; }
  uint16_t AdminPort() const { return m_admin; }
  // The TLS link's port (AdminTLSPort); the layout starts with AdminTLS = No.
  uint16_t AdminTlsPort() const { return m_adminTls; }
  // The loopback client's secret in the layout's clients file.
  std::string Secret() const { return "loopback-secret"; }
  // Sets (or adds) keys in config/VyrRadius.cfg, keeping the other lines.
  void SetConfig(const StringTable& values);
  void WriteConfigFile(const std::string& name, const std::string& data);
  void WriteUser(const std::string& name, const std::string& data);
  // The "Key = Value" lines of config/VyrRadius.cfg as a table, keys and values trimmed.
  StringTable ConfigFile() const;
  // The administration log of this month as it is now (empty before its first line).
  std::string AdminLog() const;
  // Waits (bounded) until the administration log holds the text n times.
  bool WaitForAdminLog(const std::string& text, int n = 1) const;

 private:
  CTempDir m_dir;
  uint16_t m_auth, m_acct, m_admin, m_adminTls;
};

// The program as a child process with its standard output (and error) in a file.
class CServerProcess {
 public:
  CServerProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {});
  ~CServerProcess();
  CServerProcess(const CServerProcess&) = delete;
  CServerProcess& operator=(const CServerProcess&) = delete;

  pid_t Pid() const { return m_pid; }
  // Output so far.
  std::string Output() const;
  // Waits until the output holds the text; false after the time limit.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits for the exit; the exit code, or -1 after the time limit.
  int WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(10));
  void Signal(int sig);
  bool Running();

 private:
  pid_t m_pid = -1;
  int m_status = -1;
  bool m_exited = false;
  CTempDir m_outDir;
};

// Runs the program to its end and returns its exit code and output.
struct CRunResult {
  int exitCode;
  std::string output;
};
CRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {});
// The Debian packages of the list that are not installed, each after a blank: the peers a
// test needs (scripts/ensure-packages installs them).
std::string MissingPackages(const std::vector<std::string>& packages);

// A local user without rights as an attacker: the tests play one only when they run as
// root (runuser then takes them to the user nobody); otherwise they skip that case.
bool CanActAsNobody();
// Runs the command as the user (root only), from the root folder, which the test's own
// folder may be closed to; its exit code and output.
CRunResult RunAs(const std::string& user, const std::vector<std::string>& command);
inline CRunResult RunAsNobody(const std::vector<std::string>& command) {
  return RunAs("nobody", command);
}

// A UDP socket bound to a loopback address of either family, sending to a port and
// waiting for replies with a time limit.
class CUdpPeer {
 public:
  explicit CUdpPeer(const std::string& bindAddress = "127.0.0.1");
  void Send(uint16_t port, const std::string& datagram, const std::string& to = "127.0.0.1");
  // The next datagram, or empty text after the time limit.
  std::string Receive(std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

 private:
  CSocket m_sock;
};

// Plays the service manager's notify socket: a datagram socket bound to a path in a
// temporary folder. Path() is the value for NOTIFY_SOCKET.
class CNotifyListener {
 public:
  CNotifyListener();
  const std::string& Path() const { return m_path; }
  // The next datagram, or empty text after the time limit.
  std::string Receive(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // Receives (keeping every datagram) until one satisfies the test; false when none did
  // within the time limit.
  bool WaitFor(const std::function<bool(const StringTable&)>& test,
               std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Every datagram WaitFor received so far, as NAME=VALUE tables.
  const std::vector<StringTable>& Received() const { return m_received; }

 private:
  CTempDir m_dir;
  std::string m_path;
  CSocket m_sock;
  std::vector<StringTable> m_received;
};

// A notify datagram's "NAME=VALUE" lines as a table.
StringTable ParseNotice(const std::string& datagram);
// One service's part of a STATUS= text ("Auth: running; Acct: ..."), or empty text.
std::string ServiceState(const std::string& status, const std::string& service);

// Records every system-log record written in this process while it lives.
class CCapturedEventLog {
 public:
  CCapturedEventLog();
  ~CCapturedEventLog();
  std::vector<SystemLogRecord> Records() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<SystemLogRecord> m_records;
};

}  // namespace vyr::testing
