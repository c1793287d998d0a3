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
#include "server/users/UserStore.h"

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
  // A password that a file gives back changed (a zero octet or a blank at its end can come
  // out of a read) is refused, as is such an attribute line, one that sets no attribute (a
  // key with a blank, say) or one that a file gives back as the password or the name; any
  // other record is stored and its password read back as it was.
  const std::string& attributes = vyr::Lookup(record, "attributes");
  const bool storable = vyr::IsStorablePassword(vyr::Lookup(record, "password")) &&
                        vyr::AreAttributeLines(attributes) &&
                        vyr::AreStorableAttributes(attributes) &&
                        vyr::HasNoRecordKeyAttributes(attributes);
  if (vyr::WriteUserFile(dir, "w", record) != (storable ? 0 : 2)) std::abort();
  if (storable) {
    vyr::StringTable again;
    if (vyr::ReadUserFile(dir, "w", &again) != 0) std::abort();
    if (again["password"] != record["password"]) std::abort();
  }
  vyr::UpdateTextPassword(dir, "w", "new-password", user);
  return 0;
}
