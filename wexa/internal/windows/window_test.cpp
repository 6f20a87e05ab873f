// Tests of the native top-level windows: style and DPI arithmetic, and real
// windows under the backend (creation per option group, size limits, the
// close sequence, state changes and their events, full screen, layering).
#include "wexa/internal/windows/window.hpp"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/internal/testing/recording_handlers.hpp"

namespace {

namespace win32 = wexa::windows::win32;
namespace platform = wexa::platform;
using wexa::windows::Backend;
using wexa::windows::window;

// Each of these is called below like the user32 function it is declared after; the constructor is
// given the module name and the export name.
const win32::Proc<decltype(::GetClassNameW)> GetClassNameW{L"user32.dll", "GetClassNameW"};
const win32::Proc<decltype(::GetWindowLongPtrW)> GetWindowLongPtrW{L"user32.dll", "GetWindowLongPtrW"};
const win32::Proc<decltype(::GetWindowRect)> GetWindowRect{L"user32.dll", "GetWindowRect"};
const win32::Proc<decltype(::GetClientRect)> GetClientRect{L"user32.dll", "GetClientRect"};
const win32::Proc<decltype(::GetWindow)> GetWindow{L"user32.dll", "GetWindow"};
const win32::Proc<decltype(::IsWindow)> IsWindow{L"user32.dll", "IsWindow"};
const win32::Proc<decltype(::IsWindowEnabled)> IsWindowEnabled{L"user32.dll", "IsWindowEnabled"};
const win32::Proc<decltype(::IsWindowVisible)> IsWindowVisible{L"user32.dll", "IsWindowVisible"};
const win32::Proc<decltype(::IsZoomed)> IsZoomed{L"user32.dll", "IsZoomed"};
const win32::Proc<decltype(::GetSystemMenu)> GetSystemMenu{L"user32.dll", "GetSystemMenu"};
const win32::Proc<decltype(::GetMenuState)> GetMenuState{L"user32.dll", "GetMenuState"};
const win32::Proc<decltype(::GetLayeredWindowAttributes)> GetLayeredWindowAttributes{L"user32.dll",
                                                                                     "GetLayeredWindowAttributes"};
const win32::Proc<decltype(::ClientToScreen)> ClientToScreen{L"user32.dll", "ClientToScreen"};
const win32::Proc<decltype(::MonitorFromWindow)> MonitorFromWindow{L"user32.dll", "MonitorFromWindow"};
const win32::Proc<decltype(::GetMonitorInfoW)> GetMonitorInfoW{L"user32.dll", "GetMonitorInfoW"};

// ---------------------------------------------------------------- arithmetic

TEST(WindowScaling, DeviceAndBackAtCommonDPIs) {
  // One row per value and DPI: the dips value, what toDevice gives for it, and what toDips gives
  // back for that device value.
  struct Case {
    unsigned dpi;
    int dips, device, back;
  };
  // back = toDips(device): what Bounds reports for a window of that size.
  const Case cases[] = {
      {96, 800, 800, 800}, {120, 800, 1000, 800}, {144, 800, 1200, 800}, {192, 800, 1600, 800},
      {96, 1, 1, 1},       {120, 1, 1, 1},        {144, 1, 2, 1},        {192, 1, 2, 1},
      {120, 3, 4, 3},      {144, 3, 5, 3},        {120, -3, -3, -1},     {144, -1, -1, 0},
      {192, -1, -1, 0},    {96, 0, 0, 0},         {144, 333, 500, 333},  {120, 7, 9, 7},
  };
  // Both helpers round half up in 64-bit arithmetic, then C++ division truncates toward zero. At
  // 120 DPI, 800 dips is (96000 + 48) / 96, which truncates to 1000. At 144 DPI, 3 dips is 480 /
  // 96 = 5, and back is (480 + 72) / 144, which truncates to 3. For negative values the round trip
  // does not return the start: -3 at 120 DPI goes to -3 device pixels and back to -228 / 120,
  // which truncates to -1.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dips << " at " << c.dpi);
    EXPECT_EQ(wexa::windows::toDevice(c.dips, c.dpi), c.device);
    EXPECT_EQ(wexa::windows::toDips(c.device, c.dpi), c.back);
  }
  // Truncation toward zero, not downward: -24/144 is 0.
  EXPECT_EQ(wexa::windows::toDips(-1, 144), 0);
}

