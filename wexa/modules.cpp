/*
 * Defines the global platform-module objects and routes their calls to backend(), mostly through
 * onMain or onMainValue. Shared state in the theme and shortcut modules is guarded by each
 * module's mutex. Notifications are tracked in a registry of weak pointers, keyed by ID, so that
 * click events can find them. Callbacks are always copied out under a lock and run after it is
 * released. detail::resetModules returns all of this state to its starting values.
 */
#include "wexa/modules.hpp"

#include "wexa/app.hpp"
#include "wexa/loop.hpp"

namespace wexa {

ShellModule Shell;
ThemeModule Theme;
GlobalShortcutModule GlobalShortcut;
PowerModule Power;
ScreenModule Screen;

namespace {

// Holds weak_ptrs, so the registry never keeps a notification alive; a lookup for an expired entry
// finds nothing.
struct NotificationRegistry {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<Notification>> byID;
};

NotificationRegistry& notifications() {
  // A function-local static, so it is built on first use, and C++ makes that initialisation
  // thread-safe.
  static NotificationRegistry r;
  return r;
}

}  // namespace

namespace detail {

void resetModules() {
  {
    const std::lock_guard lock(Theme.mu);
    Theme.source.clear();
    Theme.applied.clear();
  }
  Theme.onUpdated = {};
  {
    const std::lock_guard lock(GlobalShortcut.mu);
    GlobalShortcut.fns.clear();
    // Resetting to 0 makes the next Register hand out id 1 again.
    GlobalShortcut.nextID = 0;
  }
  Power.onSuspend = {};
  Power.onResume = {};
  Power.onLockScreen = {};
  Power.onUnlockScreen = {};
  Screen.onDisplaysChanged = {};
  auto& n = notifications();
  const std::lock_guard lock(n.mu);
  n.byID.clear();
}

}  // namespace detail

void guardRunning(std::string_view operation) {
  // Fails only on the main thread before App is initialised; calls from other threads pass through
  // unchecked.
  if (isMainThread() && !App.isInitialized()) {
    fatal(fmt::format("wexa: {} called before App.Run; call it once the application is ready (App.WhenReady)",
                      operation));
  }
}

Result<void> ShellModule::OpenExternal(const std::string& url) {
  guardRunning("Shell.OpenExternal");
  return onMainValue<Result<void>>([&url] { return backend().Shell().OpenExternal(url); });
}

void ShellModule::ShowItemInFolder(const std::string& path) {
  guardRunning("Shell.ShowItemInFolder");
  onMain([&path] { backend().Shell().ShowItemInFolder(path); });
}

void ShellModule::Beep() {
  onMain([] { backend().Shell().Beep(); });
}

Result<void> ShellModule::OpenPath(const std::string& path) {
  return onMainValue<Result<void>>([&path] { return backend().Shell().OpenPath(path); });
}

Result<void> ShellModule::TrashItem(const std::string& path) {
  return onMainValue<Result<void>>([&path] { return backend().Shell().TrashItem(path); });
}

void ThemeModule::SetSource(std::string s) {
  {
    const std::lock_guard lock(mu);
    source = std::move(s);
  }
  // The stored source is applied later, and only once App is initialised; before then, only the
  // stored value changes.
  post([this] {
    if (App.isInitialized()) apply();
  });
}

std::string ThemeModule::Source() const {
  const std::lock_guard lock(mu);
  return source;
}

bool ThemeModule::IsDark() {
  return onMainValue<bool>([] { return backend().Theme().IsDark(); });
}

void ThemeModule::apply() {
  std::string s;
  {
    const std::lock_guard lock(mu);
    // Nothing is sent when the source is empty or equals the last applied one. Because
    // resetModules clears applied, the next apply after a reset sends the source again.
    if (source.empty() || source == applied) return;
    s = applied = source;
  }
  backend().Theme().SetSource(s);
}

Result<int> GlobalShortcutModule::Register(const std::string& accelerator, std::function<void()> fn) {
  int id = 0;
  {
    const std::lock_guard lock(mu);
    // Ids start at 1. The callback is stored before the backend registers the hotkey, so a press
    // can already find it.
    id = ++nextID;
    fns[id] = std::move(fn);
  }
  auto r = onMainValue<Result<void>>([id, &accelerator] { return backend().RegisterHotkey(id, accelerator); });
  if (!r) {
    const std::lock_guard lock(mu);
    // Rolls back the stored callback so that a failed registration leaves no entry behind.
    fns.erase(id);
    return fail(r.error());
  }
  return id;
}

void GlobalShortcutModule::Unregister(int id) {
  {
    const std::lock_guard lock(mu);
    // Returns without calling the backend for an unknown or already removed id.
    if (fns.erase(id) == 0) return;
  }
  onMain([id] { backend().UnregisterHotkey(id); });
}

void GlobalShortcutModule::pressed(int id) {
  std::function<void()> fn;
  {
    const std::lock_guard lock(mu);
    const auto it = fns.find(id);
    if (it == fns.end()) return;
    // Copying the function lets it run after mu is released, so a callback can call Register or
    // Unregister without deadlocking on the non-recursive mutex.
    fn = it->second;
  }
  fn();
}

void PowerModule::fireEvent(const std::string& name) {
  // Any other name is ignored.
  if (name == "suspend") {
    onSuspend.fire();
  } else if (name == "resume") {
    onResume.fire();
  } else if (name == "lock-screen") {
    onLockScreen.fire();
  } else if (name == "unlock-screen") {
    onUnlockScreen.fire();
  }
}

std::vector<platform::Display> ScreenModule::Displays() {
  return onMainValue<std::vector<platform::Display>>([] { return backend().Screen().Displays(); });
}

platform::Point ScreenModule::CursorPoint() {
  return onMainValue<platform::Point>([] { return backend().Screen().CursorPoint(); });
}

std::shared_ptr<Notification> NewNotification(platform::Notification data) {
  auto n = std::make_shared<Notification>(std::move(data));
  auto& r = notifications();
  const std::lock_guard lock(r.mu);
  // A second notification with the same ID replaces the earlier entry.
  r.byID[n->data().ID] = n;
  return n;
}

Result<void> Notification::Show() {
  return onMainValue<Result<void>>([this] { return backend().ShowNotification(data_); });
}

void Notification::Close() {
  onMain([this] { backend().RemoveNotification(data_.ID); });
}

void notificationClicked(const std::string& id) {
  std::shared_ptr<Notification> n;
  {
    auto& r = notifications();
    const std::lock_guard lock(r.mu);
    const auto it = r.byID.find(id);
    if (it == r.byID.end()) return;
    // The weak_ptr is locked under the mutex, but onClick fires outside it; an unknown ID or an
    // expired notification does nothing.
    n = it->second.lock();
  }
  if (n) n->onClick.fire();
}

}  // namespace wexa
