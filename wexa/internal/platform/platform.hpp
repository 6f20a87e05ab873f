// The contract between the framework and a platform backend.
//
// The framework's public objects never touch the operating system: they call
// a backend through the interfaces below, and the backend reports back
// through AppHandler and WindowHandler, which the framework implements.
//
// Threading: unless an operation says that any thread may call it, the
// framework calls backend operations only on the main thread, and the backend
// calls the handlers only on the main thread. Positions and sizes are
// device-independent pixels (1/96 inch). Operations are listed in
// alphabetical order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "wexa/error.hpp"

namespace wexa::platform {

// ---------------------------------------------------------------- records

struct AppOptions {
  std::string Name;
  std::string ActivationPolicy;
};

struct Color {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  std::uint8_t A = 0;
  bool operator==(const Color&) const = default;
};

struct Point {
  int X = 0;
  int Y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int Width = 0;
  int Height = 0;
  bool operator==(const Size&) const = default;
};

// Screen coordinates in device-independent pixels.
struct Rect {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const Rect&) const = default;
};

struct RectF {
  double X = 0;
  double Y = 0;
  double W = 0;
  double H = 0;
  bool operator==(const RectF&) const = default;
};

// Geometry of a hidden title bar: its height and the widths reserved at its
// left and right ends.
struct TitleBar {
  int Height = 0;
  int Left = 0;
  int Right = 0;
  bool operator==(const TitleBar&) const = default;
};

struct Navigation {
  std::string URL;
  bool IsMainFrame = false;
  bool UserInitiated = false;
  bool IsReload = false;
};

struct NewWindowRequest {
  std::string URL;
  std::string FrameName;
  std::string Disposition;
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  // The engine's pending request, handed back through WindowOptions::Native.
  std::uintptr_t Native = 0;
};

struct UserScript {
  std::string Source;
  bool AtDocumentEnd = false;
  bool AllFrames = false;
};

struct PDFOptions {
  bool Landscape = false;
  double PageWidth = 0;
  double PageHeight = 0;
  double MarginTop = 0;
  double MarginRight = 0;
  double MarginBottom = 0;
  double MarginLeft = 0;
  bool Background = false;
};

// HTTP header fields: canonical name to values, in the order received.
using Header = std::map<std::string, std::vector<std::string>>;

// A readable, closable byte stream (a request body).
class Body {
 public:
  virtual ~Body() = default;
  // Reads up to out.size() bytes; 0 means the end of the stream.
  virtual Result<std::size_t> Read(std::span<std::byte> out) = 0;
  virtual void Close() = 0;
};

class SchemeResponder;

// A request for a custom URL scheme that the web view routes to the host.
struct SchemeRequest {
  std::stop_token Context;  // cancelled when the page abandons the request
  std::string Method;
  std::string URL;
  Header Headers;
  std::shared_ptr<Body> RequestBody;  // may be null: no body
  std::shared_ptr<SchemeResponder> Responder;
};

struct Display {
  std::int64_t ID = 0;
  std::string Label;
  Rect Bounds;
  Rect WorkArea;
  double ScaleFactor = 1;
  int Rotation = 0;
  bool Internal = false;
  bool Primary = false;
};

struct PackageInfo {
  std::string Name;
  std::string Version;
  std::string Identifier;
};

struct AboutPanelOptions {
  std::string ApplicationName;
  std::string ApplicationVersion;
  std::string Version;
  std::string Copyright;
  std::string Credits;
};

struct Notification {
  std::string ID;
  std::string Title;
  std::string Subtitle;
  std::string Body;
  bool Silent = false;
};

struct FileFilter {
  std::string Name;
  std::vector<std::string> Extensions;
  bool operator==(const FileFilter&) const = default;
};

struct MessageBoxOptions {
  std::string Type;
  std::string Title;
  std::string Message;
  std::string Detail;
  std::vector<std::string> Buttons;
  int DefaultID = 0;
  int CancelID = 0;
  std::string CheckboxLabel;
  bool CheckboxChecked = false;
};

