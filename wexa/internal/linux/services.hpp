// The application-level services of the GTK backend, each a thin object over
// GTK, GDK and GIO. The backend creates them once, on the main thread, after
// gtk_init; every operation runs on the main thread.
//
// Windows of this backend expose their GtkWindow through Handle(): a service
// that needs an owner window casts platform::Window::Handle() to GtkWindow*.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wexa/internal/linux/launcher.hpp"
#include "wexa/internal/platform/platform.hpp"

// WebKit's web context, named here without WebKit's headers.
typedef struct _WebKitWebContext WebKitWebContext;

namespace wexa::gtk {

// The backend's view of its open windows, for services that act on all of
// them (hide, unhide, activate, attention requests).
struct WindowList {
  std::function<std::vector<platform::Window*>()> all;
};

std::unique_ptr<platform::Dialogs> newDialogs(std::string applicationName);
std::unique_ptr<platform::Clipboard> newClipboard();
std::unique_ptr<platform::Shell> newShell();
std::unique_ptr<platform::Screen> newScreen();
// changed runs when the effective light/dark preference changes.
std::unique_ptr<platform::Theme> newTheme(std::function<void()> changed);
// event receives "suspend", "resume", "lock-screen" and "unlock-screen" once
// Watch has been called.
std::unique_ptr<platform::Power> newPower(std::function<void(const std::string&)> event);

// What the application controller knows of the program.
struct AppSetup {
  std::string applicationName;
  // The program's desktop entry name, without ".desktop": the login item
  // and the URL-scheme handler entry are named after it unless the caller
  // names one.
  std::string desktopID;
  // The executable that login and URL-scheme entries start; empty: this
  // process's own (/proc/self/exe).
  std::string program;
  // The web context whose website data ClearBrowsingData removes; none:
  // there is nothing to clear.
  std::function<WebKitWebContext*()> webContext;
};

// The badge and attention requests also go to the launcher entry.
std::unique_ptr<platform::AppController> newAppController(WindowList windows, platform::Dialogs& dialogs,
                                                          LauncherEntry& launcher, AppSetup setup);

// The error of operations that have no equivalent on this platform.
inline constexpr const char* notSupported = "not supported on this platform";

}  // namespace wexa::gtk
