// Local time for logs, file names and time checks. The environment variable
// VYRRADIUS_CLOCK (seconds since the epoch) starts the clock at that moment when the
// process starts, so tests can place the server just before midnight or a month's end.
#pragma once

#include <ctime>
#include <string>

namespace vyr {

time_t CurrentTime();
// strftime of a local time in the "C" locale.
std::string FormatLocalTime(const char* format, time_t when);

}  // namespace vyr
