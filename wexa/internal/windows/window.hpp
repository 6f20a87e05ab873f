// The native top-level windows of the Windows backend: the window record,
// how window options become window styles, placement and DPI scaling, the
// window's messages and its operations that are not about the page.
#pragma once

#include "wexa/internal/windows/app.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wexa::windows {

// ---------------------------------------------------------------- styles and scaling

// Device-independent pixels (1/96 inch) to device pixels at `dpi`, and back,
// in integer arithmetic that truncates toward zero.
int toDevice(int v, unsigned dpi);
int toDips(int v, unsigned dpi);

// The window style and extended style for the options. Frameless windows
// use the same styles; their frame is removed in WM_NCCALCSIZE.
DWORD windowStyle(const platform::WindowOptions& o);
DWORD windowExStyle(const platform::WindowOptions& o);

// The options ask for a caption drawn by the application on a framed window.
bool hiddenTitleBarOf(const platform::WindowOptions& o);

// The alpha of a layered window of this opacity.
BYTE layeredAlpha(double opacity);

// The system backdrop type for a vibrancy material name.
int backdropType(std::string_view material);

// The start of a span of `size` centred in `[start, start + extent)`.
int centredIn(int start, int extent, int size);

// ---------------------------------------------------------------- the window record

struct window final : platform::Window, std::enable_shared_from_this<window> {
  window(Backend& backend, const platform::WindowOptions& options, platform::WindowHandler& handler);
  ~window() override;
  window(const window&) = delete;
  window& operator=(const window&) = delete;

  // ---- state, in the order of the data model
  Backend& b;
  platform::WindowHandler& h;
  platform::WindowOptions opts;
  HWND hwnd = nullptr;
  std::weak_ptr<window> parent;
  void* controller = nullptr;  // the web view's COM objects, once created
  void* webview = nullptr;
  void* settings = nullptr;
  bool ready = false;                          // the web view is set up
  std::vector<std::function<void()>> pending;  // operations waiting for it
  bool closed = false;                         // the native window is destroyed
  bool destroying = false;                     // DestroyWindow was asked for
  int minW = 0, minH = 0, maxW = 0, maxH = 0;  // device-independent; 0 = none
  bool movable = true;
  bool closable = true;
  bool frameless = false;
  bool hiddenTitleBar = false;
  captionBar* caption = nullptr;
  bool fullScreen = false;
  bool reframing = false;      // full screen changes; size messages ignored
  bool showMaximized = false;  // maximize asked while hidden
  std::vector<std::string> dropped;
  bool skipTaskbar = false;
  HICON icons[2] = {nullptr, nullptr};  // owned by the window
  surface* surfaceChild = nullptr;
  struct savedFrame {
    LONG_PTR style = 0;
    LONG_PTR exStyle = 0;
    WINDOWPLACEMENT placement{};
  } saved;
  int state = 0;  // 0 normal, 1 minimized, 2 maximized, as last reported
  double opacity = 1;
  HBRUSH bgBrush = nullptr;
  std::optional<platform::Color> bg;
  std::string vibrancy;
  bool shadow = false;
  bool ignoreMouse = false;
  // ---- menus
  std::shared_ptr<platform::Menu> menu;  // the menu last installed, or none
  HMENU hmenu = nullptr;                 // the bar built from it
  std::int64_t menuOwner = 0;            // the owner of the bar's table entries
  bool ownMenu = false;                  // its own menu, not the application's
  std::map<std::pair<unsigned, std::uint8_t>, std::uint16_t> accels;  // (key, modifiers) → command
  bool autoHideMenu = false;
  bool revealed = false;  // an auto-hidden bar is shown while Alt opened it
  bool inMenu = false;    // a menu loop is active
  struct {
    HMENU popup = nullptr;
    WPARAM key = 0;
  } menuKey;  // the bar shown as a popup after Alt and a character

  // ---- the web view's page state
  bool programmatic = false;  // the next navigation was started by the program
  bool loading = false;       // a main-frame navigation is in progress
  double zoom = 1;
  bool devTools = false;                         // the DevTools window was opened once
  std::map<std::string, std::string> htmlFor;    // documents LoadHTML serves once, by URL
  // Outstanding calls that want a result, by id; whoever removes an entry
  // calls it, so each runs once.
  std::map<int, std::function<void(std::string result, std::optional<Error> error)>> calls;
  int nextCall = 0;

  // ---- internal operations

  // Asks for DestroyWindow once; re-enables the parent of a modal window.
  void destroy();
  // Frees what the window owns; once, first thing on WM_DESTROY.
  void cleanup();
  // The messages of this window; none lets the default processing run.
  std::optional<LRESULT> message(UINT msg, WPARAM wParam, LPARAM lParam);
  // WM_SIZE handling with the size type, also after full-screen changes.
  void sized(WPARAM type);
  // Applies the layered style and alpha after opacity or click-through.
  void updateLayering();
  // Runs `op` now when the web view is set up, later when it is, never
  // when the window is closed or has no web view.
  void whenReady(std::function<void()> op);
  // Sets the small and big window icon.
  void setWindowIcon(HICON icon);

