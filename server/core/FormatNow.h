// The local time in one of the five fixed formats shared by every log.
#pragma once

#include <ctime>
#include <string>

namespace vyr {

// 0 "%a %b %d %I:%M:%S %p %Y", 1 "%m/%d/%Y %H:%M:%S", 2 ".%m.%d.%Y", 3 ".%m.%Y", 4 "%H:%M".
// The text stays valid until the calling thread asks for the same format again.
const std::string& FormatNow(int format);
// The same for one reading of the clock (CurrentTime), so that a record's time stamp and
// the name of the file it goes to tell the same second, even at midnight or a month's end.
const std::string& FormatTime(int format, time_t when);

}  // namespace vyr
