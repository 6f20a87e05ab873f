// D-Bus for the GTK backend's services: connections of their own to the
// session or system bus, made only where a bus is configured, and an owned
// GError.
#pragma once

#include <gio/gio.h>

#include <string>

namespace wexa::gtk {

// An owned GError, freed when it goes out of scope.
struct GErrorBox {
  GError* e = nullptr;
  GErrorBox() = default;
  GErrorBox(const GErrorBox&) = delete;
  GErrorBox& operator=(const GErrorBox&) = delete;
  ~GErrorBox() {
    if (e != nullptr) g_error_free(e);
  }
  GError** out() { return &e; }
  std::string message() const { return e != nullptr ? e->message : "unknown error"; }
};

// A session bus is configured for this process: its address is given or the
// per-user bus socket exists. Without this check GLib would try to launch a
// bus of its own.
bool sessionBusConfigured();

// A new connection of its own to the bus, when one can be had without
// launching a bus; null otherwise. The reference belongs to the caller;
// dropping it closes the connection. Unlike the process-wide shared
// connections, such a connection does not end the process when the bus goes
// away, and the next use simply connects again.
GDBusConnection* busConnection(GBusType type);

}  // namespace wexa::gtk
