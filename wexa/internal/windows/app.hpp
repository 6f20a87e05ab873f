// The Windows backend's core: the Backend record, start-up, the Win32
// message loop, the hidden application window and the one window procedure
// that routes the messages of every window the backend owns.
//
// Windows, web views, dialogs, system services, title bars, trays, surfaces
// and menus are built on this: they register their windows in the maps kept
// here and receive their messages from wndProc.
#pragma once

#include "wexa/internal/windows/win32.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wexa/internal/platform/platform.hpp"

namespace wexa::windows {

// Private messages of the application window.
inline constexpr UINT wmDispatch = WM_APP + 1;  // drain the framework's main-loop queue
inline constexpr UINT wmWake = WM_APP + 2;      // wake a waiting loop; no action
inline constexpr UINT wmTray = WM_APP + 3;      // tray icon callback
inline constexpr UINT wmReady = WM_APP + 4;     // the loop runs: the application is ready

// Window classes.
inline constexpr const wchar_t* appClass = L"WexaApp";
inline constexpr const wchar_t* windowClass = L"WexaWindow";
inline constexpr const wchar_t* captionClass = L"WexaCaption";

// Records of the windows, title bars, drawing surfaces and tray icons, each
// defined with its own code.
struct window;
struct captionBar;
struct surface;
struct tray;

// A caption font, per DPI value.
struct captionFont {
  HFONT font = nullptr;
  bool fluent = false;  // the font is the system's icon font
};

// One command item of a built menu.
struct menuEntry {
  std::int64_t uid = 0;  // the item's ID in the snapshot
  std::string role;
  std::int64_t owner = 0;  // the menu tree that built it
  HMENU menu = nullptr;    // the menu that contains the item
  bool radio = false;
  std::string accel;  // the accelerator text appended to the label, or empty
};

// The backend's menu commands: 16-bit command identifiers to their items.
struct menuTable {
  std::map<std::uint16_t, menuEntry> entries;
  std::uint16_t next = 0;      // the last identifier handed out
  std::int64_t nextOwner = 0;  // counter of menu trees
};

// The message handlers of the records that own windows, each defined with
// its record. A result means handled; none passes the message on to the
// default processing.
std::optional<LRESULT> windowMessage(window& w, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
std::optional<LRESULT> captionMessage(captionBar& c, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
std::optional<LRESULT> surfaceMessage(surface& s, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

class Backend;

// The services of the contract, each a view of the backend.
std::unique_ptr<platform::AppController> newAppController(Backend& b);
std::unique_ptr<platform::Dialogs> newDialogs(Backend& b);
std::unique_ptr<platform::Clipboard> newClipboard(Backend& b);
std::unique_ptr<platform::Theme> newTheme(Backend& b);
std::unique_ptr<platform::Shell> newShell();
std::unique_ptr<platform::Screen> newScreen();
std::unique_ptr<platform::Power> newPower(Backend& b);

// The platform backend on Win32. One per process; its fields are the plain
// state that the backend's units share, all touched on the main thread only
// unless a field says otherwise.
class Backend final : public platform::Backend {
 public:
  Backend();
  ~Backend() override;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // ---- platform::Backend
  platform::AppController& App() override { return *app_; }
  platform::Clipboard& Clipboard() override { return *clipboard_; }
  platform::Dialogs& Dialogs() override { return *dialogs_; }
  Result<void> Init(platform::AppHandler& handler, const platform::AppOptions& options) override;
  bool IsMainThread() override;
  std::string Name() override { return "windows/webview2"; }
  Result<std::shared_ptr<platform::Tray>> NewTray(platform::TrayHandler& handler) override;
  Result<std::shared_ptr<platform::Window>> NewWindow(const platform::WindowOptions& options,
                                                      platform::WindowHandler& handler) override;
  bool NotificationsSupported() override;
  void PopupMenu(const platform::Menu& menu, platform::Window* window, std::optional<platform::Point> at) override;
  platform::Power& Power() override { return *power_; }
  void Quit() override;
  Result<void> RegisterHotkey(int id, const std::string& accelerator) override;
  void RemoveNotification(const std::string& id) override;
  Result<void> Run() override;
  platform::Screen& Screen() override { return *screen_; }
  void SetApplicationMenu(const platform::Menu* menu) override;
  platform::Shell& Shell() override { return *shell_; }
  Result<void> ShowNotification(const platform::Notification& n) override;
  void Signal() override;
  void Step() override;
  platform::Theme& Theme() override { return *theme_; }
  void UnregisterHotkey(int id) override;
  void UpdateMenuItem(const platform::MenuItem& item) override;
  void Wake() override;

  // ---- the application window

  // The messages of the application window; none passes one on to the
  // default processing.
  std::optional<LRESULT> appMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  // A tray icon's callback: the tray's id and the mouse message.
  void trayCallback(std::uint32_t id, UINT mouseMessage);
  // The taskbar was created again (Explorer restarted): re-add every tray icon.
  void readdTrays();
  // Power and session notifications.
  void powerMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  // The system's colours changed: apply the theme to every window again.
  void reapplyTheme();

  // ---- state, in the order of the data model

  platform::AppHandler* h = nullptr;
  std::string name;  // the application's name from Init
  // The hidden application window; null until Init succeeds, then fixed.
  // Read from any thread by Signal and Wake.
  std::atomic<HWND> appHwnd{nullptr};
  bool running = false;  // Run is inside its loop
  // A dispatch message is posted and not yet handled (any thread).
  std::atomic<bool> signaled{false};
  std::map<HWND, window*> windows;  // top-level windows
  std::shared_ptr<platform::Menu> appMenu;
  void* env = nullptr;  // the web view environment (a COM object), once created
  std::optional<Error> envErr;
  bool envStarted = false;
  std::vector<std::function<void()>> envWaiters;  // actions waiting for the environment
  menuTable menus;
  std::map<std::uint32_t, tray*> trays;
  std::uint32_t nextTray = 0;
  UINT taskbarCreated = 0;      // the registered "TaskbarCreated" message
  void* taskbarList = nullptr;  // the taskbar list (a COM object)
  bool taskbarFailed = false;
  UINT taskbarButtonCreated = 0;  // the registered "TaskbarButtonCreated" message
  bool watchingPower = false;
  std::map<std::string, tray*> notifications;  // notification id → the tray showing it
  std::string themeSource = "system";          // "system", "light" or "dark"
  std::string badge;
  std::vector<window*> hidden;  // windows hidden by the application controller
  HICON icon = nullptr;         // the application icon set at run time
  std::map<HWND, captionBar*> captions;
  std::map<unsigned, captionFont> captionFonts;  // by DPI
  std::map<HWND, surface*> surfaces;

 private:
  std::unique_ptr<platform::AppController> app_;
  std::unique_ptr<platform::Dialogs> dialogs_;
  std::unique_ptr<platform::Clipboard> clipboard_;
  std::unique_ptr<platform::Theme> theme_;
  std::unique_ptr<platform::Shell> shell_;
  std::unique_ptr<platform::Screen> screen_;
  std::unique_ptr<platform::Power> power_;
};

// The backend that Init published, for the window procedure; null before.
Backend* currentBackend();

// The window procedure of every class of the backend.
LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Registers "WexaApp", "WexaWindow" and "WexaCaption" once per process.
Result<void> registerClasses();

// CreateWindowExW with no menu, the executable's module and no creation
// parameter; null on failure.
HWND createWindow(DWORD exStyle, const wchar_t* className, std::string_view title, DWORD style, int x, int y, int width,
                  int height, HWND parent);

// RegisterWindowMessageW.
UINT registerWindowMessage(std::string_view name);

// ---- process-wide state, set up before main on the main thread

// The thread that runs the message loop.
DWORD mainThreadID();
// The registered clipboard formats "HTML Format" and "PNG".
UINT clipboardFormatHTML();
UINT clipboardFormatPNG();
// The system is Windows 11 (build 22000) or later; computed once.
bool isWindows11();
// The text of a system error code, without the trailing line break.
std::string systemErrorText(DWORD code);

namespace testing {
// Makes the thread `id` the main thread (for test harnesses that run the
// loop on a thread of their own); returns the previous main thread.
DWORD pinMainThread(DWORD id);
}  // namespace testing

}  // namespace wexa::windows