struct MessageBoxResult {
  int Response = 0;
  bool CheckboxChecked = false;
};

struct OpenDialogOptions {
  std::string Title;
  std::string DefaultPath;
  std::string ButtonLabel;
  std::string Message;
  std::vector<FileFilter> Filters;
  bool OpenFiles = false;
  bool OpenDirectories = false;
  bool Multiple = false;
  bool ShowHiddenFiles = false;
  bool CreateDirectories = false;
  bool TreatPackagesAsDirectories = false;
};

struct SaveDialogOptions {
  std::string Title;
  std::string DefaultPath;
  std::string ButtonLabel;
  std::string Message;
  std::string NameFieldLabel;
  std::vector<FileFilter> Filters;
  bool ShowHiddenFiles = false;
  bool CreateDirectories = false;
  bool TreatPackagesAsDirectories = false;
  bool operator==(const SaveDialogOptions&) const = default;
};

// Menu snapshot handed to the backend.
enum MenuItemType : int {
  MenuItemNormal = 0,
  MenuItemSeparator = 1,
  MenuItemSubmenu = 2,
  MenuItemCheckbox = 3,
  MenuItemRadio = 4,
};

struct MenuItem;

struct Menu {
  std::vector<MenuItem> Items;  // hidden items included; the backend skips them
};

struct MenuItem {
  std::int64_t ID = 0;  // the item's process-wide identifier
  int Type = MenuItemNormal;
  std::string Label;
  std::string Role;
  std::string Accelerator;
  std::string ToolTip;
  bool Enabled = true;
  bool Visible = true;
  bool Checked = false;
  std::shared_ptr<Menu> Submenu;  // null: no submenu
};

// Records of natively drawn surfaces and their accessibility; defined with
// the surface support.
struct SurfaceNative;
struct SurfaceEvent;
struct TextInputState;
struct AccessTree;
enum class Cursor : std::uint8_t;

// What the framework asks of a new native window.
class Window;

struct WindowOptions {
  std::string Title;
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  bool Center = false;
  bool UseContentSize = false;  // Width and Height are the client area's
  Size MinSize;                 // 0 = none
  Size MaxSize;                 // 0 = none
  bool Resizable = false;
  bool Movable = false;
  bool Minimizable = false;
  bool Maximizable = false;
  bool Closable = false;
  bool Focusable = false;
  bool Fullscreenable = false;
  bool AlwaysOnTop = false;
  bool FullScreen = false;
  bool Maximized = false;
  bool SkipTaskbar = false;
  bool AutoHideMenu = false;
  bool HasShadow = false;
  bool Frameless = false;
  bool Transparent = false;
  std::optional<Color> BackgroundColor;  // none: the backend's default
  std::string TitleBarStyle;             // "", "hidden" or "hiddenInset"
  int TitleBarHeight = 0;                // 0 = default
  std::optional<Point> TrafficLightPosition;
  std::string Vibrancy;
  double Opacity = 1;       // 0 < opacity <= 1
  Window* Parent = nullptr;  // owner window
  bool Modal = false;
  std::vector<UserScript> UserScripts;  // in order; the bridge first
  std::vector<std::string> Schemes;     // custom schemes routed to SchemeRequest
  bool DevTools = false;
  std::string UserAgent;  // empty: the engine's default
  double Zoom = 1;        // > 0
  std::uintptr_t Native = 0;  // non-zero: adopt the engine's pending new-window request
  bool Surface = false;       // natively drawn content instead of a web view
};

// ---------------------------------------------------------------- handlers

