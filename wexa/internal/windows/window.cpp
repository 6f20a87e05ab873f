// Native top-level windows: creation and placement, the messages of class
// "WexaWindow", the close sequence, and the window operations that are not
// about the page (see window.hpp).
#include "wexa/internal/windows/window.hpp"

#include "wexa/internal/windows/menu.hpp"

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <utility>

namespace wexa::windows {

namespace {

// Functions that only this unit calls are bound here, each on its first call. GetDpiForMonitor,
// AdjustWindowRectExForDpi, SetWindowDisplayAffinity and the DWM functions are checked with
// exists() before use, because a missing one would end the process.
const win32::Proc<decltype(::SetWindowPos)> SetWindowPos{L"user32.dll", "SetWindowPos"};
const win32::Proc<decltype(::GetWindowRect)> GetWindowRect{L"user32.dll", "GetWindowRect"};
const win32::Proc<decltype(::MonitorFromPoint)> MonitorFromPoint{L"user32.dll", "MonitorFromPoint"};
const win32::Proc<decltype(::MonitorFromWindow)> MonitorFromWindow{L"user32.dll", "MonitorFromWindow"};
const win32::Proc<decltype(::GetMonitorInfoW)> GetMonitorInfoW{L"user32.dll", "GetMonitorInfoW"};
const win32::Proc<decltype(::AdjustWindowRectExForDpi)> AdjustWindowRectExForDpi{L"user32.dll",
                                                                                 "AdjustWindowRectExForDpi"};
const win32::Proc<decltype(::ShowWindow)> ShowWindow{L"user32.dll", "ShowWindow"};
const win32::Proc<decltype(::IsWindowVisible)> IsWindowVisible{L"user32.dll", "IsWindowVisible"};
const win32::Proc<decltype(::IsIconic)> IsIconic{L"user32.dll", "IsIconic"};
const win32::Proc<decltype(::IsZoomed)> IsZoomed{L"user32.dll", "IsZoomed"};
const win32::Proc<decltype(::GetWindow)> GetWindow{L"user32.dll", "GetWindow"};
const win32::Proc<decltype(::GetSystemMenu)> GetSystemMenu{L"user32.dll", "GetSystemMenu"};
const win32::Proc<decltype(::EnableMenuItem)> EnableMenuItem{L"user32.dll", "EnableMenuItem"};
const win32::Proc<decltype(::EnableWindow)> EnableWindow{L"user32.dll", "EnableWindow"};
const win32::Proc<decltype(::SetWindowTextW)> SetWindowTextW{L"user32.dll", "SetWindowTextW"};
const win32::Proc<decltype(::GetWindowTextLengthW)> GetWindowTextLengthW{L"user32.dll", "GetWindowTextLengthW"};
const win32::Proc<decltype(::GetWindowTextW)> GetWindowTextW{L"user32.dll", "GetWindowTextW"};
const win32::Proc<decltype(::FillRect)> FillRect{L"user32.dll", "FillRect"};
const win32::Proc<decltype(::InvalidateRect)> InvalidateRect{L"user32.dll", "InvalidateRect"};
const win32::Proc<decltype(::SetLayeredWindowAttributes)> SetLayeredWindowAttributes{L"user32.dll",
                                                                                     "SetLayeredWindowAttributes"};
const win32::Proc<decltype(::SetWindowDisplayAffinity)> SetWindowDisplayAffinity{L"user32.dll",
                                                                                 "SetWindowDisplayAffinity"};
const win32::Proc<decltype(::ReleaseCapture)> ReleaseCapture{L"user32.dll", "ReleaseCapture"};
const win32::Proc<decltype(::EndMenu)> EndMenu{L"user32.dll", "EndMenu"};
const win32::Proc<decltype(::GetWindowPlacement)> GetWindowPlacement{L"user32.dll", "GetWindowPlacement"};
const win32::Proc<decltype(::SetWindowPlacement)> SetWindowPlacement{L"user32.dll", "SetWindowPlacement"};
const win32::Proc<decltype(::DestroyIcon)> DestroyIcon{L"user32.dll", "DestroyIcon"};
const win32::Proc<decltype(::CreateSolidBrush)> CreateSolidBrush{L"gdi32.dll", "CreateSolidBrush"};
const win32::Proc<decltype(::DeleteObject)> DeleteObject{L"gdi32.dll", "DeleteObject"};
const win32::Proc<decltype(::GetDpiForMonitor)> GetDpiForMonitor{L"shcore.dll", "GetDpiForMonitor"};
const win32::Proc<decltype(::DwmExtendFrameIntoClientArea)> DwmExtendFrameIntoClientArea{
    L"dwmapi.dll", "DwmExtendFrameIntoClientArea"};
const win32::Proc<decltype(::DwmSetWindowAttribute)> DwmSetWindowAttribute{L"dwmapi.dll", "DwmSetWindowAttribute"};

constexpr UINT noZorderNoActivate = SWP_NOZORDER | SWP_NOACTIVATE;  // 0x14

// The monitor's rectangle and work area.
MONITORINFO monitorInfo(HMONITOR monitor) {
  // cbSize must be set before GetMonitorInfoW. The result is not checked, so a failed call leaves
  // both rectangles zero.
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(monitor, &mi);
  return mi;
}

// MONITOR_DEFAULTTONEAREST means a window that lies off every screen still gets a monitor.
HMONITOR nearestMonitor(HWND hwnd) { return MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST); }

LONG_PTR styleOf(HWND hwnd) { return win32::GetWindowLongPtrW(hwnd, GWL_STYLE); }
LONG_PTR exStyleOf(HWND hwnd) { return win32::GetWindowLongPtrW(hwnd, GWL_EXSTYLE); }

// A read-modify-write of one style word: callers pass GWL_STYLE or GWL_EXSTYLE, and only the given
// bits change.
void setStyleBit(HWND hwnd, int which, LONG_PTR bits, bool on) {
  const LONG_PTR style = win32::GetWindowLongPtrW(hwnd, which);
  win32::SetWindowLongPtrW(hwnd, which, on ? style | bits : style & ~bits);
}

// A window rectangle in device pixels as device-independent bounds.
platform::Rect toDipsRect(const RECT& r, unsigned dpi) {
  // Width and height are differences taken in device pixels before conversion, so the right and
  // bottom edges are never converted themselves.
  return {toDips(r.left, dpi), toDips(r.top, dpi), toDips(r.right - r.left, dpi), toDips(r.bottom - r.top, dpi)};
}

// Without the DWM function the frame is left as it is. The parameters follow MARGINS' own order:
// left, right, top, bottom.
void setMargins(HWND hwnd, int left, int right, int top, int bottom) {
  if (!DwmExtendFrameIntoClientArea.exists()) return;
  const MARGINS m{left, right, top, bottom};
  DwmExtendFrameIntoClientArea(hwnd, &m);
}

}  // namespace

