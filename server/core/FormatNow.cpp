#include "server/core/FormatNow.h"

#include "platform/Clock.h"

namespace vyr {

const std::string& FormatNow(int format) { return FormatTime(format, CurrentTime()); }

const std::string& FormatTime(int format, time_t when) {
  static const char* const kFormats[] = {"%a %b %d %I:%M:%S %p %Y", "%m/%d/%Y %H:%M:%S",
                                         ".%m.%d.%Y", ".%m.%Y", "%H:%M"};
  static const std::string kNone;
  if (format < 0 || format > 4) return kNone;
  // The text depends on the second alone, and a listener asks for the same few texts for
  // every datagram: each thread keeps the last text of each format with its second.
  struct Cached {
    time_t when = -1;
    std::string text;
  };
  thread_local Cached cache[5];
  Cached& c = cache[format];
  if (c.when != when) {
    c.text = FormatLocalTime(kFormats[format], when);
    c.when = when;
  }
  return c.text;
}

}  // namespace vyr
