// The operations of the Windows backend that are not built yet: window
// icons, dialogs, the clipboard, shell, screen, theme and power services,
// title bars, trays, notifications, hotkeys and drawing surfaces. They are filled
// in by the next steps, each moving its part out of this file into its own
// unit.
//
// Until then nothing here pretends to work: an operation with a result
// returns the error "wexa: <feature> is not available on this platform yet"
// (a callback receives it), queries answer empty, false or zero, and
// operations without a result do nothing.
#include <string>

#include "wexa/internal/windows/app.hpp"
#include "wexa/internal/windows/window.hpp"

namespace wexa::windows {

namespace {

std::string notYet(const char* feature) {
  return std::string("wexa: ") + feature + " not available on this platform yet";
}

class pendingDialogs final : public platform::Dialogs {
 public:
  void ShowMessageBox(platform::Window*, const platform::MessageBoxOptions&,
                      std::function<void(Result<platform::MessageBoxResult>)> done) override {
    done(fail(notYet("dialogs are")));
  }
  void ShowOpenDialog(platform::Window*, const platform::OpenDialogOptions&,
                      std::function<void(Result<std::vector<std::string>>)> done) override {
    done(fail(notYet("dialogs are")));
  }
  void ShowSaveDialog(platform::Window*, const platform::SaveDialogOptions&,
                      std::function<void(Result<std::string>)> done) override {
    done(fail(notYet("dialogs are")));
  }
};

class pendingClipboard final : public platform::Clipboard {
 public:
  std::vector<std::string> AvailableFormats() override { return {}; }
  void Clear() override {}
  std::string ReadHTML() override { return {}; }
  platform::Bytes ReadImage() override { return {}; }
  std::string ReadText() override { return {}; }
  void WriteHTML(const std::string&) override {}
  Result<void> WriteImage(const platform::Bytes&) override { return fail(notYet("the clipboard is")); }
  void WriteText(const std::string&) override {}
};

class pendingTheme final : public platform::Theme {
 public:
  explicit pendingTheme(Backend& b) : b_(b) {}
  bool IsDark() override { return false; }
  // The choice is kept for the theme code to come.
  void SetSource(const std::string& source) override { b_.themeSource = source; }
  std::string UIFont() override { return {}; }

 private:
  Backend& b_;
};

class pendingShell final : public platform::Shell {
 public:
  void Beep() override {}
  Result<void> OpenExternal(const std::string&) override { return fail(notYet("the shell is")); }
  Result<void> OpenPath(const std::string&) override { return fail(notYet("the shell is")); }
  void ShowItemInFolder(const std::string&) override {}
  Result<void> TrashItem(const std::string&) override { return fail(notYet("the shell is")); }
};

class pendingScreen final : public platform::Screen {
 public:
  platform::Point CursorPoint() override { return {}; }
  std::vector<platform::Display> Displays() override { return {}; }
};

class pendingPower final : public platform::Power {
 public:
  std::chrono::nanoseconds IdleTime() override { return {}; }
  std::function<void()> KeepAwake(bool, const std::string&) override {
    return [] {};
  }
  bool OnBattery() override { return false; }
  void Watch() override {}
};

}  // namespace

std::unique_ptr<platform::Dialogs> newDialogs(Backend&) { return std::make_unique<pendingDialogs>(); }
std::unique_ptr<platform::Clipboard> newClipboard(Backend&) { return std::make_unique<pendingClipboard>(); }
std::unique_ptr<platform::Theme> newTheme(Backend& b) { return std::make_unique<pendingTheme>(b); }
std::unique_ptr<platform::Shell> newShell() { return std::make_unique<pendingShell>(); }
std::unique_ptr<platform::Screen> newScreen() { return std::make_unique<pendingScreen>(); }
std::unique_ptr<platform::Power> newPower(Backend&) { return std::make_unique<pendingPower>(); }

// No caption bar or surface is ever registered yet.
std::optional<LRESULT> captionMessage(captionBar&, HWND, UINT, WPARAM, LPARAM) { return std::nullopt; }
std::optional<LRESULT> surfaceMessage(surface&, HWND, UINT, WPARAM, LPARAM) { return std::nullopt; }

// ---------------------------------------------------------------- backend operations

Result<std::shared_ptr<platform::Tray>> Backend::NewTray(platform::TrayHandler&) {
  return fail(notYet("tray icons are"));
}

bool Backend::NotificationsSupported() { return false; }
Result<void> Backend::ShowNotification(const platform::Notification&) { return fail(notYet("notifications are")); }
void Backend::RemoveNotification(const std::string&) {}

Result<void> Backend::RegisterHotkey(int, const std::string&) { return fail(notYet("global shortcuts are")); }
void Backend::UnregisterHotkey(int) {}


// Window operations of the icon, taskbar and title-bar code to come.
Result<void> window::SetIcon(const platform::Bytes&) { return fail(notYet("window icons are")); }
void window::SetProgressBar(const std::string&, double) {}
void window::FlashFrame(bool) {}
void window::SetSkipTaskbar(bool on) { skipTaskbar = on; }
void window::SetVisibleOnAllWorkspaces(bool) {}
platform::TitleBar window::TitleBar() { return {}; }

// Application-window rows whose features are not built yet.
void Backend::trayCallback(std::uint32_t, UINT) {}
void Backend::readdTrays() {}
void Backend::powerMessage(UINT, WPARAM, LPARAM) {}
void Backend::reapplyTheme() {}

}  // namespace wexa::windows
