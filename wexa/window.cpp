// Framework windows: creation, the registry, operations, events and the close
// sequence, and the page's outbound queue and script evaluation.
#if defined(_WIN32)
// rand_s, the C runtime's cryptographically secure generator (the system's
// own random source), is declared only on request, before any C header.
#define _CRT_RAND_S
#include <stdlib.h>
#endif

#include "wexa/window.hpp"

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <limits>
#include <thread>

#if !defined(_WIN32)
#include <sys/random.h>
#endif

#include "wexa/app.hpp"
#include "wexa/channel.hpp"
#include "wexa/frontend.hpp"
#include "wexa/http_url.hpp"
#include "wexa/internal/bridge/bridge.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/ipc.hpp"
#include "wexa/loop.hpp"
#include "wexa/menu.hpp"
#include "wexa/modules.hpp"
#include "wexa/paths.hpp"
#include "wexa/protocol.hpp"
#include "wexa/window_state.hpp"

namespace wexa {

namespace {

struct Registry {
  std::mutex mu;
  // Holding shared_ptrs keeps every open window alive until closed() erases it; focused is weak so
  // it never keeps a closed window alive.
  std::vector<std::shared_ptr<Window>> list;  // live windows in creation order
  std::weak_ptr<Window> focused;
  // Incremented under mu for each new window, so IDs start at 1 and are reset only by
  // resetWindows.
  std::int64_t lastID = 0;
};

Registry& registry() {
  static Registry r;
  return r;
}

// How many closed-handling runs are destroying child windows (main thread).
int closingDepth = 0;

// Installs the window hooks during static initialization of this file.
[[maybe_unused]] const bool hooksInstalled = (detail::installWindowHooks(), true);

constexpr std::string_view base32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// On Windows each rand_s call yields 32 bits, spread over four bytes from the low end; for 26
// bytes that is seven calls, with two bytes taken from the last. getrandom may return fewer bytes
// than asked or be interrupted, so the loop continues until the buffer is full, and any other
// failure is fatal.
void secureRandom(std::span<std::uint8_t> out) {
#if defined(_WIN32)
  for (std::size_t at = 0; at < out.size(); at += 4) {
    unsigned int word = 0;
    if (rand_s(&word) != 0) fatal("wexa: the system's random source failed");
    for (std::size_t i = 0; i < 4 && at + i < out.size(); ++i) out[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
  }
#else
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("wexa: the system's random source failed");
    }
    got += static_cast<std::size_t>(n);
  }
#endif
}

// 26 characters of base32, each from one random byte.
std::string makeSecret() {
  // 256 is a multiple of 32, so b % 32 maps exactly eight byte values to each character. The 26
  // characters carry 130 random bits.
  std::array<std::uint8_t, 26> bytes{};
  secureRandom(bytes);
  std::string s;
  for (const auto b : bytes) s.push_back(base32Alphabet[b % 32]);
  return s;
}

// The payload of the "wexa:title-bar" event, in CSS pixels.
struct titleBarPayload {
  double height = 0;
  double left = 0;
  double right = 0;
};
// These keys are the JSON field names the page receives in the title-bar event.
WEXA_RECORD(titleBarPayload, (height, "height"), (left, "left"), (right, "right"));

// Fills in defaults: the app name as title, 800x600 when no size is given, centring when X and Y
// are both zero, opacity 1 outside (0,1], and zoom 1 when not positive. DevTools is 0 to follow
// IsDev, 1 for on, and anything else for off.
platform::WindowOptions platformOptions(const Window& w, const WindowOptions& o) {
  platform::WindowOptions p;
  p.Title = o.Title.empty() ? App.Name() : o.Title;
  p.X = o.X;
  p.Y = o.Y;
  p.Center = o.X == 0 && o.Y == 0;
  p.Width = o.Width != 0 ? o.Width : 800;
  p.Height = o.Height != 0 ? o.Height : 600;
  p.UseContentSize = o.UseContentSize;
  p.MinSize = {o.MinWidth, o.MinHeight};
  p.MaxSize = {o.MaxWidth, o.MaxHeight};
  p.Resizable = !o.DisableResize;
  p.Movable = !o.DisableMove;
  p.Minimizable = !o.DisableMinimize;
  p.Maximizable = !o.DisableMaximize;
  p.Closable = !o.DisableClose;
  p.Fullscreenable = !o.DisableFullScreen;
  p.HasShadow = !o.DisableShadow;
  p.Focusable = true;
  p.AlwaysOnTop = o.AlwaysOnTop;
  p.FullScreen = o.FullScreen;
  p.Maximized = o.Maximized;
  p.SkipTaskbar = o.SkipTaskbar;
  p.Frameless = o.Frameless;
  p.Transparent = o.Transparent;
  p.AutoHideMenu = o.AutoHideMenuBar;
  p.TitleBarStyle = o.TitleBarStyle;
  p.Vibrancy = o.Vibrancy;
  p.Modal = o.Modal;
  p.TitleBarHeight = std::max(o.TitleBarHeight, 0);
  p.TrafficLightPosition = o.TrafficLightPosition;
  p.Opacity = o.Opacity <= 0 || o.Opacity > 1 ? 1 : o.Opacity;
  if (o.Parent) p.Parent = o.Parent->nativeWindow();
  p.UserAgent = o.Page.UserAgent;
  p.Zoom = o.Page.ZoomFactor <= 0 ? 1 : o.Page.ZoomFactor;
  p.DevTools = o.Page.DevTools == 0 ? IsDev() : o.Page.DevTools == 1;
  if (const auto& schemes = detail::hooks().registeredSchemes) p.Schemes = schemes();
  // The bridge script embeds the window's ID and secret, so newWindow assigns both before calling
  // this.
  p.UserScripts.push_back({bridge::Script(bridge::platformName, w.ID(), bridge::frameworkVersion, w.secret()), false, false});
  if (!o.Page.PreloadScript.empty()) p.UserScripts.push_back({o.Page.PreloadScript, false, false});
  return p;
}

}  // namespace