// Compares windowStyle and windowExStyle for combinations of the four capability options against
// fixed expected values.
TEST(WindowStyles, OptionsToStyles) {
  struct Case {
    bool resizable, minimizable, maximizable, focusable;
    DWORD style, exStyle;
  };
  // The first row has every option on. Each later row turns options off and expects a smaller
  // style. Only the non-focusable row expects an extended style, because windowExStyle adds
  // WS_EX_NOACTIVATE only when Focusable is false.
  const Case cases[] = {
      {true, true, true, true, 0x2CF0000, 0},
      {false, true, true, true, 0x2CA0000, 0},
      {true, false, true, true, 0x2CD0000, 0},
      {true, true, false, true, 0x2CE0000, 0},
      {false, false, false, false, 0x2C80000, 0x8000000},
  };
  for (const Case& c : cases) {
    platform::WindowOptions o;
    o.Resizable = c.resizable;
    o.Minimizable = c.minimizable;
    o.Maximizable = c.maximizable;
    o.Focusable = c.focusable;
    SCOPED_TRACE(testing::Message() << c.resizable << c.minimizable << c.maximizable << c.focusable);
    EXPECT_EQ(wexa::windows::windowStyle(o), c.style);
    EXPECT_EQ(wexa::windows::windowExStyle(o), c.exStyle);
  }

  // hiddenTitleBarOf is true for "hidden" and "hiddenInset" only on a framed window. Frameless
  // wins over the title bar style, and an empty style gives false.
  platform::WindowOptions o;
  o.TitleBarStyle = "hidden";
  EXPECT_TRUE(wexa::windows::hiddenTitleBarOf(o));
  o.TitleBarStyle = "hiddenInset";
  EXPECT_TRUE(wexa::windows::hiddenTitleBarOf(o));
  o.Frameless = true;
  EXPECT_FALSE(wexa::windows::hiddenTitleBarOf(o));
  o.Frameless = false;
  o.TitleBarStyle = "";
  EXPECT_FALSE(wexa::windows::hiddenTitleBarOf(o));
}

// layeredAlpha rounds 255 × opacity to the nearest integer. For 0.5, 127.5 + 0.5 gives 128. For
// 0.999, 254.745 + 0.5 truncates to 255.
TEST(WindowStyles, AlphaAndBackdrops) {
  EXPECT_EQ(wexa::windows::layeredAlpha(1), 255);
  EXPECT_EQ(wexa::windows::layeredAlpha(0.5), 128);
  EXPECT_EQ(wexa::windows::layeredAlpha(0), 0);
  EXPECT_EQ(wexa::windows::layeredAlpha(0.999), 255);

  // The empty name is the "none" case. Unknown names fall back to the same value as "mica".
  EXPECT_EQ(wexa::windows::backdropType(""), 1);
  EXPECT_EQ(wexa::windows::backdropType("mica"), 2);
  EXPECT_EQ(wexa::windows::backdropType("unknown"), 2);
  for (const char* name : {"hud", "menu", "sheet", "acrylic", "popover", "tooltip", "selection", "fullscreen-ui"}) {
    EXPECT_EQ(wexa::windows::backdropType(name), 3) << name;
  }
  EXPECT_EQ(wexa::windows::backdropType("tabbed"), 4);

  // centredIn halves the leftover space with truncation: 100 + (1001 - 200) / 2 = 100 + 400 = 500.
  EXPECT_EQ(wexa::windows::centredIn(0, 1280, 800), 240);
  EXPECT_EQ(wexa::windows::centredIn(100, 1001, 200), 500);
}

// ---------------------------------------------------------------- real windows

