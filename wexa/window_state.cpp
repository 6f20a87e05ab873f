// Window state persistence: the saved states, their file, restoring, capturing
// and the debounce timer.
#include "wexa/window_state.hpp"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <system_error>
#else
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#endif

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "wexa/app.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/json.hpp"
#include "wexa/loop.hpp"
#include "wexa/paths.hpp"

namespace wexa::detail {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view stateFileName = "window-state.json";

// The saved state of one key.
struct SavedWindow {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  bool Maximized = false;
  bool FullScreen = false;
  bool operator==(const SavedWindow&) const = default;
};

// Main thread only.
struct Store {
  std::map<std::string, SavedWindow> states;
  bool loaded = false;  // the file was read (or tried)
  bool dirty = false;   // the states differ from the file
};

Store& store() {
  static Store s;
  return s;
}

Result<fs::path> stateFile() {
  auto dir = App.Path("userData");
  if (!dir) return fail(dir.error());
  return detail::pathFromUtf8(*dir) / stateFileName;
}

// ---------------------------------------------------------------- reading

// A member name as the file's reader compares it: without regard to case.
// Besides ASCII letters, U+017F (long s) folds onto "s", as in "fullScreen";
// no other character folds onto a letter of the field names.
std::string foldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c == 0xC5 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0xBF) {
      out += 's';
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Reads an integer field; a value of another kind, or out of range, leaves
// the field as it is.
void readInt(const nlohmann::ordered_json& v, int& field) {
  if (v.is_number_unsigned()) {
    if (const auto u = v.get<std::uint64_t>(); u <= static_cast<std::uint64_t>(INT_MAX)) field = static_cast<int>(u);
  } else if (v.is_number_integer()) {
    if (const auto i = v.get<std::int64_t>(); i >= INT_MIN && i <= INT_MAX) field = static_cast<int>(i);
  }
}

void readBool(const nlohmann::ordered_json& v, bool& field) {
  if (v.is_boolean()) field = v.get<bool>();
}

// One key's state. A value that is not an object gives no state; members are
// taken in the file's order, so of two spellings of one field the later wins.
std::optional<SavedWindow> decodeSaved(const nlohmann::ordered_json& v) {
  if (!v.is_object()) return std::nullopt;
  SavedWindow w;
  for (const auto& [name, value] : v.items()) {
    const std::string n = foldName(name);
    if (n == "x") {
      readInt(value, w.X);
    } else if (n == "y") {
      readInt(value, w.Y);
    } else if (n == "width") {
      readInt(value, w.Width);
    } else if (n == "height") {
      readInt(value, w.Height);
    } else if (n == "maximized") {
      readBool(value, w.Maximized);
    } else if (n == "fullscreen") {
      readBool(value, w.FullScreen);
    }
  }
  return w;
}

// ---------------------------------------------------------------- writing

// The length of the valid UTF-8 sequence at s[i], or 0 when there is none.
std::size_t sequenceLength(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = at(i);
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c == 0xE0) {
    n = 3, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    n = 3;
  } else if (c == 0xED) {
    n = 3, hi = 0x9F;  // no surrogates
  } else if (c == 0xF0) {
    n = 4, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    n = 4;
  } else if (c == 0xF4) {
    n = 4, hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + n > s.size() || at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return n;
}

// Appends s as a JSON string. "<", ">" and "&" are escaped so that the text
// can sit inside HTML, U+2028 and U+2029 so that it is valid script; a byte
// that is not part of valid UTF-8 becomes U+FFFD.
void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
          break;
        default:
          if (c < 0x20) {
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t n = sequenceLength(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
    } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

std::string encodeStates(const std::map<std::string, SavedWindow>& states) {
  if (states.empty()) return "{}";
  std::string out = "{";
  const char* sep = "\n";
  for (const auto& [key, w] : states) {  // std::map: sorted key order
    out += sep;
    sep = ",\n";
    out += "  ";
    appendQuoted(out, key);
    fmt::format_to(std::back_inserter(out),
                   ": {{\n    \"x\": {},\n    \"y\": {},\n    \"width\": {},\n    \"height\": {}", w.X, w.Y, w.Width,
                   w.Height);
    if (w.Maximized) out += ",\n    \"maximized\": true";
    if (w.FullScreen) out += ",\n    \"fullScreen\": true";
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

// Writes text to path's name followed by ".tmp" (permissions 0644), then
// renames it over path. The temporary file is removed again when a step fails.
bool replaceFile(const fs::path& path, std::string_view text) {
  fs::path tmp = path;
  tmp += ".tmp";
#if defined(_WIN32)
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
#else
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      ok = false;
    }
  }
  // On disk before the rename, so that not even a system crash leaves a
  // renamed but empty file.
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
#endif
}

// ---------------------------------------------------------------- debounce

// The debounce timers of all windows: one thread, started with the first
// timer, that waits for the earliest deadline and posts the due captures to
// the main loop. It holds weak references only, and a timer stopped before it
// fires never posts. The thread is detached and idles on a condition variable
// between timers, so it never holds up the end of the process; the object is
// never destroyed, so a window state may go at any time, even while static
// objects are being destroyed.
class Debouncer {
 public:
  // Starts the window's timer, or restarts it when one is pending.
  void schedule(const WindowState* id, std::weak_ptr<WindowState> state) {
    {
      const std::lock_guard lock(mu_);
      pending_[id] = Timer{Clock::now() + windowStateDebounce, std::move(state)};
      ++generation_;
      if (!started_) {
        std::thread([this] { run(); }).detach();
        started_ = true;
      }
    }
    cv_.notify_one();
  }

  // Stops the window's pending timer; once this returns it posts nothing.
  void cancel(const WindowState* id) {
    const std::lock_guard lock(mu_);
    pending_.erase(id);
  }

  void cancelAll() {
    const std::lock_guard lock(mu_);
    pending_.clear();
  }

 private:
  struct Timer {
    Clock::time_point deadline;
    std::weak_ptr<WindowState> state;
  };

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      const std::uint64_t seen = generation_;
      const auto scheduled = [&] { return generation_ != seen; };
      if (pending_.empty()) {
        cv_.wait(lock, scheduled);
        continue;
      }
      // A copy: the timer may be cancelled during the wait.
      const Clock::time_point next =
          std::min_element(pending_.begin(), pending_.end(), [](const auto& a, const auto& b) {
            return a.second.deadline < b.second.deadline;
          })->second.deadline;
      const auto now = Clock::now();
      if (now < next) {
        // Wakes at the deadline even when that timer was cancelled or
        // restarted meanwhile; the loop then looks again.
        cv_.wait_until(lock, next, scheduled);
        continue;
      }
      // Posted under the lock, so that cancel is final; post never calls
      // back into this object.
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.deadline > now) {
          ++it;
          continue;
        }
        post([state = std::move(it->second.state)] {
          if (const auto s = state.lock()) s->capture();
        });
        it = pending_.erase(it);
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<const WindowState*, Timer> pending_;
  std::uint64_t generation_ = 0;  // counts schedule calls, so that a new deadline wakes the thread
  bool started_ = false;
};

Debouncer& debouncer() {
  static auto* d = new Debouncer;  // never destroyed: see above
  return *d;
}

// The work area of the primary display: the display marked primary, or the
// first one. None when there is no display.
std::optional<platform::Rect> primaryWorkArea(const std::vector<platform::Display>& displays) {
  if (displays.empty()) return std::nullopt;
  const auto it = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.Primary; });
  return (it != displays.end() ? *it : displays.front()).WorkArea;
}

