// An in-memory platform backend for tests: a real main thread with a message
// pump, windows that record every call made on them, dialogs whose answers a
// test scripts, and hooks through which a test plays the page's side.
//
// Typical use: a Harness runs App.Run on its own main thread while the test
// thread plays the user, the page and the system through the backend.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wexa/internal/platform/platform.hpp"
#include "wexa/internal/runtime.hpp"

namespace wexa::testing {

class MemoryBackend;

// One native window. Calls from the framework are recorded as text such as
// "SetTitle(hello)"; the state they change is kept and read back.
class MemoryWindow final : public platform::Window {
 public:
  MemoryWindow(MemoryBackend& backend, platform::WindowOptions options, platform::WindowHandler& handler, int serial);

  // ---- what the test reads
  const platform::WindowOptions& options() const { return options_; }
  platform::WindowHandler& handler() { return handler_; }
  int serial() const { return serial_; }
  std::vector<std::string> calls() const;
  // Scripts run with Eval, in order (kept unless keepEvaluated is false).
  std::vector<std::string> evaluated() const;
  std::atomic<bool> keepEvaluated{true};
  std::atomic<std::size_t> evalCount{0};
  // Called on the main thread with every script run with Eval (set it before
  // the page gets messages): a page that answers as it receives.
  std::function<void(const std::string& script)> onEval;
  bool closed() const { return closed_.load(); }
  // Every menu bar handed to SetMenu, in order (none: removed).
  std::vector<std::optional<platform::Menu>> menus() const;

  // ---- what the test plays (any thread; runs on the main thread)
  // The page posts a message to the host.
  void postMessage(std::string text);
  // The user asks to close the window (title-bar button): ShouldClose, and
  // when allowed Close.
  void userClose();
  // A main-frame navigation: WillNavigate, then (unless refused)
  // NavigationStarted, NavigationCommitted and LoadFinished.
  void navigate(std::string url, bool userInitiated = true);
  // Answers CallAsyncFunction. Without an answerer, calls stay unanswered
  // until answerPending.
  void setScriptAnswerer(std::function<Result<std::string>(const std::string& body)> answerer);
  // Bodies of CallAsyncFunction calls not answered yet.
  std::vector<std::string> pendingScripts() const;
  // Answers the oldest pending CallAsyncFunction.
  void answerPending(Result<std::string> answer);
  void setDroppedFiles(std::vector<std::string> files);

