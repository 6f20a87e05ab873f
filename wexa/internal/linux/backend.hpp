// The GTK 3 + WebKitGTK backend: the platform contract on Linux.
//
// One GtkWindow with one WebKitWebView per framework window, all web views
// sharing one WebKitWebContext on which every custom scheme is registered as
// a real URL scheme (chunk://localhost/...), secure and CORS-enabled. The
// message loop is GLib's default main context. Positions and sizes are GTK's
// logical pixels, which are the contract's device-independent pixels: GDK
// applies the monitor's scale factor.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "wexa/internal/linux/launcher.hpp"
#include "wexa/internal/platform/platform.hpp"

namespace wexa::gtk {

class MenuTree;
class NativeWindow;

class Backend final : public platform::Backend {
 public:
  Backend();
  ~Backend() override;

  platform::AppController& App() override;
  platform::Clipboard& Clipboard() override;
  platform::Dialogs& Dialogs() override;
  Result<void> Init(platform::AppHandler& handler, const platform::AppOptions& options) override;
  bool IsMainThread() override;
  std::string Name() override { return "linux/webkitgtk"; }
  Result<std::shared_ptr<platform::Tray>> NewTray(platform::TrayHandler& handler) override;
  Result<std::shared_ptr<platform::Window>> NewWindow(const platform::WindowOptions& options,
                                                      platform::WindowHandler& handler) override;
  bool NotificationsSupported() override { return false; }
  void PopupMenu(const platform::Menu& menu, platform::Window* window, std::optional<platform::Point> at) override;
  platform::Power& Power() override;
  void Quit() override;
  Result<void> RegisterHotkey(int id, const std::string& accelerator) override;
  void RemoveNotification(const std::string& id) override;
  Result<void> Run() override;
  platform::Screen& Screen() override;
  void SetApplicationMenu(const platform::Menu* menu) override;
  platform::Shell& Shell() override;
  Result<void> ShowNotification(const platform::Notification& n) override;
  void Signal() override;
  void Step() override;
  platform::Theme& Theme() override;
  void UnregisterHotkey(int id) override;
  void UpdateMenuItem(const platform::MenuItem& item) override;
  void Wake() override;

  // ---- used by the windows of this backend

  // The process's web context, created on first use with the data folders of
  // the application.
  WebKitWebContext* webContext();
  // Whether web views are made without hardware acceleration: the machine's
  // only GL is a software rasterizer (gl_devices.hpp). Settled with the web
  // context.
  bool drawsWithoutGL();
  // Registers a custom scheme on the web context (once per scheme).
  void registerScheme(const std::string& scheme);
  std::vector<platform::Window*> openWindows();
  NativeWindow* windowOf(WebKitWebView* view);
  void forget(NativeWindow* w);
  // The application's handler, once Init has run.
  platform::AppHandler* appHandler() const { return handler_; }
  // The application menu (windows without their own show it), or null.
  std::shared_ptr<platform::Menu> applicationMenu() const { return appMenu_; }
  // Every built menu that is in use (menu.cpp), for in-place updates.
  std::vector<MenuTree*>& menuTrees() { return menuTrees_; }
  // The application's launcher entry (count, progress, urgency); made by Init.
  LauncherEntry& launcher();
  // The name of the program's desktop entry: the application identifier,
  // else the program's name.
  static std::string desktopID();
  // The folder name of the application's data: the name with characters
  // unsafe in file names replaced by '_'; "Wexa" when empty.
  static std::string dataFolderName(const std::string& applicationName);

 private:
  void createServices();
  // A service made by Init; using one before that is a programming error.
  template <typename T>
  T& service(const std::unique_ptr<T>& s);
  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static void onDownloadStarted(WebKitWebContext* context, WebKitDownload* download, gpointer self);

  platform::AppHandler* handler_ = nullptr;
  std::string name_;
  bool initialised_ = false;
  bool quit_ = false;
  std::atomic<bool> signaled_{false};
  std::atomic<bool> services_{false};  // Init has made the services
  WebKitWebContext* context_ = nullptr;
  bool withoutGL_ = false;
  std::set<std::string> schemes_;
  std::vector<NativeWindow*> windows_;
  std::shared_ptr<platform::Menu> appMenu_;
  std::vector<MenuTree*> menuTrees_;

  std::unique_ptr<platform::Dialogs> dialogs_;
  std::unique_ptr<platform::Clipboard> clipboard_;
  std::unique_ptr<platform::Shell> shell_;
  std::unique_ptr<platform::Screen> screen_;
  std::unique_ptr<platform::Theme> theme_;
  std::unique_ptr<platform::Power> power_;
  std::unique_ptr<LauncherEntry> launcher_;
  std::unique_ptr<platform::AppController> app_;
};

// The error of calls that meet a window that has been destroyed.
inline constexpr const char* errWindowDestroyed = "wexa: window has been destroyed";

// Strips the source location that WebKit puts in front of a script
// exception's text ("wexa://localhost/:1: SyntaxError: ..." or ":1: ..."),
// leaving the exception's own description.
std::string exceptionDescription(const std::string& message);

}  // namespace wexa::gtk