HMONITOR monitorAt(int x, int y) { return MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST); }

// Uses the monitor's effective DPI when shcore has it and reports a non-zero value. Otherwise it
// takes the system DPI through dpiOf(nullptr), which itself ends at 96.
unsigned monitorDPI(HMONITOR monitor) {
  if (GetDpiForMonitor.exists()) {
    UINT x = 0, y = 0;
    if (SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x != 0) return x;
  }
  return win32::dpiOf(nullptr);
}

// ---------------------------------------------------------------- creation

window::window(Backend& backend, const platform::WindowOptions& options, platform::WindowHandler& handler)
    : b(backend), h(handler), opts(options) {
  // Options that can change later are copied into fields for the setters to update. opts keeps the
  // original options for Modal, Maximizable and Surface.
  movable = options.Movable;
  closable = options.Closable;
  frameless = options.Frameless;
  shadow = options.HasShadow;
  autoHideMenu = options.AutoHideMenu;
  minW = options.MinSize.Width;
  minH = options.MinSize.Height;
  maxW = options.MaxSize.Width;
  maxH = options.MaxSize.Height;
  hiddenTitleBar = hiddenTitleBarOf(options);
}

window::~window() {
  // The framework closes a window before dropping it; one dropped earlier
  // goes without reporting to a handler that is going away.
  if (hwnd != nullptr && !closed) {
    // cleanup runs first, so closed is set and the window has left b.windows and b.hidden before
    // its handle is destroyed.
    cleanup();
    win32::DestroyWindow(hwnd);
  }
}

