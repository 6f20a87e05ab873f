/*
 * An in-memory platform backend for tests. MemoryWindow keeps each window's state and records
 * every call it receives as a string. It also turns simulated user actions (messages, close
 * requests, navigations, script answers) into events. MemoryBackend queues those events with
 * inject and runs them on its main thread, one batch per Step, and coalesces Signal into one
 * Dispatch at a time. Harness pins that main thread, runs App.Run on it once start is called, and
 * hands back its result. AckingPage reads the scripts a window evaluates and answers channel
 * messages the way a page would.
 */
#include "wexa/internal/testing/memory_backend.hpp"

#include <fmt/format.h>

#include "wexa/app.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/json.hpp"
#include "wexa/window.hpp"

namespace wexa {

// Test binaries link this backend as the platform's.
std::unique_ptr<platform::Backend> newPlatformBackend() { return std::make_unique<testing::MemoryBackend>(); }

namespace testing {

namespace {

// Step waits at most this long for an event, a wake or a quit, so loops that check flags between
// Steps see them within about this time even when nothing notifies.
constexpr auto pumpWait = std::chrono::milliseconds(20);

// The spelling used in recorded calls, for example "SetFullScreen(true)".
std::string onOff(bool on) { return on ? "true" : "false"; }

// A tray that accepts every call and ignores it: Bounds is a default Rect and SetImage always
// succeeds.
struct RecordingTray final : platform::Tray {
  platform::Rect Bounds() override { return {}; }
  void Destroy() override {}
  void PopUpMenu(const platform::Menu&) override {}
  Result<void> SetImage(const platform::Bytes&, bool) override { return {}; }
  void SetMenu(const platform::Menu*) override {}
  void SetTitle(const std::string&) override {}
  void SetToolTip(const std::string&) override {}
};

}  // namespace

// ---------------------------------------------------------------- window

MemoryWindow::MemoryWindow(MemoryBackend& backend, platform::WindowOptions options, platform::WindowHandler& handler,
                           int serial)
    : backend_(backend),
      options_(std::move(options)),
      handler_(handler),
      serial_(serial),
      resizable_(options_.Resizable),
      movable_(options_.Movable),
      minimizable_(options_.Minimizable),
      maximizable_(options_.Maximizable),
      closable_(options_.Closable),
      alwaysOnTop_(options_.AlwaysOnTop),
      shadow_(options_.HasShadow),
      bounds_{options_.X, options_.Y, options_.Width, options_.Height},
      title_(options_.Title),
      opacity_(options_.Opacity),
      userAgent_(options_.UserAgent),
      zoom_(options_.Zoom) {
  maximized_ = options_.Maximized;
  fullScreen_ = options_.FullScreen;
}

// Appends under mu_, so a test thread can read calls() while the loop thread is still recording;
// calls() returns a copy.
void MemoryWindow::record(std::string call) {
  const std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> MemoryWindow::calls() const {
  const std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> MemoryWindow::evaluated() const {
  const std::lock_guard lock(mu_);
  return evaluated_;
}

// Delivered on a later Step on the loop thread, not on the caller's thread; dropped if the window
// has closed by then. The event keeps only this, so the window must outlive the queue; windows_ in
// the backend holds it.
void MemoryWindow::postMessage(std::string text) {
  backend_.inject([this, text = std::move(text)] {
    if (!closed_) handler_.Message(text);
  });
}

// Simulates the close button: the handler's ShouldClose can refuse, and only an accepted request
// reaches Close.
void MemoryWindow::userClose() {
  backend_.inject([this] {
    if (!closed_ && handler_.ShouldClose()) Close();
  });
}

// One queued event runs the whole navigation: WillNavigate can veto it, and otherwise
// NavigationStarted, the URL and history update, NavigationCommitted and LoadFinished follow in
// that order.
void MemoryWindow::navigate(std::string url, bool userInitiated) {
  backend_.inject([this, url = std::move(url), userInitiated] {
    if (closed_) return;
    if (!handler_.WillNavigate({url, true, userInitiated, false})) return;
    handler_.NavigationStarted(url);
    url_ = url;
    // Drops any forward entries past historyAt_. Example: empty history resizes to 0 and a becomes
    // [a] at 0; navigating to b keeps 1 entry, then pushes, giving [a,b] at 1. GoBack and
    // GoForward only record, so only this code moves historyAt_.
    history_.resize(historyAt_ == 0 && history_.empty() ? 0 : historyAt_ + 1);
    history_.push_back(url);
    historyAt_ = history_.size() - 1;
    handler_.NavigationCommitted(url);
    handler_.LoadFinished();
  });
}

// From now on CallAsyncFunction answers through answerer. Calls already waiting in pending_ are
// not answered by this; answerPending still serves them.
void MemoryWindow::setScriptAnswerer(std::function<Result<std::string>(const std::string&)> answerer) {
  const std::lock_guard lock(mu_);
  answerer_ = std::move(answerer);
}

std::vector<std::string> MemoryWindow::pendingScripts() const {
  const std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& p : pending_) out.push_back(p.first);
  return out;
}

// Answers the oldest waiting call first, and does nothing when none waits. The callback is taken
// out under mu_ but run through inject, so it runs on the loop thread and not under the lock.
void MemoryWindow::answerPending(Result<std::string> answer) {
  std::function<void(Result<std::string>)> done;
  {
    const std::lock_guard lock(mu_);
    if (pending_.empty()) return;
    done = std::move(pending_.front().second);
    pending_.pop_front();
  }
  backend_.inject([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

void MemoryWindow::setDroppedFiles(std::vector<std::string> files) {
  const std::lock_guard lock(mu_);
  dropped_ = std::move(files);
}

void MemoryWindow::Show() {
  record("Show");
  visible_ = true;
}
void MemoryWindow::ShowInactive() {
  record("ShowInactive");
  visible_ = true;
}
void MemoryWindow::Hide() {
  record("Hide");
  visible_ = false;
}
bool MemoryWindow::IsVisible() { return visible_; }
void MemoryWindow::Focus() {
  record("Focus");
  focused_ = true;
}
void MemoryWindow::Blur() {
  record("Blur");
  focused_ = false;
}
bool MemoryWindow::IsFocused() { return focused_; }

// closed_ makes every later queued message, navigation and close request a no-op. Any script calls
// still waiting are discarded without being answered.
void MemoryWindow::Close() {
  record("Close");
  closed_ = true;
  visible_ = false;
  dropPending();
  // Like a native window, the destruction is reported before Close returns.
  handler_.Closed();
}

// dropped is declared before the lock, so it is destroyed after the lock is released: the
// discarded callbacks and what they capture are freed outside mu_.
void MemoryWindow::dropPending() {
  decltype(pending_) dropped;
  const std::lock_guard lock(mu_);
  dropped.swap(pending_);
}

void MemoryWindow::Minimize() {
  record("Minimize");
  minimized_ = true;
}
bool MemoryWindow::IsMinimized() { return minimized_; }
void MemoryWindow::Maximize() {
  record("Maximize");
  maximized_ = true;
}
void MemoryWindow::Unmaximize() {
  record("Unmaximize");
  maximized_ = false;
}
bool MemoryWindow::IsMaximized() { return maximized_; }
void MemoryWindow::Restore() {
  record("Restore");
  minimized_ = false;
  maximized_ = false;
}
void MemoryWindow::SetFullScreen(bool on) {
  record("SetFullScreen(" + onOff(on) + ")");
  fullScreen_ = on;
}
bool MemoryWindow::IsFullScreen() { return fullScreen_; }
void MemoryWindow::Center() { record("Center"); }

// Bounds and ContentBounds share bounds_, so setting either one changes what both return.
platform::Rect MemoryWindow::Bounds() { return bounds_; }
void MemoryWindow::SetBounds(const platform::Rect& r) {
  record(fmt::format("SetBounds({},{},{},{})", r.X, r.Y, r.Width, r.Height));
  bounds_ = r;
}
platform::Rect MemoryWindow::ContentBounds() { return bounds_; }
void MemoryWindow::SetContentBounds(const platform::Rect& r) {
  record(fmt::format("SetContentBounds({},{},{},{})", r.X, r.Y, r.Width, r.Height));
  bounds_ = r;
}
void MemoryWindow::SetMinimumSize(const platform::Size& s) { record(fmt::format("SetMinimumSize({},{})", s.Width, s.Height)); }
void MemoryWindow::SetMaximumSize(const platform::Size& s) { record(fmt::format("SetMaximumSize({},{})", s.Width, s.Height)); }

// Generates a setter that records "Setter(true|false)" and stores the flag, and a getter that
// returns it.
#define WEXA_MEMORY_FLAG(Setter, Getter, field)  \
  void MemoryWindow::Setter(bool on) {           \
    record(#Setter "(" + onOff(on) + ")");       \
    field = on;                                  \
  }                                              \
  bool MemoryWindow::Getter() { return field; }
WEXA_MEMORY_FLAG(SetResizable, IsResizable, resizable_)
WEXA_MEMORY_FLAG(SetMovable, IsMovable, movable_)
WEXA_MEMORY_FLAG(SetMinimizable, IsMinimizable, minimizable_)
WEXA_MEMORY_FLAG(SetMaximizable, IsMaximizable, maximizable_)
WEXA_MEMORY_FLAG(SetClosable, IsClosable, closable_)
WEXA_MEMORY_FLAG(SetAlwaysOnTop, IsAlwaysOnTop, alwaysOnTop_)
WEXA_MEMORY_FLAG(SetHasShadow, HasShadow, shadow_)
#undef WEXA_MEMORY_FLAG

void MemoryWindow::SetTitle(const std::string& title) {
  record("SetTitle(" + title + ")");
  title_ = title;
}
std::string MemoryWindow::Title() { return title_; }
void MemoryWindow::SetBackgroundColor(const platform::Color& c) {
  record(fmt::format("SetBackgroundColor({},{},{},{})", c.R, c.G, c.B, c.A));
}
void MemoryWindow::SetOpacity(double opacity) {
  record(fmt::format("SetOpacity({})", opacity));
  opacity_ = opacity;
}
double MemoryWindow::Opacity() { return opacity_; }
void MemoryWindow::SetVibrancy(const std::string& material) { record("SetVibrancy(" + material + ")"); }
Result<void> MemoryWindow::SetIcon(const platform::Bytes& image) {
  record(fmt::format("SetIcon({} bytes)", image.size()));
  return {};
}
void MemoryWindow::SetProgressBar(const std::string& state, double value) {
  record(fmt::format("SetProgressBar({},{})", state, value));
}
void MemoryWindow::FlashFrame(bool on) { record("FlashFrame(" + onOff(on) + ")"); }
void MemoryWindow::SetSkipTaskbar(bool on) { record("SetSkipTaskbar(" + onOff(on) + ")"); }
void MemoryWindow::SetVisibleOnAllWorkspaces(bool on) { record("SetVisibleOnAllWorkspaces(" + onOff(on) + ")"); }
void MemoryWindow::SetIgnoreMouseEvents(bool on) { record("SetIgnoreMouseEvents(" + onOff(on) + ")"); }
void MemoryWindow::SetContentProtection(bool on) { record("SetContentProtection(" + onOff(on) + ")"); }
// Keeps a copy of every menu set, with nullopt for null, so menus() shows the whole sequence in
// order.
void MemoryWindow::SetMenu(const platform::Menu* menu) {
  record(fmt::format("SetMenu({})", menu == nullptr ? "none" : std::to_string(menu->Items.size()) + " items"));
  const std::lock_guard lock(mu_);
  menus_.push_back(menu == nullptr ? std::nullopt : std::optional(*menu));
}
std::vector<std::optional<platform::Menu>> MemoryWindow::menus() const {
  const std::lock_guard lock(mu_);
  return menus_;
}
void MemoryWindow::SetAutoHideMenu(bool on) { record("SetAutoHideMenu(" + onOff(on) + ")"); }
// Height comes from the options; the other two fields are always 0.
platform::TitleBar MemoryWindow::TitleBar() { return {options_.TitleBarHeight, 0, 0}; }
void MemoryWindow::StartDrag() { record("StartDrag"); }
void MemoryWindow::TitleBarDoubleClicked() { record("TitleBarDoubleClicked"); }

// Records, then simulates a navigation not started by the user, whose handler events arrive on a
// later Step. LoadFile and LoadHTML only record: no navigation events, and URL() does not change.
void MemoryWindow::LoadURL(const std::string& url) {
  record("LoadURL(" + url + ")");
  navigate(url, false);
}
void MemoryWindow::LoadFile(const std::string& path, const std::string& text) {
  record("LoadFile(" + path + "," + text + ")");
}
void MemoryWindow::LoadHTML(const std::string& html, const std::string& baseURL) {
  record("LoadHTML(" + std::to_string(html.size()) + " bytes," + baseURL + ")");
}
void MemoryWindow::Reload(bool ignoreCache) { record("Reload(" + onOff(ignoreCache) + ")"); }
void MemoryWindow::StopLoading() { record("StopLoading"); }
void MemoryWindow::GoBack() { record("GoBack"); }
void MemoryWindow::GoForward() { record("GoForward"); }
// Derived from the history position that only navigate moves.
bool MemoryWindow::CanGoBack() { return historyAt_ > 0; }
bool MemoryWindow::CanGoForward() { return historyAt_ + 1 < history_.size(); }
bool MemoryWindow::IsLoading() { return false; }
std::string MemoryWindow::URL() { return url_; }
void MemoryWindow::SetUserAgent(const std::string& ua) {
  record("SetUserAgent(" + ua + ")");
  userAgent_ = ua;
}
std::string MemoryWindow::UserAgent() { return userAgent_; }
void MemoryWindow::SetZoom(double factor) {
  record(fmt::format("SetZoom({})", factor));
  zoom_ = factor;
}
double MemoryWindow::Zoom() { return zoom_; }

// evalCount and onEval see every script. The script is stored in evaluated_ only while
// keepEvaluated is set. onEval runs without mu_ held, on the thread that called Eval.
void MemoryWindow::Eval(const std::string& script) {
  ++evalCount;
  if (onEval) onEval(script);
  if (!keepEvaluated) return;
  const std::lock_guard lock(mu_);
  evaluated_.push_back(script);
}

// With no answerer, body and done wait in pending_ until answerPending. Otherwise the answerer is
// copied under the lock and called outside it, on a later Step.
void MemoryWindow::CallAsyncFunction(const std::string& body, std::function<void(Result<std::string>)> done) {
  std::function<Result<std::string>(const std::string&)> answerer;
  {
    const std::lock_guard lock(mu_);
    if (!answerer_) {
      pending_.emplace_back(body, std::move(done));
      return;
    }
    answerer = answerer_;
  }
  // Engines answer on a later turn of the event loop.
  backend_.inject([answerer = std::move(answerer), body, done = std::move(done)] { done(answerer(body)); });
}

// Answers on a later Step with only the PNG signature bytes, not a full image; PrintToPDF likewise
// gives only a PDF header.
void MemoryWindow::CapturePage(std::function<void(Result<platform::Bytes>)> done) {
  record("CapturePage");
  backend_.inject([done = std::move(done)] { done(platform::Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}); });
}

void MemoryWindow::PrintToPDF(const platform::PDFOptions& options, std::function<void(Result<platform::Bytes>)> done) {
  record(fmt::format("PrintToPDF({})", options.Landscape ? "landscape" : "portrait"));
  backend_.inject([done = std::move(done)] { done(platform::Bytes{'%', 'P', 'D', 'F', '-'}); });
}

void MemoryWindow::Print() { record("Print"); }
void MemoryWindow::OpenDevTools() {
  record("OpenDevTools");
  devTools_ = true;
}
void MemoryWindow::CloseDevTools() {
  record("CloseDevTools");
  devTools_ = false;
}
bool MemoryWindow::IsDevToolsOpened() { return devTools_; }
// Fake handles that differ per window: serial 1 gives 0x1001 here and 0x2001 for the web view.
std::uintptr_t MemoryWindow::Handle() { return 0x1000 + static_cast<std::uintptr_t>(serial_); }
std::uintptr_t MemoryWindow::WebViewHandle() { return 0x2000 + static_cast<std::uintptr_t>(serial_); }
platform::Surface* MemoryWindow::Surface() { return nullptr; }
std::vector<std::string> MemoryWindow::DroppedFiles() {
  const std::lock_guard lock(mu_);
  return dropped_;
}

// ---------------------------------------------------------------- services

void ScriptedDialogs::ShowMessageBox(platform::Window*, const platform::MessageBoxOptions& options,
                                     std::function<void(Result<platform::MessageBoxResult>)> done) {
  // Answers at once as though cancel was pressed, with the checkbox state as the options gave it.
  done(platform::MessageBoxResult{options.CancelID, options.CheckboxChecked});
}

void ScriptedDialogs::ShowOpenDialog(platform::Window*, const platform::OpenDialogOptions&,
                                     std::function<void(Result<std::vector<std::string>>)> done) {
  // Answers at once with an empty selection.
  done(std::vector<std::string>{});
}

// Records options and parent. The answer is saveAnswer's, or an empty string without it.
// holdAnswer parks the reply in held for the test to run; answerLater defers it; otherwise done
// runs before this returns.
void ScriptedDialogs::ShowSaveDialog(platform::Window* parent, const platform::SaveDialogOptions& options,
                                     std::function<void(Result<std::string>)> done) {
  saveRequests.push_back(options);
  saveParents.push_back(parent);
  Result<std::string> answer = saveAnswer ? saveAnswer(options) : Result<std::string>(std::string());
  if (holdAnswer) {
    held = [done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); };
    return;
  }
  if (!answerLater) {
    done(std::move(answer));
    return;
  }
  // Answer after the main thread has pumped its events a few more times, as
  // a dialog with its own message loop would.
  auto remaining = std::make_shared<int>(3);
  // step re-injects itself. Trace: remaining 3 becomes 2 and is re-injected, then 1 and is
  // re-injected, then 0 and answers, so done runs on the third Step that runs it. inject stores a
  // copy, so clearing *step never destroys the copy that is running.
  auto step = std::make_shared<std::function<void()>>();
  *step = [this, remaining, step, done = std::move(done), answer = std::move(answer)]() mutable {
    if (--*remaining > 0) {
      backend->inject(*step);
      return;
    }
    done(std::move(answer));
    *step = nullptr;  // break the cycle
  };
  backend->inject(*step);
}

// Counts under mu, so tests on other threads can read beeps.
void RecordingShell::Beep() {
  const std::lock_guard lock(mu);
  ++beeps;
}
// The URL is recorded even when openError makes the call fail.
Result<void> RecordingShell::OpenExternal(const std::string& url) {
  const std::lock_guard lock(mu);
  opened.push_back(url);
  if (openError) return fail(*openError);
  return {};
}
Result<void> RecordingShell::OpenPath(const std::string&) { return {}; }
void RecordingShell::ShowItemInFolder(const std::string& path) {
  const std::lock_guard lock(mu);
  shown.push_back(path);
}
Result<void> RecordingShell::TrashItem(const std::string&) { return {}; }

void FakeTheme::SetSource(const std::string& source) {
  const std::lock_guard lock(mu);
  sources.push_back(source);
}

// Lists a format only for a non-empty field, in the order text, HTML, image; an empty value counts
// as absent.
std::vector<std::string> MemoryClipboard::AvailableFormats() {
  std::vector<std::string> out;
  if (!text.empty()) out.emplace_back("text/plain");
  if (!html.empty()) out.emplace_back("text/html");
  if (!image.empty()) out.emplace_back("image/png");
  return out;
}

// ---------------------------------------------------------------- backend

MemoryBackend::MemoryBackend() : mainThread_(std::this_thread::get_id()) { dialogs.backend = this; }

// Discards each window's waiting script callbacks without calling them, before the members are
// destroyed.
MemoryBackend::~MemoryBackend() {
  for (const auto& w : windows_) w->dropPending();
}

// Callable from any thread. Events run in the order queued, on the next Step of the loop thread;
// notification happens after the lock is released.
void MemoryBackend::inject(std::function<void()> fn) {
  {
    const std::lock_guard lock(mu_);
    events_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

// Blocks the caller until fn has run on the loop thread. Called from that thread itself it waits
// forever, since no Step can run meanwhile.
void MemoryBackend::injectAndWait(std::function<void()> fn) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  inject([&] {
    // done is set in a destructor, so the waiter is released even when fn throws.
    struct Fire {
      std::mutex& m;
      std::condition_variable& cv;
      bool& done;
      ~Fire() {
        // Notified under the lock: the waiter's locals die once it sees done.
        const std::lock_guard lock(m);
        done = true;
        cv.notify_all();
      }
    } fire{m, cv, done};
    fn();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

// Raw pointers stay valid as long as the backend lives, because windows_ keeps the windows.
std::vector<MemoryWindow*> MemoryBackend::windows() const {
  const std::lock_guard lock(mu_);
  std::vector<MemoryWindow*> out;
  for (const auto& w : windows_) out.push_back(w.get());
  return out;
}

std::map<int, std::string> MemoryBackend::hotkeys() const {
  const std::lock_guard lock(mu_);
  return hotkeys_;
}

// initError fails Init before anything is stored. After a successful Init, Signal starts queuing
// dispatches.
Result<void> MemoryBackend::Init(platform::AppHandler& handler, const platform::AppOptions& options) {
  if (initError) return fail(*initError);
  handler_ = &handler;
  initOptions_ = options;
  const std::lock_guard lock(mu_);
  initialized_ = true;
  return {};
}

Result<std::shared_ptr<platform::Tray>> MemoryBackend::NewTray(platform::TrayHandler&) {
  return std::make_shared<RecordingTray>();
}

Result<std::shared_ptr<platform::Window>> MemoryBackend::NewWindow(const platform::WindowOptions& options,
                                                                   platform::WindowHandler& handler) {
  const std::lock_guard lock(mu_);
  // Serials start at 1 and follow creation order.
  auto w = std::make_shared<MemoryWindow>(*this, options, handler, static_cast<int>(windows_.size()) + 1);
  windows_.push_back(w);
  return w;
}

void MemoryBackend::PopupMenu(const platform::Menu& menu, platform::Window* window,
                              std::optional<platform::Point> at) {
  const std::lock_guard lock(mu_);
  popups_.push_back({menu, window, at});
}

std::vector<MemoryBackend::Popup> MemoryBackend::popups() const {
  const std::lock_guard lock(mu_);
  return popups_;
}

// Run's loop ends after the Step in progress; the notify cuts short a Step that is still waiting.
void MemoryBackend::Quit() {
  quit_ = true;
  cv_.notify_all();
}

Result<void> MemoryBackend::RegisterHotkey(int id, const std::string& accelerator) {
  const std::lock_guard lock(mu_);
  // An empty accelerator is refused; registering an id again replaces its accelerator.
  if (accelerator.empty()) return fail("memory backend: empty accelerator");
  hotkeys_[id] = accelerator;
  return {};
}

void MemoryBackend::UnregisterHotkey(int id) {
  const std::lock_guard lock(mu_);
  hotkeys_.erase(id);
}

void MemoryBackend::RemoveNotification(const std::string&) {}
Result<void> MemoryBackend::ShowNotification(const platform::Notification&) { return {}; }
// Keeps a copy of each menu set, nullopt for null; appMenuCalls_ counts the calls.
void MemoryBackend::SetApplicationMenu(const platform::Menu* menu) {
  {
    const std::lock_guard lock(mu_);
    appMenus_.push_back(menu == nullptr ? std::nullopt : std::optional(*menu));
  }
  ++appMenuCalls_;
}

void MemoryBackend::UpdateMenuItem(const platform::MenuItem& item) {
  const std::lock_guard lock(mu_);
  menuUpdates_.push_back(item);
}

std::vector<std::optional<platform::Menu>> MemoryBackend::applicationMenus() const {
  const std::lock_guard lock(mu_);
  return appMenus_;
}

std::vector<platform::MenuItem> MemoryBackend::menuUpdates() const {
  const std::lock_guard lock(mu_);
  return menuUpdates_;
}

// Requires Init. Ready is queued as the first event, so the handler gets it on the first Step;
// Steps then continue until Quit.
Result<void> MemoryBackend::Run() {
  if (handler_ == nullptr) return fail("memory backend: Run before Init");
  inject([this] { handler_->Ready(); });
  while (!quit_) Step();
  runReturned_ = true;
  return {};
}

// Coalesces: while a dispatch is queued, further Signals only count. Example: three Signals before
// a Step give signals_ 3 and one Dispatch. The flag is cleared before Dispatch runs, so a Signal
// during Dispatch queues another. Before Init nothing is queued.
void MemoryBackend::Signal() {
  ++signals_;
  {
    const std::lock_guard lock(mu_);
    if (!initialized_ || dispatchPending_) return;  // merged with the pending one
    dispatchPending_ = true;
    events_.push_back([this] {
      {
        const std::lock_guard inner(mu_);
        dispatchPending_ = false;
      }
      ++dispatches_;
      handler_->Dispatch();
    });
  }
  cv_.notify_all();
}

// Makes a waiting Step return with no events, so a loop can recheck its flags at once.
void MemoryBackend::Wake() {
  {
    const std::lock_guard lock(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

// Takes the whole queue, so events injected while the batch runs wait for the next Step. The batch
// runs without mu_, so events may inject.
void MemoryBackend::Step() {
  ++steps_;
  std::deque<std::function<void()>> batch;
  {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, pumpWait, [this] { return !events_.empty() || woken_ || quit_; });
    batch.swap(events_);
    woken_ = false;
  }
  for (auto& fn : batch) fn();
}

// ---------------------------------------------------------------- harness

Harness::Harness() {
  // The framework takes ownership of the backend through resetForTesting; backend_ is only a
  // pointer to it.
  auto b = std::make_unique<MemoryBackend>();
  backend_ = b.get();
  detail::resetForTesting(std::move(b));
  std::mutex m;
  std::condition_variable cv;
  bool pinned = false;
  // This thread acts as the application's main thread. It pins itself before the constructor
  // returns, runs App.Run at most once after start, stores the result and wakes waitFinished, then
  // keeps stepping so later injected events still run, until exit_.
  main_ = std::thread([this, &m, &cv, &pinned] {
    backend_->setMainThread(std::this_thread::get_id());
    {
      // Notified under the lock: the constructor's locals die once it sees pinned.
      const std::lock_guard lock(m);
      pinned = true;
      cv.notify_all();
    }
    bool started = false;
    while (!exit_) {
      if (!started && startRequested_) {
        started = true;
        auto r = App.Run();
        {
          const std::lock_guard lock(mu_);
          result_ = std::move(r);
        }
        cv_.notify_all();
      }
      backend_->Step();
    }
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return pinned; });
}

// If App.Run is still running, Quit makes it return first. Then exit_ plus Wake ends the loop
// without waiting out pumpWait, and the thread is joined.
Harness::~Harness() {
  if (startRequested_ && !finished()) {
    backend_->Quit();
    waitFinished();
  }
  exit_ = true;
  backend_->Wake();
  main_.join();
}

// Wake lets the loop see startRequested_ at once instead of after a pump wait.
void Harness::start() {
  startRequested_ = true;
  backend_->Wake();
}

void Harness::waitReady() { App.waitReady(); }

// Blocks until App.Run has returned, then returns its result; it can be called again and gives the
// same result.
Result<void> Harness::waitFinished() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return result_.has_value(); });
  return *result_;
}

bool Harness::finished() const {
  const std::lock_guard lock(mu_);
  return result_.has_value();
}

}  // namespace testing
}  // namespace wexa

namespace wexa::testing {

// Replaces any previous onEval and scans each evaluated batch as text. Every {"t":"reply", counts
// as a reply. A channel message with this token, other than an end, counts per id; with "a":1 it
// is acked synchronously on the evaluating thread. Example: {"t":"chan","c":7,"k":"tok","a":1,...}
// makes counts_[7] 1 and sends secret + {"t":"chan-ack","c":7,"k":"tok","n":1}.
AckingPage::AckingPage(MemoryWindow& window, std::string secret, std::string token)
    : window_(window), secret_(std::move(secret)), token_(std::move(token)) {
  window_.onEval = [this](const std::string& batch) {
    bytes_ += batch.size();
    for (std::size_t at = 0; (at = batch.find(R"({"t":"reply",)", at)) != std::string::npos; ++at) {
      const std::lock_guard lock(mu_);
      ++replies_;
      replied_.notify_all();
    }
    const std::string prefix = R"({"t":"chan","c":)";
    const std::string tokenKey = R"(,"k":)" + JSON(token_).dump() + ",";
    for (std::size_t at = 0; (at = batch.find(prefix, at)) != std::string::npos; ++at) {
      std::size_t end = at + prefix.size();
      std::int64_t id = 0;
      while (end < batch.size() && batch[end] >= '0' && batch[end] <= '9') id = id * 10 + (batch[end++] - '0');
      if (batch.compare(end, tokenKey.size(), tokenKey) != 0) continue;
      end += tokenKey.size();
      if (batch.compare(end, 6, R"("end":)") == 0) continue;
      const std::int64_t n = ++counts_[id];
      ++received_;
      if (batch.compare(end, 6, R"("a":1,)") == 0) {
        // substr drops the trailing comma of tokenKey, so ,"k":"tok", becomes ,"k":"tok" before
        // ,"n":.
        window_.handler().Message(secret_ + R"({"t":"chan-ack","c":)" + std::to_string(id) + tokenKey.substr(0, tokenKey.size() - 1) +
                                  R"(,"n":)" + std::to_string(n) + "}");
      }
    }
  };
}

// Starts the app, waits until it is ready, and treats the newest backend window as the new
// window's native one. The navigation and the dom-ready message are queued and run in that order
// on later Steps, after this has returned.
std::pair<std::shared_ptr<Window>, MemoryWindow*> openReadyPage(Harness& h) {
  h.start();
  h.waitReady();
  auto w = NewWindow({});
  auto* mw = h.backend().windows().back();
  mw->navigate("wexa://localhost/");
  mw->postMessage(w->secret() + R"({"t":"dom-ready"})");
  return {w, mw};
}

// seen is a count: this returns once more than seen replies have been counted.
void AckingPage::waitReplies(std::size_t seen) {
  std::unique_lock lock(mu_);
  replied_.wait(lock, [&] { return replies_.load() > seen; });
}

}  // namespace wexa::testing