// Whether enough of the frame lies inside the area for the user to reach it:
// 100 pixels across (or the whole width of a narrower frame) and 50 down (or
// the whole height).
bool reachable(const SavedWindow& w, const platform::Rect& area) {
  const std::int64_t x = w.X, y = w.Y, width = w.Width, height = w.Height;
  const std::int64_t across =
      std::min(x + width, std::int64_t{area.X} + area.Width) - std::max<std::int64_t>(area.X, x);
  const std::int64_t down =
      std::min(y + height, std::int64_t{area.Y} + area.Height) - std::max<std::int64_t>(area.Y, y);
  return across >= std::min<std::int64_t>(width, 100) && down >= std::min<std::int64_t>(height, 50);
}

}  // namespace

// ---------------------------------------------------------------- process-wide

void installWindowStateHooks() { hooks().saveWindowStates = saveWindowStates; }

void loadWindowStates() {
  Store& s = store();
  if (s.loaded) return;
  s.loaded = true;
  s.states.clear();
  const auto path = stateFile();
  if (!path) return;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return;
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  if (in.bad()) return;
  // Ordered, so that repeated spellings of a field resolve in the file's order.
  const auto doc = parseOrderedJSONLenient(text);
  if (!doc || !doc->is_object()) return;
  for (const auto& [key, value] : doc->items()) {
    if (auto w = decodeSaved(value)) s.states[key] = *w;
  }
}

