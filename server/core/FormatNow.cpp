#include "server/core/FormatNow.h"

#include "platform/Clock.h"

namespace vyr {

std::string FormatNow(int format) {
  static const char* const kFormats[] = {"%a %b %d %I:%M:%S %p %Y", "%m/%d/%Y %H:%M:%S",
                                         ".%m.%d.%Y", ".%m.%Y", "%H:%M"};
  if (format < 0 || format > 4) return {};
  return FormatLocalTime(kFormats[format]);
}

}  // namespace vyr
