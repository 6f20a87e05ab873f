/*
 * Tests of window state persistence on the memory backend: which saved frames a restore keeps and
 * which it centres, reading that tolerates case, unknown members and mistyped values, corrupt
 * files that get replaced, the exact written text and its permissions, the normal frame kept
 * behind maximised, full-screen and minimised windows, keys shared by several windows, failed
 * writes tried again, the save at application finish, and the debounce timer. open() does what the
 * window code does: restore into the options, create the backend window, then wrap it in a
 * WindowState whose native callback can count reads. restoredAfterRestart() forgets the states, so
 * that the next restore reads the file again.
 */
#include "wexa/window_state.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wexa/app.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/internal/testing/temp_folder.hpp"
#include "wexa/loop.hpp"
#include "wexa/paths.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = wexa::platform;
using wexa::App;
using wexa::detail::WindowState;
using wexa::testing::Harness;
using wexa::testing::MemoryWindow;
using Clock = std::chrono::steady_clock;

// The geometry fields of backend options that a restore may change.
auto geometry(const platform::WindowOptions& o) {
  return std::tuple(o.X, o.Y, o.Width, o.Height, o.Center, o.UseContentSize, o.Maximized, o.FullScreen);
}

// What the window code asks for before a restore: 800 × 600, centred, sized by content.
platform::WindowOptions defaults() {
  platform::WindowOptions o;
  o.Width = 800;
  o.Height = 600;
  o.Center = true;
  o.UseContentSize = true;
  return o;
}

// Options that place the window exactly at r, without the centring and content sizing of
// defaults().
platform::WindowOptions at(platform::Rect r) {
  platform::WindowOptions o;
  o.X = r.X;
  o.Y = r.Y;
  o.Width = r.Width;
  o.Height = r.Height;
  return o;
}

// The primary display (work area above a 40-pixel taskbar) and, listed
// first, a smaller display to its left.
const platform::Display leftDisplay{2, "Left", {-1280, 0, 1280, 1024}, {-1280, 0, 1280, 1024}, 1, 0, false, false};
// Work area 1920 × 1040 at the origin; the centred cases below are limited by this display.
const platform::Display primaryDisplay{1, "Built-in", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1, 0, true, true};

// A handler that ignores every event, allows closing and navigation and refuses new windows and
// permissions; these tests observe only the saved states.
struct QuietHandler final : platform::WindowHandler {
  void Blurred() override {}
  void Closed() override {}
  void ClosedByPage() override {}
  void DownloadFinished(const std::string&, const std::string&, const std::optional<wexa::Error>&) override {}
  std::string DownloadStarted(const std::string&, const std::string&) override { return {}; }
  void EnteredFullScreen() override {}
  void Focused() override {}
  void LeftFullScreen() override {}
  void LoadFailed(const std::string&, int, const std::string&) override {}
  void LoadFinished() override {}
  void Maximized() override {}
  void Message(const std::string&) override {}
  void Minimized() override {}
  void Moved() override {}
  void NavigationCommitted(const std::string&) override {}
  void NavigationStarted(const std::string&) override {}
  platform::Window* NewWindow(const platform::NewWindowRequest&) override { return nullptr; }
  bool PermissionRequested(const std::vector<std::string>&, const std::string&) override { return false; }
  void RenderProcessGone(const std::string&) override {}
  void Resized() override {}
  void Restored() override {}
  void SchemeDownload(const std::string&) override {}
  void SchemeRequest(platform::SchemeRequest) override {}
  bool ShouldClose() override { return true; }
  bool SurfaceEvent(const platform::SurfaceEvent&) override { return false; }
  void TitleBarChanged() override {}
  void TitleChanged(const std::string&) override {}
  void Unmaximized() override {}
  bool WillNavigate(const platform::Navigation&) override { return true; }
};

// A backend window with a state key, wired as the window code does it.
struct Keyed {
  MemoryWindow* native = nullptr;
  std::shared_ptr<WindowState> state;
};