// Gives the keys of the "wexa:file-drop" payload sent to trusted pages.
WEXA_RECORD(FileDropEvent, (Paths, "paths"), (X, "x"), (Y, "y"));

// ---------------------------------------------------------------- handler

class Window::Handler final : public platform::WindowHandler {
 public:
  // Turns platform callbacks into the Window's listener events. The Window owns the handler, so w_
  // lives at least as long.
  explicit Handler(Window& w) : w_(w) {}

  void Blurred() override {
    {
      auto& r = registry();
      const std::lock_guard lock(r.mu);
      // Clears the focus entry only if it still names this window; another window may already have
      // taken focus.
      if (r.focused.lock().get() == &w_) r.focused.reset();
    }
    w_.onBlur.fire();
  }
  // closed() returns at once when native is already gone, so a report after destroy() does
  // nothing.
  void Closed() override { w_.closed(); }
  void ClosedByPage() override { w_.close(); }
  void DownloadFinished(const std::string& url, const std::string& path, const std::optional<Error>& err) override {
    Download d{url, path, err};
    w_.onDownloadDone.fire(d);
  }
  std::string DownloadStarted(const std::string& url, const std::string& suggestedName) override {
    DownloadEvent e;
    e.URL = url;
    e.SuggestedName = suggestedName;
    w_.onWillDownload.fire(e);
    // A prevented download returns an empty path; otherwise the download goes to the path the
    // listeners set.
    return e.DefaultPrevented() ? std::string() : e.Path;
  }
  void EnteredFullScreen() override { changed(w_.onEnterFullScreen); }
  void Focused() override {
    {
      auto& r = registry();
      const std::lock_guard lock(r.mu);
      r.focused = w_.weak_from_this();
    }
    w_.onFocus.fire();
  }
  void LeftFullScreen() override { changed(w_.onLeaveFullScreen); }
  void LoadFailed(const std::string& url, int code, const std::string& description) override {
    LoadError e{url, code, description};
    w_.onDidFailLoad.fire(e);
    if (const auto& h = detail::hooks().signalDevReady) h();
  }
  void LoadFinished() override {
    w_.onDidFinishLoad.fire();
    w_.readyToShow();
  }
  void Maximized() override { changed(w_.onMaximize); }
  void Message(const std::string& text) override { w_.route(text); }
  void Minimized() override { changed(w_.onMinimize); }
  void Moved() override { changed(w_.onMove); }
  // Trust is decided anew for each committed URL. domReady is cleared under outMu so that held
  // events wait for the new page's dom-ready, and resetPage cancels the old page's context and
  // drops its channels.
  void NavigationCommitted(const std::string& url) override {
    const auto& trust = detail::hooks().isTrusted;
    w_.trusted = trust ? trust(url, w_.trustedOrigins) : false;
    {
      const std::lock_guard lock(w_.outMu);
      w_.domReady = false;
    }
    w_.resetPage();
    w_.onDidNavigate.fire(url);
  }
  void NavigationStarted(const std::string&) override {}
  platform::Window* NewWindow(const platform::NewWindowRequest& req) override { return w_.openRequested(req); }
  bool PermissionRequested(const std::vector<std::string>& permissions, const std::string& origin) override {
    const auto& h = detail::hooks().permissionRequested;
    return h ? h(w_, permissions, origin) : false;
  }
  void RenderProcessGone(const std::string& reason) override { w_.onRenderGone.fire(reason); }
  void Resized() override { changed(w_.onResize); }
  void Restored() override { changed(w_.onRestore); }
  void SchemeDownload(const std::string&) override {}
  // Without a serving hook, the responder is failed so that the request still gets an answer.
  void SchemeRequest(platform::SchemeRequest request) override {
    if (const auto& h = detail::hooks().serveScheme) {
      h(w_, std::move(request));
    } else if (request.Responder) {
      request.Responder->Fail(Error("wexa: no handler serves this scheme"));
    }
  }
  bool ShouldClose() override {
    CloseEvent e;
    e.Window = &w_;
    w_.onClose.fire(e);
    if (e.DefaultPrevented()) return false;
    // The saved state is captured here, while the native window still exists, before the platform
    // goes on to close it.
    w_.closeState();
    return true;
  }
  bool SurfaceEvent(const platform::SurfaceEvent&) override { return false; }
  void TitleBarChanged() override { w_.sendTitleBar(); }
  void TitleChanged(const std::string& title) override {
    // Empty titles are ignored. A listener that prevents the default keeps the window's title
    // unchanged.
    if (title.empty()) return;
    TitleEvent e;
    e.Title = title;
    w_.onPageTitleUpdated.fire(e);
    if (!e.DefaultPrevented() && w_.native) w_.native->SetTitle(title);
  }
  void Unmaximized() override { changed(w_.onUnmaximize); }
  bool WillNavigate(const platform::Navigation& nav) override {
    // Only main-frame navigations that are not reloads reach the listeners; everything else is
    // allowed.
    if (!nav.IsMainFrame || nav.IsReload) return true;
    NavigateEvent e;
    e.URL = nav.URL;
    e.UserInitiated = nav.UserInitiated;
    w_.onWillNavigate.fire(e);
    return !e.DefaultPrevented();
  }

 private:
  void changed(listeners<std::function<void()>>& list) {
    // The persisted state is updated before listeners run.
    w_.stateChanged();
    list.fire();
  }
  Window& w_;
};

// ---------------------------------------------------------------- creation

Window::Window() : handler(std::make_unique<Handler>(*this)) {}

// Defined here, where Handler is a complete type.
Window::~Window() = default;