void saveWindowStates() {
  Store& s = store();
  if (!s.dirty) return;
  const auto path = stateFile();
  if (!path) return;
  if (replaceFile(*path, encodeStates(s.states))) s.dirty = false;
}

void restoreWindowState(const std::string& key, platform::WindowOptions& options) {
  loadWindowStates();
  const auto& states = store().states;
  const auto it = states.find(key);
  if (it == states.end() || it->second.Width <= 0 || it->second.Height <= 0) return;
  const SavedWindow& w = it->second;
  options.UseContentSize = false;  // saved sizes are frame sizes
  options.Maximized = w.Maximized;
  options.FullScreen = w.FullScreen;
  const auto displays = backend().Screen().Displays();
  for (const auto& d : displays) {
    if (reachable(w, d.WorkArea)) {
      options.X = w.X;
      options.Y = w.Y;
      options.Width = w.Width;
      options.Height = w.Height;
      options.Center = false;
      return;
    }
  }
  // The frame's display is gone (or moved away): the saved size, centred.
  options.Width = w.Width;
  options.Height = w.Height;
  if (const auto area = primaryWorkArea(displays)) {
    options.Width = std::min(options.Width, area->Width);
    options.Height = std::min(options.Height, area->Height);
  }
  options.Center = true;
}

void resetWindowStatesForTesting() {
  debouncer().cancelAll();
  Store& s = store();
  s.states.clear();
  s.loaded = false;
  s.dirty = false;
}

// ---------------------------------------------------------------- per window

WindowState::WindowState(std::string key, std::function<platform::Window*()> native)
    : key_(std::move(key)), native_(std::move(native)) {}

WindowState::~WindowState() { debouncer().cancel(this); }

void WindowState::init(const platform::WindowOptions& options) {
  if (key_.empty()) return;
  loadWindowStates();
  Store& s = store();
  if (!s.states.contains(key_) && (options.Maximized || options.FullScreen)) {
    // The native frame of a window that opens maximised says nothing about
    // its normal frame: record the one it was asked for, so that a later
    // restore unmaximises to something sensible.
    SavedWindow w{options.X, options.Y, options.Width, options.Height, options.Maximized, options.FullScreen};
    if (options.Center) {
      if (const auto area = primaryWorkArea(backend().Screen().Displays())) {
        w.X = area->X + (area->Width - w.Width) / 2;
        w.Y = area->Y + (area->Height - w.Height) / 2;
      }
    }
    s.states[key_] = w;
    s.dirty = true;
    return;
  }
  capture();
}

void WindowState::changed() {
  if (key_.empty()) return;
  debouncer().schedule(this, weak_from_this());
}

void WindowState::capture() {
  if (key_.empty()) return;
  platform::Window* native = native_ ? native_() : nullptr;
  if (native == nullptr) return;
  loadWindowStates();
  Store& s = store();
  const auto it = s.states.find(key_);
  SavedWindow w = it != s.states.end() ? it->second : SavedWindow{};
  w.Maximized = native->IsMaximized();
  w.FullScreen = native->IsFullScreen();
  // While maximised, full-screen or minimised the entry keeps the last normal frame.
  if (!w.Maximized && !w.FullScreen && !native->IsMinimized()) {
    if (const platform::Rect b = native->Bounds(); b.Width > 0 && b.Height > 0) {
      w.X = b.X;
      w.Y = b.Y;
      w.Width = b.Width;
      w.Height = b.Height;
    }
  }
  if (w.Width < 1 || w.Height < 1) return;
  if (it != s.states.end() && it->second == w) return;
  s.states[key_] = w;
  s.dirty = true;
}

void WindowState::close() {
  debouncer().cancel(this);
  capture();
  saveWindowStates();
}

}  // namespace wexa::detail
