// A private D-Bus message bus for one test, standing in for both the
// session and the system bus, and fake desktop services on it: the file
// manager, the login manager, the screen saver and the idle monitor. The
// fakes run on a thread of their own, so that the code under test may call
// them synchronously from the main thread. They record what they are asked.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wexa::gtk::testing {

class PrivateBus {
 public:
  // Starts dbus-daemon with a configuration that allows everything and
  // activates nothing, and points DBUS_SESSION_BUS_ADDRESS and
  // DBUS_SYSTEM_BUS_ADDRESS at it. Throws std::runtime_error on failure.
  PrivateBus();
  // Closes every connection to the bus (the process's shared ones too),
  // stops the daemon and restores the two addresses.
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

  // Which fakes to own on the bus (call before the code under test runs).
  void serveFileManager();
  void serveLoginManager();
  void serveScreenSaver();
  void serveIdleMonitor(guint64 idleMilliseconds);
  // Records every launcher-entry "Update" signal broadcast on the bus, as a
  // dock would see it: "LauncherEntry.Update <path> <parameters>".
  void watchLauncherEntries();

  // Signals of the login manager (sent from the name that owns it), and the
  // same signal sent by a stranger that does not own the name.
  void emitPrepareForSleep(bool sleeping);
  void emitSessionSignal(const char* member);  // "Lock" or "Unlock"
  void emitPrepareForSleepAsStranger(bool sleeping);

  // The session object path that GetSessionByPID answers.
  static constexpr const char* sessionPath = "/org/freedesktop/login1/session/_31";

  // What the fakes were asked, each call as one line of text.
  std::vector<std::string> calls() const;
  // The inhibitor descriptors handed out are closed by the holder: true
  // once the read end of every one has seen end of file.
  bool inhibitorsReleased() const;
  std::size_t inhibitorsHandedOut() const;

 private:
  void record(std::string call);
  GDBusConnection* connect();
  static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  void own(const char* name, const char* path, const char* introspection);

  std::string dir_;
  std::string address_;
  pid_t daemon_ = -1;
  std::string savedSession_;
  std::string savedSystem_;
  bool hadSession_ = false;
  bool hadSystem_ = false;

  GMainContext* context_ = nullptr;  // the fakes' thread
  GMainLoop* loop_ = nullptr;
  GDBusConnection* services_ = nullptr;  // owns the fakes' names
  GDBusConnection* stranger_ = nullptr;
  std::thread thread_;
  guint64 idle_ = 0;

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<int> inhibitorReadEnds_;
};

}  // namespace wexa::gtk::testing
