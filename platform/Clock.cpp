#include "platform/Clock.h"

#include <chrono>
#include <cstdlib>

namespace vyr {

namespace {
struct ClockOffset {
  time_t offset = 0;
  ClockOffset() {
    if (const char* start = std::getenv("VYRRADIUS_CLOCK"); start && *start) {
      offset = static_cast<time_t>(std::atoll(start)) - std::time(nullptr);
    }
  }
};
}  // namespace

time_t CurrentTime() {
  static const ClockOffset clock;
  return std::time(nullptr) + clock.offset;
}

std::string FormatLocalTime(const char* format, time_t when) {
  tm parts{};
  localtime_r(&when, &parts);
  char buf[128];
  // The "C" locale is the default of a program that never calls setlocale, which the
  // server does not; English month and day names follow from it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  size_t n = std::strftime(buf, sizeof buf, format, &parts);
#pragma GCC diagnostic pop
  return std::string(buf, n);
}

}  // namespace vyr