// The application running on the memory backend, with the user-data folder
// in a fresh temporary folder.
class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = wexa::testing::makeTempFolder("wexa-window-state-");
    ASSERT_FALSE(folder.empty());
    App.SetPath("userData", wexa::detail::utf8Path(folder));
    wexa::detail::resetWindowStatesForTesting();
    h.start();
    h.waitReady();
  }

  void TearDown() override {
    h.onMainThread([] { wexa::detail::resetWindowStatesForTesting(); });
    std::error_code ec;
    // One test leaves the folder read-only (0555); restoring 0755 first lets remove_all delete it.
    fs::permissions(folder, fs::perms(0755), ec);
    fs::remove_all(folder, ec);
  }

  fs::path file() const { return folder / "window-state.json"; }

  // nullopt when no file exists, so "never written" is told apart from an empty file.
  std::optional<std::string> readFile() const {
    std::ifstream in(file(), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string{std::istreambuf_iterator<char>(in), {}};
  }

  void writeFile(const std::string& text) const {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good());
  }

  // Main thread: restore, create the backend window, start tracking.
  // onRead runs whenever the state tracking asks for the backend window.
  Keyed open(const std::string& key, platform::WindowOptions o, std::function<void()> onRead = {}) {
    wexa::detail::restoreWindowState(key, o);
    // Assumes the memory backend; value() throws if the backend could not create the window.
    auto* native = static_cast<MemoryWindow*>(wexa::backend().NewWindow(o, handler).value().get());
    // Behaves as the window code's callback: null once the backend window is closed; onRead runs
    // first so tests can count and time the reads.
    auto state = std::make_shared<WindowState>(key, [native, onRead = std::move(onRead)]() -> platform::Window* {
      if (onRead) onRead();
      return native->closed() ? nullptr : native;
    });
    // The first record, so the key has an entry from creation on, before any change or close.
    state->init(o);
    return {native, state};
  }

  // Main thread: the options as a new process would restore them for key
  // from the file as it is now.
  platform::WindowOptions restoredAfterRestart(const std::string& key) {
    wexa::detail::resetWindowStatesForTesting();
    auto o = defaults();
    wexa::detail::restoreWindowState(key, o);
    return o;
  }

  QuietHandler handler;
  wexa::testing::HooksGuard hooksGuard;  // restores the hooks once the application below has finished
  Harness h;
  fs::path folder;
};

// The exact text written for a single key, for example savedFile("main", {5, 6, 700, 500}); flags,
// such as ",\n    \"maximized\": true", follow the height line.
std::string savedFile(const std::string& key, platform::Rect r, const std::string& flags = "") {
  return fmt::format(
      "{{\n  \"{}\": {{\n    \"x\": {},\n    \"y\": {},\n    \"width\": {},\n    \"height\": {}{}\n  }}\n}}", key, r.X,
      r.Y, r.Width, r.Height, flags);
}