// Runs on the main thread. The ID and secret come first because platformOptions embeds them. The
// background colour is computed before a Transparent window drops background, so theme changes
// later skip it. Saved state may overwrite po before the native window exists, and initState needs
// native set. The window is registered before onWindowCreated fires.
std::shared_ptr<Window> newWindow(std::optional<Background> bg, std::uintptr_t nativeRequest, WindowOptions options) {
  std::shared_ptr<Window> w(new Window());
  {
    auto& r = registry();
    const std::lock_guard lock(r.mu);
    w->id = ++r.lastID;
  }
  w->secret_ = makeSecret();
  w->parent = options.Parent;
  w->trustedOrigins = options.Page.TrustedOrigins;
  w->stateKey = options.StateKey;
  w->background = bg;
  w->hiddenTitleBar =
      !options.Frameless && (options.TitleBarStyle == "hidden" || options.TitleBarStyle == "hiddenInset");
  w->resetPage();

  platform::WindowOptions po = platformOptions(*w, options);
  po.BackgroundColor = w->backgroundColor();
  po.Surface = false;
  po.Native = nativeRequest;
  if (options.Transparent) w->background.reset();
  w->restoreState(po);

  auto created = backend().NewWindow(po, *w->handler);
  // A failure to create the native window ends the program.
  if (!created) exitWithError(fmt::format("wexa: cannot create window: {}", created.error()));
  w->native = std::move(*created);
  w->initState(po);
  {
    auto& r = registry();
    const std::lock_guard lock(r.mu);
    r.list.push_back(w);
  }
  App.onWindowCreated.fire(*w);
  if (!options.URL.empty()) {
    // A URL that cannot be loaded is logged; the window is still returned.
    if (auto r = w->pg.LoadURL(options.URL); !r) logf("wexa: window {}: {}", w->ID(), r.error());
  }
  if (!options.Hidden) w->Show();
  return w;
}

std::shared_ptr<Window> NewWindow(WindowOptions options) {
  std::optional<Background> bg;
  // A bad colour is fatal here, unlike in openRequested, where it is only logged.
  if (!options.BackgroundColor.empty()) {
    auto parsed = parseBackground(options.BackgroundColor);
    if (!parsed) fatal(parsed.error().message());
    bg = *parsed;
  }
  // Other threads wait until the app is ready; on the main thread, waiting would block the loop,
  // so calling too early is fatal instead.
  if (!isMainThread()) {
    App.waitReady();
  } else if (!App.IsReady()) {
    fatal("wexa: NewWindow called before the application is ready; create windows in App.WhenReady");
  }
  std::shared_ptr<Window> w;
  onMain([&] { w = newWindow(bg, 0, std::move(options)); });
  // onMain did not run, so callers receive a window object that reports itself destroyed instead
  // of null.
  if (!w) {
    // The main loop has stopped: a window that is already gone.
    w.reset(new Window());
    w->destroyed = true;
  }
  return w;
}

std::vector<std::shared_ptr<Window>> Windows() {
  auto& r = registry();
  const std::lock_guard lock(r.mu);
  return r.list;
}

std::shared_ptr<Window> FocusedWindow() {
  auto& r = registry();
  const std::lock_guard lock(r.mu);
  return r.focused.lock();
}

namespace detail {

void resetWindows() {
  auto& r = registry();
  // The windows are swapped out under the lock and released when old goes out of scope, after the
  // lock has been dropped.
  std::vector<std::shared_ptr<Window>> old;
  {
    const std::lock_guard lock(r.mu);
    old.swap(r.list);
    r.focused.reset();
    r.lastID = 0;
  }
  closingDepth = 0;
}

void installWindowHooks() {
  installCallHooks();
  installProtocolHooks();
  installFrontendHooks();
  hooks().closeWindowsForQuit = [] {
    // Windows are closed in creation order, stopping at the first one whose listeners refuse; the
    // ones before it stay closed.
    for (const auto& w : Windows()) {
      if (!w->close()) return false;
    }
    return true;
  };
  hooks().backendWindow = [](Window* w) { return w == nullptr ? nullptr : w->nativeWindow(); };
  const auto previous = hooks().themeChanged;
  // The previous hook is kept and called first, so several installers can chain on themeChanged.
  hooks().themeChanged = [previous] {
    if (previous) previous();
    updateBackgrounds();
  };
}

void updateBackgrounds() {
  for (const auto& w : Windows()) w->applyThemeBackground();
}

}  // namespace detail

std::optional<Color> Window::backgroundColor() {
  if (!background) return std::nullopt;
  // Equal light and dark colours skip the theme query.
  if (background->light == background->dark) return background->light;
  return backend().Theme().IsDark() ? background->dark : background->light;
}

void Window::applyThemeBackground() {
  // Only windows whose colour depends on the theme are repainted.
  if (native && background && background->light != background->dark) {
    if (const auto c = backgroundColor()) native->SetBackgroundColor(*c);
  }
}

// ---------------------------------------------------------------- operations

void Window::doNative(std::function<void(platform::Window&)> op) {
  // onMain either runs the function before returning or not at all once the loop has stopped
  // (CapturePage's ran flag relies on this), so capturing op by reference is sound. A destroyed
  // window skips op silently.
  onMain([this, &op] {
    if (native) op(*native);
  });
}

template <typename T>
T Window::getNative(std::function<T(platform::Window&)> query) {
  // A destroyed window or a stopped loop yields T{}: false, 0, an empty string or an empty
  // rectangle.
  return onMainValue<T>([this, &query]() -> T { return native ? query(*native) : T{}; });
}

void Window::Show() {
  onMain([this] {
    if (!native) return;
    // onShow fires only on a change from hidden to visible; shown is set either way.
    const bool was = native->IsVisible();
    native->Show();
    shown = true;
    if (!was) onShow.fire();
  });
}

void Window::ShowInactive() {
  onMain([this] {
    if (!native) return;
    const bool was = native->IsVisible();
    native->ShowInactive();
    shown = true;
    if (!was) onShow.fire();
  });
}

void Window::Hide() {
  onMain([this] {
    // Hiding a window that is not visible fires no onHide.
    if (!native || !native->IsVisible()) return;
    native->Hide();
    onHide.fire();
  });
}

