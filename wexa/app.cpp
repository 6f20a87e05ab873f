/*
 * Runs the single Application and the process-wide settings and hooks that other parts fill in.
 * Run, on the main thread, starts the backend with appHandler(), which turns native callbacks into
 * event fires, drains posted closures and forwards to modules. The backend's Ready callback
 * reaches handleReady, which sends the menu bar and runs queued WhenReady closures. Its
 * Terminating callback reaches finish. Quit and Relaunch pass through prepareQuit, which
 * onBeforeQuit, the window-closing hook or onWillQuit can veto. Fields shared with other threads
 * sit under mu, and resetForTesting puts all of this back to its starting state.
 */
#include "wexa/app.hpp"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "wexa/internal/runtime.hpp"
#include "wexa/loop.hpp"
#include "wexa/menu.hpp"
#include "wexa/modules.hpp"
#include "wexa/paths.hpp"
#include "wexa/window.hpp"

namespace wexa {

// The one application object; every member below works on it through App or this.
Application App;

namespace detail {

// A non-empty value makes Run generate bindings instead of starting the application.
std::string bindingsTarget() { return environmentVariable("WEXA_GENERATE"); }

BuildSettings& buildSettings() {
  // Empty, with the production marker unset, until the program fixes them
  // (WEXA_BUILD_SETTINGS).
  static BuildSettings settings;
  return settings;
}

// Overwrites all four settings at once and always returns true.
bool fixBuildSettings(const char* productName, const char* version, const char* identifier, bool production) {
  buildSettings() = {productName, version, identifier, production};
  return true;
}

// Being a reference, the exit action can be replaced by its callers; Run calls it with exitCode
// after the loop ends.
std::function<void(int code)>& exitProcess() {
  static std::function<void(int)> exit = [](int code) { std::exit(code); };
  return exit;
}

// Any hook may be empty, so each caller checks it before calling.
Hooks& hooks() {
  static Hooks h;
  return h;
}

// Fields under mu, the single-instance state and the Dock menu are cleared under their own locks;
// the flags and events are cleared without one.
void resetApp() {
  Application& a = App;
  {
    const std::lock_guard lock(a.mu);
    a.name.clear();
    a.version.clear();
    a.policy.clear();
    a.running = false;
    a.ready = false;
    a.whenReady.clear();
    a.menu.reset();
    a.menuSet = false;
    a.paths.clear();
  }
  a.readyCh.reset();
  a.finished = false;
  a.quitting = false;
  a.relaunch = false;
  a.initialized = false;
  a.exitCode.reset();
  {
    const std::lock_guard lock(a.singleInstance.mu);
    a.singleInstance.asked = false;
    a.singleInstance.held = false;
  }
  {
    const std::lock_guard lock(a.Dock.mu);
    a.Dock.menu.reset();
  }
  a.onReady = {};
  a.onWindowAllClosed = {};
  a.onBeforeQuit = {};
  a.onWillQuit = {};
  a.onQuit = {};
  a.onActivate = {};
  a.onDidBecomeActive = {};
  a.onDidResignActive = {};
  a.onOpenURL = {};
  a.onOpenFile = {};
  a.onWindowCreated = {};
  a.onSecondInstance = {};
}

void resetForTesting(std::unique_ptr<platform::Backend> b) {
  // The windows go first: their native windows belong to the backend that
  // the loop drops, and may still use it as they go (a window its harness
  // left open).
  resetWindows();
  resetLoop(std::move(b));
  resetApp();
  resetModules();
}

}  // namespace detail

namespace {

// Removes what an update left behind next to the executable: every entry
// named like ".<name>.old-<suffix>". Failures are ignored.
void removeUpdateLeftovers() {
  const auto exe = detail::executablePath();
  if (!exe) return;
  // The scan runs on a detached thread, so Run never waits for the directory walk, and the
  // error_code overloads keep listing and removal failures out of the way.
  std::thread([dir = detail::pathFromUtf8(*exe).parent_path()] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = detail::utf8Path(entry.path().filename());
      // The search starts at index 1, so the leading dot is never taken as the start of ".old-":
      // ".app.old-1" is removed, ".old-1" is kept.
      if (name.size() > 1 && name.front() == '.' && name.find(".old-", 1) != std::string::npos) {
        std::filesystem::remove_all(entry.path(), ec);
      }
    }
  }).detach();
}

