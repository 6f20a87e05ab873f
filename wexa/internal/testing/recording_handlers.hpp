// Handlers of the platform contract for tests that drive a backend (any of
// them) directly: they count the events a test looks at and answer every
// question with yes.
#pragma once

#include <string>
#include <vector>

#include "wexa/internal/platform/platform.hpp"

namespace wexa::testing {

// Counts only Dispatch and Ready calls and records menu item ids; every other application event is
// ignored, and QuitRequested always agrees to quit.
struct RecordingApp final : platform::AppHandler {
  int dispatches = 0;
  int ready = 0;
  void Activated(bool) override {}
  void DidBecomeActive() override {}
  void DidResignActive() override {}
  void Dispatch() override { ++dispatches; }
  void DisplaysChanged() override {}
  void HotkeyPressed(int) override {}
  // Ids in the order MenuItemClicked received them; repeats are kept, so two clicks on one item
  // show up twice.
  std::vector<std::int64_t> menuClicks;  // the items, in order
  void MenuItemClicked(std::int64_t id) override { menuClicks.push_back(id); }
  void NotificationClicked(const std::string&) override {}
  void OpenFiles(const std::vector<std::string>&) override {}
  void OpenURLs(const std::vector<std::string>&) override {}
  void PowerEvent(const std::string&) override {}
  bool QuitRequested() override { return true; }
  void Ready() override { ++ready; }
  void Terminating() override {}
  void ThemeChanged() override {}
};

// Each counter goes up by one per matching callback. ShouldClose and WillNavigate return true,
// while NewWindow returns null and PermissionRequested and SurfaceEvent return false. A backend
// that asks for a new window or a permission therefore gets a refusal from this handler.
struct RecordingWindow final : platform::WindowHandler {
  int closed = 0;
  int moved = 0;
  int resized = 0;
  int enteredFullScreen = 0;
  int leftFullScreen = 0;
  int titleBarChanged = 0;
  // Counts LoadFinished only; a LoadFailed call leaves it unchanged.
  int loads = 0;
  void Blurred() override {}
  void Closed() override { ++closed; }
  void ClosedByPage() override {}
  void DownloadFinished(const std::string&, const std::string&, const std::optional<Error>&) override {}
  std::string DownloadStarted(const std::string&, const std::string&) override { return {}; }
  void EnteredFullScreen() override { ++enteredFullScreen; }
  void Focused() override {}
  void LeftFullScreen() override { ++leftFullScreen; }
  void LoadFailed(const std::string&, int, const std::string&) override {}
  void LoadFinished() override { ++loads; }
  void Maximized() override {}
  void Message(const std::string&) override {}
  void Minimized() override {}
  void Moved() override { ++moved; }
  void NavigationCommitted(const std::string&) override {}
  void NavigationStarted(const std::string&) override {}
  platform::Window* NewWindow(const platform::NewWindowRequest&) override { return nullptr; }
  bool PermissionRequested(const std::vector<std::string>&, const std::string&) override { return false; }
  void RenderProcessGone(const std::string&) override {}
  void Resized() override { ++resized; }
  void Restored() override {}
  void SchemeDownload(const std::string&) override {}
  void SchemeRequest(platform::SchemeRequest) override {}
  bool ShouldClose() override { return true; }
  bool SurfaceEvent(const platform::SurfaceEvent&) override { return false; }
  void TitleBarChanged() override { ++titleBarChanged; }
  void TitleChanged(const std::string&) override {}
  void Unmaximized() override {}
  bool WillNavigate(const platform::Navigation&) override { return true; }
};

}  // namespace wexa::testing