// Application-level events, implemented by the framework. Called on the main
// thread.
class AppHandler {
 public:
  virtual ~AppHandler() = default;
  virtual void Activated(bool hasVisibleWindows) = 0;
  virtual void DidBecomeActive() = 0;
  virtual void DidResignActive() = 0;
  virtual void Dispatch() = 0;  // run the work posted to the main loop
  virtual void DisplaysChanged() = 0;
  virtual void HotkeyPressed(int id) = 0;
  virtual void MenuItemClicked(std::int64_t id) = 0;
  virtual void NotificationClicked(const std::string& id) = 0;
  virtual void OpenFiles(const std::vector<std::string>& paths) = 0;
  virtual void OpenURLs(const std::vector<std::string>& urls) = 0;
  // "suspend", "resume", "lock-screen" or "unlock-screen".
  virtual void PowerEvent(const std::string& name) = 0;
  // True lets the backend quit; false keeps the application running.
  virtual bool QuitRequested() = 0;
  virtual void Ready() = 0;
  virtual void Terminating() = 0;  // the session ends; finish at once
  virtual void ThemeChanged() = 0;
};

// Events of one window, implemented by the framework. Called on the main
// thread.
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  virtual void Blurred() = 0;
  // The native window is gone; may be called more than once.
  virtual void Closed() = 0;
  virtual void ClosedByPage() = 0;
  virtual void DownloadFinished(const std::string& url, const std::string& path, const std::optional<Error>& err) = 0;
  // Returns the path to save to; empty cancels.
  virtual std::string DownloadStarted(const std::string& url, const std::string& suggestedName) = 0;
  virtual void EnteredFullScreen() = 0;
  virtual void Focused() = 0;
  virtual void LeftFullScreen() = 0;
  virtual void LoadFailed(const std::string& url, int code, const std::string& description) = 0;
  virtual void LoadFinished() = 0;
  virtual void Maximized() = 0;
  // A string posted by the page's script.
  virtual void Message(const std::string& text) = 0;
  virtual void Minimized() = 0;
  virtual void Moved() = 0;
  virtual void NavigationCommitted(const std::string& url) = 0;
  virtual void NavigationStarted(const std::string& url) = 0;
  // Returns the window that takes the request, or null to refuse it.
  virtual Window* NewWindow(const NewWindowRequest& request) = 0;
  virtual bool PermissionRequested(const std::vector<std::string>& permissions, const std::string& origin) = 0;
  virtual void RenderProcessGone(const std::string& reason) = 0;
  virtual void Resized() = 0;
  virtual void Restored() = 0;
  virtual void SchemeDownload(const std::string& url) = 0;
  virtual void SchemeRequest(platform::SchemeRequest request) = 0;
  // The user or the system asks to close the window; true lets it close.
  virtual bool ShouldClose() = 0;
  virtual bool SurfaceEvent(const platform::SurfaceEvent& event) = 0;
  virtual void TitleBarChanged() = 0;
  virtual void TitleChanged(const std::string& title) = 0;
  virtual void Unmaximized() = 0;
  // False cancels the navigation.
  virtual bool WillNavigate(const Navigation& navigation) = 0;
};

class TrayHandler {
 public:
  virtual ~TrayHandler() = default;
  virtual void Clicked() = 0;
  virtual void RightClicked() = 0;
};

// ---------------------------------------------------------------- services

using Bytes = std::vector<std::uint8_t>;

// The argument that a start at login passes (the framework hands it to
// OpenAtLogin and SetOpenAtLogin); the launch arguments recognise and remove
// it, and OpenedAtLogin looks for it.
inline constexpr const char* kLoginMarker = "--wexa-opened-at-login";

class AppController {
 public:
  virtual ~AppController() = default;
  virtual void Activate() = 0;
  virtual std::string Badge() = 0;
  virtual int Bounce(bool critical) = 0;
  virtual void CancelBounce(int id) = 0;
  virtual void ClearBrowsingData(std::function<void(std::optional<Error>)> done) = 0;
  virtual void Hide() = 0;
  virtual bool IsHidden() = 0;
  virtual bool IsURLSchemeRegistered(const std::string& scheme, const std::string& a, const std::string& b) = 0;
  virtual std::string Locale() = 0;
  virtual bool OpenAtLogin(const std::string& a, const std::string& b, const std::string& c) = 0;
  virtual bool OpenedAtLogin() = 0;
  // The package information, and whether the application runs as an
  // installed package.
  virtual std::pair<PackageInfo, bool> Package() = 0;
  virtual Result<void> RegisterURLScheme(const std::string& scheme, const std::string& a, const std::string& b) = 0;
  virtual void SetActivationPolicy(const std::string& policy) = 0;
  virtual void SetBadge(const std::string& text) = 0;
  virtual Result<void> SetDockIcon(const Bytes& image) = 0;
  virtual void SetDockMenu(const platform::Menu* menu) = 0;
  virtual Result<void> SetOpenAtLogin(bool on, const std::string& a, const std::string& b, const std::string& c) = 0;
  virtual void ShowAboutPanel(const AboutPanelOptions& options) = 0;
  virtual void Unhide() = 0;
  virtual Result<void> UnregisterURLScheme(const std::string& scheme, const std::string& a, const std::string& b) = 0;
};

