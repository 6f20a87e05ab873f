// Small modules that sit directly on the backend: shell, theme, global
// shortcuts, power, screens and notifications.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "wexa/error.hpp"
#include "wexa/events.hpp"
#include "wexa/internal/platform/platform.hpp"
#include "wexa/internal/runtime.hpp"

namespace wexa {

// Stops the program when a module operation that needs the running
// application is called on the main thread before Run initialised the
// backend. No check on other threads.
void guardRunning(std::string_view operation);

class ShellModule {
 public:
  // Opens the URL with the system's handler.
  Result<void> OpenExternal(const std::string& url);
  // Shows the file in the file manager.
  void ShowItemInFolder(const std::string& path);
  void Beep();
  Result<void> OpenPath(const std::string& path);
  Result<void> TrashItem(const std::string& path);
};
extern ShellModule Shell;

class ThemeModule {
 public:
  // "system", "light" or "dark"; applied at once when the application runs.
  void SetSource(std::string source);
  std::string Source() const;
  bool IsDark();
  Remover OnUpdated(std::function<void()> fn) { return onUpdated.add(std::move(fn)); }
  // Hands the source, when set and not handed over yet, to the backend.
  void apply();

  listeners<std::function<void()>> onUpdated;

 private:
  friend void detail::resetModules();
  mutable std::mutex mu;
  std::string source;
  std::string applied;  // the source last handed to the backend
};
extern ThemeModule Theme;

class GlobalShortcutModule {
 public:
  // Registers a system-wide shortcut; fn runs on the main thread.
  Result<int> Register(const std::string& accelerator, std::function<void()> fn);
  void Unregister(int id);
  // A registered shortcut was pressed.
  void pressed(int id);

 private:
  friend void detail::resetModules();
  std::mutex mu;
  int nextID = 0;
  std::map<int, std::function<void()>> fns;
};
extern GlobalShortcutModule GlobalShortcut;

class PowerModule {
 public:
  Remover OnSuspend(std::function<void()> fn) { return onSuspend.add(std::move(fn)); }
  Remover OnResume(std::function<void()> fn) { return onResume.add(std::move(fn)); }
  Remover OnLockScreen(std::function<void()> fn) { return onLockScreen.add(std::move(fn)); }
  Remover OnUnlockScreen(std::function<void()> fn) { return onUnlockScreen.add(std::move(fn)); }
  // Fires the list named "suspend", "resume", "lock-screen" or
  // "unlock-screen"; other names are ignored.
  void fireEvent(const std::string& name);

  listeners<std::function<void()>> onSuspend;
  listeners<std::function<void()>> onResume;
  listeners<std::function<void()>> onLockScreen;
  listeners<std::function<void()>> onUnlockScreen;
};
extern PowerModule Power;

class ScreenModule {
 public:
  std::vector<platform::Display> Displays();
  platform::Point CursorPoint();
  Remover OnDisplaysChanged(std::function<void()> fn) { return onDisplaysChanged.add(std::move(fn)); }

  listeners<std::function<void()>> onDisplaysChanged;
};
extern ScreenModule Screen;

// A system notification; clicks arrive on the main thread.
class Notification {
 public:
  explicit Notification(platform::Notification data) : data_(std::move(data)) {}
  const platform::Notification& data() const { return data_; }
  Result<void> Show();
  void Close();
  Remover OnClick(std::function<void()> fn) { return onClick.add(std::move(fn)); }

  listeners<std::function<void()>> onClick;

 private:
  platform::Notification data_;
};

// Creates a notification and registers it so that its clicks find it.
std::shared_ptr<Notification> NewNotification(platform::Notification data);
// Fires the click listeners of a registered notification.
void notificationClicked(const std::string& id);

}  // namespace wexa
