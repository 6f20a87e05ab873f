/*
 * Starts a dbus-daemon for one test on a socket in a temporary folder, points the process's
 * session and system bus addresses at it, and serves fake desktop interfaces from a thread that
 * runs its own main context. The serve and watch calls hand their registration work to that thread
 * through runOn and wait for it, so callbacks later arrive there. Each method call the fakes
 * receive is recorded as a line of text under mu_ and gets a fixed reply, except login-manager
 * Inhibit, which hands out the write end of a pipe and keeps the read end. The destructor closes
 * connections, stops the thread and the daemon, restores the environment and removes the folder.
 */
#include "wexa/internal/linux/testing/private_bus.hpp"
#include "wexa/internal/linux/testing/xvfb.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>

namespace wexa::gtk::testing {
namespace {

// Introspection for the fakes; own() registers only the node's first interface, so each string
// holds exactly one.
constexpr const char* fileManagerXML = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface></node>)";

// Inhibit answers with "h", an index into a descriptor list that onMethodCall fills with a pipe's
// write end.
constexpr const char* loginXML = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="h" direction="out"/>
    </method>
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
    <signal name="PrepareForSleep"><arg type="b"/></signal>
  </interface></node>)";

constexpr const char* screenSaverXML = R"(<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/></method>
    <method name="UnInhibit"><arg type="u" direction="in"/></method>
  </interface></node>)";

constexpr const char* idleXML = R"(<node>
  <interface name="org.gnome.Mutter.IdleMonitor">
    <method name="GetIdletime"><arg type="t" direction="out"/></method>
  </interface></node>)";

// Reads a byte at a time, so nothing past the newline is consumed; returns the text without the
// newline, and an empty string when the writer closes or fails before writing any.
std::string readLine(int fd) {
  std::string text;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    text += c;
  }
  return text;
}

// Runs fn on the context's thread and waits for it.
void runOn(GMainContext* context, std::function<void()> fn) {
  // The promise lives on the caller's stack; the raw pointer in Call stays valid because the
  // caller blocks on it until the callback has set it.
  std::promise<void> done;
  struct Call {
    std::function<void()> fn;
    std::promise<void>* done;
  };
  auto* call = new Call{std::move(fn), &done};
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->fn();
        c->done->set_value();
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<Call*>(data); });
  done.get_future().wait();
}

// Closes the process's shared connection to a bus, when there is one, so
// that stopping the daemon does not end the process (such connections exit
// the process when the bus goes away).
void closeShared(GBusType type) {
  GDBusConnection* shared = g_bus_get_sync(type, nullptr, nullptr);
  if (shared == nullptr) return;
  // The destructor calls this before the daemon is killed, while the shared connection still
  // points at the private bus.
  g_dbus_connection_set_exit_on_close(shared, FALSE);
  g_dbus_connection_close_sync(shared, nullptr, nullptr);
  g_object_unref(shared);
}

}  // namespace