// Each macro defines a member that runs the platform method of the same name on the main thread:
// queries return bool, actions take nothing, and flags take one bool.
#define WEXA_WINDOW_QUERY(Name) \
  bool Window::Name() { return getNative<bool>([](platform::Window& n) { return n.Name(); }); }
#define WEXA_WINDOW_ACTION(Name) \
  void Window::Name() { doNative([](platform::Window& n) { n.Name(); }); }
#define WEXA_WINDOW_FLAG(Name) \
  void Window::Name(bool on) { doNative([on](platform::Window& n) { n.Name(on); }); }

WEXA_WINDOW_QUERY(IsVisible)
WEXA_WINDOW_QUERY(IsFocused)
WEXA_WINDOW_QUERY(IsMinimized)
WEXA_WINDOW_QUERY(IsMaximized)
WEXA_WINDOW_QUERY(IsFullScreen)
WEXA_WINDOW_QUERY(IsResizable)
WEXA_WINDOW_QUERY(IsMovable)
WEXA_WINDOW_QUERY(IsMinimizable)
WEXA_WINDOW_QUERY(IsMaximizable)
WEXA_WINDOW_QUERY(IsClosable)
WEXA_WINDOW_QUERY(IsAlwaysOnTop)
WEXA_WINDOW_QUERY(HasShadow)
WEXA_WINDOW_ACTION(Focus)
WEXA_WINDOW_ACTION(Blur)
WEXA_WINDOW_ACTION(Minimize)
WEXA_WINDOW_ACTION(Maximize)
WEXA_WINDOW_ACTION(Unmaximize)
WEXA_WINDOW_ACTION(Restore)
WEXA_WINDOW_ACTION(Center)
WEXA_WINDOW_FLAG(SetFullScreen)
WEXA_WINDOW_FLAG(SetResizable)
WEXA_WINDOW_FLAG(SetMovable)
WEXA_WINDOW_FLAG(SetMinimizable)
WEXA_WINDOW_FLAG(SetMaximizable)
WEXA_WINDOW_FLAG(SetClosable)
WEXA_WINDOW_FLAG(SetAlwaysOnTop)
WEXA_WINDOW_FLAG(SetHasShadow)
WEXA_WINDOW_FLAG(SetSkipTaskbar)
WEXA_WINDOW_FLAG(SetVisibleOnAllWorkspaces)
WEXA_WINDOW_FLAG(SetIgnoreMouseEvents)
WEXA_WINDOW_FLAG(SetContentProtection)
WEXA_WINDOW_FLAG(FlashFrame)
#undef WEXA_WINDOW_QUERY
#undef WEXA_WINDOW_ACTION
#undef WEXA_WINDOW_FLAG

void Window::ToggleMaximize() {
  // The check and the change run in one main-thread step, so nothing can change the state between
  // them.
  doNative([](platform::Window& n) {
    if (n.IsMaximized()) {
      n.Unmaximize();
    } else {
      n.Maximize();
    }
  });
}

void Window::ToggleFullScreen() {
  doNative([](platform::Window& n) { n.SetFullScreen(!n.IsFullScreen()); });
}

void Window::SetTitle(const std::string& title) {
  doNative([&title](platform::Window& n) { n.SetTitle(title); });
}

std::string Window::Title() {
  return getNative<std::string>([](platform::Window& n) { return n.Title(); });
}

namespace {
platform::Rect toRect(const Rectangle& r) { return {r.X, r.Y, r.Width, r.Height}; }
Rectangle fromRect(const platform::Rect& r) { return {r.X, r.Y, r.Width, r.Height}; }
}  // namespace

void Window::SetBounds(const Rectangle& r) {
  doNative([&r](platform::Window& n) { n.SetBounds(toRect(r)); });
}
Rectangle Window::Bounds() {
  return getNative<Rectangle>([](platform::Window& n) { return fromRect(n.Bounds()); });
}
void Window::SetContentBounds(const Rectangle& r) {
  doNative([&r](platform::Window& n) { n.SetContentBounds(toRect(r)); });
}
Rectangle Window::ContentBounds() {
  return getNative<Rectangle>([](platform::Window& n) { return fromRect(n.ContentBounds()); });
}
void Window::SetSize(int width, int height) {
  // The current bounds are read and replaced in the same main-thread step, keeping the position.
  // The setters below work the same way.
  doNative([=](platform::Window& n) {
    const auto b = n.Bounds();
    n.SetBounds({b.X, b.Y, width, height});
  });
}
std::pair<int, int> Window::Size() {
  // A destroyed window gives 0x0 here, and 0,0 in Position.
  const auto b = Bounds();
  return {b.Width, b.Height};
}
void Window::SetContentSize(int width, int height) {
  doNative([=](platform::Window& n) {
    const auto b = n.ContentBounds();
    n.SetContentBounds({b.X, b.Y, width, height});
  });
}
std::pair<int, int> Window::ContentSize() {
  const auto b = ContentBounds();
  return {b.Width, b.Height};
}
void Window::SetPosition(int x, int y) {
  doNative([=](platform::Window& n) {
    const auto b = n.Bounds();
    n.SetBounds({x, y, b.Width, b.Height});
  });
}
std::pair<int, int> Window::Position() {
  const auto b = Bounds();
  return {b.X, b.Y};
}
void Window::SetMinimumSize(int width, int height) {
  doNative([=](platform::Window& n) { n.SetMinimumSize({width, height}); });
}
void Window::SetMaximumSize(int width, int height) {
  doNative([=](platform::Window& n) { n.SetMaximumSize({width, height}); });
}
void Window::SetAutoHideMenuBar(bool on) {
  doNative([on](platform::Window& n) { n.SetAutoHideMenu(on); });
}

void Window::SetMenu(std::shared_ptr<wexa::Menu> m) {
  onMain([this, &m] {
    // The menu is kept even when the native window is gone, and the platform receives a snapshot
    // of it.
    menu = std::move(m);
    if (!native) return;
    const auto snap = detail::menuSnapshot(menu.get());
    native->SetMenu(snap.get());
  });
}

