// The application's entry in the desktop's launcher. Docks and task bars
// that follow the launcher-entry D-Bus signal (interface
// com.canonical.Unity.LauncherEntry: GNOME's docks, KDE's task manager)
// show a count, a progress bar and an urgency mark on the program's icon.
// Each change is broadcast on the session bus as one "Update" signal that
// carries the whole state. Without a session bus nothing is sent.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wexa::gtk {

// What the entry shows.
struct LauncherState {
  std::optional<std::int64_t> count;  // none: no count shown
  std::optional<double> progress;     // 0..1; none: no progress bar
  bool urgent = false;
};

class LauncherEntry {
 public:
  // desktopID names the program's desktop entry, without ".desktop".
  explicit LauncherEntry(std::string desktopID);
  ~LauncherEntry();
  LauncherEntry(const LauncherEntry&) = delete;
  LauncherEntry& operator=(const LauncherEntry&) = delete;

  // The application's badge text: a whole number above 0 is shown as the
  // count; anything else (empty, 0, words) shows no count.
  void SetBadge(const std::string& text);
  // One window's progress (state and value as the window operation takes
  // them). The entry shows the progress of the window that set one last and
  // still has one.
  void SetProgress(const void* window, const std::string& state, double value);
  // One window's or the application's request for attention; the entry is
  // urgent while any request stands.
  void SetUrgent(const void* owner, bool on);
  // A window that goes away takes its progress and its request with it.
  void Forget(const void* window);

  const LauncherState& state() const { return state_; }
  // "application://<desktopID>.desktop"
  const std::string& appURI() const { return appURI_; }

 private:
  void update();

  std::string appURI_;
  std::string path_;
  GDBusConnection* bus_ = nullptr;
  bool connected_ = false;  // a connection was tried
  LauncherState state_;
  std::vector<std::pair<const void*, double>> progress_;  // by window, the latest last
  std::vector<const void*> urgent_;
};

namespace launcher {

// The count a badge text shows, if any.
std::optional<std::int64_t> badgeCount(const std::string& text);
// The progress a window state shows, if any: "normal", "paused" and "error"
// show the value; "indeterminate" cannot be shown by the launcher entry, and
// "none" or an empty state show nothing.
std::optional<double> shownProgress(const std::string& state, double value);

}  // namespace launcher

}  // namespace wexa::gtk