Result<std::shared_ptr<platform::Window>> Backend::NewWindow(const platform::WindowOptions& options,
                                                             platform::WindowHandler& handler) {
  // The checks run in a fixed order: the backend must be initialised, drawn surfaces are refused,
  // and the WebView environment must start. All of this happens before a native window exists, so
  // a failure leaves nothing to undo.
  if (appHwnd.load() == nullptr) return fail("wexa: the backend is not initialised");
  // Drawn surfaces join with their own code.
  if (options.Surface) return fail("wexa: drawn surfaces are not available on this platform yet");
  if (auto r = startWebViewEnvironment(*this); !r) return fail(std::move(r.error()));
  auto w = std::make_shared<window>(*this, options, handler);

  HWND owner = nullptr;
  // A parent is used only if it is one of this backend's windows and is still open; otherwise the
  // new window has no owner. The parent is held weakly, so a child never keeps it alive.
  if (auto* p = dynamic_cast<window*>(options.Parent); p != nullptr && !p->closed && windows.contains(p->hwnd)) {
    w->parent = p->weak_from_this();
    owner = p->hwnd;
  }

  const DWORD style = windowStyle(options);
  const DWORD exStyle = windowExStyle(options);
  // The window is created at zero size and position; real placement follows once the target
  // monitor's DPI is known.
  w->hwnd = createWindow(exStyle, windowClass, options.Title, style, 0, 0, 0, 0, owner);
  if (w->hwnd == nullptr) return fail("wexa: cannot create a window");
  // Registered by handle, so cleanup can erase it and a later child's parent check can find it.
  windows[w->hwnd] = w.get();

  // Initial placement, in the pixels of the monitor the window opens on.
  HMONITOR monitor =
      options.Center ? MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY) : monitorAt(options.X, options.Y);
  // A centred window opens on the monitor that holds the point 0,0; any other opens on the monitor
  // nearest its requested origin. Position and size are then converted with that monitor's DPI.
  const unsigned dpi = monitorDPI(monitor);
  int width = toDevice(options.Width, dpi);
  int height = toDevice(options.Height, dpi);
  // With UseContentSize, Width and Height describe the client area, and AdjustWindowRectExForDpi
  // grows them by the frame, the caption and, when it will show, the menu bar. Windows without the
  // standard caption are not adjusted.
  if (options.UseContentSize && !w->frameless && !w->hiddenTitleBar && AdjustWindowRectExForDpi.exists()) {
    // The application menu's bar, when the window will show it, is part of
    // the frame.
    const bool bar = appMenu != nullptr && !appMenu->Items.empty() && !options.FullScreen && !w->autoHideMenu;
    RECT r{0, 0, width, height};
    AdjustWindowRectExForDpi(&r, style, bar ? TRUE : FALSE, exStyle, dpi);
    width = r.right - r.left;
    height = r.bottom - r.top;
  }
  int x = toDevice(options.X, dpi);
  int y = toDevice(options.Y, dpi);
  // centredIn receives the work area's origin and length and the window's length, so centring
  // leaves out the taskbar's area.
  if (options.Center) {
    const RECT work = monitorInfo(monitor).rcWork;
    x = centredIn(work.left, work.right - work.left, width);
    y = centredIn(work.top, work.bottom - work.top, height);
  }
  // Moves and sizes the window without changing its Z order or activating it.
  SetWindowPos(w->hwnd, nullptr, x, y, width, height, noZorderNoActivate);

  if (!options.Closable) w->SetClosable(false);
  if (options.AlwaysOnTop) w->SetAlwaysOnTop(true);
  // Only an opacity strictly between 0 and 1 is applied here; other values leave the window
  // unlayered at creation.
  if (options.Opacity > 0 && options.Opacity < 1) {
    w->opacity = options.Opacity;
    w->updateLayering();
  }
  if (options.BackgroundColor) w->SetBackgroundColor(*options.BackgroundColor);
  // For a window without the standard caption, the shadow comes from the one-pixel DWM margin that
  // SetHasShadow sets.
  if ((w->frameless || w->hiddenTitleBar) && w->shadow) w->SetHasShadow(true);
  // Caption bars, the light or dark frame and menus join here with their
  // own code.
  if (!options.Vibrancy.empty()) w->SetVibrancy(options.Vibrancy);
  if (icon != nullptr) w->setWindowIcon(icon);
  if (appMenu != nullptr) installMenu(*w, appMenu);
  // A modal window disables its owner; destroy and cleanup both enable it again.
  if (options.Modal) {
    if (auto p = w->parent.lock(); p != nullptr) EnableWindow(p->hwnd, FALSE);
  }
  // FullScreen wins over Maximized. A maximize is only recorded in showMaximized, so the first
  // Show uses SW_SHOWMAXIMIZED.
  if (options.FullScreen) {
    w->SetFullScreen(true);
  } else if (options.Maximized) {
    w->showMaximized = true;
  }
  w->skipTaskbar = options.SkipTaskbar;
  // Work queued through whenReady waits in pending until ready is set.
  requestWebView(*w);
  return w;
}

