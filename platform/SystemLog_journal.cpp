/*
 * Hands each record to the first destination that applies: the sink, then the file named by the
 * environment, then the journal, with syslog tried only when the journal call returns an error.
 * The choice is made anew on every call, so a sink or variable set later counts from the next
 * record on. Once the sink or the file is chosen, the record goes nowhere else, even when the file
 * cannot be written.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "platform/Socket.h"
#include "platform/SystemLog.h"

namespace vyr {

namespace {

// Held during the sink call too, so sink calls never overlap and a replaced sink is no longer
// running when SetSystemLogSink returns. A sink must therefore not log or replace the sink itself,
// as the mutex is not recursive.
std::mutex g_sinkMutex;
std::function<void(const SystemLogRecord&)> g_sink;

bool SendToSocket(const char* path, const std::string& payload) {
  CSocket sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.Fd() < 0) return false;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The zeroed structure and the bound of one less than the field keep the path NUL-terminated.
  std::strncpy(sa.sun_path, path, sizeof sa.sun_path - 1);
  return ::sendto(sock.Fd(), payload.data(), payload.size(), MSG_NOSIGNAL,
                  reinterpret_cast<sockaddr*>(&sa),
                  sizeof sa) == static_cast<ssize_t>(payload.size());
}

// False when the journal does not run (or does not take the record).
bool WriteJournal(const SystemLogRecord& r) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", r.eventId);
  // The iovecs below point into these strings, so the array must live until sd_journal_sendv
  // returns. Priorities 3 and 6 are the syslog levels for error and information.
  const std::string fields[] = {
      "SYSLOG_IDENTIFIER=" + r.source,
      std::string("PRIORITY=") + (r.type == RecordType::Error ? "3" : "6"),
      std::string("VYR_EVENT_ID=") + id, "MESSAGE=" + r.text};
  iovec parts[std::size(fields)];
  for (size_t i = 0; i < std::size(fields); ++i) {
    parts[i].iov_base = const_cast<char*>(fields[i].data());
    parts[i].iov_len = fields[i].size();
  }
  return sd_journal_sendv(parts, static_cast<int>(std::size(parts))) >= 0;
}

bool WriteSyslog(const SystemLogRecord& r) {
  // Level and facility share one number: LOG_ERR (3) with LOG_DAEMON (24) gives "<27>", LOG_INFO
  // (6) gives "<30>".
  int prio = (r.type == RecordType::Error ? LOG_ERR : LOG_INFO) | LOG_DAEMON;
  std::string line = "<" + std::to_string(prio) + ">" + r.source + "[" +
                     std::to_string(::getpid()) + "]: " + r.text;
  return SendToSocket("/dev/log", line);
}

std::string FormatSystemLogLine(const SystemLogRecord& r) {
  std::string out = r.source + "\t" + (r.type == RecordType::Error ? "error" : "information");
  char id[16];
  std::snprintf(id, sizeof id, "\t0x%08X\t", r.eventId);
  out += id;
  for (char c : r.text) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      // The backslash is doubled so that a literal \n in the text differs from an escaped line
      // feed.
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool WriteEventFile(const char* path, const SystemLogRecord& r) {
  std::string line = FormatSystemLogLine(r) + "\n";
  // O_APPEND and a single write per line let several processes add to one file without overwriting
  // each other.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok;
}

}  // namespace

void SetSystemLogSink(std::function<void(const SystemLogRecord&)> sink) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_sink = std::move(sink);
}

bool WriteSystemLog(const SystemLogRecord& record) {
  {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink) {
      g_sink(record);
      return true;
    }
  }
  if (const char* path = std::getenv("VYRRADIUS_EVENTLOG"); path && *path) {
    return WriteEventFile(path, record);
  }
  return WriteJournal(record) || WriteSyslog(record);
}

}  // namespace vyr
