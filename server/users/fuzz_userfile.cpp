// User files of arbitrary contents read by the listener's and the administration's
// readers, and written back.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Files.h"
#include "server/users/TextUserStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/vyr-fuzz-users-XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }();
  if (!vyr::WriteWholeFile(dir + "/u", std::string(reinterpret_cast<const char*>(data), size))) {
    std::abort();
  }
  vyr::StringTable user;
  if (vyr::LookupTextUser(dir, "u", &user) != 0) std::abort();
  vyr::StringTable record;
  if (vyr::ReadUserFile(dir, "u", &record) != 0) std::abort();
  if (vyr::WriteUserFile(dir, "w", record) != 0) std::abort();
  vyr::StringTable again;
  if (vyr::ReadUserFile(dir, "w", &again) != 0) std::abort();
  vyr::UpdateTextPassword(dir, "w", "new-password", user);
  return 0;
}