// ---------------------------------------------------------------- lifecycle

void window::destroy() {
  // Runs once: destroying is set before DestroyWindow, so a call made again while destruction is
  // under way returns early.
  if (closed || destroying) return;
  destroying = true;
  // The owner is enabled before the modal window goes away. If the parent object is gone or
  // closed, it is skipped.
  if (opts.Modal) {
    if (auto p = parent.lock(); p != nullptr && !p->closed) EnableWindow(p->hwnd, TRUE);
  }
  win32::DestroyWindow(hwnd);
}

// Teardown reached from WM_DESTROY or from the destructor, and done once. Setting closed first
// makes every method that checks it return early from here on.
void window::cleanup() {
  if (closed) return;
  closed = true;
  if (opts.Modal) {
    if (auto p = parent.lock(); p != nullptr && !p->closed) EnableWindow(p->hwnd, TRUE);
  }
  // Operations still queued through whenReady are discarded without running.
  pending.clear();
  releaseWebView(*this);
  // Entries registered under menuOwner are removed from the backend's menu table.
  if (menuOwner != 0) dropEntries(b.menus, menuOwner);
  // An attached bar goes with the window; a detached one is ours to destroy.
  if (hmenu != nullptr && !menuBarShown(*this)) win32::DestroyMenu(hmenu);
  hmenu = nullptr;
  if (bgBrush != nullptr) {
    DeleteObject(bgBrush);
    bgBrush = nullptr;
  }
  // Each icon that is set is destroyed, and its slot is cleared.
  for (HICON& i : icons) {
    if (i != nullptr) DestroyIcon(i);
    i = nullptr;
  }
  // Last of all, the window leaves the backend's hidden list and its handle map.
  std::erase(b.hidden, this);
  b.windows.erase(hwnd);
}

void window::Close() {
  if (!closed) destroy();
}

// Work that needs the page runs now if it is ready, and otherwise waits in pending. After close,
// or for a drawn surface, it is dropped without running.
void window::whenReady(std::function<void()> op) {
  if (closed || opts.Surface) return;
  if (ready) {
    op();
  } else {
    pending.push_back(std::move(op));
  }
}