PrivateBus::PrivateBus() {
  // mkdtemp rewrites the X's in place, so pattern becomes the folder's path.
  char pattern[] = "/tmp/wexa-bus-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("bus: cannot create a temporary folder");
  dir_ = pattern;
  const std::string config = dir_ + "/bus.conf";
  // A session-type bus on a socket in the folder, with a policy that lets any connection own any
  // name and send anywhere, so the fakes may take system names such as org.freedesktop.login1.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << dir_
                        << "/bus</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("bus: pipe: ") + std::strerror(errno));
  const std::string configArg = "--config-file=" + config;
  // --print-address=3 makes the daemon write its address, then a newline, on descriptor 3.
  const char* argv[] = {"dbus-daemon", configArg.c_str(), "--nofork", "--nopidfile", "--print-address=3", nullptr};
  daemon_ = spawnServer(argv, fds[1]);
  // errno is saved before close can overwrite it.
  const int spawnErr = errno;
  ::close(fds[1]);
  if (daemon_ < 0) {
    ::close(fds[0]);
    daemon_ = -1;
    throw std::runtime_error(std::string("bus: cannot start dbus-daemon: ") + std::strerror(spawnErr));
  }
  // The parent's write end is already closed, so this read ends at end of file if the daemon dies
  // without printing, instead of blocking.
  address_ = readLine(fds[0]);
  ::close(fds[0]);
  if (address_.empty()) throw std::runtime_error("bus: dbus-daemon did not report its address");

  // The old values are kept so the destructor can put them back, or unset the variables when they
  // were absent. Both buses get the same address, so system and session fakes share one bus.
  if (const char* s = std::getenv("DBUS_SESSION_BUS_ADDRESS")) hadSession_ = true, savedSession_ = s;
  if (const char* s = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) hadSystem_ = true, savedSystem_ = s;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);

  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::promise<void> started;
  // started is captured by reference; that is sound only because the constructor waits on it
  // below. Pushing the context first makes the connections deliver their callbacks on this thread.
  thread_ = std::thread([this, &started] {
    g_main_context_push_thread_default(context_);
    services_ = connect();
    stranger_ = connect();
    started.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  started.get_future().wait();
  // connect returns null when the connection or its handshake fails.
  if (services_ == nullptr || stranger_ == nullptr) throw std::runtime_error("bus: cannot connect to the private bus");
}

PrivateBus::~PrivateBus() {
  // Any shared connection the code under test opened points at the private bus, because the
  // environment was changed before it connected.
  closeShared(G_BUS_TYPE_SESSION);
  closeShared(G_BUS_TYPE_SYSTEM);
  if (thread_.joinable()) {
    // The fakes' connections are closed on their own thread, where their callbacks run, before the
    // loop stops.
    runOn(context_, [this] {
      for (GDBusConnection* c : {services_, stranger_}) {
        if (c != nullptr) {
          g_dbus_connection_close_sync(c, nullptr, nullptr);
          g_object_unref(c);
        }
      }
    });
    g_main_loop_quit(loop_);
    thread_.join();
  }
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (context_ != nullptr) g_main_context_unref(context_);
  // SIGTERM, then waitpid reaps the daemon so no zombie remains.
  if (daemon_ > 0) {
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
  }
  if (hadSession_) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", savedSession_.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  if (hadSystem_) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", savedSystem_.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  // The thread has stopped, so onMethodCall can no longer add read ends while they are closed.
  for (int fd : inhibitorReadEnds_) ::close(fd);
  std::error_code ec;
  // The error_code overload keeps a removal failure from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

GDBusConnection* PrivateBus::connect() {
  // MESSAGE_BUS_CONNECTION makes GDBus send Hello, so the connection gets a unique name and can
  // own names; returns null on failure.
  return g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

void PrivateBus::own(const char* name, const char* path, const char* introspection) {
  runOn(context_, [this, name, path, introspection] {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    // One static vtable for every fake; only the method handler is set, with this as its data.
    static const GDBusInterfaceVTable vtable = {&PrivateBus::onMethodCall, nullptr, nullptr, {}};
    // Registered on the fakes' thread, so onMethodCall runs there.
    g_dbus_connection_register_object(services_, path, node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // Flag 4 is the D-Bus DO_NOT_QUEUE flag; the reply's result code is ignored.
    GVariant* reply = g_dbus_connection_call_sync(
        services_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  });
}

void PrivateBus::serveFileManager() {
  own("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", fileManagerXML);
}
void PrivateBus::serveLoginManager() { own("org.freedesktop.login1", "/org/freedesktop/login1", loginXML); }
void PrivateBus::serveScreenSaver() {
  own("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", screenSaverXML);
}
void PrivateBus::serveIdleMonitor(guint64 idleMilliseconds) {
  // Stored before the name is owned, so the first GetIdletime already answers this value.
  idle_ = idleMilliseconds;
  own("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", idleXML);
}

// Sent from services_, the owner of login1, so receivers that match the sender accept it;
// flush_sync returns once the message is written, so a test can pump right after.
void PrivateBus::emitPrepareForSleep(bool sleeping) {
  g_dbus_connection_emit_signal(services_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", g_variant_new("(b)", sleeping), nullptr);
  g_dbus_connection_flush_sync(services_, nullptr, nullptr);
}

void PrivateBus::emitSessionSignal(const char* member) {
  g_dbus_connection_emit_signal(services_, nullptr, sessionPath, "org.freedesktop.login1.Session", member, nullptr,
                                nullptr);
  g_dbus_connection_flush_sync(services_, nullptr, nullptr);
}

// stranger_ owns no name, so a receiver filtering on the owner of login1 should ignore this copy.
void PrivateBus::emitPrepareForSleepAsStranger(bool sleeping) {
  g_dbus_connection_emit_signal(stranger_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", g_variant_new("(b)", sleeping), nullptr);
  g_dbus_connection_flush_sync(stranger_, nullptr, nullptr);
}

void PrivateBus::watchLauncherEntries() {
  runOn(context_, [this] {
    // Null sender and path match every Update signal; the printed parameters keep type
    // annotations.
    g_dbus_connection_signal_subscribe(
        services_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* parameters,
           gpointer self) {
          gchar* printed = g_variant_print(parameters, TRUE);
          static_cast<PrivateBus*>(self)->record(std::string("LauncherEntry.Update ") + path + " " + printed);
          g_free(printed);
        },
        this, nullptr);
    // The match rule is in force once the bus has answered a call after it.
    GVariant* reply = g_dbus_connection_call_sync(services_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  });
}

// Called on the fakes' thread while calls() runs on the test thread; mu_ guards both vectors.
void PrivateBus::record(std::string call) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

// Returns a copy, so the caller may read it while further calls arrive.
std::vector<std::string> PrivateBus::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::size_t PrivateBus::inhibitorsHandedOut() const {
  std::lock_guard lock(mu_);
  return inhibitorReadEnds_.size();
}

// The read ends are non-blocking: read gives 0 only when every copy of the write end is closed.
// With no inhibitors handed out the answer is true.
bool PrivateBus::inhibitorsReleased() const {
  std::lock_guard lock(mu_);
  for (int fd : inhibitorReadEnds_) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n != 0) return false;  // -1 with EAGAIN: a holder still has it open
  }
  return true;
}

void PrivateBus::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<PrivateBus*>(data);
  // FALSE prints without type annotations, giving lines such as
  // "org.freedesktop.ScreenSaver.UnInhibit (3,)".
  gchar* printed = g_variant_print(parameters, FALSE);
  self->record(std::string(interface) + "." + method + " " + printed);
  g_free(printed);
  const std::string name = method;
  // Both the login manager and the screen saver have Inhibit, so the interface decides; the other
  // method names occur in one fake each.
  if (g_strcmp0(interface, "org.freedesktop.login1.Manager") == 0 && name == "Inhibit") {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
      return;
    }
    GUnixFDList* list = g_unix_fd_list_new();
    // The list holds its own duplicate of the descriptor, so the local write end is closed at once
    // and the holder's copy is the only one left.
    const gint index = g_unix_fd_list_append(list, fds[1], nullptr);
    ::close(fds[1]);
    {
      std::lock_guard lock(self->mu_);
      self->inhibitorReadEnds_.push_back(fds[0]);
    }
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), list);
    g_object_unref(list);
  } else if (name == "GetSessionByPID") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", sessionPath));
  } else if (g_strcmp0(interface, "org.freedesktop.ScreenSaver") == 0 && name == "Inhibit") {
    // Every screen-saver Inhibit gets the same fixed cookie.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
  } else if (name == "GetIdletime") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(t)", self->idle_));
  } else {
    // ShowItems, UnInhibit and anything else get an empty success reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace wexa::gtk::testing
