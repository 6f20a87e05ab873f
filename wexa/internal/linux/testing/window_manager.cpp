/*
 * Runs openbox once per process on the private X display and waits until it manages windows.
 * ensureWindowManager first makes sure the display exists. It then writes an openbox configuration
 * under the folder that privateDataFolders() returns and starts openbox through spawnServer.
 * Through its own short-lived Xlib connection it then polls the _NET_SUPPORTING_WM_CHECK
 * handshake, which windowProperty and managing read. A static Manager holds the child's pid; when
 * the process exits, its destructor sends SIGTERM and reaps the child.
 */
#include "wexa/internal/linux/testing/window_manager.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "wexa/internal/linux/testing/app_driver.hpp"
#include "wexa/internal/linux/testing/xvfb.hpp"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace wexa::gtk::testing {
namespace {

// A pid of -1 means no manager is running. It is reset to -1 when openbox exits during startup, so
// a later call tries again.
struct Manager {
  pid_t pid = -1;
  ~Manager() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// The window that a window property names, or None.
::Window windowProperty(Display* x, ::Window w, Atom name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  ::Window out = None;
  // Asks for one 32-bit item of type WINDOW and accepts the result only when the type, the format
  // and the count all match. A missing property or one of another type gives None.
  if (XGetWindowProperty(x, w, name, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1 && data != nullptr) {
    // Xlib hands back format-32 data as an array of long whatever the platform's word size, so the
    // value is read through unsigned long.
    out = static_cast<::Window>(*reinterpret_cast<const unsigned long*>(data));
  }
  // XFree is called even when the value was rejected, because Xlib may have allocated data for a
  // property of another type.
  if (data != nullptr) XFree(data);
  return out;
}

// The manager is up when the root's check window carries the same property
// naming itself (the EWMH handshake).
bool managing(Display* x) {
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  const ::Window w = windowProperty(x, DefaultRootWindow(x), check);
  // Both reads must agree: the root names a window, and that window names itself. A name that
  // points at a window which no longer exists reads as None, so it does not count as a running
  // manager.
  return w != None && windowProperty(x, w, check) == w;
}

}  // namespace

void ensureWindowManager() {
  static Manager manager;
  // openbox is already running for this process, so a repeated call returns at once.
  if (manager.pid > 0) return;
  // openbox connects through DISPLAY, which ensureDisplay sets.
  ensureDisplay();
  const std::filesystem::path dir = std::filesystem::path(privateDataFolders()) / "openbox";
  std::filesystem::create_directories(dir);
  const std::string rc = (dir / "rc.xml").string();
  {
    // The defaults, with one desktop and no margins: windows go where they
    // are asked to.
    std::ofstream out(rc);
    out << R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <desktops><number>1</number></desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <placement><policy>Smart</policy></placement>
</openbox_config>
)";
  }
  int fds[2];
  // O_CLOEXEC keeps both ends out of the executed program, except the end that spawnServer
  // duplicates onto descriptor 3. Both ends are closed here once the child has started.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("openbox: pipe: ") + std::strerror(errno));
  const char* argv[] = {"openbox", "--sm-disable", "--config-file", rc.c_str(), nullptr};
  const pid_t pid = spawnServer(argv, fds[1]);
  // errno is saved before close() can change it, so the error message reports the spawn's own
  // failure.
  const int spawnErr = errno;
  ::close(fds[0]);
  ::close(fds[1]);
  if (pid < 0) throw std::runtime_error(std::string("openbox: cannot start it: ") + std::strerror(spawnErr));
  // The pid is recorded at once, so the destructor ends openbox even if the wait below throws.
  manager.pid = pid;

  Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) throw std::runtime_error("openbox: cannot open the display");
  bool up = false;
  // At most 500 polls, 20 ms apart, which is about 10 seconds before giving up.
  for (int i = 0; i < 500 && !up; ++i) {
    up = managing(x);
    if (!up) {
      // A non-blocking reap. If openbox has already exited, the wait stops early and the pid is
      // cleared, so the destructor does not signal a pid that was already reaped.
      if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        manager.pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  XCloseDisplay(x);
  // Thrown both after the timeout and after an early exit. In both cases the Xlib connection has
  // already been closed.
  if (!up) throw std::runtime_error("openbox: it did not start managing windows (is it installed?)");
}

}  // namespace wexa::gtk::testing