void Window::refreshMenu() {
  // Calls native directly without onMain, so it must run on the main thread.
  if (!menu || !native) return;
  const auto snap = detail::menuSnapshot(menu.get());
  native->SetMenu(snap.get());
}

Result<void> Window::SetBackgroundColor(const std::string& color) {
  auto bg = parseBackground(color);
  // Parse errors are returned before the main thread is involved. A destroyed window leaves
  // background unchanged and still reports success.
  if (!bg) return fail(bg.error());
  onMain([this, &bg] {
    if (!native) return;
    background = *bg;
    if (const auto c = backgroundColor()) native->SetBackgroundColor(*c);
  });
  return {};
}

void Window::SetOpacity(double opacity) {
  const double v = std::clamp(opacity, 0.0, 1.0);
  doNative([v](platform::Window& n) { n.SetOpacity(v); });
}
double Window::Opacity() {
  return getNative<double>([](platform::Window& n) { return n.Opacity(); });
}
void Window::SetVibrancy(const wexa::Vibrancy& material) {
  doNative([&material](platform::Window& n) { n.SetVibrancy(material); });
}

void Window::SetProgressBar(const ProgressBar& p) {
  const double value = std::clamp(p.Value, 0.0, 1.0);
  // A value above zero with no state means "normal"; for example, Value 1.7 with an empty state
  // becomes 1.0 and "normal", while Value 0 keeps the empty state.
  const std::string progress = p.State.empty() && value > 0 ? "normal" : p.State;
  doNative([&](platform::Window& n) { n.SetProgressBar(progress, value); });
}

Result<void> Window::SetIcon(const platform::Bytes& image) {
  return getNative<Result<void>>([&image](platform::Window& n) { return n.SetIcon(image); });
}

std::uintptr_t Window::NativeHandle() {
  return getNative<std::uintptr_t>([](platform::Window& n) { return n.Handle(); });
}

Result<platform::Bytes> Window::CapturePage() {
  // The platform callback fills slot, and await blocks until it does.
  auto slot = newSlot<platform::Bytes>();
  bool ran = false;
  bool started = false;
  onMain([&] {
    ran = true;
    if (!native) return;
    started = true;
    native->CapturePage([slot](Result<platform::Bytes> r) { deliver(slot, std::move(r)); });
  });
  // A stopped loop and a destroyed window are reported as different errors.
  if (!ran) return fail(errLoopStopped());
  if (!started) return fail("wexa: window has been destroyed");
  return await(slot);
}

void Window::Close() {
  onMain([this] { close(); });
}

void Window::Destroy() {
  onMain([this] { destroy(); });
}

// ---------------------------------------------------------------- closing

bool Window::close() {
  // An already destroyed window counts as closed; only a listener that prevents the default makes
  // this return false.
  if (!native) return true;
  CloseEvent e;
  e.Window = this;
  onClose.fire(e);
  if (e.DefaultPrevented()) return false;
  destroy();
  return true;
}

void Window::destroy() {
  // Unlike close(), this fires no onClose. The state is saved before the native window goes.
  if (!native) return;
  closeState();
  // The local copy keeps the platform window referenced during Close, even if a callback inside it
  // moves native away.
  const auto n = native;
  n->Close();
  closed();  // a Closed report that follows is ignored
}

void Window::closed() {
  if (!native) return;
  const auto self = shared_from_this();  // the registry may hold the last reference
  // retired keeps the platform object alive after native is cleared.
  retired = std::move(native);
  native.reset();
  destroyed = true;
  std::vector<std::shared_ptr<Window>> children;
  {
    auto& r = registry();
    const std::lock_guard lock(r.mu);
    std::erase(r.list, self);
    if (r.focused.lock() == self) r.focused.reset();
    // Children are collected under the lock and destroyed after it is released, because each
    // child's closed() locks the registry again.
    for (const auto& w : r.list) {
      if (w->parent == self) children.push_back(w);
    }
  }
  // For a parent P with child C, C's closed() sees a depth of 1 and skips lastWindowClosed, then P
  // sees 0 and an empty list and calls it once.
  ++closingDepth;
  for (const auto& c : children) c->destroy();
  --closingDepth;
  std::function<void()> cancel;
  {
    // The page's cancel function is taken under mu and called outside it.
    const std::lock_guard lock(mu);
    cancel = std::move(pageCancel);
    pageCancel = nullptr;
  }
  if (cancel) cancel();
  onClosed.fire();
  bool empty = false;
  {
    auto& r = registry();
    const std::lock_guard lock(r.mu);
    empty = r.list.empty();
  }
  if (closingDepth == 0 && empty) App.lastWindowClosed();
}

// ---------------------------------------------------------------- page events

void Window::readyToShow() {
  // Runs at most once per window, whether triggered by dom-ready or by the finished load.
  if (readyShow) return;
  readyShow = true;
  onReadyToShow.fire();
  if (const auto& h = detail::hooks().signalDevReady) h();
}

void Window::sendTitleBar() {
  if (!hiddenTitleBar || !native) return;
  const auto tb = native->TitleBar();
  double zoom = native->Zoom();
  // Non-positive or NaN zoom is treated as 1. For example, a 56-pixel bar at zoom 2 is sent as
  // height 28.
  if (!(zoom > 0)) zoom = 1;
  const titleBarPayload payload{tb.Height / zoom, tb.Left / zoom, tb.Right / zoom};
  if (auto text = encodeJSON(payload, {.escapeHTML = true})) sendEvent("wexa:title-bar", *text);
}

void Window::filesDropped(const std::vector<std::string>& paths, int x, int y) {
  if (paths.empty()) return;
  FileDropEvent e{paths, x, y};
  onFileDrop.fire(e);
  // Listeners always see the drop; only trusted pages receive the paths.
  if (!trusted) return;
  if (auto text = encodeJSON(e)) sendEvent("wexa:file-drop", *text);
}