// Records the window events in order; ShouldClose answers `allowClose`.
struct Events final : platform::WindowHandler {
  // Event names in the order the handler saw them. Only the overrides that push here are recorded;
  // the others do nothing.
  std::vector<std::string> log;
  // Read by each ShouldClose call, so a test can refuse one close and allow the next.
  bool allowClose = true;

  // Counts how many times an exact event name appears, so a test can check that an event fired
  // exactly once or not at all.
  int count(const std::string& e) const {
    int n = 0;
    for (const auto& x : log) n += x == e ? 1 : 0;
    return n;
  }
  // The state events only (no Resized, Moved, focus).
  std::vector<std::string> states() const {
    // Keeps only the four state events, in order, so tests can compare the state sequence without
    // Resized, Moved or focus events in between.
    std::vector<std::string> out;
    for (const auto& x : log) {
      if (x == "Maximized" || x == "Minimized" || x == "Restored" || x == "Unmaximized") out.push_back(x);
    }
    return out;
  }

  void Blurred() override { log.push_back("Blurred"); }
  void Closed() override { log.push_back("Closed"); }
  void ClosedByPage() override {}
  void DownloadFinished(const std::string&, const std::string&, const std::optional<wexa::Error>&) override {}
  std::string DownloadStarted(const std::string&, const std::string&) override { return {}; }
  void EnteredFullScreen() override { log.push_back("EnteredFullScreen"); }
  void Focused() override { log.push_back("Focused"); }
  void LeftFullScreen() override { log.push_back("LeftFullScreen"); }
  void LoadFailed(const std::string&, int, const std::string&) override {}
  void LoadFinished() override {}
  void Maximized() override { log.push_back("Maximized"); }
  void Message(const std::string&) override {}
  void Minimized() override { log.push_back("Minimized"); }
  void Moved() override { log.push_back("Moved"); }
  void NavigationCommitted(const std::string&) override {}
  void NavigationStarted(const std::string&) override {}
  platform::Window* NewWindow(const platform::NewWindowRequest&) override { return nullptr; }
  bool PermissionRequested(const std::vector<std::string>&, const std::string&) override { return false; }
  void RenderProcessGone(const std::string&) override {}
  void Resized() override { log.push_back("Resized"); }
  void Restored() override { log.push_back("Restored"); }
  void SchemeDownload(const std::string&) override {}
  void SchemeRequest(platform::SchemeRequest) override {}
  bool ShouldClose() override {
    log.push_back("ShouldClose");
    return allowClose;
  }
  bool SurfaceEvent(const platform::SurfaceEvent&) override { return false; }
  void TitleBarChanged() override {}
  void TitleChanged(const std::string&) override {}
  void Unmaximized() override { log.push_back("Unmaximized"); }
  bool WillNavigate(const platform::Navigation&) override { return true; }
};

// A framed, visible-capable window at (40, 30) sized 400×300 in device-independent pixels, with
// every capability on, so each test turns off only what it checks.
platform::WindowOptions basicOptions() {
  platform::WindowOptions o;
  o.Title = "Wexa test";
  o.X = 40;
  o.Y = 30;
  o.Width = 400;
  o.Height = 300;
  o.Resizable = o.Movable = o.Minimizable = o.Maximizable = o.Closable = o.Focusable = true;
  return o;
}

class NativeWindows : public ::testing::Test {
 protected:
  // ASSERT in SetUp stops the test before any window is opened if the backend cannot start.
  void SetUp() override { ASSERT_TRUE(backend.Init(app, platform::AppOptions{.Name = "WexaWindowTests"})); }

  // Closes every window the test opened, then dispatches the messages that closing queued. Windows
  // already closed by the test report nothing more when closed again.
  void TearDown() override {
    for (auto& w : made) w->Close();
    flush();
  }

  // A new window of the backend, kept until the end of the test.
  window& open(const platform::WindowOptions& o, Events& events) {
    // On failure, the EXPECT records the error message. The throw then ends the test, because no
    // window reference can be returned. The cast relies on this backend's windows being `window`
    // objects.
    auto r = backend.NewWindow(o, events);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    if (!r) throw std::runtime_error("no window");
    made.push_back(*r);
    return static_cast<window&>(**r);
  }