  // ---- platform::Window
  void Show() override;
  void ShowInactive() override;
  void Hide() override;
  bool IsVisible() override;
  void Focus() override;
  void Blur() override;
  bool IsFocused() override;
  void Close() override;
  void Minimize() override;
  bool IsMinimized() override;
  void Maximize() override;
  void Unmaximize() override;
  bool IsMaximized() override;
  void Restore() override;
  void SetFullScreen(bool on) override;
  bool IsFullScreen() override;
  void Center() override;
  platform::Rect Bounds() override;
  void SetBounds(const platform::Rect& r) override;
  platform::Rect ContentBounds() override;
  void SetContentBounds(const platform::Rect& r) override;
  void SetMinimumSize(const platform::Size& s) override;
  void SetMaximumSize(const platform::Size& s) override;
  void SetResizable(bool on) override;
  bool IsResizable() override;
  void SetMovable(bool on) override;
  bool IsMovable() override;
  void SetMinimizable(bool on) override;
  bool IsMinimizable() override;
  void SetMaximizable(bool on) override;
  bool IsMaximizable() override;
  void SetClosable(bool on) override;
  bool IsClosable() override;
  void SetAlwaysOnTop(bool on) override;
  bool IsAlwaysOnTop() override;
  void SetHasShadow(bool on) override;
  bool HasShadow() override;
  void SetTitle(const std::string& title) override;
  std::string Title() override;
  void SetBackgroundColor(const platform::Color& c) override;
  void SetOpacity(double opacity) override;
  double Opacity() override;
  void SetVibrancy(const std::string& material) override;
  Result<void> SetIcon(const platform::Bytes& image) override;
  void SetProgressBar(const std::string& state, double value) override;
  void FlashFrame(bool on) override;
  void SetSkipTaskbar(bool on) override;
  void SetVisibleOnAllWorkspaces(bool on) override;
  void SetIgnoreMouseEvents(bool on) override;
  void SetContentProtection(bool on) override;
  void SetMenu(const platform::Menu* menu) override;
  void SetAutoHideMenu(bool on) override;
  platform::TitleBar TitleBar() override;
  void StartDrag() override;
  void TitleBarDoubleClicked() override;
  void LoadURL(const std::string& url) override;
  void LoadFile(const std::string& path, const std::string& text) override;
  void LoadHTML(const std::string& html, const std::string& baseURL) override;
  void Reload(bool ignoreCache) override;
  void StopLoading() override;
  void GoBack() override;
  void GoForward() override;
  bool CanGoBack() override;
  bool CanGoForward() override;
  bool IsLoading() override;
  std::string URL() override;
  void SetUserAgent(const std::string& ua) override;
  std::string UserAgent() override;
  void SetZoom(double factor) override;
  double Zoom() override;
  void Eval(const std::string& script) override;
  void CallAsyncFunction(const std::string& body, std::function<void(Result<std::string>)> done) override;
  void CapturePage(std::function<void(Result<platform::Bytes>)> done) override;
  void PrintToPDF(const platform::PDFOptions& options, std::function<void(Result<platform::Bytes>)> done) override;
  void Print() override;
  void OpenDevTools() override;
  void CloseDevTools() override;
  bool IsDevToolsOpened() override;
  std::uintptr_t Handle() override;
  std::uintptr_t WebViewHandle() override;
  platform::Surface* Surface() override;
  std::vector<std::string> DroppedFiles() override;

 private:
  friend class MemoryBackend;
  void record(std::string call);
  // Evaluations never answered go with the web view (on Close, or with the
  // backend), and with them what their callbacks hold: the framework's
  // window among others, which holds this window.
  void dropPending();

  MemoryBackend& backend_;
  platform::WindowOptions options_;
  platform::WindowHandler& handler_;
  int serial_;
  std::atomic<bool> closed_{false};

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::vector<std::optional<platform::Menu>> menus_;
  std::vector<std::string> evaluated_;
  std::function<Result<std::string>(const std::string&)> answerer_;
  std::deque<std::pair<std::string, std::function<void(Result<std::string>)>>> pending_;
  std::vector<std::string> dropped_;

  // Main-thread state.
  bool visible_ = false;
  bool focused_ = false;
  bool minimized_ = false;
  bool maximized_ = false;
  bool fullScreen_ = false;
  bool resizable_, movable_, minimizable_, maximizable_, closable_, alwaysOnTop_, shadow_;
  bool devTools_ = false;
  platform::Rect bounds_;
  std::string title_;
  double opacity_;
  std::string url_;
  std::string userAgent_;
  double zoom_;
  std::vector<std::string> history_;
  std::size_t historyAt_ = 0;
};

// Save-dialog answers a test scripts: called with the options on the main
// thread; the answer is delivered at once or, with answerLater, after the
// main thread has pumped a few more times, or, with holdAnswer, when the test
// calls held on the main thread (a dialog the user has not answered yet).
struct ScriptedDialogs final : platform::Dialogs {
  std::function<Result<std::string>(const platform::SaveDialogOptions&)> saveAnswer;
  bool answerLater = false;
  bool holdAnswer = false;
  std::function<void()> held;                             // main thread
  std::vector<platform::SaveDialogOptions> saveRequests;  // main thread
  std::vector<platform::Window*> saveParents;
  MemoryBackend* backend = nullptr;