void window::setWindowIcon(HICON icon) {
  // The one icon fills both the small and the big icon slots.
  win32::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  win32::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

// ---------------------------------------------------------------- messages

std::optional<LRESULT> windowMessage(window& w, HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The framework may drop its reference from inside a handler call.
  auto keep = w.weak_from_this().lock();
  // If the last shared owner is already gone, no result is given. Otherwise keep holds the object
  // alive until message returns.
  if (keep == nullptr) return std::nullopt;
  return w.message(msg, wParam, lParam);
}

std::optional<LRESULT> window::message(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Menu messages are tried first, and a value from menuMessage ends handling here. In the cases
  // below, nullopt means this code gives no result, and the other cases return their own.
  if (auto handled = menuMessage(*this, msg, wParam, lParam)) return handled;
  switch (msg) {
    case WM_DESTROY:
      // cleanup runs before h.Closed, so the handler sees a window that is already closed and
      // whose resources are released.
      cleanup();
      h.Closed();
      return 0;
    case WM_MOVE:
      webViewMoved(*this);
      h.Moved();
      return 0;
    case WM_SIZE:
      // reframing suppresses the sizes that SetFullScreen causes along the way; SetFullScreen
      // calls sized once itself when it is done.
      if (!reframing) sized(wParam);
      return 0;
    case WM_ACTIVATE:
      // The low word of wParam is 0 on deactivation and non-zero for either kind of activation.
      if ((wParam & 0xFFFF) != 0) {
        h.Focused();
      } else {
        h.Blurred();
      }
      return std::nullopt;
    case WM_SETFOCUS:
      focusWebView(*this);
      return 0;
    case WM_CLOSE:
      // A close request goes through the handler. If it refuses, returning 0 keeps the window
      // open.
      if (h.ShouldClose()) destroy();
      return 0;
    case WM_ERASEBKGND:
      // The brush paints only when there is no vibrancy material, so the backdrop can show
      // through. Returning 1 reports the background as erased either way.
      if (bgBrush != nullptr && vibrancy.empty()) {
        RECT r;
        win32::GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, bgBrush);
      }
      return 1;
    case WM_GETMINMAXINFO: {
      auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
      const unsigned dpi = win32::dpiOf(hwnd);
      // Limits are held in device-independent units and converted with the window's current DPI on
      // every query; 0 means no limit. Setting either minimum replaces both parts of
      // ptMinTrackSize.
      if (minW > 0 || minH > 0) mmi->ptMinTrackSize = POINT{toDevice(minW, dpi), toDevice(minH, dpi)};
      if (maxW > 0) mmi->ptMaxTrackSize.x = toDevice(maxW, dpi);
      if (maxH > 0) mmi->ptMaxTrackSize.y = toDevice(maxH, dpi);
      return 0;
    }
    case WM_WINDOWPOSCHANGING:
      // A window that may not move has SWP_NOMOVE added to every position change, and default
      // handling then goes on with the altered flags.
      if (!movable) reinterpret_cast<WINDOWPOS*>(lParam)->flags |= SWP_NOMOVE;
      return std::nullopt;
    case WM_NCCALCSIZE: {
      // The client area is changed only for a window without the standard caption, only when
      // wParam asks for a client rectangle, and not in full screen.
      if (!(frameless || hiddenTitleBar) || wParam == 0 || fullScreen) return std::nullopt;
      auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
      // A maximized window without a caption is clamped to the work area of its nearest monitor.
      if (showMaximized || IsZoomed(hwnd)) {
        p->rgrc[0] = monitorInfo(nearestMonitor(hwnd)).rcWork;
      } else if ((styleOf(hwnd) & WS_THICKFRAME) != 0) {
        // The standard frame on the left, right and bottom, no caption.
        const LONG top = p->rgrc[0].top;
        // The top edge is put back after default processing. With a hidden title bar on Windows 11
        // it moves down by one pixel.
        win32::DefWindowProcW(hwnd, msg, wParam, lParam);
        p->rgrc[0].top = top + (hiddenTitleBar && isWindows11() ? 1 : 0);
      }
      // Returning 0 makes rgrc[0] the client area. A window with no thick frame keeps the whole
      // window rectangle as its client area.
      return 0;
    }
    case WM_ENTERMENULOOP:
      // inMenu lets SetFullScreen end an open menu before it changes the frame.
      inMenu = true;
      return std::nullopt;
    case WM_EXITMENULOOP:
      inMenu = false;
      return std::nullopt;
    case WM_DPICHANGED: {
      // The rectangle the system suggests is applied as it is.
      const auto* r = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, noZorderNoActivate);
      return 0;
    }
    default:
      return std::nullopt;
  }
}

// state is 0 normal, 1 minimized, 2 maximized, so each event fires once per change. Minimized to
// restored gives Restored, maximized to restored gives Unmaximized, and minimized to maximized
// gives Restored then Maximized. Resized fires on every call, including types the switch ignores.
void window::sized(WPARAM type) {
  // The WebView is resized before any handler hears of the new state.
  resizeWebView(*this);
  switch (type) {
    case SIZE_RESTORED:
      if (state == 1) h.Restored();
      if (state == 2) h.Unmaximized();
      state = 0;
      break;
    case SIZE_MINIMIZED:
      if (state != 1) {
        state = 1;
        h.Minimized();
      }
      break;
    case SIZE_MAXIMIZED:
      if (state != 2) {
        if (state == 1) h.Restored();
        state = 2;
        h.Maximized();
      }
      break;
    default:
      break;
  }
  h.Resized();
}

// ---------------------------------------------------------------- visibility and state

void window::Show() {
  if (closed) return;
  // A maximize recorded while the window was hidden is applied now, and only once.
  ShowWindow(hwnd, showMaximized ? SW_SHOWMAXIMIZED : SW_SHOW);
  showMaximized = false;
  // Show also brings the window to the foreground; ShowInactive does not.
  win32::SetForegroundWindow(hwnd);
}

void window::ShowInactive() {
  if (closed) return;
  ShowWindow(hwnd, showMaximized ? SW_SHOWMAXIMIZED : SW_SHOWNOACTIVATE);
  showMaximized = false;
}