  // ---- platform::Window
  void Show() override;
  void ShowInactive() override;
  void Hide() override;
  bool IsVisible() override;
  void Focus() override;
  void Blur() override;
  bool IsFocused() override;
  void Close() override;
  void Minimize() override;
  bool IsMinimized() override;
  void Maximize() override;
  void Unmaximize() override;
  bool IsMaximized() override;
  void Restore() override;
  void SetFullScreen(bool on) override;
  bool IsFullScreen() override { return fullScreen; }
  void Center() override;
  platform::Rect Bounds() override;
  void SetBounds(const platform::Rect& r) override;
  platform::Rect ContentBounds() override;
  void SetContentBounds(const platform::Rect& r) override;
  void SetMinimumSize(const platform::Size& s) override;
  void SetMaximumSize(const platform::Size& s) override;
  void SetResizable(bool on) override;
  bool IsResizable() override;
  void SetMovable(bool on) override { movable = on; }
  bool IsMovable() override { return movable; }
  void SetMinimizable(bool on) override;
  bool IsMinimizable() override;
  void SetMaximizable(bool on) override;
  bool IsMaximizable() override;
  void SetClosable(bool on) override;
  bool IsClosable() override { return closable; }
  void SetAlwaysOnTop(bool on) override;
  bool IsAlwaysOnTop() override;
  void SetHasShadow(bool on) override;
  bool HasShadow() override { return shadow; }
  void SetTitle(const std::string& title) override;
  std::string Title() override;
  void SetBackgroundColor(const platform::Color& c) override;
  void SetOpacity(double o) override;
  double Opacity() override { return opacity; }
  void SetVibrancy(const std::string& material) override;
  Result<void> SetIcon(const platform::Bytes& image) override;
  void SetProgressBar(const std::string& state, double value) override;
  void FlashFrame(bool on) override;
  void SetSkipTaskbar(bool on) override;
  void SetVisibleOnAllWorkspaces(bool on) override;
  void SetIgnoreMouseEvents(bool on) override;
  void SetContentProtection(bool on) override;
  void SetMenu(const platform::Menu* menu) override;
  void SetAutoHideMenu(bool on) override;
  platform::TitleBar TitleBar() override;
  void StartDrag() override;
  void TitleBarDoubleClicked() override;
  void LoadURL(const std::string& url) override;
  void LoadFile(const std::string& path, const std::string& text) override;
  void LoadHTML(const std::string& html, const std::string& baseURL) override;
  void Reload(bool ignoreCache) override;
  void StopLoading() override;
  void GoBack() override;
  void GoForward() override;
  bool CanGoBack() override;
  bool CanGoForward() override;
  bool IsLoading() override;
  std::string URL() override;
  void SetUserAgent(const std::string& ua) override;
  std::string UserAgent() override;
  void SetZoom(double factor) override;
  double Zoom() override;
  void Eval(const std::string& script) override;
  void CallAsyncFunction(const std::string& body, std::function<void(Result<std::string>)> done) override;
  void CapturePage(std::function<void(Result<platform::Bytes>)> done) override;
  void PrintToPDF(const platform::PDFOptions& options, std::function<void(Result<platform::Bytes>)> done) override;
  void Print() override;
  void OpenDevTools() override;
  void CloseDevTools() override;
  bool IsDevToolsOpened() override;
  std::uintptr_t Handle() override { return reinterpret_cast<std::uintptr_t>(hwnd); }
  std::uintptr_t WebViewHandle() override { return reinterpret_cast<std::uintptr_t>(webview); }
  platform::Surface* Surface() override { return nullptr; }
  std::vector<std::string> DroppedFiles() override { return std::exchange(dropped, {}); }
};

// ---------------------------------------------------------------- monitors

// MonitorFromPoint, nearest monitor.
HMONITOR monitorAt(int x, int y);
// The effective DPI of a monitor, else the system's.
unsigned monitorDPI(HMONITOR monitor);

// ---------------------------------------------------------------- web view hooks

// What a window asks of its web view (webview.cpp).

// Starts the one web view environment of the process.
Result<void> startWebViewEnvironment(Backend& b);
// Creates the window's web view now, or once the environment exists.
void requestWebView(window& w);
// The window's client area changed: the web view follows it.
void resizeWebView(window& w);
// The window moved: the web view is told.
void webViewMoved(window& w);
// The keyboard focus goes into the web view.
void focusWebView(window& w);
// The web view's background follows the window's colour and material.
void applyWebViewBackground(window& w);
// Closes the web view and releases its objects, when there is one.
void releaseWebView(window& w);

}  // namespace wexa::windows