  void ShowMessageBox(platform::Window* parent, const platform::MessageBoxOptions& options,
                      std::function<void(Result<platform::MessageBoxResult>)> done) override;
  void ShowOpenDialog(platform::Window* parent, const platform::OpenDialogOptions& options,
                      std::function<void(Result<std::vector<std::string>>)> done) override;
  void ShowSaveDialog(platform::Window* parent, const platform::SaveDialogOptions& options,
                      std::function<void(Result<std::string>)> done) override;
};

struct RecordingShell final : platform::Shell {
  std::mutex mu;
  std::vector<std::string> opened;  // OpenExternal URLs
  std::vector<std::string> shown;   // ShowItemInFolder paths
  std::optional<Error> openError;   // returned by OpenExternal when set
  int beeps = 0;

  void Beep() override;
  Result<void> OpenExternal(const std::string& url) override;
  Result<void> OpenPath(const std::string& path) override;
  void ShowItemInFolder(const std::string& path) override;
  Result<void> TrashItem(const std::string& path) override;
};

struct FakeTheme final : platform::Theme {
  std::atomic<bool> dark{false};
  std::mutex mu;
  std::vector<std::string> sources;  // SetSource calls
  bool IsDark() override { return dark; }
  void SetSource(const std::string& source) override;
  std::string UIFont() override { return "Sans 10"; }
};

struct FakeScreen final : platform::Screen {
  std::vector<platform::Display> displays{
      {1, "Built-in", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, 0, true, true},
  };
  platform::Point cursor{};
  platform::Point CursorPoint() override { return cursor; }
  std::vector<platform::Display> Displays() override { return displays; }
};

// Records every call that changes or asks something as text such as
// "SetBadge(3)" or "RegisterURLScheme(terravo|id|Terravo)"; the answers and
// the error of the failing operations are set by the test.
struct FakeAppController final : platform::AppController {
  platform::PackageInfo package;
  bool packaged = false;
  std::vector<std::string> policies;

  void Activate() override { calls.push_back("Activate"); }
  std::string Badge() override { return badge; }
  int Bounce(bool) override { return 0; }
  void CancelBounce(int) override {}
  void ClearBrowsingData(std::function<void(std::optional<Error>)> done) override {
    calls.push_back("ClearBrowsingData");
    done(error);
  }
  void Hide() override {
    calls.push_back("Hide");
    hidden = true;
  }
  bool IsHidden() override { return hidden; }
  bool IsURLSchemeRegistered(const std::string& scheme, const std::string& a, const std::string& b) override {
    calls.push_back("IsURLSchemeRegistered(" + scheme + "|" + a + "|" + b + ")");
    return answer;
  }
  std::string Locale() override { return locale; }
  bool OpenAtLogin(const std::string& a, const std::string& b, const std::string& c) override {
    calls.push_back("OpenAtLogin(" + a + "|" + b + "|" + c + ")");
    return answer;
  }
  bool OpenedAtLogin() override { return openedAtLogin; }
  std::pair<platform::PackageInfo, bool> Package() override { return {package, packaged}; }
  Result<void> RegisterURLScheme(const std::string& scheme, const std::string& a, const std::string& b) override {
    calls.push_back("RegisterURLScheme(" + scheme + "|" + a + "|" + b + ")");
    return outcome();
  }
  void SetActivationPolicy(const std::string& policy) override { policies.push_back(policy); }
  void SetBadge(const std::string& text) override {
    calls.push_back("SetBadge(" + text + ")");
    badge = text;
  }
  Result<void> SetDockIcon(const platform::Bytes&) override { return {}; }
  void SetDockMenu(const platform::Menu*) override {}
  Result<void> SetOpenAtLogin(bool on, const std::string& a, const std::string& b, const std::string& c) override {
    calls.push_back(std::string("SetOpenAtLogin(") + (on ? "on" : "off") + "|" + a + "|" + b + "|" + c + ")");
    return outcome();
  }
  void ShowAboutPanel(const platform::AboutPanelOptions& o) override {
    calls.push_back("ShowAboutPanel(" + o.ApplicationName + "|" + o.ApplicationVersion + "|" + o.Version + "|" +
                    o.Copyright + "|" + o.Credits + ")");
  }
  void Unhide() override {
    calls.push_back("Unhide");
    hidden = false;
  }
  Result<void> UnregisterURLScheme(const std::string& scheme, const std::string& a, const std::string& b) override {
    calls.push_back("UnregisterURLScheme(" + scheme + "|" + a + "|" + b + ")");
    return outcome();
  }

