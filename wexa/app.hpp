// The application: the process-wide root of the framework, reachable as App.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wexa/error.hpp"
#include "wexa/events.hpp"
#include "wexa/internal/platform/platform.hpp"
#include "wexa/internal/runtime.hpp"

namespace wexa {

class Menu;
class Window;

// A well-known folder: "home", "appData", "userData", "cache", "logs",
// "temp", "exe", "resources", "desktop", "documents", "downloads", "music",
// "pictures", "videos".
using PathName = std::string;

// How the application presents itself; empty means "regular".
using ActivationPolicy = std::string;

// What the about panel shows; an empty name or version is the application's
// (Name, Version).
struct AboutPanelOptions {
  std::string ApplicationName;
  std::string ApplicationVersion;
  std::string Version;  // the build, shown after the application version
  std::string Copyright;
  std::string Credits;
};

// A later start of the application while this process holds the
// single-instance lock: that start's arguments and working folder.
struct SecondInstanceEvent {
  std::vector<std::string> Args;
  std::string WorkingDirectory;
};

// A signal that fires once and releases every waiter, now and later.
class Broadcast {
 public:
  void fire() {
    {
      const std::lock_guard lock(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return fired_; });
  }
  bool fired() const {
    const std::lock_guard lock(mu_);
    return fired_;
  }
  void reset() {
    const std::lock_guard lock(mu_);
    fired_ = false;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

class Application {
 public:
  Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Hands the main thread to the backend's message loop until the
  // application quits. Main thread only; once per process.
  Result<void> Run();
  // Runs fn on the main thread once the application is ready (on a later
  // turn of the loop when it already is).
  void WhenReady(std::move_only_function<void()> fn);
  bool IsReady() const;
  // Starts the quit sequence on the main thread (asynchronously).
  void Quit();
  // Finishes, then starts the executable again with the same arguments.
  void Relaunch();

  // Ends the application at once, asynchronously: no before-quit or
  // will-quit listener runs and no window is asked to close; the quit
  // listeners still run and window states are saved, then the process exits
  // with the code. Any thread; also before Run (it then ends on the loop's
  // first turn).
  void Exit(int code = 0);

  // Asks to be the only running instance of the application. True when this
  // process holds the lock (it then receives OnSecondInstance), false when
  // another instance does and this one should end. Only the first call asks;
  // later calls repeat its answer. Any thread, also before Run. Without a
  // system-wide lock installed by the platform layer the lock is per process:
  // every process gets it and no second instance is ever reported.
  bool RequestSingleInstanceLock();
  Remover OnSecondInstance(std::function<void(const SecondInstanceEvent&)> fn) {
    return onSecondInstance.add(std::move(fn));
  }

  // The operations below run on the main thread once the application runs;
  // on the main thread before Run they stop the program with a message.
  // Brings the application to the front (its first visible window).
  void Focus();
  // Hides every window of the application; Show brings them back.
  void Hide();
  void Show();
  bool IsHidden();
  // True when the application runs as an installed package. Any thread,
  // also before Run.
  bool IsPackaged() const;
  // The user's locale, such as "en-US".
  std::string Locale();
  // A count on the application's icon; 0 removes it. Negative counts are
  // refused.
  Result<void> SetBadgeCount(int count);
  int BadgeCount();
  void ShowAboutPanel(AboutPanelOptions options = {});
  // Clears the web data (cookies, storage, cache) of every window; blocks
  // until done.
  Result<void> ClearBrowsingData();
  // Whether the application starts when the user logs in; a start at login
  // is told apart by a marker argument (WasOpenedAtLogin).
  bool OpenAtLogin();
  Result<void> SetOpenAtLogin(bool on);
  bool WasOpenedAtLogin();
  // Makes this executable the handler of a URL scheme (such as "terravo":
  // letters, digits, "+", "-" and "." after a first letter, at least two
  // characters; compared in lower case). The display name defaults to Name.
  Result<void> RegisterURLScheme(const std::string& scheme, const std::string& displayName = {});
  // Removes the registration only when this executable is the handler.
  Result<void> UnregisterURLScheme(const std::string& scheme);
  bool IsURLSchemeRegistered(const std::string& scheme);

  std::string Name() const;
  void SetName(std::string name);
  std::string Version() const;
  void SetVersion(std::string version);
  ActivationPolicy activationPolicy() const;
  void SetActivationPolicy(ActivationPolicy policy);
  // The application menu: the menu bar of every window without its own.
  // Until it is set, the application has none. Any thread.
  void SetMenu(std::shared_ptr<wexa::Menu> menu);
  std::shared_ptr<wexa::Menu> Menu() const;

  // A well-known folder; "userData", "cache" and "logs" are created.
  Result<std::string> Path(const PathName& name) const;
  // Overrides a well-known folder; an empty path removes the override.
  void SetPath(const PathName& name, std::string path);

  // Blocks the calling (non-main) thread until the application is ready.
  void waitReady() { readyCh.wait(); }

  Remover OnReady(std::function<void()> fn) { return onReady.add(std::move(fn)); }
  Remover OnWindowAllClosed(std::function<void()> fn) { return onWindowAllClosed.add(std::move(fn)); }
  Remover OnBeforeQuit(std::function<void(QuitEvent&)> fn) { return onBeforeQuit.add(std::move(fn)); }
  Remover OnWillQuit(std::function<void(QuitEvent&)> fn) { return onWillQuit.add(std::move(fn)); }
  Remover OnQuit(std::function<void()> fn) { return onQuit.add(std::move(fn)); }
  Remover OnActivate(std::function<void(bool)> fn) { return onActivate.add(std::move(fn)); }
  Remover OnDidBecomeActive(std::function<void()> fn) { return onDidBecomeActive.add(std::move(fn)); }
  Remover OnDidResignActive(std::function<void()> fn) { return onDidResignActive.add(std::move(fn)); }
  Remover OnOpenURL(std::function<void(const std::string&)> fn) { return onOpenURL.add(std::move(fn)); }
  Remover OnOpenFile(std::function<void(const std::string&)> fn) { return onOpenFile.add(std::move(fn)); }
  Remover OnWindowCreated(std::function<void(Window&)> fn) { return onWindowCreated.add(std::move(fn)); }

  // Internal, main thread: the backend is ready; a quit request; the end.
  void handleReady();
  bool prepareQuit();
  void finish();
  // Internal, any thread: the platform layer's single-instance lock saw the
  // application start again; the listeners run on the main thread.
  void secondInstance(SecondInstanceEvent event);
  // Internal, main thread: the registry became empty.
  void lastWindowClosed();
  // Internal, main thread: the backend's Init succeeded.
  bool isInitialized() const { return initialized; }

  listeners<std::function<void()>> onReady;
  listeners<std::function<void()>> onWindowAllClosed;
  listeners<std::function<void(QuitEvent&)>> onBeforeQuit;
  listeners<std::function<void(QuitEvent&)>> onWillQuit;
  listeners<std::function<void()>> onQuit;
  listeners<std::function<void(bool)>> onActivate;
  listeners<std::function<void()>> onDidBecomeActive;
  listeners<std::function<void()>> onDidResignActive;
  listeners<std::function<void(const std::string&)>> onOpenURL;
  listeners<std::function<void(const std::string&)>> onOpenFile;
  listeners<std::function<void(Window&)>> onWindowCreated;
  listeners<std::function<void(const SecondInstanceEvent&)>> onSecondInstance;

 private:
  friend void detail::resetApp();

  mutable std::mutex mu;
  std::string name;
  std::string version;
  ActivationPolicy policy;
  bool running = false;
  bool ready = false;
  Broadcast readyCh;
  std::vector<std::move_only_function<void()>> whenReady;
  std::shared_ptr<wexa::Menu> menu;
  bool menuSet = false;
  std::map<PathName, std::string> paths;
  // Main thread only.
  bool finished = false;
  bool quitting = false;
  bool relaunch = false;
  bool initialized = false;
  std::optional<int> exitCode;  // set by Exit
  struct {
    std::mutex mu;
    bool asked = false;
    bool held = false;
  } singleInstance;
  struct {
    std::mutex mu;
    std::shared_ptr<wexa::Menu> menu;
  } Dock;
};

// The application.
extern Application App;

// The application handler through which the backend reports to the framework.
platform::AppHandler& appHandler();

namespace detail {
// Sets the build settings; used through WEXA_BUILD_SETTINGS.
bool fixBuildSettings(const char* productName, const char* version, const char* identifier, bool production);
// Ends the process with the code after an Exit; tests replace it.
std::function<void(int code)>& exitProcess();
}  // namespace detail

}  // namespace wexa

// Fixes a program's build settings when it is built: its product name,
// version and reverse-domain application identifier (the application's name
// and version when it does not run as an installed package) and the
// production marker (true: development mode is off, whatever the
// environment says). Use once, at namespace scope, in one source file of the
// program; without it the settings are empty and the marker unset.
#define WEXA_BUILD_SETTINGS(productName, version, identifier, production)                                        \
  namespace {                                                                                                  \
  [[maybe_unused]] const bool wexaBuildSettingsFixed =                                                          \
      ::wexa::detail::fixBuildSettings(productName, version, identifier, production);                          \
  }
