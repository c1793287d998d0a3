// A file descriptor closed when its owner goes.
#pragma once

#include <unistd.h>

namespace vyr {

class CUniqueFd {
 public:
  explicit CUniqueFd(int fd = -1) : m_fd(fd) {}
  ~CUniqueFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CUniqueFd(const CUniqueFd&) = delete;
  CUniqueFd& operator=(const CUniqueFd&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace vyr
