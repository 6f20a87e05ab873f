/*
 * Checks whether a session bus can be reached without GLib starting one, and opens a new
 * connection, owned by the caller, to the session or system bus. It returns null when no address
 * can be resolved or the connection fails. Only session-bus requests go through the configuration
 * check.
 */
#include "wexa/internal/linux/bus.hpp"

#include <cstdlib>

namespace wexa::gtk {

bool sessionBusConfigured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty variable counts as unset. Otherwise the answer depends on whether the socket file
  // "<runtime>/bus" exists.
  if (runtime == nullptr || *runtime == '\0') return false;
  return g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS) != FALSE;
}

GDBusConnection* busConnection(GBusType type) {
  if (type == G_BUS_TYPE_SESSION && !sessionBusConfigured()) return nullptr;
  GErrorBox err;
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, err.out());
  if (address == nullptr) return nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, err.out());
  // The resolved address string is needed only to connect, so it is freed whether or not a
  // connection came back.
  g_free(address);
  return bus;
}

}  // namespace wexa::gtk
