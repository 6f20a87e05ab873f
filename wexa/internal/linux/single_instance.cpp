// The single-instance lock on Linux: the session-bus name, the names and
// bounds shared with the file lock, and the framework's hook (installed when
// the program starts, so that a request made before the backend exists finds
// it). The file lock is in single_instance_file.cpp.
#include "wexa/internal/linux/single_instance.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include "wexa/error.hpp"
#include "wexa/internal/linux/bus.hpp"
#include "wexa/internal/linux/single_instance_file.hpp"
#include "wexa/paths.hpp"

namespace wexa::gtk {

namespace {

constexpr const char* kNamePrefix = "org.wexa.SingleInstance.";
constexpr std::size_t kMaxBusName = 255;
// How long a later start waits for the holder's answer.
constexpr int kHandOverTimeoutMs = 10000;
// How long the holder waits for the bus to tell who called.
constexpr int kCallerCheckTimeoutMs = 5000;
// How often a later start tries again when the holder went away between its
// refusal of the name and the call.
constexpr int kAttempts = 5;

constexpr const char* kIntrospection =
    "<node><interface name='org.wexa.SingleInstance'>"
    "<method name='Start'><arg type='aay' name='args' direction='in'/><arg type='ay' name='cwd' direction='in'/>"
    "</method></interface></node>";

bool nameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

GVariant* bytesVariant(const std::string& s) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.data(), s.size(), 1);
}

std::string variantBytes(GVariant* v) {
  gsize n = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(v, &n, 1));
  return n == 0 ? std::string() : std::string(data, n);
}

// The parameters of Start for a start.
GVariant* startParameters(const InstanceStart& start) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("aay"));
  for (const std::string& a : start.args) g_variant_builder_add_value(&args, bytesVariant(a));
  GVariant* children[] = {g_variant_builder_end(&args), bytesVariant(start.cwd)};
  return g_variant_new_tuple(children, 2);
}

// The start in Start's parameters, counting before reading: refused (empty)
// when the type is wrong or a bound is exceeded.
std::optional<InstanceStart> readStartParameters(GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(aayay)"))) return std::nullopt;
  GVariant* args = g_variant_get_child_value(parameters, 0);
  GVariant* cwd = g_variant_get_child_value(parameters, 1);
  std::optional<InstanceStart> out;
  const gsize n = g_variant_n_children(args);
  std::size_t bytes = g_variant_get_size(cwd);
  if (n <= kMaxStartArgs && bytes <= kMaxStartBytes) {
    InstanceStart start;
    start.args.reserve(n);
    bool fits = true;
    for (gsize i = 0; i < n && fits; ++i) {
      GVariant* a = g_variant_get_child_value(args, i);
      bytes += g_variant_get_size(a);
      fits = bytes <= kMaxStartBytes;
      if (fits) start.args.push_back(variantBytes(a));
      g_variant_unref(a);
    }
    start.cwd = variantBytes(cwd);
    if (fits && acceptableStart(start)) out = std::move(start);
  }
  g_variant_unref(args);
  g_variant_unref(cwd);
  return out;
}

// The lock as a name on the session bus, with the object that later starts
// call. The object is served on a thread of its own, so that later starts
// are answered whatever the main thread is doing (also before Run).
class BusLock final : public SingleInstanceLock {
 public:
  BusLock(GDBusConnection* bus, std::string name, StartHandler onStart)
      : bus_(bus), name_(std::move(name)), onStart_(std::move(onStart)), context_(g_main_context_new()) {}

  ~BusLock() override {
    // The name goes first: a later start that calls after this finds no
    // owner and takes the name itself, where one that reached the object
    // after it went and before the name did would be refused and end.
    if (owned_) {
      GVariant* r = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r != nullptr) g_variant_unref(r);
    }
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    if (thread_.joinable()) {
      stop_.store(true);
      g_main_context_wakeup(context_);
      thread_.join();
    }
    g_object_unref(bus_);
    g_main_context_unref(context_);
  }

  const char* mechanism() const override { return "bus"; }

  // Serves the object on the lock's thread (calls are dispatched on the
  // thread where the object was registered).
  bool serve(std::string& error) {
    std::promise<std::string> registered;
    thread_ = std::thread([this, &registered] {
      g_main_context_push_thread_default(context_);
      registered.set_value(registerObject());
      while (!stop_.load()) g_main_context_iteration(context_, TRUE);
      g_main_context_pop_thread_default(context_);
    });
    error = registered.get_future().get();
    return registration_ != 0;
  }

  void setOwned() { owned_ = true; }

 private:
  // The error, empty when registered.
  std::string registerObject() {
    GErrorBox err;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, err.out());
    if (node == nullptr) return err.message();
    static const GDBusInterfaceVTable vtable = {&BusLock::onMethodCall, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, kSingleInstancePath, node->interfaces[0], &vtable, this,
                                                      nullptr, err.out());
    g_dbus_node_info_unref(node);
    return registration_ != 0 ? std::string() : err.message();
  }

  static void onMethodCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<BusLock*>(self)->handle(bus, sender, method, parameters, invocation);
  }

  void handle(GDBusConnection* bus, const gchar* sender, const gchar* method, GVariant* parameters,
              GDBusMethodInvocation* invocation) {
    if (g_strcmp0(method, "Start") != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "no such method");
      return;
    }
    if (!sameUser(bus, sender)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "only the same user may hand over a start");
      return;
    }
    auto start = readStartParameters(parameters);
    if (!start) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                 "the start is malformed or too large");
      return;
    }
    if (onStart_) onStart_(std::move(*start));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // The session bus is the user's own; the caller's user is checked all the
  // same, in case the bus lets others in.
  static bool sameUser(GDBusConnection* bus, const gchar* sender) {
    if (sender == nullptr) return false;
    GVariant* r =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                    G_DBUS_CALL_FLAGS_NONE, kCallerCheckTimeoutMs, nullptr, nullptr);
    if (r == nullptr) return false;
    guint32 uid = 0;
    g_variant_get(r, "(u)", &uid);
    g_variant_unref(r);
    return uid == ::getuid();
  }

  GDBusConnection* bus_;
  std::string name_;
  StartHandler onStart_;
  GMainContext* context_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  guint registration_ = 0;
  bool owned_ = false;
};