TEST_F(WindowStateTest, RestoreUsesAReachableFrameOrCentresTheSavedSize) {
  struct Case {
    const char* name;
    platform::Rect saved;
    bool maximized;
    platform::Rect want;
    bool centred;
  };
  // The cases bound how far a saved frame must overlap a work area to be kept. Across the right
  // edge at 1920: x 1821 with width 800 overlaps by 99 pixels and is centred, x 1820 overlaps by
  // 100 and stays. Above the work-area bottom at 1040: y 991 with height 600 overlaps by 49 and is
  // centred, y 990 overlaps by 50 and stays. A frame narrower than 100 pixels stays when wholly
  // inside.
  const Case cases[] = {
      {"inside the primary work area", {100, 100, 800, 600}, false, {100, 100, 800, 600}, false},
      {"on the display listed first", {-1000, 100, 800, 600}, true, {-1000, 100, 800, 600}, false},
      {"99 pixels across the right edge", {1821, 100, 800, 600}, false, {0, 0, 800, 600}, true},
      {"100 pixels across the right edge", {1820, 100, 800, 600}, false, {1820, 100, 800, 600}, false},
      {"49 pixels above the taskbar", {100, 991, 800, 600}, false, {0, 0, 800, 600}, true},
      {"50 pixels above the taskbar", {100, 990, 800, 600}, false, {100, 990, 800, 600}, false},
      {"narrower than 100 pixels, wholly inside", {1850, 10, 70, 300}, false, {1850, 10, 70, 300}, false},
      // Limited to the primary display's work area, not to the first display's.
      {"on a display that is gone", {4000, 200, 2400, 1300}, true, {0, 0, 1920, 1040}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(savedFile("main", c.saved, c.maximized ? ",\n    \"maximized\": true" : ""));
    h.onMainThread([&] {
      // The left display is listed first, so the last case shows that the primary work area, not
      // the first listed one, limits a centred size.
      h.backend().screen.displays = {leftDisplay, primaryDisplay};
      const auto o = restoredAfterRestart("main");
      EXPECT_EQ(geometry(o),
                std::tuple(c.want.X, c.want.Y, c.want.Width, c.want.Height, c.centred, false, c.maximized, false));
    });
  }

  // Without a usable entry the options stay as they are.
  writeFile(savedFile("main", {100, 100, 0, 600}));
  h.onMainThread([&] {
    // A zero width makes the entry unusable, just as a missing key does.
    EXPECT_EQ(geometry(restoredAfterRestart("main")), geometry(defaults())) << "zero width";
    EXPECT_EQ(geometry(restoredAfterRestart("other")), geometry(defaults())) << "no entry";
  });
}

TEST_F(WindowStateTest, ReadingIgnoresCaseUnknownMembersAndMistypedValues) {
  // Besides duplicate and mistyped fields, a member nested 100,000 arrays deep must not stop the
  // other entries from being read.
  writeFile(R"({
    "main": {"X": 10, "Y": -20, "WIDTH": 500, "hEiGhT": 400, "MAXIMIZED": true, "fullſcreen": true,
             "extra": [1, {"x": 99}], "x": 12},
    "broken": 5,
    "other": {"width": 300, "height": 200, "x": "7", "y": 1.5, "fullScreen": "yes"},
    "deep": )" + std::string(100'000, '[') + std::string(100'000, ']') + R"(
  })");
  h.onMainThread([&] {
    // "X" and later "x" both match x, so 12 wins; "MAXIMIZED" counts, "fullſcreen" is expected to
    // count as fullScreen, and "extra" is ignored.
    EXPECT_EQ(geometry(restoredAfterRestart("main")), std::tuple(12, -20, 500, 400, false, false, true, true))
        << "of two spellings of one field the later counts";
    // The string x, the fractional y and the string fullScreen are all ignored, so x and y come
    // back as 0 and full screen stays off; "broken" and "deep" are not entries.
    EXPECT_EQ(geometry(restoredAfterRestart("other")), std::tuple(0, 0, 300, 200, false, false, false, false));
  });
}

TEST_F(WindowStateTest, ACorruptFileMeansNoSavedStatesAndIsReplacedAtTheNextSave) {
  const std::string good = savedFile("main", {100, 100, 800, 600});
  const std::string corrupt[] = {
      "",
      good.substr(0, good.size() - 3),  // cut short
      good + "x",                       // trailing garbage
      "[" + good + "]",
      "null",
      "{\"m\xff\": {\"width\": 800, \"height\": 600}}",  // not UTF-8
  };
  for (const auto& text : corrupt) {
    SCOPED_TRACE(text);
    writeFile(text);
    h.onMainThread([&] {
      EXPECT_EQ(geometry(restoredAfterRestart("main")), geometry(defaults()));
      // The states are empty after the failed read, so closing writes a file holding only this
      // window and none of the corrupt text.
      open("main", at({5, 6, 700, 500})).state->close();
    });
    EXPECT_EQ(readFile(), savedFile("main", {5, 6, 700, 500}));
  }
}

