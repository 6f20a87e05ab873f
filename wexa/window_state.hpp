// Window state persistence: windows created with a state key remember their
// position, size and maximised or full-screen state across runs.
//
// The states of all keys live in one file, "window-state.json" in the
// user-data folder (App.Path("userData")). It is read once per process, on the
// first restore or capture, and written when a window closes and when the
// application finishes. Writing goes through a temporary file that is renamed
// over the old one, so the file is always either the old or the new version.
// File errors are silent: an unreadable or undecodable file means no saved
// states, and a failed write is tried again at the next save.
//
// File format: one JSON object whose members are the state keys in sorted
// order, each an object with the fields x, y, width, height (the normal frame
// in device-independent screen pixels), then "maximized" and "fullScreen",
// written only when true. Two spaces indent each level; "<", ">", "&",
// U+2028 and U+2029 are written as \u escapes. Reading matches the field names
// without regard to case and ignores unknown members.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "wexa/internal/platform/platform.hpp"

namespace wexa::detail {

// Time between the last geometry change of a window and the capture of its state.
inline constexpr std::chrono::milliseconds windowStateDebounce{300};

// ---- process-wide state, main thread only

// Makes application finish save the window states (hooks().saveWindowStates).
// Nothing installs it on its own: the window code calls this when it creates
// a window with a state key. Calling it again does no harm.
void installWindowStateHooks();

// Reads the file, once per process; later calls do nothing.
void loadWindowStates();

// Writes the file when the states differ from it. A failed write leaves them
// marked as different, so the next save tries again.
void saveWindowStates();

// Adjusts the backend options of a window with this key from its saved state,
// before the native window exists: the saved frame when it still overlaps a
// display's work area enough to be reached, otherwise the saved size (at most
// the primary work area) centred; maximised and full-screen as saved.
void restoreWindowState(const std::string& key, platform::WindowOptions& options);

// Tests only: forgets the states, whether the file was read and whether it
// needs writing, and drops every pending debounce.
void resetWindowStatesForTesting();

// ---- one per window

// The state tracking of one window with a non-empty state key. Created by the
// window right after its native window, and owned through a shared_ptr (the
// debounce timer holds only weak references, so a pending timer never keeps
// it alive or touches it once it is gone).
class WindowState : public std::enable_shared_from_this<WindowState> {
 public:
  // native runs on the main thread and gives the window's backend window, or
  // null once it is gone.
  WindowState(std::string key, std::function<platform::Window*()> native);
  ~WindowState();
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;

  const std::string& key() const { return key_; }

  // Main thread, right after the native window was created with these
  // options: the first record of the window's state.
  void init(const platform::WindowOptions& options);

  // Any thread: the window's geometry or size state changed. Captures once,
  // on the main thread, when no further change came for windowStateDebounce.
  void changed();

  // Main thread: reads the native window into the saved states.
  void capture();

  // Main thread, when the window closes: drops the pending debounce, captures
  // and saves.
  void close();

 private:
  const std::string key_;
  const std::function<platform::Window*()> native_;
};

}  // namespace wexa::detail
