// Framework windows and their pages.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wexa/channel_ids.hpp"
#include "wexa/codec.hpp"
#include "wexa/color.hpp"
#include "wexa/context.hpp"
#include "wexa/error.hpp"
#include "wexa/events.hpp"
#include "wexa/internal/platform/platform.hpp"
#include "wexa/json.hpp"

namespace wexa {

class Window;
class Page;
class Menu;
class channel;

namespace detail {
class WindowState;
}

using TitleBarStyle = std::string;  // "", "hidden" or "hiddenInset"
using Vibrancy = std::string;
using Point = platform::Point;

// Developer tools: 0 = only in development mode, 1 = always, other = never.
using DevTools = int;

struct PageOptions {
  std::string PreloadScript;                // injected after the bridge into every document
  std::vector<std::string> TrustedOrigins;  // origins whose pages may call bound methods
  wexa::DevTools DevTools = 0;
  double ZoomFactor = 0;  // <= 0: 1
  std::string UserAgent;  // empty: the engine's
};

struct WindowOptions {
  std::string Title;  // empty: the application's name
  std::string URL;    // loaded after creation when set
  int Width = 0;      // 0: 800
  int Height = 0;     // 0: 600
  bool UseContentSize = false;
  int X = 0;  // X and Y both 0: centred
  int Y = 0;
  int MinWidth = 0;
  int MinHeight = 0;
  int MaxWidth = 0;
  int MaxHeight = 0;
  bool Hidden = false;
  bool Frameless = false;
  wexa::TitleBarStyle TitleBarStyle;
  std::optional<Point> TrafficLightPosition;
  int TitleBarHeight = 0;  // negative: 0
  bool DisableResize = false;
  bool DisableMove = false;
  bool DisableMinimize = false;
  bool DisableMaximize = false;
  bool DisableClose = false;
  bool DisableFullScreen = false;
  bool DisableShadow = false;
  bool AlwaysOnTop = false;
  bool FullScreen = false;
  bool Maximized = false;
  bool SkipTaskbar = false;
  bool AutoHideMenuBar = false;
  bool Transparent = false;
  std::string BackgroundColor;  // colour syntax; empty: the backend's default
  wexa::Vibrancy Vibrancy;
  double Opacity = 0;  // <= 0 or > 1: 1
  std::shared_ptr<wexa::Window> Parent;
  bool Modal = false;
  PageOptions Page;
  std::string StateKey;  // remember and restore the geometry under this key
};

struct Rectangle {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const Rectangle&) const = default;
};

using ProgressState = std::string;
struct ProgressBar {
  ProgressState State;
  double Value = 0;
};

// A page's request to open a window.
struct WindowOpenRequest {
  std::string URL;
  std::string FrameName;
  int Width = 0;
  int Height = 0;
};

// "wexa: javascript error: <message>": the page's script threw.
struct EvalError {
  std::string Message;
  Error error() const { return Error("wexa: javascript error: " + Message); }
};

// One host-to-page message, kept as three runs so that the value's JSON is
// encoded once and copied once, into the batch.
struct message {
  std::string head;
  std::string value;
  std::string tail;
  std::size_t size() const { return head.size() + value.size() + tail.size(); }
};

// Page-side closes that arrive before their channel exists are remembered,
// at most this many.
inline constexpr std::size_t maxClosedEarly = 1024;

// Held messages wait for DOM-ready; beyond this many the oldest are lost.
inline constexpr std::size_t maxHeldMessages = 1024;

// Creates a window. Any thread once the application is ready (other threads
// wait for readiness); creation runs on the main thread. Misuse (an invalid
// background colour, the main thread before ready) stops the program.
std::shared_ptr<Window> NewWindow(WindowOptions options);

// The live windows, in creation order.
std::vector<std::shared_ptr<Window>> Windows();
// The window that last gained focus and has neither lost it nor closed.
std::shared_ptr<Window> FocusedWindow();

// The web content of a window.
class Page {
 public:
  explicit Page(wexa::Window& w) : w_(w) {}
  wexa::Window& Window() const { return w_; }