TEST_F(WindowStateTest, FileFormat) {
  // With umask 0 the file's mode is exactly what the code creates it with, which the test expects
  // to be 0644.
  const auto mask = ::umask(0);  // so that the permissions show as created
  h.onMainThread([&] {
    auto main = open("main", at({10, 20, 800, 600}));
    auto odd = open("a<b>&\u2028\"c", at({1, 2, 300, 200}));
    auto upper = open("Main", at({-5, 0, 640, 480}));
    // Both flags are written for one window; upper has only fullScreen.
    odd.native->Maximize();
    odd.native->SetFullScreen(true);
    upper.native->SetFullScreen(true);
    main.state->close();
    odd.state->close();
    upper.state->close();
  });
  ::umask(mask);
  // Keys come out in byte order, "Main" before "a…" before "main", whatever the order of closing.
  EXPECT_EQ(readFile(), R"({
  "Main": {
    "x": -5,
    "y": 0,
    "width": 640,
    "height": 480,
    "fullScreen": true
  },
  "a\u003cb\u003e\u0026\u2028\"c": {
    "x": 1,
    "y": 2,
    "width": 300,
    "height": 200,
    "maximized": true,
    "fullScreen": true
  },
  "main": {
    "x": 10,
    "y": 20,
    "width": 800,
    "height": 600
  }
})");
#if !defined(_WIN32)  // Windows files have no permission bits of this kind
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0644));
#endif
  // The temporary file was renamed over the real one, so none is left behind.
  EXPECT_FALSE(fs::exists(folder / "window-state.json.tmp"));
}