class AppHandlerImpl final : public platform::AppHandler {
 public:
  void Activated(bool hasVisibleWindows) override { App.onActivate.fire(hasVisibleWindows); }
  void DidBecomeActive() override { App.onDidBecomeActive.fire(); }
  void DidResignActive() override { App.onDidResignActive.fire(); }
  // Runs the closures queued with post; Run's Signal makes the backend call this on the first
  // turn.
  void Dispatch() override { drain(); }
  void DisplaysChanged() override { Screen.onDisplaysChanged.fire(); }
  void HotkeyPressed(int id) override { GlobalShortcut.pressed(id); }
  void MenuItemClicked(std::int64_t id) override {
    detail::menuItemClicked(id);
  }
  void NotificationClicked(const std::string& id) override { notificationClicked(id); }
  void OpenFiles(const std::vector<std::string>& paths) override {
    for (const auto& p : paths) App.onOpenFile.fire(p);
  }
  void OpenURLs(const std::vector<std::string>& urls) override {
    for (const auto& u : urls) App.onOpenURL.fire(u);
  }
  void PowerEvent(const std::string& name) override { Power.fireEvent(name); }
  // The answer tells the backend whether quitting may go on.
  bool QuitRequested() override { return App.prepareQuit(); }
  void Ready() override { App.handleReady(); }
  void Terminating() override { App.finish(); }
  // The hook runs before any onUpdated listener sees the change.
  void ThemeChanged() override {
    if (const auto& h = detail::hooks().themeChanged) h();
    Theme.onUpdated.fire();
  }
};

}  // namespace

// One handler lives for the whole process; Run hands it to the backend's Init.
platform::AppHandler& appHandler() {
  static AppHandlerImpl handler;
  return handler;
}

Application::Application() = default;

Result<void> Application::Run() {
  // Binding generation returns before the main-thread check and without starting the loop.
  if (const std::string target = detail::bindingsTarget(); !target.empty()) {
    const auto& generate = detail::hooks().generateBindings;
    if (!generate) return fail("wexa: WEXA_GENERATE is set, but this program cannot generate bindings");
    return generate(target);
  }
  if (!isMainThread())
    return fail("wexa: App.Run must be called from the main thread, the thread that entered the program");
  {
    const std::lock_guard lock(mu);
    if (running) return fail("wexa: App.Run called twice");
    // running is never cleared here, so a second Run fails even after the loop has ended or Init
    // failed, until resetApp.
    running = true;
  }
  removeUpdateLeftovers();

  platform::Backend& b = backend();
  // If Init fails, initialized stays false, so SetActivationPolicy closures leave the backend
  // alone.
  if (auto r = b.Init(appHandler(), {Name(), activationPolicy()}); !r) return r;
  initialized = true;
  Theme.apply();
  {
    const std::lock_guard lock(Dock.mu);
    // The dock menu is sent only when one was set and the snapshot hook exists.
    if (Dock.menu && detail::hooks().menuSnapshot) {
      const auto snap = detail::hooks().menuSnapshot(*Dock.menu);
      b.App().SetDockMenu(snap.get());
    }
  }
  // Closures posted before the loop existed are drained on its first turn.
  b.Signal();
  auto result = b.Run();
  // finish may already have run from Terminating; its finished flag makes this second call do
  // nothing.
  finish();
  // With an exit code set, the process ends here instead of returning.
  if (exitCode) detail::exitProcess()(*exitCode);
  return result;
}

void Application::handleReady() {
  // The callbacks are swapped out under mu and run after it is released, so they can call
  // WhenReady or SetMenu, which take mu again.
  std::vector<std::move_only_function<void()>> callbacks;
  std::shared_ptr<wexa::Menu> current;
  {
    const std::lock_guard lock(mu);
    ready = true;
    callbacks.swap(whenReady);
    // With no SetMenu call before ready, an empty bar is sent instead of a default one.
    if (!menuSet) menu.reset();  // no default menu bar
    current = menu;
  }
  readyCh.fire();
  const auto snap = detail::menuSnapshot(current.get());
  backend().SetApplicationMenu(snap.get());
  onReady.fire();
  for (auto& fn : callbacks) fn();
  // Launch arguments are delivered on a later loop turn, after onReady and every queued callback.
  post([] {
    if (const auto& h = detail::hooks().deliverLaunchArguments) h();
  });
  if (const auto& h = detail::hooks().signalDevReady) h();
}

void Application::WhenReady(std::move_only_function<void()> fn) {
  {
    const std::lock_guard lock(mu);
    // Checking ready under mu keeps a closure from slipping in after handleReady has swapped the
    // list out.
    if (!ready) {
      whenReady.push_back(std::move(fn));
      return;
    }
  }
  post(std::move(fn));
}

bool Application::IsReady() const {
  const std::lock_guard lock(mu);
  return ready;
}