  void Reload();
  void ReloadIgnoringCache();
  void Stop();
  void GoBack();
  void GoForward();
  bool CanGoBack();
  bool CanGoForward();
  bool IsLoading();
  std::string URL();
  void SetZoomFactor(double factor);  // <= 0 is ignored
  double ZoomFactor();
  void SetUserAgent(const std::string& ua);
  std::string UserAgent();
  void OpenDevTools();
  void CloseDevTools();
  bool IsDevToolsOpened();
  void ToggleDevTools();
  void Print();

  // Navigation: a URL without a scheme is resolved against the front end
  // (wexa://localhost/, or the development server); a relative file name
  // against the working folder, the executable's folder and its ../Resources.
  Result<void> LoadURL(const std::string& url);
  Result<void> LoadFile(const std::string& path);
  void LoadHTML(const std::string& html, const std::string& baseURL);

  // Evaluates script (an expression, or a function body) in the page and
  // returns its JSON value; an undefined value gives null and no error.
  Result<JSON> Eval(const std::string& script);
  Result<JSON> EvalContext(const Context& ctx, const std::string& script);

  // Decides about the page's requests to open windows: options allow a
  // window, none refuses it. A null handler restores the default (web links
  // open in the system browser).
  void SetWindowOpenHandler(std::function<std::optional<WindowOptions>(const WindowOpenRequest&)> handler);

  Remover OnWillDownload(std::function<void(DownloadEvent&)> fn);
  Remover OnDownloadDone(std::function<void(Download&)> fn);
  Remover OnPageTitleUpdated(std::function<void(TitleEvent&)> fn);
  Remover OnWillNavigate(std::function<void(NavigateEvent&)> fn);
  Remover OnDidNavigate(std::function<void(const std::string&)> fn);
  Remover OnDOMReady(std::function<void()> fn);
  Remover OnDidFinishLoad(std::function<void()> fn);
  Remover OnDidFailLoad(std::function<void(LoadError&)> fn);
  Remover OnRenderProcessGone(std::function<void(const std::string&)> fn);

 private:
  wexa::Window& w_;
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  std::int64_t ID() const { return id; }
  bool IsDestroyed() const { return destroyed.load(); }
  std::shared_ptr<Window> Parent() const { return parent; }
  wexa::Page* Page() { return &pg; }

  void Show();
  void ShowInactive();
  void Hide();
  bool IsVisible();
  void Focus();
  void Blur();
  bool IsFocused();
  void Minimize();
  bool IsMinimized();
  void Maximize();
  void Unmaximize();
  bool IsMaximized();
  void ToggleMaximize();
  void Restore();
  void SetFullScreen(bool on);
  bool IsFullScreen();
  void ToggleFullScreen();
  void Center();
  void SetTitle(const std::string& title);
  std::string Title();
  void SetBounds(const Rectangle& r);
  Rectangle Bounds();
  void SetContentBounds(const Rectangle& r);
  Rectangle ContentBounds();
  void SetSize(int width, int height);
  std::pair<int, int> Size();
  void SetContentSize(int width, int height);
  std::pair<int, int> ContentSize();
  void SetPosition(int x, int y);
  std::pair<int, int> Position();
  void SetMinimumSize(int width, int height);
  void SetMaximumSize(int width, int height);
  void SetResizable(bool on);
  bool IsResizable();
  void SetMovable(bool on);
  bool IsMovable();
  void SetMinimizable(bool on);
  bool IsMinimizable();
  void SetMaximizable(bool on);
  bool IsMaximizable();
  void SetClosable(bool on);
  bool IsClosable();
  void SetAlwaysOnTop(bool on);
  bool IsAlwaysOnTop();
  void SetHasShadow(bool on);
  bool HasShadow();
  void SetSkipTaskbar(bool on);
  void SetVisibleOnAllWorkspaces(bool on);
  void SetIgnoreMouseEvents(bool on);
  void SetContentProtection(bool on);
  void FlashFrame(bool on);
  void SetAutoHideMenuBar(bool on);
  // The window's own menu bar (null: the application menu); main thread,
  // waiting for it from other threads.
  void SetMenu(std::shared_ptr<wexa::Menu> menu);
  Result<void> SetBackgroundColor(const std::string& color);
  void SetOpacity(double opacity);
  double Opacity();
  void SetVibrancy(const wexa::Vibrancy& material);
  void SetProgressBar(const ProgressBar& p);
  Result<void> SetIcon(const platform::Bytes& image);
  std::uintptr_t NativeHandle();
  Result<platform::Bytes> CapturePage();
  // Asks the close listeners, then closes (children first).
  void Close();
  // Closes without asking.
  void Destroy();

