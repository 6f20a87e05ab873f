/*
 * Backs the framework's platform contract with GTK and WebKitGTK on Linux. Init opens the display,
 * hooks monitor changes and SIGTERM/SIGINT, and builds the platform services; it sets `services_`
 * only after every service pointer is in place, and the service getters and App check that flag
 * first. Windows are made by NewWindow and kept as raw pointers in `windows_` until `forget`. All
 * web views use one lazily made web context, which stores data in folders named after the
 * application. Incoming scheme requests and downloads are routed to the open window that owns the
 * requesting view. Run and Step drive GLib's default main context; Quit, Wake and Signal interrupt
 * it.
 */
#include "wexa/internal/linux/backend.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "wexa/internal/linux/gl_devices.hpp"
#include "wexa/internal/linux/services.hpp"
#include "wexa/internal/linux/window.hpp"
#include "wexa/internal/runtime.hpp"

namespace wexa {

// The framework's factory for this platform: the only place the GTK backend is constructed.
std::unique_ptr<platform::Backend> newPlatformBackend() { return std::make_unique<gtk::Backend>(); }

}  // namespace wexa

namespace wexa::gtk {

namespace {

// The process's main thread is the one whose id is the process id.
bool onProcessMainThread() {
  // Computed once per thread on its first call; later calls read the cached answer without a
  // system call.
  thread_local const bool main = static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
  return main;
}

}  // namespace

Backend::Backend() = default;

// The context is null until webContext has been called at least once, so a backend that never made
// a web view releases nothing here.
Backend::~Backend() {
  // Windows are closed by the framework before the backend goes; the
  // context lives as long as the process's web processes.
  if (context_ != nullptr) g_object_unref(context_);
}

// For example, "My:App/1" becomes "My_App_1". A name of "", "." or ".." becomes "Wexa", so the
// result can always be used as a single path component under the user's data and cache folders.
std::string Backend::dataFolderName(const std::string& applicationName) {
  std::string out = applicationName;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // The cast keeps bytes of 0x80 and above (UTF-8 text) from reading as negative, so only
    // control characters and the listed punctuation are replaced.
    if (u < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
  }
  if (out.empty() || out == "." || out == "..") return "Wexa";
  return out;
}

std::string Backend::desktopID() {
  if (const auto& id = detail::buildSettings().Identifier; !id.empty()) return id;
  const char* program = g_get_prgname();
  return program != nullptr ? program : "wexa";
}

Result<void> Backend::Init(platform::AppHandler& handler, const platform::AppOptions& options) {
  // Repeated calls succeed without touching GTK or reconnecting the signal handlers.
  if (initialised_) return {};
  // On failure nothing has been stored yet, so a later Init can try again. The error names the
  // display it tried, or says that DISPLAY is unset.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("wexa: cannot open the display") +
                (display != nullptr && *display ? std::string(" ") + display : std::string(" (DISPLAY is not set)")));
  }
  handler_ = &handler;
  name_ = options.Name;
  // GTK's dialogs and the window manager know the program by this name
  // (set once per process: GLib warns about a second time).
  static const bool named = [&] {
    if (!name_.empty()) g_set_application_name(name_.c_str());
    return !name_.empty();
  }();
  (void)named;
  createServices();
  initialised_ = true;

  // Displays coming and going.
  g_signal_connect(gdk_display_get_default(), "monitor-added",
                   G_CALLBACK(+[](GdkDisplay*, GdkMonitor*, gpointer self) {
                     // The plus sign turns the capture-less lambda into a plain function pointer,
                     // which is what G_CALLBACK needs.
                     static_cast<Backend*>(self)->handler_->DisplaysChanged();
                   }),
                   this);
  g_signal_connect(gdk_display_get_default(), "monitor-removed",
                   G_CALLBACK(+[](GdkDisplay*, GdkMonitor*, gpointer self) {
                     static_cast<Backend*>(self)->handler_->DisplaysChanged();
                   }),
                   this);
  // The session ending (the equivalent of a logout) and an interrupt from
  // the terminal: the first finishes at once, the second asks to quit.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer self) -> gboolean {
        auto* b = static_cast<Backend*>(self);
        b->handler_->Terminating();
        b->Quit();
        return G_SOURCE_CONTINUE;
      },
      this);
  g_unix_signal_add(
      SIGINT,
      [](gpointer self) -> gboolean {
        auto* b = static_cast<Backend*>(self);
        // SIGINT quits only if the application's handler agrees, so a program can refuse an
        // interrupt from the terminal.
        if (b->handler_->QuitRequested()) b->Quit();
        return G_SOURCE_CONTINUE;
      },
      this);
  return {};
}

