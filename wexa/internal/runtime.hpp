// Framework internals shared between the core and the modules built on it:
// the choice of backend, the program's build settings, and the hooks through
// which later subsystems join the application's lifecycle.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wexa/context.hpp"
#include "wexa/error.hpp"
#include "wexa/internal/platform/platform.hpp"

namespace wexa {

class Menu;
class Window;

// Creates this build's platform backend. Defined by the backend library that
// the program links (the GTK one on Linux, the Win32 one on Windows, the
// in-memory one in tests).
std::unique_ptr<platform::Backend> newPlatformBackend();

namespace detail {

// Settings fixed when the program is built.
struct BuildSettings {
  std::string ProductName;
  std::string Version;
  std::string Identifier;  // reverse-domain application identifier; empty: none
  bool Production = false;  // the production marker: development mode is off
};
BuildSettings& buildSettings();

// Where this run is to write the TypeScript bindings (WEXA_GENERATE); empty
// when it is a run of the application. A generating run is not an instance
// of the application: App.Run only writes the bindings.
std::string bindingsTarget();

// Hooks through which the window, menu, persistence, launch-argument and
// binding subsystems take part in the application's lifecycle. Each is empty
// until its subsystem installs it; an empty hook does nothing.
struct Hooks {
  // Closes every window in creation order, running its close request;
  // false as soon as one refuses (windows already closed stay closed).
  std::function<bool()> closeWindowsForQuit;
  // Saves the state of every window that persists it.
  std::function<void()> saveWindowStates;
  // Hands the launch arguments to the open-URL and open-file listeners.
  std::function<void()> deliverLaunchArguments;
  // Tells a waiting development tool that the application is ready.
  std::function<void()> signalDevReady;
  // Writes the TypeScript bindings to the path (WEXA_GENERATE).
  std::function<Result<void>(const std::string& path)> generateBindings;
  // Recomputes window backgrounds and notifies native content of a theme change.
  std::function<void()> themeChanged;
  // The snapshot of a menu handed to the backend.
  std::function<std::shared_ptr<platform::Menu>(const Menu&)> menuSnapshot;
  // Dispatches a click on a menu item.
  std::function<void(std::int64_t id)> menuItemClicked;
  // The backend window of a framework window (null for none).
  std::function<platform::Window*(Window*)> backendWindow;
  // True when a development tool supervises the process (WEXA_READY_SOCKET).
  std::function<bool()> supervised;
  // Takes the system-wide single-instance lock of the application named by
  // the key; false when another process holds it. The holder reports later
  // starts through App.secondInstance. No hook: the lock is per process.
  std::function<bool(const std::string& key)> acquireSingleInstanceLock;
  // Gives up the single-instance lock this process holds, before a relaunch
  // starts the program again (the new process must be able to take it).
  std::function<void()> releaseSingleInstanceLock;

  // Pages and windows.
  // Whether a page at this URL may call bound methods; no hook: none may.
  std::function<bool(const std::string& url, const std::vector<std::string>& trustedOrigins)> isTrusted;
  // The custom schemes registered with the protocol module.
  std::function<std::vector<std::string>()> registeredSchemes;
  // A call message from a page (the text after the secret), with the page's
  // context and trust as they were when it arrived; runs on a worker.
  std::function<void(std::shared_ptr<Window> window, std::string text, Context ctx, bool trusted)> handleCall;
  // A request for a custom scheme from a window's web view.
  std::function<void(Window& window, platform::SchemeRequest request)> serveScheme;
  // A permission request from a page; no hook: refused.
  std::function<bool(Window& window, const std::vector<std::string>& permissions, const std::string& origin)>
      permissionRequested;
};
Hooks& hooks();

// Tests only: closes nothing, forgets all framework state (main loop,
// application, modules) and installs a fresh backend.
void resetForTesting(std::unique_ptr<platform::Backend> backend);

// Parts of resetForTesting, one per unit.
void resetLoop(std::unique_ptr<platform::Backend> backend);
void resetApp();
void resetModules();

}  // namespace detail
}  // namespace wexa
