// Windows of the GTK backend under a real window manager (openbox on the
// private X server): frame and content sizes, the decorations of a hidden
// title bar, and what the manager is allowed to do with a window. What the
// backend reports is checked against what the X server says, read through a
// connection of the test's own. Each test runs in its own process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "wexa/app.hpp"
#include "wexa/internal/bridge/bridge.hpp"
#include "wexa/internal/linux/backend.hpp"
#include "wexa/internal/linux/testing/app_driver.hpp"
#include "wexa/internal/linux/testing/dialog_driver.hpp"
#include "wexa/internal/linux/testing/gtk_pump.hpp"
#include "wexa/internal/testing/recording_handlers.hpp"
#include "wexa/internal/linux/testing/window_manager.hpp"
#include "wexa/json.hpp"
#include "wexa/loop.hpp"
#include "wexa/window.hpp"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include "wexa/internal/linux/testing/x_input.hpp"

namespace {

using namespace std::chrono_literals;
using wexa::platform::Rect;

struct WindowManager final : ::testing::Environment {
  void SetUp() override { wexa::gtk::testing::ensureWindowManager(); }
};
[[maybe_unused]] ::testing::Environment* const manager = ::testing::AddGlobalTestEnvironment(new WindowManager);

// ---------------------------------------------------------------- the X server's view

using wexa::gtk::testing::call;
using wexa::gtk::testing::pumpFor;
using wexa::gtk::testing::pumpUntil;
using wexa::gtk::testing::xserver;

Atom atom(const char* name) { return XInternAtom(xserver(), name, False); }

std::vector<unsigned long> cardinals(::Window w, const char* name, Atom type = XA_CARDINAL) {
  Atom got = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(xserver(), w, atom(name), 0, 64, False, type, &got, &format, &count, &after, &data) ==
          Success &&
      got == type && format == 32 && data != nullptr) {
    const auto* v = reinterpret_cast<const unsigned long*>(data);
    out.assign(v, v + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

bool hasAtom(::Window w, const char* property, const char* value) {
  const auto atoms = cardinals(w, property, XA_ATOM);
  return std::find(atoms.begin(), atoms.end(), atom(value)) != atoms.end();
}

struct OnScreen {
  Rect client;  // the X window of the program
  Rect frame;   // the client with the manager's frame extents around it
  bool managed = false;
  bool operator==(const OnScreen&) const = default;
};

OnScreen observe(::Window w) {
  XSync(xserver(), False);
  OnScreen out;
  XWindowAttributes a;
  if (XGetWindowAttributes(xserver(), w, &a) == 0) return out;
  int x = 0;
  int y = 0;
  ::Window child = None;
  XTranslateCoordinates(xserver(), w, DefaultRootWindow(xserver()), 0, 0, &x, &y, &child);
  out.client = {x, y, a.width, a.height};
  const auto e = cardinals(w, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
  out.managed = e.size() == 4 && a.map_state == IsViewable;
  if (e.size() == 4) {
    const int l = static_cast<int>(e[0]), r = static_cast<int>(e[1]), t = static_cast<int>(e[2]),
              b = static_cast<int>(e[3]);
    out.frame = {x - l, y - t, a.width + l + r, a.height + t + b};
  } else {
    out.frame = out.client;
  }
  return out;
}

std::string show(const Rect& r) {
  return std::to_string(r.X) + "," + std::to_string(r.Y) + " " + std::to_string(r.Width) + "x" +
         std::to_string(r.Height);
}

// ---------------------------------------------------------------- a backend pumped by hand

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    wexa::gtk::testing::privateDataFolders();
    ASSERT_TRUE(backend.Init(app, {"Desktop Test", ""}));
  }
  void TearDown() override {
    for (auto& w : windows) w->Close();
  }

  static wexa::platform::WindowOptions options(const Rect& r) {
    wexa::platform::WindowOptions o;
    o.Title = "desktop";
    o.X = r.X;
    o.Y = r.Y;
    o.Width = r.Width;
    o.Height = r.Height;
    o.Resizable = o.Movable = o.Minimizable = o.Maximizable = o.Closable = o.Focusable = o.Fullscreenable =
        o.HasShadow = true;
    return o;
  }

  wexa::platform::Window& open(const wexa::platform::WindowOptions& o, bool visible = true) {
    auto w = backend.NewWindow(o, events);
    EXPECT_TRUE(w) << w.error().message();
    windows.push_back(*w);
    if (visible) windows.back()->Show();
    return *windows.back();
  }

  // Loads html into the window and runs the loop until it has loaded.
  void load(wexa::platform::Window& w, const std::string& html) {
    events.loads = 0;
    w.LoadHTML(html, "about:blank");
    EXPECT_TRUE(pumpUntil([&] { return events.loads > 0; })) << "the page did not load";
  }

  // The user's mouse (XTest): the left button pressed at from, moved to to
  // in steps, released there.
  void drag(wexa::platform::Point from, wexa::platform::Point to, const std::function<void()>& pressed = {}) {
    XTestFakeMotionEvent(xserver(), -1, from.X, from.Y, 0);
    XTestFakeButtonEvent(xserver(), 1, True, 0);
    XFlush(xserver());
    pumpFor(150ms);
    if (pressed) pressed();
    for (int i = 1; i <= 10; ++i) {
      XTestFakeMotionEvent(xserver(), -1, from.X + (to.X - from.X) * i / 10, from.Y + (to.Y - from.Y) * i / 10, 0);
      XFlush(xserver());
      pumpFor(30ms);
    }
    XTestFakeButtonEvent(xserver(), 1, False, 0);
    XFlush(xserver());
    pumpFor(150ms);
  }

  static ::Window xid(wexa::platform::Window& w) {
    return GDK_WINDOW_XID(gtk_widget_get_window(reinterpret_cast<GtkWidget*>(w.Handle())));
  }

  // Runs the loop until the manager has the window on screen and its
  // geometry has not changed for a quarter of a second.
  OnScreen settle(wexa::platform::Window& w) {
    OnScreen last = observe(xid(w));
    auto since = std::chrono::steady_clock::now();
    const auto end = since + 10s;
    while (std::chrono::steady_clock::now() < end) {
      pumpFor(20ms);
      const OnScreen now = observe(xid(w));
      if (!(now == last)) {
        last = now;
        since = std::chrono::steady_clock::now();
      } else if (now.managed && std::chrono::steady_clock::now() - since > 250ms) {
        break;
      }
    }
    EXPECT_TRUE(last.managed) << "the window manager did not show the window";
    return last;
  }

  wexa::testing::RecordingApp app;
  wexa::testing::RecordingWindow events;
  wexa::gtk::Backend backend;
  std::vector<std::shared_ptr<wexa::platform::Window>> windows;
};

TEST_F(Desktop, CreationSizesTheFrameOrTheContent) {
  struct Case {
    bool contentSize;
    bool resizable;
  };
  for (const Case c : {Case{false, true}, Case{true, true}, Case{false, false}, Case{true, false}}) {
    const bool contentSize = c.contentSize;
    SCOPED_TRACE(std::string(contentSize ? "UseContentSize" : "frame size") + (c.resizable ? "" : ", not resizable"));
    auto o = options({120, 90, 640, 480});
    o.UseContentSize = contentSize;
    o.Resizable = c.resizable;
    auto& w = open(o);
    const OnScreen s = settle(w);
    ASSERT_NE(s.frame, s.client) << "the manager put no frame around the window";
    if (contentSize) {
      EXPECT_EQ(show(s.client), show({s.client.X, s.client.Y, 640, 480}));
    } else {
      EXPECT_EQ(show(s.frame), show({120, 90, 640, 480}));
    }
    EXPECT_EQ(s.frame.X, 120);
    EXPECT_EQ(s.frame.Y, 90);
    EXPECT_EQ(show(w.Bounds()), show(s.frame));
    EXPECT_EQ(show(w.ContentBounds()), show(s.client));
    w.Close();
  }
}

TEST_F(Desktop, CentredWindowsCentreTheirFrame) {
  auto o = options({0, 0, 700, 500});
  o.Center = true;
  auto& w = open(o);
  const OnScreen s = settle(w);
  // The private screen is 1600 x 1200, all of it work area.
  EXPECT_EQ(show(s.frame), show({450, 350, 700, 500}));
  EXPECT_EQ(show(w.Bounds()), show(s.frame));
}

struct BoundsCase {
  Rect rect;
  bool content;
};
const BoundsCase boundsCases[] = {
    {{200, 150, 500, 400}, false},
    {{260, 170, 520, 360}, true},
    {{0, 0, 800, 600}, false},
    {{40, 60, 300, 200}, true},
};

// Asked for while the window is hidden, before the manager has framed it.
TEST_F(Desktop, BoundsSetBeforeTheWindowIsShown) {
  for (const auto& c : boundsCases) {
    SCOPED_TRACE(show(c.rect) + (c.content ? " content" : " frame"));
    auto& w = open(options({100, 100, 400, 300}), false);
    if (c.content) {
      w.SetContentBounds(c.rect);
    } else {
      w.SetBounds(c.rect);
    }
    w.Show();
    const OnScreen s = settle(w);
    EXPECT_EQ(show(c.content ? s.client : s.frame), show(c.rect));
    EXPECT_EQ(show(w.Bounds()), show(s.frame));
    EXPECT_EQ(show(w.ContentBounds()), show(s.client));
    w.Close();
  }
}

// Also for a window that may not be resized (by the user) and one that
// becomes so.
TEST_F(Desktop, BoundsAndContentBoundsRoundTrip) {
  for (const char* kind : {"resizable", "not resizable", "made not resizable"}) {
    SCOPED_TRACE(kind);
    auto o = options({100, 100, 400, 300});
    o.Resizable = std::string(kind) == "resizable" || std::string(kind) == "made not resizable";
    auto& w = open(o);
    settle(w);
    if (std::string(kind) == "made not resizable") w.SetResizable(false);
    for (const auto& c : boundsCases) {
      SCOPED_TRACE(show(c.rect) + (c.content ? " content" : " frame"));
      if (c.content) {
        w.SetContentBounds(c.rect);
        EXPECT_EQ(show(w.ContentBounds()), show(c.rect)) << "at once";
      } else {
        w.SetBounds(c.rect);
        EXPECT_EQ(show(w.Bounds()), show(c.rect)) << "at once";
      }
      const OnScreen s = settle(w);
      EXPECT_EQ(show(c.content ? s.client : s.frame), show(c.rect));
      EXPECT_EQ(show(w.Bounds()), show(s.frame));
      EXPECT_EQ(show(w.ContentBounds()), show(s.client));
    }
    w.Close();
  }
}

// A window opened maximised (as a saved maximised state reopens) returns
// to the frame it was asked for when it is unmaximised.
TEST_F(Desktop, MaximisedAtCreationUnmaximisesToTheFrameAskedFor) {
  for (const char* style : {"", "hidden"}) {
    SCOPED_TRACE(*style ? style : "system title bar");
    auto o = options({150, 130, 700, 500});
    o.Maximized = true;
    o.TitleBarStyle = style;
    auto& w = open(o);
    const OnScreen zoomed = settle(w);
    EXPECT_TRUE(w.IsMaximized());
    EXPECT_EQ(show(zoomed.frame), show({0, 0, 1600, 1200}));
    EXPECT_EQ(show(w.Bounds()), show(zoomed.frame));
    w.Unmaximize();
    ASSERT_TRUE(pumpUntil([&] { return !w.IsMaximized(); }));
    const OnScreen normal = settle(w);
    EXPECT_EQ(show(normal.frame), show({150, 130, 700, 500}));
    EXPECT_EQ(show(w.Bounds()), show(normal.frame));
    w.Close();
  }
}

TEST_F(Desktop, SizeLimitsAreTheFrames) {
  auto o = options({100, 100, 500, 400});
  o.MinSize = {450, 350};
  o.MaxSize = {700, 600};
  auto& w = open(o);
  settle(w);
  w.SetBounds({100, 100, 200, 200});
  EXPECT_EQ(show(settle(w).frame), show({100, 100, 450, 350}));
  w.SetBounds({100, 100, 900, 900});
  EXPECT_EQ(show(settle(w).frame), show({100, 100, 700, 600}));
}

TEST_F(Desktop, HiddenTitleBarIsDrawnByThePageWithGTKsBorder) {
  auto o = options({150, 120, 640, 480});
  o.TitleBarStyle = "hidden";
  auto& w = open(o);
  const OnScreen s = settle(w);
  // No frame of the manager: GTK draws the decorations, without a title bar.
  EXPECT_EQ(cardinals(xid(w), "_NET_FRAME_EXTENTS"), (std::vector<unsigned long>{0, 0, 0, 0}));
  EXPECT_EQ(show(s.frame), show({150, 120, 640, 480}));
  EXPECT_EQ(show(w.Bounds()), show(s.frame));
  // Inside GTK's border, where the resize handles are, the page.
  const Rect c = w.ContentBounds();
  EXPECT_GT(c.X, s.frame.X);
  EXPECT_GT(c.Y, s.frame.Y);
  EXPECT_LT(c.X + c.Width, s.frame.X + s.frame.Width);
  EXPECT_LT(c.Y + c.Height, s.frame.Y + s.frame.Height);
  // The manager still lets the user resize and move it.
  EXPECT_TRUE(hasAtom(xid(w), "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_RESIZE"));
  EXPECT_TRUE(hasAtom(xid(w), "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MOVE"));
  EXPECT_EQ(w.TitleBar(), (wexa::platform::TitleBar{32, 0, 0}));

  // In full screen there is no title bar, and the page is told.
  events.titleBarChanged = 0;
  w.SetFullScreen(true);
  ASSERT_TRUE(pumpUntil([&] { return w.IsFullScreen(); }));
  EXPECT_EQ(w.TitleBar(), (wexa::platform::TitleBar{}));
  EXPECT_EQ(events.titleBarChanged, 1);
  w.SetFullScreen(false);
  ASSERT_TRUE(pumpUntil([&] { return !w.IsFullScreen(); }));
  EXPECT_EQ(w.TitleBar(), (wexa::platform::TitleBar{32, 0, 0}));
  EXPECT_EQ(events.titleBarChanged, 2);
}

TEST_F(Desktop, HiddenTitleBarResizesFromItsBorderAndMovesByStartDrag) {
  auto o = options({150, 120, 640, 480});
  o.TitleBarStyle = "hidden";
  auto& w = open(o);
  settle(w);
  // GTK's border at the bottom right corner, dragged by (60, 40).
  drag({150 + 640 - 2, 120 + 480 - 2}, {150 + 640 - 2 + 60, 120 + 480 - 2 + 40});
  EXPECT_EQ(show(settle(w).frame), show({150, 120, 700, 520}));
  // A press in the page where it draws its title bar, then StartDrag (what
  // the bridge's "drag" does).
  drag({400, 140}, {480, 190}, [&] { w.StartDrag(); });
  EXPECT_EQ(show(settle(w).frame), show({230, 170, 700, 520}));
}

// The page knows the bar's height in CSS pixels while its own scripts run,
// before any event could have reached it.
TEST_F(Desktop, HiddenTitleBarGeometryIsThereBeforeThePagesScripts) {
  const std::pair<double, const char*> cases[] = {{1, "32px"}, {1.25, "25.6px"}};
  for (const auto& [zoom, want] : cases) {
    SCOPED_TRACE(want);
    auto o = options({100, 100, 400, 300});
    o.TitleBarStyle = "hidden";
    o.Zoom = zoom;
    o.UserScripts.push_back({wexa::bridge::Script("linux", 1, "test", "s3cret"), false, false});
    auto& w = open(o);
    load(w,
         "<!doctype html><script>window.__h = "
         "getComputedStyle(document.documentElement).getPropertyValue('--wexa-titlebar-height').trim()</script>");
    EXPECT_EQ(call(w, "return String(window.__h)"), want);
    w.Close();
  }
}

TEST_F(Desktop, TitleBarHeightAndStyles) {
  struct Case {
    const char* style;
    int height;
    bool frameless;
    wexa::platform::TitleBar want;
  };
  const Case cases[] = {
      {"hidden", 0, false, {32, 0, 0}},
      {"hiddenInset", 44, false, {44, 0, 0}},
      {"", 44, false, {}},       // the system's title bar
      {"hidden", 44, true, {}},  // frameless: no title bar at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.style) + " " + std::to_string(c.height) + (c.frameless ? " frameless" : ""));
    auto o = options({100, 100, 400, 300});
    o.TitleBarStyle = c.style;
    o.TitleBarHeight = c.height;
    o.Frameless = c.frameless;
    auto& w = open(o);
    EXPECT_EQ(w.TitleBar(), c.want);
    w.Close();
  }
}

TEST_F(Desktop, UnmovableWindowsAreNotMoved) {
  auto o = options({120, 100, 500, 400});
  o.Movable = false;
  auto& w = open(o);
  const OnScreen before = settle(w);
  EXPECT_EQ(show(before.frame), show({120, 100, 500, 400}));
  // The functions offered to the manager (_MOTIF_WM_HINTS: flags,
  // functions, ...) lack the move, and the manager does not offer it.
  const auto hints = cardinals(xid(w), "_MOTIF_WM_HINTS", atom("_MOTIF_WM_HINTS"));
  ASSERT_GE(hints.size(), 2u);
  EXPECT_TRUE(hints[0] & 1) << "functions are given";
  EXPECT_FALSE(hints[1] & 4) << "the move function is offered";
  EXPECT_FALSE(hasAtom(xid(w), "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MOVE"));
  EXPECT_TRUE(hasAtom(xid(w), "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_RESIZE"));
  EXPECT_FALSE(w.IsMovable());

  // The program's own requests change only the size.
  w.SetBounds({300, 250, 450, 350});
  EXPECT_EQ(show(settle(w).frame), show({120, 100, 450, 350}));
  w.Center();
  EXPECT_EQ(show(settle(w).frame), show({120, 100, 450, 350}));

  w.SetMovable(true);
  EXPECT_TRUE(pumpUntil([&] { return hasAtom(xid(w), "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MOVE"); }));
  w.SetBounds({300, 250, 450, 350});
  EXPECT_EQ(show(settle(w).frame), show({300, 250, 450, 350}));
}

TEST_F(Desktop, DraggingTheTitleBarMovesOnlyMovableWindows) {
  for (const bool movable : {true, false}) {
    SCOPED_TRACE(movable ? "movable" : "not movable");
    auto o = options({200, 150, 500, 400});
    o.Movable = movable;
    auto& w = open(o);
    const OnScreen before = settle(w);
    ASSERT_GT(before.client.Y - before.frame.Y, 10) << "no title bar of the manager's";
    // The middle of the manager's title bar, dragged by (80, 50).
    const wexa::platform::Point bar{before.frame.X + before.frame.Width / 2, before.frame.Y + 8};
    drag(bar, {bar.X + 80, bar.Y + 50});
    const Rect after = settle(w).frame;
    EXPECT_EQ(show(after), show(movable ? Rect{280, 200, 500, 400} : Rect{200, 150, 500, 400}));
    // The page's drag of a hidden title bar is refused as well.
    drag({before.client.X + 100, before.client.Y + 100}, {before.client.X + 150, before.client.Y + 130},
         [&] { w.StartDrag(); });
    EXPECT_EQ(show(settle(w).frame), show(movable ? Rect{330, 230, 500, 400} : Rect{200, 150, 500, 400}));
    w.Close();
  }
}

TEST_F(Desktop, FullScreenOnlyWhenFullscreenable) {
  for (const bool fullscreenable : {true, false}) {
    SCOPED_TRACE(fullscreenable ? "fullscreenable" : "not fullscreenable");
    auto o = options({100, 100, 400, 300});
    o.Fullscreenable = fullscreenable;
    auto& w = open(o);
    settle(w);
    w.SetFullScreen(true);
    settle(w);
    EXPECT_EQ(w.IsFullScreen(), fullscreenable);
    EXPECT_EQ(hasAtom(xid(w), "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"), fullscreenable);
    w.SetFullScreen(false);
    settle(w);

    // Asked of the manager by someone else (a key binding, a pager).
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = xid(w);
    e.xclient.message_type = atom("_NET_WM_STATE");
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // add
    e.xclient.data.l[1] = static_cast<long>(atom("_NET_WM_STATE_FULLSCREEN"));
    e.xclient.data.l[3] = 2;  // from a pager
    XSendEvent(xserver(), DefaultRootWindow(xserver()), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(xserver());
    pumpFor(300ms);
    settle(w);
    EXPECT_EQ(w.IsFullScreen(), fullscreenable);
    EXPECT_EQ(hasAtom(xid(w), "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"), fullscreenable);
    w.Close();
  }
}

// The page's own request (the Fullscreen API, on a click): the window
// follows only where it may be full screen. One window per test: WebKit's
// UI process has crashed now and then when a window whose page went full
// screen was closed and another one opened in the same process.
class PageFullScreen : public Desktop {
 protected:
  void check(bool fullscreenable) {
    auto o = options({100, 100, 400, 300});
    o.Fullscreenable = fullscreenable;
    auto& w = open(o);
    load(w, R"html(<!doctype html><body style="margin:0"><div style="width:100vw;height:100vh" onclick="
      window.__clicked = true; document.documentElement.requestFullscreen()"></div>)html");
    const OnScreen s = settle(w);
    drag({s.client.X + 200, s.client.Y + 150}, {s.client.X + 200, s.client.Y + 150});
    ASSERT_TRUE(pumpUntil([&] { return call(w, "return String(window.__clicked)") == "true"; }));
    pumpFor(300ms);
    settle(w);
    EXPECT_EQ(w.IsFullScreen(), fullscreenable);
    EXPECT_EQ(hasAtom(xid(w), "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"), fullscreenable);
    EXPECT_EQ(events.enteredFullScreen > 0, fullscreenable);
  }
};

TEST_F(PageFullScreen, FollowedWhenFullscreenable) { check(true); }
TEST_F(PageFullScreen, RefusedWhenNotFullscreenable) { check(false); }

TEST_F(Desktop, ShadowOfClientSideDecorationsFollowsHasShadow) {
  auto o = options({100, 100, 400, 300});
  o.TitleBarStyle = "hidden";
  o.HasShadow = false;
  auto& w = open(o);
  GtkStyleContext* style = gtk_widget_get_style_context(reinterpret_cast<GtkWidget*>(w.Handle()));
  EXPECT_FALSE(w.HasShadow());
  EXPECT_TRUE(gtk_style_context_has_class(style, "wexa-no-shadow"));
  w.SetHasShadow(true);
  EXPECT_TRUE(w.HasShadow());
  EXPECT_FALSE(gtk_style_context_has_class(style, "wexa-no-shadow"));
}

// ---------------------------------------------------------------- services

TEST(BackendServices, AreMadeByInitWithTheApplicationsName) {
  wexa::gtk::testing::privateDataFolders();
  const bool fresh = gdk_display_get_default() == nullptr;  // the first backend of this process
  wexa::gtk::Backend b;
  // What the framework's Name does before Run, from any thread.
  std::thread([&] { EXPECT_FALSE(b.App().Package().second); }).join();
  if (fresh) {
    EXPECT_EQ(gdk_display_get_default(), nullptr) << "a service asked for before Init started GTK";
  }

  wexa::testing::RecordingApp app;
  ASSERT_TRUE(b.Init(app, {"Named Program", ""}));
  if (fresh) {
    EXPECT_STREQ(g_get_application_name(), "Named Program");
  }

  wexa::platform::MessageBoxOptions box;
  box.Message = "hello";
  box.Buttons = {"OK"};
  b.Dialogs().ShowMessageBox(nullptr, box, [](wexa::Result<wexa::platform::MessageBoxResult>) {});
  GtkMessageDialog* d = wexa::gtk::testing::waitForMessageDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Named Program");
  EXPECT_TRUE(wexa::gtk::testing::pressButton(GTK_DIALOG(d), "OK"));
  wexa::gtk::testing::pumpUntil([] { return wexa::gtk::testing::findMessageDialog() == nullptr; }, 5s);

  b.App().ShowAboutPanel({});
  d = wexa::gtk::testing::waitForMessageDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "About Named Program");
  wexa::gtk::testing::pressButton(GTK_DIALOG(d), "OK");
}

// ---------------------------------------------------------------- window state through the framework

// The frame a window has on screen, read on this (non-main) thread.
OnScreen settled(wexa::Window& w) {
  const ::Window id = wexa::onMainValue<::Window>(
      [&w] { return GDK_WINDOW_XID(gtk_widget_get_window(reinterpret_cast<GtkWidget*>(w.NativeHandle()))); });
  OnScreen last = observe(id);
  auto since = std::chrono::steady_clock::now();
  for (const auto end = since + 10s; std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(20ms);
    const OnScreen now = observe(id);
    if (!(now == last)) {
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (now.managed && std::chrono::steady_clock::now() - since > 300ms) {
      break;
    }
  }
  return last;
}

// A restart is played in one process: the window closes (its state is
// saved to the file) and a new one opens with the same options, restored
// from the saved state as the next run would restore them.
TEST(DesktopApp, SavedWindowsKeepTheirSizeAcrossRestarts) {
  wexa::JSON file;
  std::vector<Rect> frames;
  wexa::gtk::testing::runWindowed(
      [] {
        wexa::App.OnWindowAllClosed([] {});  // closing the window is not the end here
        wexa::WindowOptions o;
        o.Width = 1400;
        o.Height = 880;
        o.StateKey = "main";
        return wexa::NewWindow(o);
      },
      [&](wexa::Window& first) {
        std::shared_ptr<wexa::Window> w;
        for (int run = 0; run < 3; ++run) {
          wexa::Window& current = run == 0 ? first : *w;
          const OnScreen s = settled(current);
          const auto b = current.Bounds();
          EXPECT_EQ(show({b.X, b.Y, b.Width, b.Height}), show(s.frame)) << "run " << run;
          frames.push_back(s.frame);
          current.Close();
          for (int i = 0; i < 500 && !current.IsDestroyed(); ++i) std::this_thread::sleep_for(10ms);
          ASSERT_TRUE(current.IsDestroyed());
          wexa::WindowOptions o;
          o.Width = 1400;
          o.Height = 880;
          o.StateKey = "main";
          if (run < 2) w = wexa::NewWindow(o);
        }
        const auto folder = wexa::App.Path("userData");
        ASSERT_TRUE(folder);
        std::ifstream in(std::filesystem::path(*folder) / "window-state.json");
        file = wexa::JSON::parse(in, nullptr, false);
      });
  // Centred on the 1600 x 1200 screen the first time, then where it was.
  ASSERT_EQ(frames.size(), 3u);
  for (const Rect& f : frames) EXPECT_EQ(show(f), show({100, 160, 1400, 880}));
  ASSERT_TRUE(file.contains("main")) << file.dump();
  EXPECT_EQ(file["main"]["width"], 1400);
  EXPECT_EQ(file["main"]["height"], 880);
}

}  // namespace