platform::Window* Window::openRequested(const platform::NewWindowRequest& req) {
  std::function<std::optional<WindowOptions>(const WindowOpenRequest&)> h;
  {
    const std::lock_guard lock(mu);
    h = openHandler;
  }
  // With no handler, http and https links go to the system on a detached thread so the callback
  // does not wait; no window is created.
  if (!h) {
    const auto url = http::URL::Parse(req.URL);
    if (url && (url->Scheme == "http" || url->Scheme == "https")) {
      std::thread([url = req.URL] { (void)Shell.OpenExternal(url); }).detach();
    }
    return nullptr;
  }
  auto chosen = h({req.URL, req.FrameName, req.Width, req.Height});
  if (!chosen) return nullptr;
  WindowOptions o = *chosen;
  // The request's size is used only when the handler gave no width, and then both dimensions are
  // copied.
  if (o.Width == 0 && req.Width > 0) {
    o.Width = req.Width;
    o.Height = req.Height;
  }
  o.URL.clear();  // the engine navigates the new window itself
  std::optional<Background> bg;
  if (!o.BackgroundColor.empty()) {
    auto parsed = parseBackground(o.BackgroundColor);
    if (parsed) {
      bg = *parsed;
    } else {
      // A bad colour from the handler is logged, and the window opens without a background.
      logf("wexa: window open handler: {}", parsed.error());
    }
  }
  const auto w = newWindow(bg, req.Native, std::move(o));
  return w->nativeWindow();
}

// The page's messages: the secret first, then a call or a small JSON object.
void Window::route(const std::string& text) {
  // Every byte of the secret is compared without stopping at the first difference, so the time
  // taken does not depend on where a mismatch lies; a message without the exact prefix is dropped.
  const std::string& s = secret_;
  if (text.size() < s.size()) return;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < s.size(); ++i) diff |= static_cast<unsigned char>(text[i] ^ s[i]);
  if (diff != 0) return;
  std::string rest = text.substr(s.size());
  constexpr std::string_view callPrefix = R"({"t":"call",)";
  // A call is recognized only by this exact leading text with something after it, and the whole
  // rest is handed over unparsed.
  if (rest.size() > callPrefix.size() && rest.starts_with(callPrefix)) {
    if (const auto& h = detail::hooks().handleCall) h(shared_from_this(), std::move(rest), pageContext(), trusted);
    return;
  }
  const auto doc = parseJSON(rest);
  if (!doc || !doc->is_object()) return;
  std::string t;
  std::string k;
  double x = 0;
  double y = 0;
  std::int64_t c = 0;
  std::int64_t n = 0;
  // null values are skipped. A value of the wrong type ends handling of the whole message, and c
  // and n must be integers that fit in int64_t.
  for (const auto& [key, v] : doc->items()) {
    if (v.is_null()) continue;
    if (key == "t" || key == "k") {
      if (!v.is_string()) return;
      (key == "t" ? t : k) = v.get<std::string>();
    } else if (key == "x" || key == "y") {
      if (!v.is_number()) return;
      (key == "x" ? x : y) = v.get<double>();
    } else if (key == "c" || key == "n") {
      if (!v.is_number_integer() ||
          (v.is_number_unsigned() && v.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())) {
        return;
      }
      (key == "c" ? c : n) = v.get<std::int64_t>();
    }
  }
  const auto toInt = [](double d) {
    // NaN and values outside int's range become 0.
    if (!(d > std::numeric_limits<int>::min() && d < std::numeric_limits<int>::max())) return 0;
    return static_cast<int>(d);
  };
  if (t == "dom-ready") {
    domReadyReceived();
  } else if (t == "drag") {
    if (native) native->StartDrag();
  } else if (t == "dblclick") {
    if (native) native->TitleBarDoubleClicked();
  } else if (t == "drop") {
    if (native) filesDropped(native->DroppedFiles(), toInt(x), toInt(y));
  } else if (t == "chan-ack") {
    // The ack is applied only when the page's token matches the channel's.
    if (const auto ch = lookupChannel(c); ch && ch->token() == k) ch->ack(n);
  } else if (t == "chan-close") {
    pageClosedChannel(c, k);
  }
}

// ---------------------------------------------------------------- page context and queue

void Window::resetPage() {
  // Each page load gets a fresh cancellable context. The old cancel is called and the old channels
  // are released after mu is released.
  auto [ctx, cancel] = withCancel(Context(), weak_from_this());
  std::function<void()> old;
  std::map<std::int64_t, std::shared_ptr<channel>> oldChannels;
  {
    const std::lock_guard lock(mu);
    old = std::move(pageCancel);
    pageCtx = ctx;
    pageCancel = cancel;
    oldChannels.swap(channels);
    closedEarly.clear();
    finishedIDs.clear();
  }
  if (old) old();
}

Window::ChannelRegistration Window::registerChannel(const std::shared_ptr<channel>& ch, const Context& callPage) {
  const std::lock_guard lock(mu);
  // A call that began on an earlier page gets {false}, so its channel is not registered.
  if (!(pageCtx == callPage)) return {};
  channels[ch->id()] = ch;
  const auto it = closedEarly.find(ch->id());
  // early is true when the page closed this channel, with a matching token, before it was
  // registered.
  const bool early = it != closedEarly.end() && it->second == ch->token();
  if (early) closedEarly.erase(it);
  return {true, early};
}

std::shared_ptr<channel> Window::lookupChannel(std::int64_t channelID) {
  const std::lock_guard lock(mu);
  const auto it = channels.find(channelID);
  return it == channels.end() ? nullptr : it->second;
}

void Window::forgetChannel(std::int64_t channelID, const channel* ch) {
  // removed is declared before the lock, so the channel is destroyed after the lock is released.
  std::shared_ptr<channel> removed;  // released after the lock
  const std::lock_guard lock(mu);
  if (const auto it = channels.find(channelID); it != channels.end() && it->second.get() == ch) {
    removed = std::move(it->second);
    channels.erase(it);
    // The ID is recorded so that a page close arriving later is ignored instead of being kept as
    // an early close.
    finishedIDs.add(channelID);
  }
}