  Remover OnClose(std::function<void(CloseEvent&)> fn) { return onClose.add(std::move(fn)); }
  Remover OnClosed(std::function<void()> fn) { return onClosed.add(std::move(fn)); }
  Remover OnFocus(std::function<void()> fn) { return onFocus.add(std::move(fn)); }
  Remover OnBlur(std::function<void()> fn) { return onBlur.add(std::move(fn)); }
  Remover OnShow(std::function<void()> fn) { return onShow.add(std::move(fn)); }
  Remover OnHide(std::function<void()> fn) { return onHide.add(std::move(fn)); }
  Remover OnReadyToShow(std::function<void()> fn) { return onReadyToShow.add(std::move(fn)); }
  Remover OnResize(std::function<void()> fn) { return onResize.add(std::move(fn)); }
  Remover OnFileDrop(std::function<void(FileDropEvent&)> fn) { return onFileDrop.add(std::move(fn)); }
  Remover OnMove(std::function<void()> fn) { return onMove.add(std::move(fn)); }
  Remover OnMaximize(std::function<void()> fn) { return onMaximize.add(std::move(fn)); }
  Remover OnUnmaximize(std::function<void()> fn) { return onUnmaximize.add(std::move(fn)); }
  Remover OnMinimize(std::function<void()> fn) { return onMinimize.add(std::move(fn)); }
  Remover OnRestore(std::function<void()> fn) { return onRestore.add(std::move(fn)); }
  Remover OnEnterFullScreen(std::function<void()> fn) { return onEnterFullScreen.add(std::move(fn)); }
  Remover OnLeaveFullScreen(std::function<void()> fn) { return onLeaveFullScreen.add(std::move(fn)); }

  // ---- framework internals

  // The secret that prefixes every message the page sends.
  const std::string& secret() const { return secret_; }
  // The current page's context; cancelled when the page goes away.
  Context pageContext();
  // Whether the current page may call bound methods.
  bool isTrusted() const { return trusted.load(); }
  // The backend window; null before creation finished and after close.
  platform::Window* nativeWindow() const { return native.get(); }
  // Queues a message for the page; with hold, it waits for DOM-ready.
  void enqueue(bool hold, message m);
  // Queues an event for the page (held until DOM-ready); an encoding failure
  // sends nothing.
  void sendEvent(const std::string& name, const std::string& payloadJSON);
  // Delivers the queued messages in one evaluation (main thread).
  void flush();
  // The page's "dom-ready" (main thread).
  void domReadyReceived();
  // Evaluates script and returns the raw JSON text of its value.
  Result<std::string> eval(const Context& ctx, const std::string& script);
  // The close request (main thread): true when the window is gone afterwards.
  bool close();
  // Immediate destruction (main thread).
  void destroy();
  // Files dropped on the page at (x, y).
  void filesDropped(const std::vector<std::string>& paths, int x, int y);
  // Hands the window's own menu, if any, to the native window again (main thread).
  void refreshMenu();
  // Follows a theme change when the background differs by theme (main thread).
  void applyThemeBackground();
  // A message posted by the page (main thread).
  void route(const std::string& text);
  // Channels of the current page: registration by a call made in pageCtx
  // (refused when that page is gone; reports a close that came first),
  // look-up, and removal of a closed one.
  struct ChannelRegistration {
    bool registered = false;
    bool closedEarly = false;
  };
  ChannelRegistration registerChannel(const std::shared_ptr<channel>& ch, const Context& pageCtx);
  std::shared_ptr<channel> lookupChannel(std::int64_t id);
  void forgetChannel(std::int64_t id, const channel* ch);
  // The page closed channel id; before the call registered it, remembered,
  // after the host finished with it, ignored.
  void pageClosedChannel(std::int64_t id, const std::string& token);