  // Dispatches every message queued for this thread without waiting. WM_QUIT is taken off the
  // queue but not dispatched.
  static void flush() {
    MSG msg;
    while (win32::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message != WM_QUIT) win32::DispatchMessageW(&msg);
    }
  }

  static RECT windowRect(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
  }

  // Reports the monitor nearest the window, so the expected work area and monitor rectangle match
  // the one the window is on.
  static MONITORINFO monitorOf(HWND hwnd) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi);
    return mi;
  }

  // A window handler that outlives the test's windows, which TearDown closes.
  Events& handler() { return handlers.emplace_back(); }

  // Members are destroyed in reverse order: the windows in `made` go first, then the handlers,
  // then the backend. Each handler therefore outlives the window that calls it.
  wexa::testing::RecordingApp app;
  Backend backend;
  // A deque, because emplace_back keeps references to earlier elements valid; a vector could move
  // handlers that windows still refer to.
  std::deque<Events> handlers;
  std::vector<std::shared_ptr<platform::Window>> made;
};

// A new window is registered under its HWND, uses the WexaWindow class and starts hidden. Its
// style contains every bit of the all-options style, and its extended style has no no-activate,
// topmost or layered bits.
TEST_F(NativeWindows, CreatedHiddenWithClassTitleStylesAndBounds) {
  Events& events = handler();
  window& w = open(basicOptions(), events);
  ASSERT_NE(w.hwnd, nullptr);
  EXPECT_EQ(backend.windows.at(w.hwnd), &w);
  wchar_t cls[32] = {};
  GetClassNameW(w.hwnd, cls, 32);
  EXPECT_EQ(std::wstring(cls), L"WexaWindow");
  EXPECT_EQ(w.Title(), "Wexa test");
  EXPECT_FALSE(w.IsVisible());
  EXPECT_EQ(GetWindowLongPtrW(w.hwnd, GWL_STYLE) & 0x2CF0000, 0x2CF0000);
  EXPECT_EQ(GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE) & (WS_EX_NOACTIVATE | WS_EX_TOPMOST | WS_EX_LAYERED), 0);

  // Placement is converted at the window's own DPI. At 144 DPI, (40, 30, 400, 300) becomes (60,
  // 45, 600, 450) device pixels, and Bounds converts that back to the options' values.
  const unsigned dpi = win32::dpiOf(w.hwnd);
  const RECT r = windowRect(w.hwnd);
  EXPECT_EQ(r.left, wexa::windows::toDevice(40, dpi));
  EXPECT_EQ(r.top, wexa::windows::toDevice(30, dpi));
  EXPECT_EQ(r.right - r.left, wexa::windows::toDevice(400, dpi));
  EXPECT_EQ(r.bottom - r.top, wexa::windows::toDevice(300, dpi));
  EXPECT_EQ(w.Bounds(), (platform::Rect{40, 30, 400, 300}));

  // The title round-trips non-ASCII text through the wide-character window text.
  w.SetTitle("Ünïcode ✓");
  EXPECT_EQ(w.Title(), "Ünïcode ✓");
  w.SetBounds({50, 60, 500, 350});
  EXPECT_EQ(w.Bounds(), (platform::Rect{50, 60, 500, 350}));
}