TEST_F(WindowStateTest, MaximisedFullScreenOrMinimisedWindowKeepsItsNormalFrame) {
  const platform::Rect normal{100, 80, 1000, 700};
  struct Case {
    const char* name;
    void (*act)(MemoryWindow&);
    const char* flags;
  };
  const Case cases[] = {
      {"maximised",
       [](MemoryWindow& w) {
         w.Maximize();
         w.SetBounds(primaryDisplay.WorkArea);
       },
       ",\n    \"maximized\": true"},
      {"full screen",
       [](MemoryWindow& w) {
         w.SetFullScreen(true);
         w.SetBounds(primaryDisplay.Bounds);
       },
       ",\n    \"fullScreen\": true"},
      {"minimised",
       [](MemoryWindow& w) {
         w.Minimize();
         w.SetBounds({-32000, -32000, 160, 28});
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.onMainThread([&] {
      wexa::detail::resetWindowStatesForTesting();
      // Each case starts with no states and uses its name as the key, so the file holds only that
      // case.
      auto w = open(c.name, at({0, 0, 640, 480}));
      w.native->SetBounds(normal);
      // Records the normal frame before act changes the bounds to the work area, the whole display
      // or a minimised off-screen frame.
      w.state->capture();
      c.act(*w.native);
      // The frame captured here must still be the normal one; minimised adds no flag.
      w.state->close();
    });
    EXPECT_EQ(readFile(), savedFile(c.name, normal, c.flags));
    fs::remove(file());
  }
}

TEST_F(WindowStateTest, MaximisedWindowReopensMaximisedOverItsNormalFrame) {
  h.onMainThread([&] {
    auto w = open("main", defaults());
    w.native->SetBounds({100, 80, 1000, 700});
    w.state->capture();
    w.native->Maximize();
    w.native->SetBounds(primaryDisplay.WorkArea);
    w.state->close();

    // The normal frame is restored uncentred, with maximised on top of it.
    EXPECT_EQ(geometry(restoredAfterRestart("main")), std::tuple(100, 80, 1000, 700, false, false, true, false));
  });
  // The file is read once per process: what is on disk later does not count.
  writeFile("{}");
  h.onMainThread([&] {
    auto o = defaults();
    // Without a reset the states already in memory are used, so the {} written above has no
    // effect.
    wexa::detail::restoreWindowState("main", o);
    EXPECT_TRUE(o.Maximized);
    EXPECT_EQ(o.Width, 1000);
  });
}

TEST_F(WindowStateTest, WindowOpeningMaximisedRecordsTheCentredFrameItAskedFor) {
  h.onMainThread([&] {
    h.backend().screen.displays = {leftDisplay,
                                   {1, "Built-in", {0, 0, 1920, 1080}, {0, 40, 1920, 1040}, 1, 0, true, true}};
    auto o = defaults();
    // An odd width shows that the centring offset is truncated.
    o.Width = 801;
    o.Maximized = true;
    auto w = open("main", o);
    // The window opened maximised, yet what it records is the centred normal frame it asked for.
    ASSERT_TRUE(w.native->IsMaximized());
    w.state->close();
  });
  // (1920 - 801) / 2 truncates to 559; 40 + (1040 - 600) / 2 = 260.
  EXPECT_EQ(readFile(), savedFile("main", {559, 260, 801, 600}, ",\n    \"maximized\": true"));
}

TEST_F(WindowStateTest, WindowsSharingAKeyShareOneEntry) {
  std::optional<Keyed> a, b;
  h.onMainThread([&] {
    a = open("shared", at({10, 10, 500, 400}));
    b = open("shared", at({600, 50, 700, 500}));
    // The second window restores from the entry that the first one's init wrote.
    EXPECT_EQ(b->native->Bounds(), (platform::Rect{10, 10, 500, 400})) << "opens where the first one was";
    b->native->SetBounds({600, 50, 700, 500});
    // This move is not reported through changed(), so only a's own close will record it.
    a->native->SetBounds({20, 30, 510, 410});
    // Closing b captures and saves b's frame over the shared entry.
    b->state->close();
  });
  EXPECT_EQ(readFile(), savedFile("shared", {600, 50, 700, 500}));
  // a's close captures a's current frame, replacing b's.
  h.onMainThread([&] { a->state->close(); });
  EXPECT_EQ(readFile(), savedFile("shared", {20, 30, 510, 410}));
}

TEST_F(WindowStateTest, UnwritableFolderWritesNothingAndTheNextCloseTriesAgain) {
  const std::string old = savedFile("old", {1, 2, 300, 200});
  writeFile(old);
  // Read-only; and since root ignores that, the temporary file's name is taken too.
  const fs::path blocker = folder / "window-state.json.tmp";
  fs::create_directory(blocker);
  fs::permissions(folder, fs::perms(0555));
  h.onMainThread([&] { open("main", at({10, 20, 800, 600})).state->close(); });
  // The failed write leaves the old file as it was.
  EXPECT_EQ(readFile(), old);
  EXPECT_TRUE(fs::is_directory(blocker)) << "what is not ours stays";

  fs::permissions(folder, fs::perms(0755));
  fs::remove(blocker);
  // Nothing new to capture: only the failed save's changes are left to write.
  h.onMainThread([&] { open("main", at({10, 20, 800, 600})).state->close(); });
  // The retry also keeps "old", the entry read from the file before the failure.
  EXPECT_EQ(readFile(), R"({
  "main": {
    "x": 10,
    "y": 20,
    "width": 800,
    "height": 600
  },
  "old": {
    "x": 1,
    "y": 2,
    "width": 300,
    "height": 200
  }
})");
}

TEST_F(WindowStateTest, ApplicationFinishSavesTheStates) {
  h.onMainThread([&] {
    // Without this call, application finish would not save the states.
    wexa::detail::installWindowStateHooks();
    open("main", at({10, 20, 800, 600}));  // captured, not closed
  });
  // Only init has run, which records the state but writes nothing.
  EXPECT_FALSE(readFile());
  // Quitting runs the hook that saves the states, so the still-open window's frame reaches the
  // file.
  App.Quit();
  ASSERT_TRUE(h.waitFinished());
  EXPECT_EQ(readFile(), savedFile("main", {10, 20, 800, 600}));
}

// The debounce timer; these also run under ThreadSanitizer.
using WindowStateDebounce = WindowStateTest;

TEST_F(WindowStateDebounce, RapidChangesGiveOneCaptureAfterTheLast) {
  std::mutex mu;
  std::vector<Clock::time_point> reads;  // when the window was read, guarded by mu
  Clock::time_point lastChange;          // guarded by mu
  Keyed w;
  h.onMainThread([&] {
    // Every read of the backend window is timed, under mu because the timer and the test thread
    // both touch reads.
    w = open("main", at({0, 0, 640, 480}), [&] {
      const std::lock_guard lock(mu);
      reads.push_back(Clock::now());
    });
    const std::lock_guard lock(mu);
    // Drops the read made by init, so only reads caused by changed() remain.
    reads.clear();  // the first record at creation
  });
  // The time goes into lastChange before changed() is called, so a read later than lastChange is a
  // capture made after the last report; std::max keeps the latest time among racing threads.
  const auto report = [&] {
    {
      const std::lock_guard lock(mu);
      lastChange = std::max(lastChange, Clock::now());
    }
    w.state->changed();
  };
  const auto readsSinceLastChange = [&] {
    const std::lock_guard lock(mu);
    std::vector<Clock::duration> after;
    for (const auto t : reads) {
      if (t > lastChange) after.push_back(t - lastChange);
    }
    return after;
  };

  // The window moves on the main thread while other threads report changes too.
  {
    // The jthreads join at the end of this block, so all reports are done before the waiting
    // starts.
    std::vector<std::jthread> others;
    for (int t = 0; t < 3; ++t) {
      others.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          report();
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
    }
    for (int i = 1; i <= 10; ++i) {
      h.onMainThread([&] {
        // The last move, at i = 10, leaves the frame at {100, 50, 640, 480}.
        w.native->SetBounds({i * 10, i * 5, 640, 480});
        report();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  const auto giveUp = Clock::now() + std::chrono::seconds(10);
  // Waits up to ten seconds for the first capture after the last change.
  while (readsSinceLastChange().empty() && Clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(2 * wexa::detail::windowStateDebounce);  // room for a wrong second capture
  // An empty main-thread task lets any capture already queued finish before the count.
  h.onMainThread([] {});
  const auto after = readsSinceLastChange();
  // Exactly one capture follows all the changes, and it comes no sooner than the debounce after
  // the last one.
  ASSERT_EQ(after.size(), 1U);
  EXPECT_GE(after[0], wexa::detail::windowStateDebounce);

  // Nothing was closed, so the states are saved explicitly before the file is read.
  h.onMainThread([] { wexa::detail::saveWindowStates(); });
  EXPECT_EQ(readFile(), savedFile("main", {100, 50, 640, 480})) << "the frame after the last change";
}

TEST_F(WindowStateDebounce, ClosedOrDestroyedStateIsNotCaptured) {
  std::atomic<int> closedReads{0}, droppedReads{0};
  std::shared_ptr<WindowState> closed;
  h.onMainThread([&] {
    closed = open("closed", at({0, 0, 640, 480}), [&] { ++closedReads; }).state;
    auto dropped = open("dropped", at({0, 0, 640, 480}), [&] { ++droppedReads; }).state;
    // Resets the counters after the reads of init, so only later reads count.
    closedReads = droppedReads = 0;
    closed->changed();
    dropped->changed();
    // close drops the pending debounce and makes a single capture of its own.
    closed->close();
    // Dropping the only shared_ptr destroys the state, so the pending timer's weak reference no
    // longer reaches it.
    dropped.reset();
  });
  std::this_thread::sleep_for(2 * wexa::detail::windowStateDebounce);
  h.onMainThread([] {});
  // The close's own capture is the only read; the timer never fired for either state.
  EXPECT_EQ(closedReads.load(), 1) << "the capture of close itself, and nothing later";
  EXPECT_EQ(droppedReads.load(), 0);
}

}  // namespace
