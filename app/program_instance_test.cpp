// Terravo as its users start it: the real program on a private X server with
// a window manager and a private session bus. Its window has the menu bar
// (a screenshot with the first menu open goes to the artifacts), and a
// second start hands over to the first instance, whose window comes back to
// the front, and ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wexa/internal/linux/testing/app_driver.hpp"
#include "wexa/internal/linux/testing/private_bus.hpp"
#include "wexa/internal/linux/testing/window_manager.hpp"
#include "wexa/internal/linux/testing/xvfb.hpp"

// GTK for the screenshot; Xlib last: its macros (None, Bool, Status) would
// break the headers above.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A started program; killed when the test leaves early.
struct Program {
  pid_t pid = -1;
  Program() {
    char* argv[] = {const_cast<char*>(TERRAVO_PROGRAM), nullptr};
    if (::posix_spawn(&pid, TERRAVO_PROGRAM, nullptr, nullptr, argv, environ) != 0) pid = -1;
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The exit status, once it has ended within the limit.
  std::optional<int> waitExit(std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
};

// Evaluates done every 50 ms until it is true, for at most limit.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

class Screen {
 public:
  Screen() : x_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (x_ != nullptr) XCloseDisplay(x_);
  }
  Display* x() const { return x_; }

  // The managed top-level windows titled title.
  std::vector<::Window> windowsTitled(const std::string& title) {
    std::vector<::Window> out;
    for (unsigned long w : property(DefaultRootWindow(x_), "_NET_CLIENT_LIST", XA_WINDOW)) {
      if (name(w) == title) out.push_back(w);
    }
    return out;
  }
  ::Window activeWindow() {
    const auto v = property(DefaultRootWindow(x_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return v.empty() ? 0 : v[0];
  }
  bool hidden(::Window w) {
    for (unsigned long a : property(w, "_NET_WM_STATE", XA_ATOM)) {
      if (a == atom("_NET_WM_STATE_HIDDEN")) return true;
    }
    return false;
  }
  void press(KeySym key) {
    const KeyCode code = XKeysymToKeycode(x_, key);
    XTestFakeKeyEvent(x_, code, True, 0);
    XTestFakeKeyEvent(x_, code, False, 0);
    XFlush(x_);
  }

 private:
  Atom atom(const char* n) { return XInternAtom(x_, n, False); }
  std::vector<unsigned long> property(::Window w, const char* n, Atom type) {
    XSync(x_, False);
    Atom got = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(x_, w, atom(n), 0, 1024, False, type, &got, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      out.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return out;
  }
  std::string name(::Window w) {
    Atom got = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(x_, w, atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"), &got, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
      out.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return out;
  }

  Display* x_;
};

// The middle third of the screen, as pixel bytes.
std::vector<guchar> middleOfScreen() {
  GdkWindow* root = gdk_get_default_root_window();
  const int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, w / 3, h / 3, w / 3, h / 3);
  if (shot == nullptr) return {};
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  std::vector<guchar> out(pixels, pixels + gdk_pixbuf_get_byte_length(shot));
  g_object_unref(shot);
  return out;
}

// Whether the map shows land: some of the pixels in the middle of the
// screen are green (grass and forest), which neither the page's own colours
// nor an empty web view are.
bool mapDrawn() {
  GdkWindow* root = gdk_get_default_root_window();
  const int w = gdk_window_get_width(root), h = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, w / 3, h / 3, w / 3, h / 3);
  if (shot == nullptr) return false;
  const int rows = gdk_pixbuf_get_height(shot), cols = gdk_pixbuf_get_width(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  long green = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (p[1] > p[0] + 24 && p[1] > p[2] + 24) ++green;
    }
  }
  g_object_unref(shot);
  return green * 50 > static_cast<long>(rows) * cols;
}

// The whole screen as a PNG file.
void screenshot(const fs::path& file) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  ASSERT_NE(shot, nullptr);
  fs::create_directories(file.parent_path());
  EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
}

TEST(TerravoInstance, ShowsItsMenuBarAndASecondStartBringsTheFirstWindowBack) {
  wexa::gtk::testing::privateDataFolders();  // the programs inherit the private XDG folders
  wexa::gtk::testing::PrivateBus bus;
  wexa::gtk::testing::ensureWindowManager();
  gdk_init(nullptr, nullptr);
  Screen screen;
  ASSERT_NE(screen.x(), nullptr);

  Program first;
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(waitFor([&] { return screen.windowsTitled("Terravo").size() == 1; }, 60s)) << "no Terravo window";
  const ::Window window = screen.windowsTitled("Terravo").front();
  ASSERT_TRUE(waitFor([&] { return screen.activeWindow() == window; }, 20s));

  // The viewer's first view, then the first menu opened from the keyboard,
  // for the picture.
  EXPECT_TRUE(waitFor(mapDrawn, 90s)) << "the map was not drawn";
  // Then until the picture holds still for a second: every chunk drawn and
  // revealed.
  waitFor(
      [] {
        const auto before = middleOfScreen();
        std::this_thread::sleep_for(1s);
        return middleOfScreen() == before;
      },
      60s);
  screen.press(XK_F10);
  std::this_thread::sleep_for(1s);
  screenshot(fs::path(TERRAVO_ARTIFACTS) / "terravo-menu-bar.png");
  screen.press(XK_Escape);

  // The user minimises the window, then starts Terravo again.
  XIconifyWindow(screen.x(), window, DefaultScreen(screen.x()));
  XFlush(screen.x());
  ASSERT_TRUE(waitFor([&] { return screen.hidden(window); }, 20s));
  Program second;
  ASSERT_GT(second.pid, 0);
  EXPECT_EQ(second.waitExit(60s), std::optional<int>(0));
  EXPECT_TRUE(waitFor([&] { return !screen.hidden(window) && screen.activeWindow() == window; }, 20s))
      << "the first window did not come back";
  EXPECT_EQ(screen.windowsTitled("Terravo").size(), 1u);

  // Closing the window ends the first instance normally.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(screen.x(), "_NET_CLOSE_WINDOW", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = CurrentTime;
  close.xclient.data.l[1] = 2;  // a pager, on the user's behalf
  XSendEvent(screen.x(), DefaultRootWindow(screen.x()), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &close);
  XFlush(screen.x());
  EXPECT_EQ(first.waitExit(60s), std::optional<int>(0));
}

}  // namespace