// Dialog completions run exactly once on the main thread, before the
// operation returns or later. A cancelled dialog gives an empty result and no
// error.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void ShowMessageBox(Window* parent, const MessageBoxOptions& options,
                              std::function<void(Result<MessageBoxResult>)> done) = 0;
  virtual void ShowOpenDialog(Window* parent, const OpenDialogOptions& options,
                              std::function<void(Result<std::vector<std::string>>)> done) = 0;
  virtual void ShowSaveDialog(Window* parent, const SaveDialogOptions& options,
                              std::function<void(Result<std::string>)> done) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::vector<std::string> AvailableFormats() = 0;
  virtual void Clear() = 0;
  virtual std::string ReadHTML() = 0;
  virtual Bytes ReadImage() = 0;
  virtual std::string ReadText() = 0;
  virtual void WriteHTML(const std::string& html) = 0;
  virtual Result<void> WriteImage(const Bytes& png) = 0;
  virtual void WriteText(const std::string& text) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;
  virtual void Beep() = 0;
  virtual Result<void> OpenExternal(const std::string& url) = 0;
  virtual Result<void> OpenPath(const std::string& path) = 0;
  virtual void ShowItemInFolder(const std::string& path) = 0;
  virtual Result<void> TrashItem(const std::string& path) = 0;
};

class Screen {
 public:
  virtual ~Screen() = default;
  virtual Point CursorPoint() = 0;
  virtual std::vector<Display> Displays() = 0;
};

class Theme {
 public:
  virtual ~Theme() = default;
  virtual bool IsDark() = 0;
  virtual void SetSource(const std::string& source) = 0;  // "system", "light" or "dark"
  virtual std::string UIFont() = 0;
};

class Power {
 public:
  virtual ~Power() = default;
  virtual std::chrono::nanoseconds IdleTime() = 0;
  // Returns the function that releases the request.
  virtual std::function<void()> KeepAwake(bool display, const std::string& reason) = 0;
  virtual bool OnBattery() = 0;
  virtual void Watch() = 0;  // start reporting PowerEvent
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Rect Bounds() = 0;
  virtual void Destroy() = 0;
  virtual void PopUpMenu(const platform::Menu& menu) = 0;
  virtual Result<void> SetImage(const Bytes& image, bool isTemplate) = 0;
  virtual void SetMenu(const platform::Menu* menu) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetToolTip(const std::string& tip) = 0;
};

// Natively drawn content of a window created with WindowOptions::Surface.
class Surface {
 public:
  virtual ~Surface() = default;
  virtual const SurfaceNative& Native() = 0;
  virtual void PresentPixels(std::span<const std::uint8_t> pixels, int stride, int width, int height) = 0;
  virtual void RequestFrame() = 0;
  virtual void SetCursor(Cursor cursor) = 0;
  virtual void SetTextInput(const TextInputState& state) = 0;
  struct SurfaceSize {
    int Width = 0;
    int Height = 0;
    double Scale = 1;
  };
  virtual SurfaceSize Size() = 0;
  virtual void UpdateAccessibility(const AccessTree& tree) = 0;
};