// Takes the bus name (the lock), or hands the start to its owner (null).
// Nothing when the bus cannot be used for this: then the file lock is used
// instead.
std::optional<std::unique_ptr<SingleInstanceLock>> acquireOnBus(const std::string& key, const InstanceStart& self,
                                                                const StartHandler& onStart) {
  const std::string name = singleInstanceBusName(key);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    GDBusConnection* bus = busConnection(G_BUS_TYPE_SESSION);
    if (bus == nullptr) return std::nullopt;
    auto lock = std::make_unique<BusLock>(bus, name, onStart);
    // The object is there before the name: a later start that sees the
    // name owned can call at once.
    std::string error;
    if (!lock->serve(error)) {
      logf("wexa: single-instance lock: cannot serve the bus object: {}", error);
      return std::nullopt;
    }
    GErrorBox err;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, err.out());
    if (reply == nullptr) {
      logf("wexa: single-instance lock: cannot request the bus name {}: {}", name, err.message());
      return std::nullopt;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer == 1 /* PRIMARY_OWNER */ || answer == 4 /* ALREADY_OWNER */) {
      lock->setOwned();
      return lock;
    }
    // Another process holds the name: hand the start over through a
    // connection of our own (the lock's closes with it).
    lock.reset();
    GDBusConnection* caller = busConnection(G_BUS_TYPE_SESSION);
    if (caller == nullptr) {
      // The name is owned, so another instance runs: the file lock, which
      // that instance does not hold, must not start a second one.
      logLine("wexa: single-instance lock: cannot reach the running instance on the bus");
      return nullptr;
    }
    GErrorBox callErr;
    GVariant* done = g_dbus_connection_call_sync(
        caller, name.c_str(), kSingleInstancePath, kSingleInstanceInterface, "Start", startParameters(self),
        G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NO_AUTO_START, kHandOverTimeoutMs, nullptr, callErr.out());
    g_dbus_connection_close_sync(caller, nullptr, nullptr);
    g_object_unref(caller);
    if (done != nullptr) {
      g_variant_unref(done);
      return nullptr;
    }
    // The holder ended in between: try to take the name again.
    const bool gone = g_error_matches(callErr.e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                      g_error_matches(callErr.e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN);
    if (!gone) {
      logf("wexa: single-instance lock: cannot hand this start to the running instance: {}", callErr.message());
      return nullptr;
    }
  }
  logf("wexa: single-instance lock: the running instance kept ending; this start ends too");
  return nullptr;
}

// This process's own lock, when no system-wide one can be had.
class ProcessLock final : public SingleInstanceLock {
 public:
  const char* mechanism() const override { return "process"; }
};

}  // namespace

std::string singleInstanceBusName(const std::string& key) {
  bool valid = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
  std::string element;
  element.reserve(key.size());
  for (char c : key) {
    if (nameCharacter(c)) {
      element += c;
    } else {
      element += '_';
      valid = false;
    }
  }
  const std::size_t room = kMaxBusName - std::char_traits<char>::length(kNamePrefix);
  if (valid && element.size() <= room) return kNamePrefix + element;
  // '-' never occurs in an element kept as it is, so a changed key cannot
  // meet a kept one.
  const std::string suffix = "-" + keyDigest(key).substr(0, 16);
  if (element.empty() || (element[0] >= '0' && element[0] <= '9')) element.insert(0, 1, '_');
  if (element.size() > room - suffix.size()) element.resize(room - suffix.size());
  return kNamePrefix + element + suffix;
}

std::string keyDigest(const std::string& key) {
  gchar* digest =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(key.data()), key.size());
  std::string out(digest);
  g_free(digest);
  return out;
}

InstanceStart currentStart() {
  InstanceStart out;
  out.args = detail::processArguments();
  if (!out.args.empty()) out.args.erase(out.args.begin());
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return out;  // the folder is gone: no folder
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  out.cwd = std::move(buffer);
  return out;
}

bool acceptableStart(const InstanceStart& start) {
  if (start.args.size() > kMaxStartArgs) return false;
  std::size_t bytes = start.cwd.size();
  if (start.cwd.find('\0') != std::string::npos) return false;
  for (const std::string& a : start.args) {
    bytes += a.size();
    if (bytes > kMaxStartBytes || a.find('\0') != std::string::npos) return false;
  }
  return bytes <= kMaxStartBytes;
}

std::unique_ptr<SingleInstanceLock> acquireSingleInstanceLock(const std::string& key, const InstanceStart& self,
                                                              StartHandler onStart) {
  if (auto lock = acquireOnBus(key, self, onStart)) return std::move(*lock);
  if (auto lock = acquireWithFile(key, self, onStart)) return std::move(*lock);
  logLine(
      "wexa: single-instance lock: neither a session bus nor a private runtime folder; the lock is this process's own");
  return std::make_unique<ProcessLock>();
}

// The framework's single-instance lock on this platform.
[[maybe_unused]] const bool singleInstanceLockInstalled =
    platform::installSingleInstanceLock(acquireSingleInstanceLock, currentStart);

}  // namespace wexa::gtk