  Result<void> outcome() const {
    if (error) return fail(*error);
    return {};
  }

  std::vector<std::string> calls;  // main thread only
  std::string badge;
  bool hidden = false;
  std::string locale = "fr-FR";
  bool answer = false;         // of IsURLSchemeRegistered and OpenAtLogin
  bool openedAtLogin = false;  // of OpenedAtLogin
  // The error of the operations that can fail; none: they succeed.
  std::optional<Error> error;
};

struct MemoryClipboard final : platform::Clipboard {
  std::string text, html;
  platform::Bytes image;
  std::vector<std::string> AvailableFormats() override;
  void Clear() override { text.clear(), html.clear(), image.clear(); }
  std::string ReadHTML() override { return html; }
  platform::Bytes ReadImage() override { return image; }
  std::string ReadText() override { return text; }
  void WriteHTML(const std::string& h) override { html = h; }
  Result<void> WriteImage(const platform::Bytes& png) override {
    image = png;
    return {};
  }
  void WriteText(const std::string& t) override { text = t; }
};

struct FakePower final : platform::Power {
  std::chrono::nanoseconds IdleTime() override { return {}; }
  std::function<void()> KeepAwake(bool, const std::string&) override { return [] {}; }
  bool OnBattery() override { return false; }
  void Watch() override {}
};

class MemoryBackend final : public platform::Backend {
 public:
  MemoryBackend();
  ~MemoryBackend() override;

  // The thread that counts as the main thread; by default the one that
  // created the backend.
  void setMainThread(std::thread::id id) { mainThread_ = id; }

  // Runs fn on the main thread as a native event, from any thread.
  void inject(std::function<void()> fn);
  // Runs fn on the main thread and waits for it (not from the main thread).
  void injectAndWait(std::function<void()> fn);

  platform::AppHandler* handler() const { return handler_; }
  const platform::AppOptions& initOptions() const { return initOptions_; }
  int signals() const { return signals_.load(); }
  int dispatches() const { return dispatches_.load(); }
  int steps() const { return steps_.load(); }
  bool runReturned() const { return runReturned_.load(); }
  // Windows in creation order; they stay valid as long as the backend.
  std::vector<MemoryWindow*> windows() const;
  // Registered hotkeys, by id.
  std::map<int, std::string> hotkeys() const;
  // Whether SetApplicationMenu was called at all.
  bool applicationMenuSet() const { return appMenuCalls_.load() > 0; }
  // Every application menu handed to SetApplicationMenu, in order (none:
  // removed); every UpdateMenuItem; every PopupMenu.
  std::vector<std::optional<platform::Menu>> applicationMenus() const;
  std::vector<platform::MenuItem> menuUpdates() const;
  struct Popup {
    platform::Menu menu;
    platform::Window* window = nullptr;
    std::optional<platform::Point> at;
  };
  std::vector<Popup> popups() const;
  // Init fails with this error when set.
  std::optional<Error> initError;

  ScriptedDialogs dialogs;
  RecordingShell shell;
  FakeTheme theme;
  FakeScreen screen;
  FakeAppController app;
  MemoryClipboard clipboard;
  FakePower power;

  // ---- platform::Backend
  platform::AppController& App() override { return app; }
  platform::Clipboard& Clipboard() override { return clipboard; }
  platform::Dialogs& Dialogs() override { return dialogs; }
  Result<void> Init(platform::AppHandler& handler, const platform::AppOptions& options) override;
  bool IsMainThread() override { return std::this_thread::get_id() == mainThread_.load(); }
  std::string Name() override { return "memory"; }
  Result<std::shared_ptr<platform::Tray>> NewTray(platform::TrayHandler& handler) override;
  Result<std::shared_ptr<platform::Window>> NewWindow(const platform::WindowOptions& options,
                                                      platform::WindowHandler& handler) override;
  bool NotificationsSupported() override { return true; }
  void PopupMenu(const platform::Menu& menu, platform::Window* window, std::optional<platform::Point> at) override;
  platform::Power& Power() override { return power; }
  void Quit() override;
  Result<void> RegisterHotkey(int id, const std::string& accelerator) override;
  void RemoveNotification(const std::string& id) override;
  Result<void> Run() override;
  platform::Screen& Screen() override { return screen; }
  void SetApplicationMenu(const platform::Menu* menu) override;
  platform::Shell& Shell() override { return shell; }
  Result<void> ShowNotification(const platform::Notification& n) override;
  void Signal() override;
  void Step() override;
  platform::Theme& Theme() override { return theme; }
  void UnregisterHotkey(int id) override;
  void UpdateMenuItem(const platform::MenuItem& item) override;
  void Wake() override;