// Answers one scheme request: Respond first, then any number of Write, then
// exactly one of Finish or Fail.
class SchemeResponder {
 public:
  virtual ~SchemeResponder() = default;
  virtual void Respond(int status, const Header& header) = 0;
  virtual void Write(std::span<const std::uint8_t> bytes) = 0;
  virtual void Finish() = 0;
  virtual void Fail(const Error& err) = 0;
};

// Offered by responders that take a streamed body from the handler's own
// thread.
class SchemeBodyWriter {
 public:
  virtual ~SchemeBodyWriter() = default;
  virtual Result<void> WriteBody(std::span<const std::uint8_t> bytes) = 0;
};

// ---------------------------------------------------------------- windows

// One native window and its web view (or drawn surface). Every operation on
// the main thread; after Close the framework calls nothing more on it.
// Callback-completed operations call back exactly once, on the main thread.
class Window {
 public:
  virtual ~Window() = default;

  // Visibility and focus.
  virtual void Show() = 0;
  virtual void ShowInactive() = 0;
  virtual void Hide() = 0;
  virtual bool IsVisible() = 0;
  virtual void Focus() = 0;
  virtual void Blur() = 0;
  virtual bool IsFocused() = 0;
  virtual void Close() = 0;  // destroy; the backend then reports Closed

  // Size state.
  virtual void Minimize() = 0;
  virtual bool IsMinimized() = 0;
  virtual void Maximize() = 0;
  virtual void Unmaximize() = 0;
  virtual bool IsMaximized() = 0;
  virtual void Restore() = 0;
  virtual void SetFullScreen(bool on) = 0;
  virtual bool IsFullScreen() = 0;
  virtual void Center() = 0;

  // Geometry.
  virtual Rect Bounds() = 0;
  virtual void SetBounds(const Rect& r) = 0;
  virtual Rect ContentBounds() = 0;
  virtual void SetContentBounds(const Rect& r) = 0;
  virtual void SetMinimumSize(const Size& s) = 0;
  virtual void SetMaximumSize(const Size& s) = 0;

  // Capabilities.
  virtual void SetResizable(bool on) = 0;
  virtual bool IsResizable() = 0;
  virtual void SetMovable(bool on) = 0;
  virtual bool IsMovable() = 0;
  virtual void SetMinimizable(bool on) = 0;
  virtual bool IsMinimizable() = 0;
  virtual void SetMaximizable(bool on) = 0;
  virtual bool IsMaximizable() = 0;
  virtual void SetClosable(bool on) = 0;
  virtual bool IsClosable() = 0;
  virtual void SetAlwaysOnTop(bool on) = 0;
  virtual bool IsAlwaysOnTop() = 0;
  virtual void SetHasShadow(bool on) = 0;
  virtual bool HasShadow() = 0;

  // Appearance.
  virtual void SetTitle(const std::string& title) = 0;
  virtual std::string Title() = 0;
  virtual void SetBackgroundColor(const Color& c) = 0;
  virtual void SetOpacity(double opacity) = 0;
  virtual double Opacity() = 0;
  virtual void SetVibrancy(const std::string& material) = 0;
  virtual Result<void> SetIcon(const Bytes& image) = 0;
  virtual void SetProgressBar(const std::string& state, double value) = 0;
  virtual void FlashFrame(bool on) = 0;
  virtual void SetSkipTaskbar(bool on) = 0;
  virtual void SetVisibleOnAllWorkspaces(bool on) = 0;
  virtual void SetIgnoreMouseEvents(bool on) = 0;
  virtual void SetContentProtection(bool on) = 0;

  // Menus and title bar.
  virtual void SetMenu(const platform::Menu* menu) = 0;  // null removes it
  virtual void SetAutoHideMenu(bool on) = 0;
  virtual platform::TitleBar TitleBar() = 0;
  virtual void StartDrag() = 0;
  virtual void TitleBarDoubleClicked() = 0;