void Window::pageClosedChannel(std::int64_t channelID, const std::string& token) {
  std::shared_ptr<channel> ch;
  {
    const std::lock_guard lock(mu);
    // Three cases: a live channel is closed if the token matches; a finished one is ignored; an
    // unknown one is remembered as closed early, up to maxClosedEarly entries.
    if (const auto it = channels.find(channelID); it != channels.end()) {
      ch = it->second;
    } else if (finishedIDs.has(channelID)) {
      // The close crossed the channel's end: nothing left to close.
    } else if (closedEarly.size() < maxClosedEarly) {
      closedEarly[channelID] = token;
    }
  }
  if (ch && ch->token() == token) ch->close(channel::Reason::byPage);
}

Context Window::pageContext() {
  const std::lock_guard lock(mu);
  return pageCtx;
}

void Window::enqueue(bool hold, message m) {
  bool postFlush = false;
  {
    const std::lock_guard lock(outMu);
    // Held messages wait for dom-ready; when maxHeldMessages is reached, the oldest is dropped.
    // The flushing flag keeps at most one flush posted at a time.
    if (!hold || domReady) {
      outbox.push_back(std::move(m));
      if (!flushing) {
        flushing = true;
        postFlush = true;
      }
    } else {
      if (held.size() >= maxHeldMessages) held.pop_front();
      held.push_back(std::move(m));
    }
  }
  if (postFlush) post([self = shared_from_this()] { self->flush(); });
}

void Window::sendEvent(const std::string& name, const std::string& payloadJSON) {
  // The name is JSON-encoded, while the payload text is inserted as it is between head and tail.
  enqueue(true, {R"({"t":"event","n":)" + *encodeJSON(name) + R"(,"p":)", payloadJSON, "}"});
}

void Window::flush() {
  std::vector<message> batch;
  {
    const std::lock_guard lock(outMu);
    batch.swap(outbox);
    flushing = false;
  }
  // Messages taken from the outbox are dropped when the native window is gone.
  if (!native || batch.empty()) return;
  // The reserve is the sum of message sizes, one separator each, and 64 bytes for the call text
  // around them.
  std::size_t size = 64;
  for (const auto& m : batch) size += m.size() + 1;
  std::string text;
  text.reserve(size);
  text += "__wexa.receive([";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) text += ',';
    text += batch[i].head;
    text += batch[i].value;
    text += batch[i].tail;
  }
  text += "])";
  native->Eval(text);
}

void Window::domReadyReceived() {
  {
    const std::lock_guard lock(outMu);
    domReady = true;
    // Held messages go after those already in the outbox, keeping their order.
    for (auto& m : held) outbox.push_back(std::move(m));
    held.clear();
  }
  sendTitleBar();
  // The title-bar event queued just above goes out in this same batch.
  flush();
  onDOMReady.fire();
  readyToShow();
}

Result<std::string> Window::eval(const Context& ctx, const std::string& script) {
  auto slot = newSlot<std::string>();
  // Cancelling ctx delivers its error to the slot.
  const AfterFunc onCancel(ctx, [slot, ctx] { deliver(slot, Result<std::string>(fail(*ctx.Err()))); });
  bool started = false;
  onMain([&] {
    if (!native) return;
    started = true;
    std::string trimmed = script;
    // Trailing whitespace and semicolons are stripped so that "1+1;" can sit inside await(...);
    // that example returns {"ok":true,"v":2}, and this function returns "2".
    while (!trimmed.empty() && std::string_view(" \t\r\n;").find(trimmed.back()) != std::string_view::npos) {
      trimmed.pop_back();
    }
    const std::string expression = fmt::format(
        "try{{return JSON.stringify({{ok:true,v:await(\n{}\n)}})}}catch(e){{return "
        "JSON.stringify({{ok:false,e:String(e&&e.message||e)}})}}",
        trimmed);
    native->CallAsyncFunction(expression, [self = shared_from_this(), slot, script](Result<std::string> r) {
      // Only a SyntaxError leads to the second attempt, which runs the untrimmed script as an
      // async function body so that statements and return work.
      if (r || !r.error().message().starts_with("SyntaxError")) {
        deliver(slot, std::move(r));
        return;
      }
      // Not an expression: run the script as a function body.
      if (!self->native) {
        deliver(slot, Result<std::string>(fail("wexa: window has been destroyed")));
        return;
      }
      const std::string body = fmt::format(
          "try{{return JSON.stringify({{ok:true,v:await(async()=>{{\n{}\n}})()}})}}catch(e){{return "
          "JSON.stringify({{ok:false,e:String(e&&e.message||e)}})}}",
          script);
      self->native->CallAsyncFunction(body, [slot](Result<std::string> r2) { deliver(slot, std::move(r2)); });
    });
  });
  if (!started) return fail("wexa: window has been destroyed");
  auto text = await(slot);
  if (!text) return text;
  const auto doc = parseJSON(*text);
  if (!doc || !doc->is_object()) {
    const Error cause(doc ? "not an object" : doc.error());
    return fail(Error::wrap(fmt::format("wexa: unexpected eval result {:?}: {}", *text, cause.message()), cause));
  }
  const auto ok = doc->find("ok");
  if (ok != doc->end() && ok->is_boolean() && ok->get<bool>()) {
    const auto v = doc->find("v");
    // JSON.stringify omits v when the value is undefined, giving an empty string, which
    // EvalContext turns into null.
    return v == doc->end() ? std::string() : v->dump();
  }
  const auto e = doc->find("e");
  // A script error becomes an EvalError carrying the page's message, or an empty one when e is
  // missing or not a string.
  return fail(EvalError{e != doc->end() && e->is_string() ? e->get<std::string>() : std::string()}.error());
}

// ---------------------------------------------------------------- state

void Window::restoreState(platform::WindowOptions& options) {
  // Saved state may change the bounds in options before the native window is created.
  if (!stateKey.empty()) detail::restoreWindowState(stateKey, options);
}