 private:
  friend class MemoryWindow;

  std::atomic<std::thread::id> mainThread_;
  platform::AppHandler* handler_ = nullptr;
  platform::AppOptions initOptions_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> events_;
  bool dispatchPending_ = false;
  bool woken_ = false;
  std::atomic<bool> quit_{false};
  bool initialized_ = false;
  std::vector<std::shared_ptr<MemoryWindow>> windows_;  // kept after Close
  std::map<int, std::string> hotkeys_;
  std::vector<std::optional<platform::Menu>> appMenus_;
  std::vector<platform::MenuItem> menuUpdates_;
  std::vector<Popup> popups_;

  std::atomic<int> signals_{0};
  std::atomic<int> dispatches_{0};
  std::atomic<int> steps_{0};
  std::atomic<int> appMenuCalls_{0};
  std::atomic<bool> runReturned_{false};
};

// Restores the framework's hooks when a test that changed them ends.
struct HooksGuard {
  detail::Hooks saved = detail::hooks();
  ~HooksGuard() { detail::hooks() = saved; }
};

// Runs the framework's application on a main thread of its own, on a fresh
// MemoryBackend, for one test.
class Harness {
 public:
  // Resets the framework and installs a new backend.
  Harness();
  // Quits if still running and joins the main thread.
  ~Harness();

  MemoryBackend& backend() { return *backend_; }

  // Starts App.Run on the main thread; returns at once.
  void start();
  // Blocks until the application reported ready.
  void waitReady();
  // Blocks until App.Run returned, and gives its result.
  Result<void> waitFinished();
  bool finished() const;

  // Runs fn on the main thread (as a native event) and waits for it. Works
  // before, during and after App.Run: the main thread pumps the backend's
  // events all along.
  void onMainThread(std::function<void()> fn) { backend_->injectAndWait(std::move(fn)); }

 private:
  MemoryBackend* backend_;
  std::atomic<bool> startRequested_{false};
  std::atomic<bool> exit_{false};
  std::thread main_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result<void>> result_;
};

}  // namespace wexa::testing

namespace wexa {
class Window;
}

namespace wexa::testing {

// Starts the harness's application, opens a window and loads a page from
// wexa://localhost/ that has reported DOM-ready.
std::pair<std::shared_ptr<Window>, MemoryWindow*> openReadyPage(Harness& h);

// A page that acknowledges channel data as it arrives: scans each batch for
// the data messages of its token, numbers them per channel from 1 and posts
// "chan-ack" for those that ask. Install on a window before streaming.
class AckingPage {
 public:
  AckingPage(MemoryWindow& window, std::string secret, std::string token);
  // Data messages seen, all channels together; replies seen; batch bytes.
  std::size_t received() const { return received_.load(); }
  std::size_t replies() const { return replies_.load(); }
  std::size_t bytes() const { return bytes_.load(); }
  // Blocks until more than `seen` replies have arrived.
  void waitReplies(std::size_t seen);

 private:
  MemoryWindow& window_;
  std::string secret_;
  std::string token_;
  std::map<std::int64_t, std::int64_t> counts_;  // main thread
  std::atomic<std::size_t> received_{0};
  std::atomic<std::size_t> replies_{0};
  std::atomic<std::size_t> bytes_{0};
  std::mutex mu_;
  std::condition_variable replied_;
};

}  // namespace wexa::testing
