// A test harness that runs the framework's application on the Windows
// backend, with the interface of the in-memory backend's harness so that the
// framework's tests written against that one run here too.
//
// The harness's own thread is the main thread: it owns the application
// window and pumps the backend's messages before, during and after App.Run.
// The backend it installs is the real one, wrapped to count the framework's
// Signal and Step calls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "wexa/internal/platform/platform.hpp"
#include "wexa/internal/windows/app.hpp"

namespace wexa::testing {

// The Windows backend, counting Signal and Step, and taking closures to run
// on the main thread as native messages.
class WindowsBackend final : public platform::Backend {
 public:
  WindowsBackend();
  ~WindowsBackend() override;

  windows::Backend& real() { return real_; }
  int signals() const { return signals_.load(); }
  int steps() const { return steps_.load(); }
  // Runs fn on the main thread as a native event, from any thread (once the
  // harness's main thread has started).
  void inject(std::function<void()> fn);
  // Runs fn on the main thread and waits for it (not from the main thread).
  void injectAndWait(std::function<void()> fn);

  // ---- platform::Backend, forwarded
  platform::AppController& App() override { return real_.App(); }
  platform::Clipboard& Clipboard() override { return real_.Clipboard(); }
  platform::Dialogs& Dialogs() override { return real_.Dialogs(); }
  Result<void> Init(platform::AppHandler& handler, const platform::AppOptions& options) override {
    return real_.Init(handler, options);
  }
  bool IsMainThread() override { return real_.IsMainThread(); }
  std::string Name() override { return real_.Name(); }
  Result<std::shared_ptr<platform::Tray>> NewTray(platform::TrayHandler& handler) override {
    return real_.NewTray(handler);
  }
  Result<std::shared_ptr<platform::Window>> NewWindow(const platform::WindowOptions& options,
                                                      platform::WindowHandler& handler) override {
    return real_.NewWindow(options, handler);
  }
  bool NotificationsSupported() override { return real_.NotificationsSupported(); }
  void PopupMenu(const platform::Menu& menu, platform::Window* window, std::optional<platform::Point> at) override {
    real_.PopupMenu(menu, window, at);
  }
  platform::Power& Power() override { return real_.Power(); }
  void Quit() override { real_.Quit(); }
  Result<void> RegisterHotkey(int id, const std::string& accelerator) override {
    return real_.RegisterHotkey(id, accelerator);
  }
  void RemoveNotification(const std::string& id) override { real_.RemoveNotification(id); }
  Result<void> Run() override { return real_.Run(); }
  platform::Screen& Screen() override { return real_.Screen(); }
  void SetApplicationMenu(const platform::Menu* menu) override { real_.SetApplicationMenu(menu); }
  platform::Shell& Shell() override { return real_.Shell(); }
  Result<void> ShowNotification(const platform::Notification& n) override { return real_.ShowNotification(n); }
  void Signal() override {
    ++signals_;
    real_.Signal();
  }
  void Step() override {
    ++steps_;
    real_.Step();
  }
  platform::Theme& Theme() override { return real_.Theme(); }
  void UnregisterHotkey(int id) override { real_.UnregisterHotkey(id); }
  void UpdateMenuItem(const platform::MenuItem& item) override { real_.UpdateMenuItem(item); }
  void Wake() override { real_.Wake(); }

 private:
  friend class Harness;
  // Called on the main thread: makes the window that receives injected
  // closures; destroys it, running what is still queued.
  void openInjection();
  void closeInjection();

  windows::Backend real_;
  std::atomic<HWND> injection_{nullptr};
  std::atomic<int> signals_{0};
  std::atomic<int> steps_{0};
};

// Runs the framework's application on a main thread of its own, on a fresh
// Windows backend, for one test.
class Harness {
 public:
  // Resets the framework and installs a new backend.
  Harness();
  // Quits if still running and joins the main thread.
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  WindowsBackend& backend() { return *backend_; }

  // Starts App.Run on the main thread; returns at once.
  void start();
  // Blocks until the application reported ready.
  void waitReady();
  // Blocks until App.Run returned, and gives its result.
  Result<void> waitFinished();
  bool finished() const;

  // Runs fn on the main thread (as a native message) and waits for it.
  // Works before, during and after App.Run.
  void onMainThread(std::function<void()> fn) { backend_->injectAndWait(std::move(fn)); }

 private:
  WindowsBackend* backend_;
  DWORD previousMain_ = 0;
  std::atomic<bool> startRequested_{false};
  std::atomic<bool> exit_{false};
  std::thread main_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result<void>> result_;
};

}  // namespace wexa::testing