// Made by Init on the main thread, once GTK is up and the application's name
// is known: dialogs, the about panel and the data folders use it.
void Backend::createServices() {
  dialogs_ = newDialogs(name_);
  clipboard_ = newClipboard();
  shell_ = newShell();
  screen_ = newScreen();
  // The callbacks check `handler_` because they may fire on their own; it is set before
  // createServices is called.
  theme_ = newTheme([this] {
    if (handler_ != nullptr) handler_->ThemeChanged();
  });
  power_ = newPower([this](const std::string& event) {
    if (handler_ != nullptr) handler_->PowerEvent(event);
  });
  // `dialogs_` and `launcher_` must exist before `app_`, which is handed references to both. The
  // web context is passed as a callback so it is still made lazily.
  launcher_ = std::make_unique<LauncherEntry>(desktopID());
  app_ = newAppController(WindowList{[this] { return openWindows(); }}, *dialogs_, *launcher_,
                          AppSetup{name_, desktopID(), {}, [this] { return webContext(); }});
  // Release pairs with the acquire loads in service and App: a thread that sees true also sees
  // every pointer assigned above.
  services_.store(true, std::memory_order_release);
}

namespace {

// The application controller before Init: the framework asks it for the
// package identity (its Name and Version fall back on it) from any thread,
// before GTK may be touched. A program on this platform is never an
// installed package; nothing else is reachable before Init.
class EarlyAppController final : public platform::AppController {
 public:
  void Activate() override {}
  std::string Badge() override { return {}; }
  int Bounce(bool) override { return 0; }
  void CancelBounce(int) override {}
  // The completion callback runs at once, on the caller's thread, with the error.
  void ClearBrowsingData(std::function<void(std::optional<Error>)> done) override { done(Error(notInitialised)); }
  void Hide() override {}
  bool IsHidden() override { return false; }
  bool IsURLSchemeRegistered(const std::string&, const std::string&, const std::string&) override { return false; }
  std::string Locale() override { return {}; }
  bool OpenAtLogin(const std::string&, const std::string&, const std::string&) override { return false; }
  bool OpenedAtLogin() override { return false; }
  std::pair<platform::PackageInfo, bool> Package() override { return {{}, false}; }
  Result<void> RegisterURLScheme(const std::string&, const std::string&, const std::string&) override {
    return fail(notInitialised);
  }
  void SetActivationPolicy(const std::string&) override {}
  void SetBadge(const std::string&) override {}
  Result<void> SetDockIcon(const platform::Bytes&) override { return fail(notInitialised); }
  void SetDockMenu(const platform::Menu*) override {}
  Result<void> SetOpenAtLogin(bool, const std::string&, const std::string&, const std::string&) override {
    return fail(notInitialised);
  }
  void ShowAboutPanel(const platform::AboutPanelOptions&) override {}
  void Unhide() override {}
  Result<void> UnregisterURLScheme(const std::string&, const std::string&, const std::string&) override {
    return fail(notInitialised);
  }

 private:
  static constexpr const char* notInitialised = "wexa: the backend is not initialised";
};

}  // namespace

template <typename T>
T& Backend::service(const std::unique_ptr<T>& s) {
  // Fails hard instead of dereferencing a null pointer.
  if (!services_.load(std::memory_order_acquire)) fatal("wexa: a platform service was used before the backend's Init");
  return *s;
}

bool Backend::IsMainThread() { return onProcessMainThread(); }

// ---------------------------------------------------------------- the loop

Result<void> Backend::Run() {
  if (!initialised_) return fail("wexa: the backend is not initialised");
  // The Ready callback runs on the first turn of the loop rather than at once, so the handler sees
  // a running loop. Returning REMOVE makes it fire once.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        auto* b = static_cast<Backend*>(self);
        if (b->handler_ != nullptr) b->handler_->Ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  while (!quit_) g_main_context_iteration(nullptr, TRUE);
  // Resetting the flag lets Run be called again after a Quit.
  quit_ = false;
  return {};
}