void window::Hide() {
  if (!closed) ShowWindow(hwnd, SW_HIDE);
}

bool window::IsVisible() { return !closed && IsWindowVisible(hwnd) != FALSE; }

void window::Focus() {
  if (closed) return;
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  win32::SetForegroundWindow(hwnd);
  focusWebView(*this);
}

void window::Blur() {
  if (closed) return;
  // The foreground passes to the next window in Z order. If there is none, nothing changes.
  if (HWND next = GetWindow(hwnd, GW_HWNDNEXT); next != nullptr) win32::SetForegroundWindow(next);
}

bool window::IsFocused() { return !closed && win32::GetForegroundWindow() == hwnd; }

void window::Minimize() {
  if (!closed) ShowWindow(hwnd, SW_MINIMIZE);
}

bool window::IsMinimized() { return !closed && IsIconic(hwnd) != FALSE; }

void window::Maximize() {
  if (closed) return;
  // Maximizing a hidden window would show it, so the request waits in showMaximized for the next
  // Show.
  if (IsWindowVisible(hwnd)) {
    ShowWindow(hwnd, SW_MAXIMIZE);
  } else {
    showMaximized = true;
  }
}

void window::Unmaximize() {
  if (closed) return;
  // A pending maximize is just cancelled. A maximized window is restored, and a normal one is left
  // as it is.
  if (showMaximized) {
    showMaximized = false;
  } else if (IsZoomed(hwnd)) {
    ShowWindow(hwnd, SW_RESTORE);
  }
}

// A pending maximize counts as maximized.
bool window::IsMaximized() { return !closed && (showMaximized || IsZoomed(hwnd) != FALSE); }

void window::Restore() {
  if (!closed) ShowWindow(hwnd, SW_RESTORE);
}

void window::SetFullScreen(bool on) {
  if (closed || on == fullScreen) return;
  // Any open menu is closed before the frame changes.
  if (inMenu) EndMenu();
  // While styles and position change, WM_SIZE does not reach sized; sized runs once below with the
  // final state.
  reframing = true;
  if (on) {
    // Style, extended style and placement are saved before any change, so leaving full screen can
    // restore them. In both branches fullScreen is updated before attachMenu.
    saved.style = styleOf(hwnd);
    saved.exStyle = exStyleOf(hwnd);
    saved.placement = WINDOWPLACEMENT{};
    saved.placement.length = sizeof(WINDOWPLACEMENT);
    GetWindowPlacement(hwnd, &saved.placement);
    fullScreen = true;
    attachMenu(*this);
    // Caption and thick frame are removed, the window covers the whole monitor rather than its
    // work area, and SWP_FRAMECHANGED makes the system recompute the frame.
    win32::SetWindowLongPtrW(hwnd, GWL_STYLE, saved.style & ~static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME));
    const RECT m = monitorInfo(nearestMonitor(hwnd)).rcMonitor;
    SetWindowPos(hwnd, nullptr, m.left, m.top, m.right - m.left, m.bottom - m.top, SWP_NOZORDER | SWP_FRAMECHANGED);
  } else {
    fullScreen = false;
    attachMenu(*this);
    win32::SetWindowLongPtrW(hwnd, GWL_STYLE, saved.style);
    win32::SetWindowLongPtrW(hwnd, GWL_EXSTYLE, saved.exStyle);
    // The placement restores position and the maximized or minimized state. The last SetWindowPos
    // only forces the frame to be recomputed for the restored styles.
    SetWindowPlacement(hwnd, &saved.placement);
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
  }
  reframing = false;
  // The resulting state is reported through sized once, then the full-screen event fires.
  sized(IsIconic(hwnd) ? SIZE_MINIMIZED : IsZoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED);
  if (on) {
    h.EnteredFullScreen();
  } else {
    h.LeftFullScreen();
  }
}

// The size stays the same; only the position moves to the centre of the nearest monitor's work
// area.
void window::Center() {
  if (closed) return;
  RECT r;
  GetWindowRect(hwnd, &r);
  const RECT work = monitorInfo(nearestMonitor(hwnd)).rcWork;
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  SetWindowPos(hwnd, nullptr, centredIn(work.left, work.right - work.left, width),
               centredIn(work.top, work.bottom - work.top, height), 0, 0, SWP_NOSIZE | noZorderNoActivate);
}

