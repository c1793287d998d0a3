#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Terminal.h"

namespace vyr {

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool ReadLineWithoutEcho(std::string* line) {
  line->clear();
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return false;
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;
  // TCSANOW, not TCSAFLUSH: what was typed once the prompt showed is the answer and must not
  // be thrown away.
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) return false;
  bool ended = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    *line += c;
  }
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return ended;
}

}  // namespace vyr