  // Page.
  virtual void LoadURL(const std::string& url) = 0;
  virtual void LoadFile(const std::string& path, const std::string& text) = 0;
  virtual void LoadHTML(const std::string& html, const std::string& baseURL) = 0;
  virtual void Reload(bool ignoreCache) = 0;
  virtual void StopLoading() = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual bool CanGoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual bool IsLoading() = 0;
  virtual std::string URL() = 0;
  virtual void SetUserAgent(const std::string& ua) = 0;
  virtual std::string UserAgent() = 0;
  virtual void SetZoom(double factor) = 0;
  virtual double Zoom() = 0;

  // Script. Eval ignores the result and errors. CallAsyncFunction runs the
  // text as the body of an asynchronous function in the main frame, awaits it
  // and calls back once with the string it returned, or with an error whose
  // message is the exception's description (a parse error's begins with
  // "SyntaxError").
  virtual void Eval(const std::string& script) = 0;
  virtual void CallAsyncFunction(const std::string& body, std::function<void(Result<std::string>)> done) = 0;

  // Capture and print.
  virtual void CapturePage(std::function<void(Result<Bytes>)> done) = 0;
  virtual void PrintToPDF(const PDFOptions& options, std::function<void(Result<Bytes>)> done) = 0;
  virtual void Print() = 0;

  // Developer tools.
  virtual void OpenDevTools() = 0;
  virtual void CloseDevTools() = 0;
  virtual bool IsDevToolsOpened() = 0;

  // Handles.
  virtual std::uintptr_t Handle() = 0;
  virtual std::uintptr_t WebViewHandle() = 0;
  virtual platform::Surface* Surface() = 0;  // drawn windows only
  virtual std::vector<std::string> DroppedFiles() = 0;
};

// ---------------------------------------------------------------- backend

// One per process, created lazily by the framework.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual AppController& App() = 0;
  virtual platform::Clipboard& Clipboard() = 0;
  virtual platform::Dialogs& Dialogs() = 0;
  // Called once, by Run of the application on the main thread, before Run.
  // Keeps the handler; afterwards Signal, Wake and window creation work.
  virtual Result<void> Init(AppHandler& handler, const AppOptions& options) = 0;
  // Any thread; true only on the thread that runs the message loop.
  virtual bool IsMainThread() = 0;
  virtual std::string Name() = 0;
  virtual Result<std::shared_ptr<platform::Tray>> NewTray(TrayHandler& handler) = 0;
  // Creates the native window; the handler receives its events from then on
  // and must outlive the window's Closed report.
  virtual Result<std::shared_ptr<platform::Window>> NewWindow(const WindowOptions& options,
                                                              WindowHandler& handler) = 0;
  virtual bool NotificationsSupported() = 0;
  virtual void PopupMenu(const platform::Menu& menu, platform::Window* window, std::optional<Point> at) = 0;
  virtual platform::Power& Power() = 0;
  // End the message loop soon (without asking QuitRequested); Run returns.
  virtual void Quit() = 0;
  virtual Result<void> RegisterHotkey(int id, const std::string& accelerator) = 0;
  virtual void RemoveNotification(const std::string& id) = 0;
  // Runs the message loop; once it runs, calls Ready exactly once; returns
  // when the loop ends.
  virtual Result<void> Run() = 0;
  virtual platform::Screen& Screen() = 0;
  virtual void SetApplicationMenu(const platform::Menu* menu) = 0;  // null removes it
  virtual platform::Shell& Shell() = 0;
  virtual Result<void> ShowNotification(const platform::Notification& n) = 0;
  // Any thread, never blocks: have Dispatch called on the main thread soon.
  // Signals before that call may merge; before Init it may do nothing.
  virtual void Signal() = 0;
  // Main thread: process pending native events, waiting a bounded time when
  // there are none. A quit seen here stays in force for the outer loop.
  virtual void Step() = 0;
  virtual platform::Theme& Theme() = 0;
  virtual void UnregisterHotkey(int id) = 0;
  virtual void UpdateMenuItem(const platform::MenuItem& item) = 0;
  // Any thread, never blocks: make a waiting Step return promptly.
  virtual void Wake() = 0;
};

}  // namespace wexa::platform