TEST_F(NativeWindows, OptionGroupsShapeTheWindow) {
  // Five handlers from the fixture, one per window opened below, so each outlives its window.
  Events &e1 = handler(), &e2 = handler(), &e3 = handler(), &e4 = handler(), &e5 = handler();

  // Capabilities: no sizing frame, no boxes, not focusable, always on top,
  // not closable.
  platform::WindowOptions fixed = basicOptions();
  fixed.Resizable = fixed.Minimizable = fixed.Maximizable = fixed.Focusable = fixed.Closable = false;
  fixed.AlwaysOnTop = true;
  window& a = open(fixed, e1);
  EXPECT_EQ(GetWindowLongPtrW(a.hwnd, GWL_STYLE) & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
  EXPECT_FALSE(a.IsResizable());
  EXPECT_FALSE(a.IsMinimizable());
  EXPECT_FALSE(a.IsMaximizable());
  EXPECT_NE(GetWindowLongPtrW(a.hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE, 0);
  EXPECT_TRUE(a.IsAlwaysOnTop());
  EXPECT_FALSE(a.IsClosable());
  // A window that cannot be closed has SC_CLOSE greyed in its system menu, and SetClosable(true)
  // clears that.
  EXPECT_NE(GetMenuState(GetSystemMenu(a.hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED, 0u);
  // Turning resizing on afterwards does not bring back the maximize capability that the options
  // left off.
  a.SetResizable(true);
  EXPECT_TRUE(a.IsResizable());
  EXPECT_FALSE(a.IsMaximizable());  // the option was off at creation
  a.SetAlwaysOnTop(false);
  EXPECT_FALSE(a.IsAlwaysOnTop());
  a.SetClosable(true);
  EXPECT_EQ(GetMenuState(GetSystemMenu(a.hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED, 0u);

  // Placement: centred in the primary monitor's work area, content size.
  platform::WindowOptions centred = basicOptions();
  centred.Center = true;
  centred.UseContentSize = true;
  // With UseContentSize, the 400×300 applies to the client area, not the outer frame. The window
  // is then centred in the work area by the same halving that centredIn does.
  window& b = open(centred, e2);
  const unsigned dpi = win32::dpiOf(b.hwnd);
  RECT client{};
  GetClientRect(b.hwnd, &client);
  EXPECT_EQ(client.right, wexa::windows::toDevice(400, dpi));
  EXPECT_EQ(client.bottom, wexa::windows::toDevice(300, dpi));
  const RECT r = windowRect(b.hwnd);
  const RECT work = monitorOf(b.hwnd).rcWork;
  EXPECT_EQ(r.left, work.left + (work.right - work.left - (r.right - r.left)) / 2);
  EXPECT_EQ(r.top, work.top + (work.bottom - work.top - (r.bottom - r.top)) / 2);

  // Opacity makes the window layered.
  platform::WindowOptions faded = basicOptions();
  faded.Opacity = 0.5;
  // An opacity below one makes the window layered at creation, with LWA_ALPHA and alpha 128 for
  // 0.5. Opacity() returns the stored double, not the byte.
  window& c = open(faded, e3);
  BYTE alpha = 0;
  DWORD flags = 0;
  EXPECT_NE(GetWindowLongPtrW(c.hwnd, GWL_EXSTYLE) & WS_EX_LAYERED, 0);
  ASSERT_TRUE(GetLayeredWindowAttributes(c.hwnd, nullptr, &alpha, &flags));
  EXPECT_EQ(alpha, 128);
  EXPECT_EQ(flags & LWA_ALPHA, static_cast<DWORD>(LWA_ALPHA));
  EXPECT_EQ(c.Opacity(), 0.5);

  // Owner, modal: the parent is disabled while the child lives.
  platform::WindowOptions child = basicOptions();
  // A modal child is owned by its parent and disables it. Close re-enables the parent before the
  // child goes.
  child.Parent = &a;
  child.Modal = true;
  window& d = open(child, e4);
  EXPECT_EQ(GetWindow(d.hwnd, GW_OWNER), a.hwnd);
  EXPECT_FALSE(IsWindowEnabled(a.hwnd));
  d.Close();
  EXPECT_TRUE(IsWindowEnabled(a.hwnd));

  // Frameless and maximized: no caption in the client area; maximized on show.
  platform::WindowOptions bare = basicOptions();
  bare.Frameless = true;
  bare.Maximized = true;
  // A maximize asked for while hidden is reported at once by IsMaximized but applied only by Show.
  // A frameless window then fills the work area with its client area.
  window& f = open(bare, e5);
  EXPECT_TRUE(f.IsMaximized());
  EXPECT_FALSE(f.IsVisible());
  f.Show();
  EXPECT_TRUE(IsZoomed(f.hwnd));
  RECT fc{};
  GetClientRect(f.hwnd, &fc);
  const RECT fwork = monitorOf(f.hwnd).rcWork;
  EXPECT_EQ(fc.right, fwork.right - fwork.left);
  EXPECT_EQ(fc.bottom, fwork.bottom - fwork.top);
}

// WM_GETMINMAXINFO applies only the limits that are set; a zero width or height means no limit on
// that axis.
TEST_F(NativeWindows, SizeLimitsThroughMinMaxInfo) {
  struct Case {
    platform::Size min, max;
    // -1 marks an axis the window must leave untouched.
    POINT wantMin, wantMax;  // device-independent; -1 keeps the system's value
  };
  const Case cases[] = {
      {{400, 0}, {0, 0}, {400, 0}, {-1, -1}},
      {{0, 0}, {0, 500}, {-1, -1}, {-1, 500}},
      {{300, 200}, {900, 700}, {300, 200}, {900, 700}},
      {{0, 0}, {0, 0}, {-1, -1}, {-1, -1}},
  };
  Events& events = handler();
  // All cases share one window, in order. Each sets both limits again, so the last row also checks
  // that clearing the limits to zero hands control back to the system.
  window& w = open(basicOptions(), events);
  const unsigned dpi = win32::dpiOf(w.hwnd);
  for (const Case& c : cases) {
    w.SetMinimumSize(c.min);
    w.SetMaximumSize(c.max);
    MINMAXINFO mmi{};
    // Seeded with recognisable values so that an axis the handler skips shows up as its seed
    // value. The lambda turns a -1 expectation into that seed and any other value into device
    // pixels at the window's DPI.
    mmi.ptMinTrackSize = POINT{11, 12};
    mmi.ptMaxTrackSize = POINT{9991, 9992};
    win32::SendMessageW(w.hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    auto want = [&](LONG v, LONG system) { return v < 0 ? system : wexa::windows::toDevice(v, dpi); };
    SCOPED_TRACE(testing::Message() << c.min.Width << "x" << c.min.Height << " " << c.max.Width << "x" << c.max.Height);
    EXPECT_EQ(mmi.ptMinTrackSize.x, want(c.wantMin.x, 11));
    EXPECT_EQ(mmi.ptMinTrackSize.y, want(c.wantMin.y, 12));
    EXPECT_EQ(mmi.ptMaxTrackSize.x, want(c.wantMax.x, 9991));
    EXPECT_EQ(mmi.ptMaxTrackSize.y, want(c.wantMax.y, 9992));
  }
}

// A WM_CLOSE from outside asks ShouldClose. A refusal leaves the window existing, visible and
// where it was. An acceptance destroys it, removes it from the backend's table and reports Closed
// once.
TEST_F(NativeWindows, CloseRequestAsksTheHandler) {
  Events& events = handler();
  window& w = open(basicOptions(), events);
  w.Show();
  const HWND hwnd = w.hwnd;
  const platform::Rect before = w.Bounds();

  events.allowClose = false;
  win32::SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(w.Bounds(), before);
  EXPECT_EQ(events.count("ShouldClose"), 1);
  EXPECT_EQ(events.count("Closed"), 0);

  events.allowClose = true;
  win32::SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(w.closed);
  EXPECT_FALSE(backend.windows.contains(hwnd));
  EXPECT_EQ(events.count("ShouldClose"), 2);
  EXPECT_EQ(events.count("Closed"), 1);

  // Closing again, by request or by the program, reports nothing more.
  w.Close();
  win32::SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(events.count("Closed"), 1);
  EXPECT_EQ(events.count("ShouldClose"), 2);
}

// Close from the program destroys the window without consulting ShouldClose, even though the
// handler would refuse, and still reports Closed.
TEST_F(NativeWindows, ProgramCloseSkipsTheQuestion) {
  Events& events = handler();
  events.allowClose = false;
  window& w = open(basicOptions(), events);
  w.Close();
  EXPECT_TRUE(w.closed);
  EXPECT_EQ(events.count("ShouldClose"), 0);
  EXPECT_EQ(events.count("Closed"), 1);
}

TEST_F(NativeWindows, StateOperationsReportEvents) {
  Events& events = handler();
  window& w = open(basicOptions(), events);

  // A maximize asked while hidden waits for the show; unmaximize cancels it.
  w.Maximize();
  EXPECT_TRUE(w.IsMaximized());
  EXPECT_FALSE(w.IsVisible());
  w.Unmaximize();
  EXPECT_FALSE(w.IsMaximized());
  EXPECT_FALSE(w.IsVisible());
  w.Maximize();
  w.Show();
  EXPECT_TRUE(w.IsVisible());
  EXPECT_TRUE(IsZoomed(w.hwnd));
  EXPECT_EQ(events.states(), std::vector<std::string>{"Maximized"});

  // Each state change then reports its own event in order, and the size changes along the way
  // report Resized.
  w.Unmaximize();
  EXPECT_FALSE(w.IsMaximized());
  w.Minimize();
  EXPECT_TRUE(w.IsMinimized());
  w.Restore();
  EXPECT_FALSE(w.IsMinimized());
  EXPECT_EQ(events.states(), (std::vector<std::string>{"Maximized", "Unmaximized", "Minimized", "Restored"}));
  EXPECT_GT(events.count("Resized"), 0);

  w.Hide();
  EXPECT_FALSE(w.IsVisible());
}

TEST_F(NativeWindows, FullScreenCoversTheMonitorAndRestores) {
  Events& events = handler();
  window& w = open(basicOptions(), events);
  w.Show();
  const platform::Rect before = w.Bounds();
  const LONG_PTR style = GetWindowLongPtrW(w.hwnd, GWL_STYLE);

  // A second SetFullScreen(true) changes nothing and reports nothing more. Full screen removes the
  // caption and sizing frame and covers the whole monitor rectangle, not just the work area.
  w.SetFullScreen(true);
  w.SetFullScreen(true);
  EXPECT_TRUE(w.IsFullScreen());
  EXPECT_EQ(events.count("EnteredFullScreen"), 1);
  EXPECT_EQ(GetWindowLongPtrW(w.hwnd, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME), 0);
  const RECT m = monitorOf(w.hwnd).rcMonitor;
  const RECT r = windowRect(w.hwnd);
  EXPECT_EQ(r.left, m.left);
  EXPECT_EQ(r.top, m.top);
  EXPECT_EQ(r.right, m.right);
  EXPECT_EQ(r.bottom, m.bottom);

  // Leaving full screen restores the exact saved style and the earlier bounds, and reports
  // LeftFullScreen once.
  w.SetFullScreen(false);
  EXPECT_FALSE(w.IsFullScreen());
  EXPECT_EQ(events.count("LeftFullScreen"), 1);
  EXPECT_EQ(GetWindowLongPtrW(w.hwnd, GWL_STYLE), style);
  EXPECT_EQ(w.Bounds(), before);
}

// The layered style stays while either opacity is below one or click-through is on. Click-through
// also adds WS_EX_TRANSPARENT, and the alpha follows the opacity, 255 at one. Only with both off
// is the window no longer layered.
TEST_F(NativeWindows, LayeringFollowsOpacityAndClickThrough) {
  Events& events = handler();
  window& w = open(basicOptions(), events);
  auto layered = [&] { return (GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0; };
  w.SetOpacity(0.25);
  EXPECT_TRUE(layered());
  w.SetIgnoreMouseEvents(true);
  EXPECT_NE(GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT, 0);
  w.SetOpacity(1);
  EXPECT_TRUE(layered());  // click-through keeps it layered
  BYTE alpha = 0;
  ASSERT_TRUE(GetLayeredWindowAttributes(w.hwnd, nullptr, &alpha, nullptr));
  EXPECT_EQ(alpha, 255);
  w.SetIgnoreMouseEvents(false);
  EXPECT_FALSE(layered());
  EXPECT_EQ(GetWindowLongPtrW(w.hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT, 0);
}

// With Movable off, every position change is dropped while size changes still apply. This includes
// the creation-time placement, so the starting position is read back rather than assumed to be
// (40, 30). Center is dropped too, until SetMovable(true).
TEST_F(NativeWindows, FixedWindowOnlyChangesSize) {
  Events& events = handler();
  platform::WindowOptions o = basicOptions();
  o.Movable = false;
  window& w = open(o, events);
  // Every position change is refused, the initial placement's included.
  const platform::Rect at = w.Bounds();
  EXPECT_EQ(at.Width, 400);
  w.SetBounds({200, 200, 420, 310});
  EXPECT_EQ(w.Bounds(), (platform::Rect{at.X, at.Y, 420, 310}));
  w.Center();
  EXPECT_EQ(w.Bounds(), (platform::Rect{at.X, at.Y, 420, 310}));
  w.SetMovable(true);
  w.SetBounds({200, 200, 420, 310});
  EXPECT_EQ(w.Bounds(), (platform::Rect{200, 200, 420, 310}));
}

// A framed window's client area starts below the caption. A frameless window or one with a hidden
// title bar has its client area start at the window's top, which is one pixel lower on Windows 11
// when the title bar is hidden.
TEST_F(NativeWindows, FramelessWindowsHaveNoCaption) {
  struct Case {
    bool frameless;
    std::string titleBarStyle;
    bool captionInClient;  // the client area starts at the window's top
  };
  const Case cases[] = {{false, "", false}, {true, "", true}, {false, "hidden", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frameless << " " << c.titleBarStyle);
    // A local handler is enough here, because the window is closed at the end of its iteration,
    // before the handler goes out of scope.
    Events events;
    platform::WindowOptions o = basicOptions();
    o.Frameless = c.frameless;
    o.TitleBarStyle = c.titleBarStyle;
    window& w = open(o, events);
    w.Show();
    POINT origin{0, 0};
    ClientToScreen(w.hwnd, &origin);
    const RECT r = windowRect(w.hwnd);
    const LONG top = r.top + (c.titleBarStyle == "hidden" && wexa::windows::isWindows11() ? 1 : 0);
    if (c.captionInClient) {
      EXPECT_EQ(origin.y, top);
    } else {
      EXPECT_GT(origin.y, r.top);
    }
    w.Close();
  }
}

// Focusing one shown window reports Focused to it and Blurred to the other. The log is cleared so
// the later Blurred on the first window is known to come from focusing the second.
TEST_F(NativeWindows, ActivationReportsFocusAndBlur) {
  Events &ea = handler(), &eb = handler();
  window& a = open(basicOptions(), ea);
  window& b = open(basicOptions(), eb);
  a.Show();
  b.Show();
  a.Focus();
  EXPECT_TRUE(a.IsFocused());
  EXPECT_FALSE(b.IsFocused());
  EXPECT_GT(ea.count("Focused"), 0);
  EXPECT_GT(eb.count("Blurred"), 0);
  ea.log.clear();
  b.Focus();
  EXPECT_TRUE(b.IsFocused());
  EXPECT_GT(ea.count("Blurred"), 0);
}

// A user close of a modal child through WM_CLOSE also re-enables its parent, not only a program
// Close.
TEST_F(NativeWindows, ModalChildClosedByTheUserFreesItsParent) {
  Events &ep = handler(), &ec = handler();
  window& p = open(basicOptions(), ep);
  platform::WindowOptions o = basicOptions();
  o.Parent = &p;
  o.Modal = true;
  window& c = open(o, ec);
  EXPECT_FALSE(IsWindowEnabled(p.hwnd));
  win32::SendMessageW(c.hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(c.closed);
  EXPECT_TRUE(IsWindowEnabled(p.hwnd));
}

// Releasing the only reference without Close destroys the native window and unregisters it, with
// no Closed event. The window is not put in `made`, so TearDown does not touch it.
TEST_F(NativeWindows, DroppedWithoutCloseGoesSilently) {
  Events& events = handler();
  auto r = backend.NewWindow(basicOptions(), events);
  ASSERT_TRUE(r);
  const HWND hwnd = static_cast<window&>(**r).hwnd;
  r->reset();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(backend.windows.contains(hwnd));
  EXPECT_EQ(events.count("Closed"), 0);
}

}  // namespace
