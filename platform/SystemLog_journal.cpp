#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/Socket.h"
#include "platform/SystemLog.h"

namespace vyr {

namespace {

std::mutex g_sinkMutex;
std::function<void(const SystemLogRecord&)> g_sink;

void AppendField(std::string* out, const char* key, const std::string& value) {
  if (value.find('\n') == std::string::npos) {
    *out += key;
    *out += '=';
    *out += value;
    *out += '\n';
    return;
  }
  // Journal native form for values holding a line feed: key, LF, 64-bit LE size, value, LF.
  *out += key;
  *out += '\n';
  uint64_t n = value.size();
  for (int i = 0; i < 8; ++i) *out += static_cast<char>((n >> (8 * i)) & 0xFF);
  *out += value;
  *out += '\n';
}

bool SendToSocket(const char* path, const std::string& payload) {
  CSocket sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.Fd() < 0) return false;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, path, sizeof sa.sun_path - 1);
  return ::sendto(sock.Fd(), payload.data(), payload.size(), MSG_NOSIGNAL,
                  reinterpret_cast<sockaddr*>(&sa),
                  sizeof sa) == static_cast<ssize_t>(payload.size());
}

bool WriteJournal(const SystemLogRecord& r) {
  if (::access("/run/systemd/journal/socket", W_OK) != 0) return false;
  std::string payload;
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", r.eventId);
  AppendField(&payload, "SYSLOG_IDENTIFIER", r.source);
  AppendField(&payload, "PRIORITY", r.type == RecordType::Error ? "3" : "6");
  AppendField(&payload, "VYR_EVENT_ID", id);
  AppendField(&payload, "MESSAGE", r.text);
  return SendToSocket("/run/systemd/journal/socket", payload);
}

bool WriteSyslog(const SystemLogRecord& r) {
  int prio = (r.type == RecordType::Error ? LOG_ERR : LOG_INFO) | LOG_DAEMON;
  std::string line = "<" + std::to_string(prio) + ">" + r.source + "[" +
                     std::to_string(::getpid()) + "]: " + r.text;
  return SendToSocket("/dev/log", line);
}

bool WriteEventFile(const char* path, const SystemLogRecord& r) {
  std::string line = FormatSystemLogLine(r) + "\n";
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok;
}

}  // namespace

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
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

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