void Window::initState(const platform::WindowOptions& options) {
  if (stateKey.empty()) return;
  detail::installWindowStateHooks();
  // The state belongs to this window, so the accessor never outlives it.
  state = std::make_shared<detail::WindowState>(stateKey, [this] { return native.get(); });
  state->init(options);
}

void Window::stateChanged() {
  if (state) state->changed();
}

void Window::closeState() {
  if (state) state->close();
}

// ---------------------------------------------------------------- page

#define WEXA_PAGE_ACTION(Name, call)                          \
  void Page::Name() {                                         \
    w_.doNative([](platform::Window& n) { n.call; });          \
  }
// Each page action forwards to the platform window on the main thread and does nothing once the
// window is destroyed.
WEXA_PAGE_ACTION(Reload, Reload(false))
WEXA_PAGE_ACTION(ReloadIgnoringCache, Reload(true))
WEXA_PAGE_ACTION(Stop, StopLoading())
WEXA_PAGE_ACTION(GoBack, GoBack())
WEXA_PAGE_ACTION(GoForward, GoForward())
WEXA_PAGE_ACTION(OpenDevTools, OpenDevTools())
WEXA_PAGE_ACTION(CloseDevTools, CloseDevTools())
WEXA_PAGE_ACTION(Print, Print())
#undef WEXA_PAGE_ACTION

bool Page::CanGoBack() {
  return w_.getNative<bool>([](platform::Window& n) { return n.CanGoBack(); });
}
bool Page::CanGoForward() {
  return w_.getNative<bool>([](platform::Window& n) { return n.CanGoForward(); });
}
bool Page::IsLoading() {
  return w_.getNative<bool>([](platform::Window& n) { return n.IsLoading(); });
}
std::string Page::URL() {
  return w_.getNative<std::string>([](platform::Window& n) { return n.URL(); });
}
void Page::SetZoomFactor(double factor) {
  // Non-positive and NaN factors are ignored. The title bar is sent again because its CSS-pixel
  // sizes depend on the zoom.
  if (!(factor > 0)) return;
  onMain([this, factor] {
    if (!w_.native) return;
    w_.native->SetZoom(factor);
    w_.sendTitleBar();
  });
}
double Page::ZoomFactor() {
  return w_.getNative<double>([](platform::Window& n) { return n.Zoom(); });
}
void Page::SetUserAgent(const std::string& ua) {
  w_.doNative([&ua](platform::Window& n) { n.SetUserAgent(ua); });
}
std::string Page::UserAgent() {
  return w_.getNative<std::string>([](platform::Window& n) { return n.UserAgent(); });
}
bool Page::IsDevToolsOpened() {
  return w_.getNative<bool>([](platform::Window& n) { return n.IsDevToolsOpened(); });
}
void Page::ToggleDevTools() {
  w_.doNative([](platform::Window& n) {
    if (n.IsDevToolsOpened()) {
      n.CloseDevTools();
    } else {
      n.OpenDevTools();
    }
  });
}

Result<void> Page::LoadURL(const std::string& url) {
  // Resolution errors are returned; the load itself is asynchronous and its failure arrives
  // through OnDidFailLoad.
  auto target = detail::resolveURL(url);
  if (!target) return fail(target.error());
  w_.doNative([&target](platform::Window& n) { n.LoadURL(*target); });
  return {};
}
Result<void> Page::LoadFile(const std::string& path) {
  auto file = detail::resolveFile(path);
  if (!file) return fail(file.error());
  // The file's parent folder is passed along with the file.
  const std::string folder = detail::utf8Path(detail::pathFromUtf8(*file).parent_path());
  w_.doNative([&](platform::Window& n) { n.LoadFile(*file, folder); });
  return {};
}
void Page::LoadHTML(const std::string& html, const std::string& baseURL) {
  w_.doNative([&](platform::Window& n) { n.LoadHTML(html, baseURL); });
}

// Uses a default Context, so the evaluation is not cancelled from this side.
Result<JSON> Page::Eval(const std::string& script) { return EvalContext(Context(), script); }

Result<JSON> Page::EvalContext(const Context& ctx, const std::string& script) {
  auto raw = w_.eval(ctx, script);
  if (!raw) return fail(raw.error());
  if (raw->empty()) return JSON();
  auto v = parseJSON(*raw);
  if (!v) return fail(v.error());
  return std::move(*v);
}

void Page::SetWindowOpenHandler(std::function<std::optional<WindowOptions>(const WindowOpenRequest&)> handler) {
  // Guarded by mu because openRequested reads the handler from a platform callback.
  const std::lock_guard lock(w_.mu);
  w_.openHandler = std::move(handler);
}

// Each registration returns a Remover for the listener.
Remover Page::OnWillDownload(std::function<void(DownloadEvent&)> fn) { return w_.onWillDownload.add(std::move(fn)); }
Remover Page::OnDownloadDone(std::function<void(Download&)> fn) { return w_.onDownloadDone.add(std::move(fn)); }
Remover Page::OnPageTitleUpdated(std::function<void(TitleEvent&)> fn) {
  return w_.onPageTitleUpdated.add(std::move(fn));
}
Remover Page::OnWillNavigate(std::function<void(NavigateEvent&)> fn) { return w_.onWillNavigate.add(std::move(fn)); }
Remover Page::OnDidNavigate(std::function<void(const std::string&)> fn) { return w_.onDidNavigate.add(std::move(fn)); }
Remover Page::OnDOMReady(std::function<void()> fn) { return w_.onDOMReady.add(std::move(fn)); }
Remover Page::OnDidFinishLoad(std::function<void()> fn) { return w_.onDidFinishLoad.add(std::move(fn)); }
Remover Page::OnDidFailLoad(std::function<void(LoadError&)> fn) { return w_.onDidFailLoad.add(std::move(fn)); }
Remover Page::OnRenderProcessGone(std::function<void(const std::string&)> fn) {
  return w_.onRenderGone.add(std::move(fn));
}

}  // namespace wexa
