// The Secret Service through libsecret's synchronous password calls.
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/SecretStore.h"

namespace vyr {

namespace {

const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.vyrradius.VyrAdmin",
      SECRET_SCHEMA_NONE,
      {{"setting", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// A session bus is named by the environment or sits at the runtime folder's "bus";
// without one libsecret would try to start a bus of its own.
bool SessionBusReachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  return ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

}  // namespace

bool SecretServiceAvailable() {
  if (!SessionBusReachable()) return false;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (service == nullptr) return false;
  // A proxy is made even when nobody owns the service's name: only a running keyring counts.
  gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service));
  bool running = owner != nullptr;
  g_free(owner);
  g_object_unref(service);
  return running;
}

bool SecretServiceStore(const std::string& name, const std::string& secret) {
  if (!SessionBusReachable()) return false;
  GError* error = nullptr;
  gboolean ok =
      secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, "VyrAdmin secret",
                                 secret.c_str(), nullptr, &error, "setting", name.c_str(), nullptr);
  if (error != nullptr) {
    g_error_free(error);
    return false;
  }
  return ok != FALSE;
}

bool SecretServiceLookup(const std::string& name, std::string* secret) {
  if (!SessionBusReachable()) return false;
  GError* error = nullptr;
  gchar* value =
      secret_password_lookup_sync(Schema(), nullptr, &error, "setting", name.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  if (value == nullptr) return false;
  *secret = value;
  secret_password_free(value);
  return true;
}

void SecretServiceClear(const std::string& name) {
  if (!SessionBusReachable()) return;
  GError* error = nullptr;
  secret_password_clear_sync(Schema(), nullptr, &error, "setting", name.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
}

}  // namespace vyr
