/*
 * Gives tests their surroundings: ports, files, child processes, sockets and a captured log. Port
 * numbers are leased across processes and probed before they are handed out. A child's output goes
 * to a file in a temporary folder, which the waiting methods read again until the text appears or
 * time runs out. RunProgram builds on that child process, and RunAs and MissingPackages build on
 * RunProgram. Most failures come back as an empty or false result, so the test itself has to check
 * for them.
 */
#include "testing/TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <utility>

namespace vyr::testing {

namespace fs = std::filesystem;

namespace {

// A port handed out to this test process: a lock on a file named after it keeps every
// other test process from drawing it between our probe and the server's bind. The kernel
// drops the lock when the process ends, however it ends.
class CPortLease {
 public:
  explicit CPortLease(int fd) : m_fd(fd) {}
  // The source is left with -1, so its destructor closes nothing. Without that, a growing vector
  // of leases would close the descriptors it had just moved and drop their locks.
  CPortLease(CPortLease&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  CPortLease(const CPortLease&) = delete;
  CPortLease& operator=(const CPortLease&) = delete;
  ~CPortLease() {
    if (m_fd >= 0) ::close(m_fd);
  }

 private:
  int m_fd;
};

// The lock belongs to the open file, not to the process, so a second open of the same port's file
// is refused here too. A port leased once is therefore not leased again in this process either.
bool LeasePort(uint16_t port) {
  static std::vector<CPortLease> leases;  // held for the rest of the process
  const char* dir = "/tmp/vyr-test-ports";
  ::mkdir(dir, 01777);
  ::chmod(dir, 01777);
  const std::string path = std::string(dir) + "/" + std::to_string(port);
  // O_CLOEXEC keeps the descriptor out of programs the tests start; a child that inherited it
  // would hold the lock after the test process has ended.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;  // no lease folder: fall back on the probe alone
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  leases.emplace_back(fd);
  return true;
}

}  // namespace

uint16_t FreePort() { return FreePorts(1)[0]; }

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back in
// network byte order. The socket is already listening on return, so a client can connect at once.
uint16_t ListenOnLoopback(CSocket* sock, int backlog) {
  if (OpenTcpSocket(sock) != 0) return 0;
  SetReuseAddress(*sock);
  if (BindSocket(*sock, "127.0.0.1", 0) != 0 || ListenOnSocket(*sock, backlog) != 0) return 0;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(sock->Fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// Draws numbers until `count` of them pass both the lease and the probe. The mutex guards the
// shared generator and also the lease list, which LeasePort changes without a lock of its own.
std::vector<uint16_t> FreePorts(int count) {
  static std::mutex lock;
  const std::lock_guard<std::mutex> hold(lock);
  // Ports are drawn below the kernel's ephemeral range (32768 and up), so the client sockets
  // of tests running in parallel never take a port handed out here before its server binds.
  static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<int> draw(20000, 32000);
  std::vector<uint16_t> ports;
  std::vector<CSocket> held;  // kept open so the same port is not handed out twice
  while (static_cast<int>(ports.size()) < count) {
    const uint16_t port = static_cast<uint16_t>(draw(random));
    if (!LeasePort(port)) continue;  // another test process has it
    CSocket udp, tcp;
    OpenUdpSocket(&udp);
    OpenTcpSocket(&tcp);
    // Both protocols must be free. A port that fails here keeps its lease, so it is not probed
    // again by this process.
    if (BindSocket(udp, "127.0.0.1", port) != 0 || BindSocket(tcp, "127.0.0.1", port) != 0) {
      continue;
    }
    ports.push_back(port);
    // Moving the probes into `held` lets them outlive this pass of the loop; they go when the
    // function returns, before the caller's server binds.
    held.push_back(std::move(udp));
    held.push_back(std::move(tcp));
  }
  return ports;
}

// The search resumes behind each match, so "aa" is counted twice in "aaaa", at 0 and 2. The needle
// must not be empty, since its length is what moves the search on.
int CountOf(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// A file that cannot be opened reads as empty text, which lets the polling callers ask before the
// file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  // Private, as the server requires of its files of secrets; a file there keeps its rights.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // write may take fewer bytes than offered, so the loop goes on from `done`; a call interrupted
  // by a signal is repeated.
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// The newline is dropped but a carriage return stays in the line. A last line without a newline is
// still returned.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code given, a folder that cannot be opened yields no names instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool IsStampInMinute(const std::string& text, const std::string& prefix) {
  // The size is checked first, which keeps both index reads within the text. The casts are needed
  // because isdigit is undefined for negative char values.
  return text.size() == prefix.size() + 2 && text.compare(0, prefix.size(), prefix) == 0 &&
         std::isdigit(static_cast<unsigned char>(text[prefix.size()])) &&
         std::isdigit(static_cast<unsigned char>(text[prefix.size() + 1]));
}

void WaitForNextSecond() {
  for (time_t start = std::time(nullptr); std::time(nullptr) == start;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds poll) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(poll);
  }
  // One last question after the limit catches a condition that came true during the final sleep;
  // with a limit of zero it is the only one asked.
  return done();
}

CTempDir::CTempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vyr-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs the writable buffer of a string of
  // our own.
  m_path = ::mkdtemp(tmpl.data());
}

CTempDir::~CTempDir() {
  std::error_code ec;
  // A test may leave a folder read-only; give the removal its rights back first.
  for (auto it = fs::recursive_directory_iterator(m_path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a folder on the increment after it has yielded it, so rights restored
    // here come in time for the descent.
    if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(m_path.c_str(), 0755);
  fs::remove_all(m_path, ec);
}

// Forks, and the child sends output and errors to one file before it becomes the program. If execv
// fails it returns, and the child ends with 127, the code a shell uses for a command not found.
// The parent goes on without waiting for the program to be ready; WaitForOutput serves for that.
CServerProcess::CServerProcess(const std::string& program, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env) {
  std::string out = m_outDir / "output";
  m_pid = ::fork();
  if (m_pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    // The child keeps the inherited environment; the last argument lets these values replace ones
    // already set.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer. The others point into `program`
    // and `args`, which outlive the call.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

CServerProcess::~CServerProcess() {
  if (Running()) {
    ::kill(m_pid, SIGKILL);
    // Waiting after the kill reaps the child, so that no zombie stays behind and the output read
    // below is complete.
    WaitExit(std::chrono::seconds(5));
  }
  // A sanitizer report of the child fails the test that ran it, also when the report did
  // not end the child or came after its last answer.
  const std::string out = Output();
  for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                             "WARNING: ThreadSanitizer", "runtime error:"}) {
    if (out.find(report) != std::string::npos) {
      ADD_FAILURE() << "sanitizer report from the child process:\n" << out;
      break;
    }
  }
}

std::string CServerProcess::Output() const { return ReadFile(m_outDir / "output"); }

bool CServerProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (Output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Output().find(text) != std::string::npos;
}

// Polls without blocking. An exit with code 3 returns 3; an end by SIGKILL, signal 9, returns 128
// + 9 = 137. After -1 the child is still running and may be waited for again.
int CServerProcess::WaitExit(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!m_exited) {
    pid_t r = ::waitpid(m_pid, &m_status, WNOHANG);
    if (r == m_pid) {
      // A child can be reaped once only, so the flag and m_status keep the result for later calls.
      m_exited = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
}

void CServerProcess::Signal(int sig) {
  // Once the child is reaped its number may belong to another process, so no signal is sent then.
  if (!m_exited) ::kill(m_pid, sig);
}

bool CServerProcess::Running() {
  if (m_exited || m_pid <= 0) return false;
  // This check reaps a child that has ended and stores its status, which WaitExit then returns
  // without another waitpid.
  if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_exited = true;
  return !m_exited;
}

std::string MissingPackages(const std::vector<std::string>& packages) {
  std::string missing;
  for (const std::string& p : packages) {
    // A package the query does not know lacks the status text as well, so it counts as missing.
    // With only "b" missing from {"a", "b"} the result is " b".
    const CRunResult r = RunProgram("/usr/bin/dpkg-query", {"-W", "-f=${Status}", p});
    if (r.output.find("install ok installed") == std::string::npos) missing += " " + p;
  }
  return missing;
}

CRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) {
  CServerProcess p(program, args, env);
  // A program still running after 20 seconds gives -1 and the output so far; the destructor of `p`
  // then kills it.
  int code = p.WaitExit(std::chrono::seconds(20));
  return {code, p.Output()};
}

bool CanActAsNobody() { return ::geteuid() == 0 && ::access("/usr/sbin/runuser", X_OK) == 0; }

CRunResult RunAs(const std::string& user, const std::vector<std::string>& command) {
  // The shell takes the first word of the command as $0 and the rest as $@, so exec gets them
  // unchanged: {"cat", "a b"} runs cat with the single argument "a b", with no quoting by the
  // caller.
  std::vector<std::string> all = {"-u", user, "--", "/bin/sh", "-c", "cd / && exec \"$0\" \"$@\""};
  all.insert(all.end(), command.begin(), command.end());
  return RunProgram("/usr/sbin/runuser", all);
}

CUdpPeer::CUdpPeer(const std::string& bindAddress) {
  CSocketAddress here;
  // Port 0 leaves the choice to the kernel. The address is parsed first because its family decides
  // which kind of socket to open.
  ParseSocketAddress(bindAddress, 0, &here);
  OpenUdpSocket(&m_sock, here.IsIPv6() ? AF_INET6 : AF_INET);
  BindSocket(m_sock, here);
}

void CUdpPeer::Send(uint16_t port, const std::string& datagram, const std::string& to) {
  CSocketAddress there;
  ParseSocketAddress(to, port, &there);
  SendDatagram(m_sock, datagram.data(), datagram.size(), there);
}

std::string CUdpPeer::Receive(std::chrono::milliseconds limit) {
  SetReceiveTimeout(m_sock, static_cast<int>(limit.count()));
  // The buffer exceeds the largest UDP payload, so a datagram is not cut short. An empty datagram
  // looks the same to the caller as a time-out.
  std::string buf(65536, '\0');
  CSocketAddress from;
  long n = ReceiveDatagram(m_sock, buf.data(), buf.size(), &from);
  if (n < 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

CNotifyListener::CNotifyListener() : m_path(m_dir / "notify") {
  m_sock = CSocket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed and one byte is held back, so the path stays null-terminated.
  std::strncpy(addr.sun_path, m_path.c_str(), sizeof addr.sun_path - 1);
  ::bind(m_sock.Fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

std::string CNotifyListener::Receive(std::chrono::milliseconds limit) {
  SetReceiveTimeout(m_sock, static_cast<int>(limit.count()));
  std::string buf(65536, '\0');
  long n = ReceiveBytes(m_sock, buf.data(), buf.size());
  if (n < 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

bool CNotifyListener::WaitFor(const std::function<bool(const StringTable&)>& test,
                              std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The time left is worked out anew for each datagram, so a stream of notices that fail the
    // test cannot stretch the wait beyond the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::string datagram = Receive(left);
    if (datagram.empty()) return false;
    // Stored before it is tested, so Received() also holds the notice that ended the wait.
    m_received.push_back(ParseNotice(datagram));
    if (test(m_received.back())) return true;
  }
}

StringTable ParseNotice(const std::string& datagram) {
  StringTable notice;
  std::istringstream in(datagram);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    // The split is at the first '=', so a value may contain more of them. Lines without one are
    // skipped, and a repeated name keeps its last value.
    if (eq != std::string::npos) notice[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return notice;
}

// Compares each part between "; " marks with the name and ": ". For "Acct" in "Auth: running;
// Acct: stopped", the first part ends at 13, the next begins at 15 and gives "stopped". Testing
// the start of a part keeps a name inside another part's text from matching.
std::string ServiceState(const std::string& status, const std::string& service) {
  std::string key = service + ": ";
  size_t begin = 0;
  while (begin <= status.size()) {
    size_t end = status.find("; ", begin);
    if (end == std::string::npos) end = status.size();
    std::string part = status.substr(begin, end - begin);
    if (part.rfind(key, 0) == 0) return part.substr(key.size());
    begin = end + 2;
  }
  return {};
}

CCapturedEventLog::CCapturedEventLog() {
  SetSystemLogSink([this](const SystemLogRecord& r) {
    // The lock lets records arrive from other threads while a test calls Records().
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back(r);
  });
}

// The sink holds this object's address, so it is replaced before the records are destroyed.
CCapturedEventLog::~CCapturedEventLog() { SetSystemLogSink({}); }

std::vector<SystemLogRecord> CCapturedEventLog::Records() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns a copy made under the lock, which later records do not change.
  return m_records;
}

}  // namespace vyr::testing