void Backend::Step() {
  GMainContext* context = g_main_context_default();
  // When nothing is pending, one blocking iteration would otherwise wait without limit. The 500 ms
  // timeout source ensures it returns; it is destroyed right after, whether or not it fired.
  if (!g_main_context_pending(context)) {
    // Wait for something to happen, half a second at most.
    GSource* bound = g_timeout_source_new(500);
    g_source_set_callback(bound, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(bound, context);
    g_main_context_iteration(context, TRUE);
    g_source_destroy(bound);
    g_source_unref(bound);
  }
  // What is pending now, a bounded number of turns: idle sources that
  // re-arm themselves must not keep the caller here.
  for (int i = 0; i < 64 && !quit_ && g_main_context_pending(context); ++i) g_main_context_iteration(context, FALSE);
}

// `exchange` returns the previous value, so any number of Signal calls made before the idle
// callback runs queue a single Dispatch.
void Backend::Signal() {
  if (signaled_.exchange(true)) return;  // a dispatch is already on its way
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        auto* b = static_cast<Backend*>(self);
        // The flag is cleared before Dispatch, so a Signal raised during Dispatch queues a fresh
        // one and is not lost.
        b->signaled_.store(false);
        if (b->handler_ != nullptr) b->handler_->Dispatch();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void Backend::Wake() { g_main_context_wakeup(g_main_context_default()); }

void Backend::Quit() {
  quit_ = true;
  // Wakes a blocking g_main_context_iteration in Run so that it sees `quit_` without waiting for
  // another event.
  g_main_context_wakeup(g_main_context_default());
}

// ---------------------------------------------------------------- windows

Result<std::shared_ptr<platform::Window>> Backend::NewWindow(const platform::WindowOptions& options,
                                                             platform::WindowHandler& handler) {
  if (!initialised_) return fail("wexa: the backend is not initialised");
  if (options.Surface) return fail("wexa: drawn surfaces are not supported on this platform");
  // The window is recorded only after `create` succeeds, so `windows_` never holds one that failed
  // to build.
  auto w = std::make_shared<NativeWindow>(*this, options, handler);
  if (auto r = w->create(); !r) return fail(std::move(r.error()));
  windows_.push_back(w.get());
  return w;
}

std::vector<platform::Window*> Backend::openWindows() {
  std::vector<platform::Window*> out;
  for (NativeWindow* w : windows_) {
    // Windows stay listed until they are forgotten, so closed ones are filtered out here.
    if (!w->closed()) out.push_back(w);
  }
  return out;
}

NativeWindow* Backend::windowOf(WebKitWebView* view) {
  for (NativeWindow* w : windows_) {
    // A closed window is skipped even if its view pointer still matches, so callers treat it as
    // having no window.
    if (!w->closed() && w->view() == view) return w;
  }
  return nullptr;
}

void Backend::forget(NativeWindow* w) { std::erase(windows_, w); }

bool Backend::drawsWithoutGL() {
  (void)webContext();
  return withoutGL_;
}

WebKitWebContext* Backend::webContext() {
  if (context_ != nullptr) return context_;
  withoutGL_ = glIsSoftwareOnly();
  // The application's own data and cache folders, so that programs do not
  // share storage.
  const std::string folder = dataFolderName(name_);
  // For example, with the default XDG folders and the name "Wexa Clear Test", data goes to
  // ~/.local/share/Wexa Clear Test/webkit.
  gchar* data = g_build_filename(g_get_user_data_dir(), folder.c_str(), "webkit", nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), folder.c_str(), "webkit", nullptr);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
  g_free(data);
  g_free(cache);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
  // The context took its own reference through the property, so the local one is dropped here.
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(context_, "download-started", G_CALLBACK(onDownloadStarted), this);
  return context_;
}

void Backend::registerScheme(const std::string& scheme) {
  // Registering on WebKit is done once per scheme. Repeats and empty names return early.
  if (scheme.empty() || schemes_.contains(scheme)) return;
  schemes_.insert(scheme);
  WebKitWebContext* context = webContext();
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), onSchemeRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Registering the scheme as secure and CORS-enabled lets its pages use secure-context APIs and
  // be fetched from other origins.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void Backend::onSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
  auto* b = static_cast<Backend*>(self);
  NativeWindow* w = b->windowOf(webkit_uri_scheme_request_get_web_view(request));
  if (w == nullptr) {
    // A request from a view with no open window is ended with an error rather than left
    // unanswered.
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "wexa: the window has closed");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  // Holds a strong reference so the window cannot be destroyed while it handles the request.
  auto keep = w->shared_from_this();
  w->schemeRequest(request);
}

void Backend::onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* b = static_cast<Backend*>(self);
  NativeWindow* w = b->windowOf(webkit_download_get_web_view(download));
  if (w == nullptr) {
    // Downloads started by a view that has no open window are cancelled.
    webkit_download_cancel(download);
    return;
  }
  auto keep = w->shared_from_this();
  w->downloadStarted(download);
}

// ---------------------------------------------------------------- services

platform::AppController& Backend::App() {
  static EarlyAppController early;
  if (!services_.load(std::memory_order_acquire)) return early;
  return *app_;
}
platform::Clipboard& Backend::Clipboard() { return service(clipboard_); }
platform::Dialogs& Backend::Dialogs() { return service(dialogs_); }
platform::Power& Backend::Power() { return service(power_); }
platform::Screen& Backend::Screen() { return service(screen_); }
platform::Shell& Backend::Shell() { return service(shell_); }
platform::Theme& Backend::Theme() { return service(theme_); }
LauncherEntry& Backend::launcher() { return service(launcher_); }

// Trays, notifications and global shortcuts have no implementation on this
// platform yet. Menus are menu.cpp's.
Result<std::shared_ptr<platform::Tray>> Backend::NewTray(platform::TrayHandler&) { return fail(notSupported); }
Result<void> Backend::RegisterHotkey(int, const std::string&) { return fail(notSupported); }
void Backend::RemoveNotification(const std::string&) {}
Result<void> Backend::ShowNotification(const platform::Notification&) { return fail(notSupported); }
void Backend::UnregisterHotkey(int) {}

}  // namespace wexa::gtk