void Application::Quit() {
  // The check runs on the loop through post, the same place that reaches prepareQuit from
  // QuitRequested.
  post([this] {
    if (prepareQuit()) backend().Quit();
  });
}

void Application::Relaunch() {
  post([this] {
    // Set before prepareQuit so finish sees it, and cleared again if the quit is vetoed.
    relaunch = true;
    if (prepareQuit()) {
      backend().Quit();
    } else {
      relaunch = false;
    }
  });
}

bool Application::prepareQuit() {
  if (quitting) return false;
  QuitEvent before;
  onBeforeQuit.fire(before);
  if (before.DefaultPrevented()) return false;
  // quitting is set before windows close, so lastWindowClosed ignores the windows that quitting
  // itself closes; each veto below clears it again.
  quitting = true;
  if (const auto& close = detail::hooks().closeWindowsForQuit; close && !close()) {
    quitting = false;
    return false;
  }
  QuitEvent will;
  onWillQuit.fire(will);
  if (will.DefaultPrevented()) {
    quitting = false;
    return false;
  }
  return true;
}

// Window states are saved before onQuit fires, and the relaunch starts before shutdown.
void Application::finish() {
  if (finished) return;
  finished = true;
  if (const auto& save = detail::hooks().saveWindowStates) save();
  onQuit.fire();
  if (relaunch) detail::relaunchProcess();
  shutdown();
}

void Application::lastWindowClosed() {
  if (quitting) return;
  // With listeners, closing the last window only fires the event; with none, the application
  // quits.
  if (onWindowAllClosed.len() > 0) {
    onWindowAllClosed.fire();
    return;
  }
  Quit();
}

// Order: a SetName value, then the package name when packaged, then ProductName when unpackaged
// with both Identifier and ProductName set, then the executable name without ".exe" ("viewer.exe"
// gives "viewer"), or "Wexa" when even that is unknown.
std::string Application::Name() const {
  {
    const std::lock_guard lock(mu);
    if (!name.empty()) return name;
  }
  const auto [info, packaged] = backend().App().Package();
  if (packaged) {
    if (!info.Name.empty()) return info.Name;
  } else if (const auto& s = detail::buildSettings(); !s.Identifier.empty() && !s.ProductName.empty()) {
    return s.ProductName;
  }
  const auto exe = detail::executablePath();
  if (!exe) return "Wexa";
  std::string base = detail::utf8Path(detail::pathFromUtf8(*exe).filename());
  if (base.ends_with(".exe")) base.resize(base.size() - 4);
  return base;
}

void Application::SetName(std::string n) {
  const std::lock_guard lock(mu);
  name = std::move(n);
}

std::string Application::Version() const {
  {
    const std::lock_guard lock(mu);
    if (!version.empty()) return version;
  }
  // When packaged, the package version is returned even if empty; the build settings are read only
  // when unpackaged.
  const auto [info, packaged] = backend().App().Package();
  if (packaged) return info.Version;
  return detail::buildSettings().Version;
}

void Application::SetVersion(std::string v) {
  const std::lock_guard lock(mu);
  version = std::move(v);
}

ActivationPolicy Application::activationPolicy() const {
  const std::lock_guard lock(mu);
  return policy.empty() ? "regular" : policy;
}

void Application::SetActivationPolicy(ActivationPolicy p) {
  {
    const std::lock_guard lock(mu);
    policy = p;
  }
  // The stored value is applied only once the backend is initialized; before that, Init reads it
  // through activationPolicy().
  post([p = std::move(p), this] {
    if (initialized) backend().App().SetActivationPolicy(p.empty() ? "regular" : p);
  });
}

void Application::SetMenu(std::shared_ptr<wexa::Menu> m) {
  {
    const std::lock_guard lock(mu);
    menu = std::move(m);
    menuSet = true;
    // Before ready, the menu is only stored; handleReady sends it.
    if (!ready) return;  // sent when the application becomes ready
  }
  // The closure reads menu when it runs, so after several quick calls the latest menu is the one
  // sent.
  post([this] {
    std::shared_ptr<wexa::Menu> current;
    {
      const std::lock_guard lock(mu);
      current = menu;
    }
    const auto snap = detail::menuSnapshot(current.get());
    backend().SetApplicationMenu(snap.get());
  });
}

std::shared_ptr<wexa::Menu> Application::Menu() const {
  const std::lock_guard lock(mu);
  return menu;
}

void Application::SetPath(const PathName& n, std::string path) {
  const std::lock_guard lock(mu);
  // An empty path removes the override rather than storing an empty one.
  if (path.empty()) {
    paths.erase(n);
  } else {
    paths[n] = std::move(path);
  }
}

}  // namespace wexa