// ---------------------------------------------------------------- geometry

platform::Rect window::Bounds() {
  if (closed) return {};
  RECT r;
  GetWindowRect(hwnd, &r);
  // The bounds include the frame and are converted with the window's current DPI.
  return toDipsRect(r, win32::dpiOf(hwnd));
}

void window::SetBounds(const platform::Rect& r) {
  if (closed) return;
  const unsigned dpi = win32::dpiOf(hwnd);
  SetWindowPos(hwnd, nullptr, toDevice(r.X, dpi), toDevice(r.Y, dpi), toDevice(r.Width, dpi), toDevice(r.Height, dpi),
               noZorderNoActivate);
}

platform::Rect window::ContentBounds() {
  if (closed) return {};
  RECT r;
  win32::GetClientRect(hwnd, &r);
  POINT origin{0, 0};
  win32::ClientToScreen(hwnd, &origin);
  // The client rectangle starts at 0,0, so adding the screen position of its origin gives screen
  // coordinates.
  r.left += origin.x;
  r.right += origin.x;
  r.top += origin.y;
  r.bottom += origin.y;
  return toDipsRect(r, win32::dpiOf(hwnd));
}

void window::SetContentBounds(const platform::Rect& r) {
  if (closed) return;
  const unsigned dpi = win32::dpiOf(hwnd);
  // The right and bottom edges are converted from X+Width and Y+Height, so rounding applies to the
  // edges, not to the sizes.
  RECT rc{toDevice(r.X, dpi), toDevice(r.Y, dpi), toDevice(r.X + r.Width, dpi), toDevice(r.Y + r.Height, dpi)};
  // For a standard frame the content rectangle is grown to the window rectangle, and the menu bar
  // counts only while it is shown.
  if (!frameless && !hiddenTitleBar && AdjustWindowRectExForDpi.exists()) {
    AdjustWindowRectExForDpi(&rc, static_cast<DWORD>(styleOf(hwnd)), menuBarShown(*this) ? TRUE : FALSE,
                             static_cast<DWORD>(exStyleOf(hwnd)), dpi);
  }
  SetWindowPos(hwnd, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, noZorderNoActivate);
}

// The value is only stored, and the next WM_GETMINMAXINFO applies it. The same holds for the
// maximum size.
void window::SetMinimumSize(const platform::Size& s) {
  minW = s.Width;
  minH = s.Height;
}

void window::SetMaximumSize(const platform::Size& s) {
  maxW = s.Width;
  maxH = s.Height;
}

// ---------------------------------------------------------------- capabilities

void window::SetResizable(bool on) {
  if (closed) return;
  // When the window was created Maximizable, the maximize box follows resizability, so it goes
  // away and comes back with the thick frame.
  setStyleBit(hwnd, GWL_STYLE, opts.Maximizable ? WS_THICKFRAME | WS_MAXIMIZEBOX : WS_THICKFRAME, on);
}

bool window::IsResizable() { return !closed && (styleOf(hwnd) & WS_THICKFRAME) != 0; }

void window::SetMinimizable(bool on) {
  if (!closed) setStyleBit(hwnd, GWL_STYLE, WS_MINIMIZEBOX, on);
}

bool window::IsMinimizable() { return !closed && (styleOf(hwnd) & WS_MINIMIZEBOX) != 0; }

void window::SetMaximizable(bool on) {
  if (!closed) setStyleBit(hwnd, GWL_STYLE, WS_MAXIMIZEBOX, on);
}

bool window::IsMaximizable() { return !closed && (styleOf(hwnd) & WS_MAXIMIZEBOX) != 0; }

// closable is stored even after close. Greying SC_CLOSE in the system menu also disables the
// caption's close button.
void window::SetClosable(bool on) {
  closable = on;
  if (closed) return;
  if (HMENU systemMenu = GetSystemMenu(hwnd, FALSE); systemMenu != nullptr) {
    EnableMenuItem(systemMenu, SC_CLOSE, on ? MF_ENABLED : MF_GRAYED);
  }
}