  listeners<std::function<void(CloseEvent&)>> onClose;
  listeners<std::function<void()>> onClosed;
  listeners<std::function<void()>> onFocus;
  listeners<std::function<void()>> onBlur;
  listeners<std::function<void()>> onShow;
  listeners<std::function<void()>> onHide;
  listeners<std::function<void()>> onReadyToShow;
  listeners<std::function<void()>> onResize;
  listeners<std::function<void(FileDropEvent&)>> onFileDrop;
  listeners<std::function<void(DownloadEvent&)>> onWillDownload;
  listeners<std::function<void(Download&)>> onDownloadDone;
  listeners<std::function<void()>> onMove;
  listeners<std::function<void()>> onMaximize;
  listeners<std::function<void()>> onUnmaximize;
  listeners<std::function<void()>> onMinimize;
  listeners<std::function<void()>> onRestore;
  listeners<std::function<void()>> onEnterFullScreen;
  listeners<std::function<void()>> onLeaveFullScreen;
  listeners<std::function<void(TitleEvent&)>> onPageTitleUpdated;
  listeners<std::function<void(NavigateEvent&)>> onWillNavigate;
  listeners<std::function<void(const std::string&)>> onDidNavigate;
  listeners<std::function<void()>> onDOMReady;
  listeners<std::function<void()>> onDidFinishLoad;
  listeners<std::function<void(LoadError&)>> onDidFailLoad;
  listeners<std::function<void(const std::string&)>> onRenderGone;

 private:
  friend std::shared_ptr<Window> NewWindow(WindowOptions options);
  friend std::shared_ptr<Window> newWindow(std::optional<Background> bg, std::uintptr_t nativeRequest,
                                           WindowOptions options);
  friend class Page;
  class Handler;

  Window();

  // Runs op on the native window, on the main thread; nothing once it is gone.
  void doNative(std::function<void(platform::Window&)> op);
  template <typename T>
  T getNative(std::function<T(platform::Window&)> query);
  void resetPage();
  platform::Window* openRequested(const platform::NewWindowRequest& request);
  std::optional<Color> backgroundColor();
  void restoreState(platform::WindowOptions& options);
  void initState(const platform::WindowOptions& options);
  void sendTitleBar();
  void readyToShow();
  void closed();
  void stateChanged();
  void closeState();

  std::int64_t id = 0;
  std::shared_ptr<Window> parent;
  wexa::Page pg{*this};
  std::string secret_;
  std::shared_ptr<platform::Window> native;  // main thread
  std::shared_ptr<platform::Window> retired;  // kept after close: the backend may still report late
  std::atomic<bool> destroyed{false};
  bool shown = false;      // main thread
  bool readyShow = false;  // main thread
  std::optional<Background> background;  // main thread
  bool hiddenTitleBar = false;
  std::shared_ptr<wexa::Menu> menu;  // main thread
  std::string stateKey;
  std::shared_ptr<detail::WindowState> state;
  std::atomic<bool> trusted{false};
  std::vector<std::string> trustedOrigins;
  std::unique_ptr<Handler> handler;

  std::mutex mu;  // guards the fields below
  std::function<std::optional<WindowOptions>(const WindowOpenRequest&)> openHandler;
  Context pageCtx;
  std::function<void()> pageCancel;
  std::map<std::int64_t, std::shared_ptr<channel>> channels;
  std::map<std::int64_t, std::string> closedEarly;
  finishedChannels finishedIDs;  // of the current page

  std::mutex outMu;  // guards the fields below
  std::vector<message> outbox;
  bool flushing = false;
  std::deque<message> held;
  bool domReady = false;
};

// Creates a window on the main thread from parsed options: the common body of
// NewWindow and of windows opened by pages (nativeRequest non-zero).
std::shared_ptr<Window> newWindow(std::optional<Background> bg, std::uintptr_t nativeRequest, WindowOptions options);

// Evaluates script in the page and decodes its JSON value into T; an
// undefined value gives T's zero value and no error.
template <typename T>
Result<T> EvalAs(wexa::Page* page, const std::string& script) {
  if (page == nullptr) return fail("wexa: the window shows Content, not a web page");
  auto raw = page->Window().eval(Context(), script);
  if (!raw) return fail(raw.error());
  if (raw->empty()) return T{};
  return decodeJSON<T>(*raw);
}

namespace detail {
// Joins windows to the application's lifecycle (quit, theme, dialogs' owners).
void installWindowHooks();
// Sets every window's background for the current system theme.
void updateBackgrounds();
// Tests only: forgets every window.
void resetWindows();
}  // namespace detail

}  // namespace wexa