void window::SetAlwaysOnTop(bool on) {
  if (closed) return;
  // Only the Z order changes; size, position and activation stay as they are.
  SetWindowPos(hwnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

bool window::IsAlwaysOnTop() { return !closed && (exStyleOf(hwnd) & WS_EX_TOPMOST) != 0; }

void window::SetHasShadow(bool on) {
  shadow = on;
  // The shadow applies only to windows without the standard caption, and not while a vibrancy
  // material has the frame extended.
  if (closed || !(frameless || hiddenTitleBar) || !vibrancy.empty()) return;
  // A one-pixel top margin lets DWM draw the frame shadow; zero margins remove it.
  setMargins(hwnd, 0, 0, on ? 1 : 0, 0);
}

// ---------------------------------------------------------------- appearance

void window::SetTitle(const std::string& title) {
  if (!closed) SetWindowTextW(hwnd, win32::u16(title).c_str());
}

std::string window::Title() {
  if (closed) return {};
  // A length of 0 or less, which includes failure, gives an empty title. The buffer has one extra
  // unit for the NUL that GetWindowTextW writes.
  const int n = GetWindowTextLengthW(hwnd);
  if (n <= 0) return {};
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(hwnd, text.data(), n + 1);
  return win32::wstr(text.c_str());
}

void window::SetBackgroundColor(const platform::Color& c) {
  if (closed) return;
  bg = c;
  // The old brush is deleted before it is replaced. The WebView's background follows once the page
  // is ready, and invalidation repaints through WM_ERASEBKGND.
  if (bgBrush != nullptr) DeleteObject(bgBrush);
  bgBrush = CreateSolidBrush(RGB(c.R, c.G, c.B));
  whenReady([this] { applyWebViewBackground(*this); });
  InvalidateRect(hwnd, nullptr, TRUE);
}

void window::SetOpacity(double o) {
  opacity = o;
  updateLayering();
}

void window::updateLayering() {
  if (closed) return;
  // Both partial opacity and click-through need WS_EX_LAYERED, so the style stays while either
  // still needs it.
  const bool layered = opacity < 1 || ignoreMouse;
  setStyleBit(hwnd, GWL_EXSTYLE, WS_EX_LAYERED, layered);
  if (layered) SetLayeredWindowAttributes(hwnd, 0, layeredAlpha(opacity), LWA_ALPHA);
}

void window::SetVibrancy(const std::string& material) {
  vibrancy = material;
  if (closed) return;
  if (material.empty()) {
    setMargins(hwnd, 0, 0, 0, 0);
  } else {
    // Margins of -1 extend the frame over the whole window so the backdrop shows through.
    setMargins(hwnd, -1, -1, -1, -1);
  }
  if (DwmSetWindowAttribute.exists()) {
    const DWORD type = static_cast<DWORD>(backdropType(material));
    DwmSetWindowAttribute(hwnd, 38, &type, sizeof type);  // the system backdrop type
  }
  // Clearing the material removed all margins, so the shadow margin is set again.
  if (material.empty() && (frameless || hiddenTitleBar) && shadow) SetHasShadow(true);
  whenReady([this] { applyWebViewBackground(*this); });
  InvalidateRect(hwnd, nullptr, TRUE);
}

void window::SetIgnoreMouseEvents(bool on) {
  ignoreMouse = on;
  if (closed) return;
  // The transparent style lets mouse input pass through; updateLayering adds the layered style
  // that it needs alongside.
  setStyleBit(hwnd, GWL_EXSTYLE, WS_EX_TRANSPARENT, on);
  updateLayering();
}

void window::SetContentProtection(bool on) {
  if (closed || !SetWindowDisplayAffinity.exists()) return;
  // WDA_MONITOR is tried only when turning protection on and the first call fails.
  if (!SetWindowDisplayAffinity(hwnd, on ? WDA_EXCLUDEFROMCAPTURE : WDA_NONE) && on) {
    SetWindowDisplayAffinity(hwnd, WDA_MONITOR);
  }
}

// ---------------------------------------------------------------- title bar

void window::StartDrag() {
  if (closed) return;
  // Releasing capture and sending a non-client button press on HTCAPTION hands the drag over to
  // the system's own caption move.
  ReleaseCapture();
  win32::SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void window::TitleBarDoubleClicked() {
  if (closed) return;
  // Toggles like a standard caption, but it maximizes only when the window has a maximize box.
  if (showMaximized || IsZoomed(hwnd)) {
    Unmaximize();
  } else if ((styleOf(hwnd) & WS_MAXIMIZEBOX) != 0) {
    Maximize();
  }
}

}  // namespace wexa::windows
