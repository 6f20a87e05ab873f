/*
 * Exercises the App singleton's lifecycle through a test Harness whose in-memory backend records
 * what the framework asked of it. Covered here are the ready order, the guards on Run, init
 * failure, the quit sequence, last-window handling, event forwarding, names and folder paths, plus
 * Shell calls. Most tests register listeners, call h.start() and h.waitReady(), then run checks
 * through h.onMainThread. Several tests make an empty onMainThread call so that work queued
 * earlier has run before they check. Tests that replace entries of wexa::detail::hooks() hold a
 * HooksGuard, and the AppPaths fixture points the folder environment variables into a temporary
 * root.
 */
#include "wexa/app.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/internal/testing/environment.hpp"

#include "wexa/internal/runtime.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/loop.hpp"
#include "wexa/modules.hpp"

namespace {

using wexa::App;
using wexa::testing::Harness;

using wexa::testing::HooksGuard;

// Expected order: work posted before Run comes first, then OnReady, then the WhenReady callbacks
// in the order they were registered. A WhenReady registered after ready is queued, so "after
// WhenReady" is logged before it.
TEST(Application, ReadySequence) {
  Harness h;
  std::vector<std::string> log;  // main thread only
  wexa::post([&] { log.push_back("posted before Run"); });
  App.WhenReady([&] { log.push_back("whenReady 1"); });
  App.WhenReady([&] { log.push_back("whenReady 2"); });
  App.OnReady([&] { log.push_back("onReady"); });
  EXPECT_FALSE(App.IsReady());
  h.start();
  h.waitReady();
  h.onMainThread([&] {
    EXPECT_TRUE(App.IsReady());
    EXPECT_TRUE(h.backend().applicationMenuSet()) << "the menu bar is cleared when ready";
    // After ready, WhenReady never runs synchronously.
    App.WhenReady([&] { log.push_back("whenReady late"); });
    log.push_back("after WhenReady");
  });
  // An empty round trip lets the late WhenReady queued inside the previous call run before the log
  // is compared.
  h.onMainThread([] {});
  EXPECT_EQ(log, (std::vector<std::string>{"posted before Run", "onReady", "whenReady 1", "whenReady 2",
                                           "after WhenReady", "whenReady late"}));
  // With nothing configured, the backend is expected to be initialised with the "regular"
  // activation policy.
  EXPECT_EQ(h.backend().initOptions().ActivationPolicy, "regular");
}

TEST(Application, RunGuards) {
  Harness h;
  const auto offMain = App.Run();  // the test thread is not the main thread
  ASSERT_FALSE(offMain);
  EXPECT_TRUE(offMain.error().message().starts_with("wexa: App.Run must be called from the main thread"));
  h.start();
  h.waitReady();
  h.onMainThread([] {
    // The harness has already run App.Run on the main thread, so this call is refused as a second
    // one.
    const auto twice = App.Run();
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message(), "wexa: App.Run called twice");
  });
}

TEST(Application, InitFailureIsReturned) {
  Harness h;
  // Setting initError makes the backend's initialisation fail. Run is expected to return that
  // exact error, so waitFinished yields it and the app is left uninitialised.
  h.backend().initError = wexa::Error("no display");
  h.start();
  const auto r = h.waitFinished();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no display");
  h.onMainThread([] { EXPECT_FALSE(App.isInitialized()); });
}

TEST(Application, QuitSequenceAndFinish) {
  Harness h;
  std::vector<std::string> log;
  bool refuse = true;
  // The first Quit is refused here, so only "before" is logged. With refuse cleared, the next Quit
  // passes through will-quit and quit.
  App.OnBeforeQuit([&](wexa::QuitEvent& e) {
    log.push_back("before");
    if (refuse) e.PreventDefault();
  });
  App.OnWillQuit([&](wexa::QuitEvent&) { log.push_back("will"); });
  App.OnQuit([&] {
    log.push_back("quit");
    // post still succeeds inside a quit listener, and the posted task runs before the loop
    // finishes, as the final log shows.
    EXPECT_TRUE(wexa::post([&] { log.push_back("posted by a quit listener"); }));
  });
  h.start();
  h.waitReady();
  App.Quit();
  // Waits until the refused quit has been handled before checking that the loop still runs.
  h.onMainThread([] {});
  EXPECT_FALSE(h.finished());
  refuse = false;
  App.Quit();
  App.Quit();  // finds the quit under way or the loop finished: nothing happens
  ASSERT_TRUE(h.waitFinished());
  EXPECT_EQ(log, (std::vector<std::string>{"before", "before", "will", "quit", "posted by a quit listener"}));
  EXPECT_FALSE(wexa::post([] {})) << "the loop is shut down after finish";
}

TEST(Application, RefusingWindowOrWillQuitListenerAbortsTheQuit) {
  HooksGuard guard;
  Harness h;
  int closeRequests = 0;
  bool windowsRefuse = true;
  bool willRefuse = true;
  int before = 0;
  int will = 0;
  // Replaces the hook that closes windows before quitting; a false return stands for a window that
  // refuses to close.
  wexa::detail::hooks().closeWindowsForQuit = [&] {
    ++closeRequests;
    return !windowsRefuse;
  };
  // Trace: the first Quit gives before 1, one close request, and no will-quit. The second gives
  // before 2 and will 1, and will-quit refuses. The third completes the quit, so before reaches 3.
  App.OnBeforeQuit([&](wexa::QuitEvent&) { ++before; });
  App.OnWillQuit([&](wexa::QuitEvent& e) {
    ++will;
    if (willRefuse) e.PreventDefault();
  });
  h.start();
  h.waitReady();
  App.Quit();
  h.onMainThread([] {});
  EXPECT_EQ(before, 1);
  EXPECT_EQ(closeRequests, 1);
  EXPECT_EQ(will, 0) << "a refusing window stops the sequence before will-quit";
  windowsRefuse = false;
  App.Quit();  // starts again from before-quit
  h.onMainThread([] {});
  EXPECT_EQ(before, 2);
  EXPECT_EQ(will, 1);
  EXPECT_FALSE(h.finished());
  willRefuse = false;
  App.Quit();
  ASSERT_TRUE(h.waitFinished());
  EXPECT_EQ(before, 3);
}

TEST(Application, LastWindowClosed) {
  Harness h;
  h.start();
  h.waitReady();
  int allClosed = 0;
  // OnWindowAllClosed returns a remover. While a listener is registered, closing the last window
  // only notifies it; once the listener is removed, closing the last window ends the application.
  auto remove = App.OnWindowAllClosed([&] { ++allClosed; });
  // lastWindowClosed is invoked on the main thread to stand for the platform reporting that the
  // last window closed.
  h.onMainThread([] { App.lastWindowClosed(); });
  h.onMainThread([] {});
  EXPECT_EQ(allClosed, 1);
  EXPECT_FALSE(h.finished()) << "a listener keeps the application running";
  remove();
  h.onMainThread([] { App.lastWindowClosed(); });
  EXPECT_TRUE(h.waitFinished());
}

TEST(Application, HandlerForwardsEvents) {
  Harness h;
  std::vector<std::string> log;
  App.OnOpenURL([&](const std::string& u) { log.push_back("url " + u); });
  App.OnOpenFile([&](const std::string& f) { log.push_back("file " + f); });
  App.OnActivate([&](bool v) { log.push_back(v ? "activate true" : "activate false"); });
  wexa::Power.OnLockScreen([&] { log.push_back("lock"); });
  wexa::Theme.OnUpdated([&] { log.push_back("theme"); });
  wexa::Screen.OnDisplaysChanged([&] { log.push_back("displays"); });
  h.start();
  h.waitReady();
  // Registered after ready; the backend's hotkeys map records the accelerator under the returned
  // id.
  const auto id = wexa::GlobalShortcut.Register("Ctrl+Shift+K", [&] { log.push_back("hotkey"); });
  ASSERT_TRUE(id);
  EXPECT_EQ(h.backend().hotkeys().at(*id), "Ctrl+Shift+K");
  // "n1" is the id that NotificationClicked matches below; no notification uses "n2", so clicking
  // it adds nothing.
  auto note = wexa::NewNotification({"n1", "Title", "", "Body", false});
  note->OnClick([&] { log.push_back("note"); });
  // The backend's handler is called directly. The expected log shows each known event reaching its
  // listener once, in order, and the unknown ones ("reboot", hotkey 999, "n2") dropped.
  h.onMainThread([&] {
    auto& handler = *h.backend().handler();
    handler.OpenURLs({"terravo://a", "terravo://b"});
    handler.OpenFiles({"/tmp/x.png"});
    handler.Activated(true);
    handler.PowerEvent("lock-screen");
    handler.PowerEvent("reboot");  // unknown: ignored
    handler.ThemeChanged();
    handler.DisplaysChanged();
    handler.HotkeyPressed(*id);
    handler.HotkeyPressed(999);  // unknown: ignored
    handler.NotificationClicked("n1");
    handler.NotificationClicked("n2");
  });
  EXPECT_EQ(log, (std::vector<std::string>{"url terravo://a", "url terravo://b", "file /tmp/x.png", "activate true",
                                           "lock", "theme", "displays", "hotkey", "note"}));
  wexa::GlobalShortcut.Unregister(*id);
  EXPECT_TRUE(h.backend().hotkeys().empty());
}

TEST(Application, ThemeSourceIsAppliedAtStart) {
  Harness h;
  // A source set before start is expected to reach the backend exactly once when the application
  // starts.
  wexa::Theme.SetSource("dark");
  h.start();
  h.waitReady();
  // theme.sources is read under the backend's theme mutex.
  const std::lock_guard lock(h.backend().theme.mu);
  EXPECT_EQ(h.backend().theme.sources, std::vector<std::string>{"dark"});
}

TEST(Application, GenerateModeWritesBindingsInstead) {
  HooksGuard guard;
  Harness h;
  std::string target;
  wexa::detail::hooks().generateBindings = [&](const std::string& path) -> wexa::Result<void> {
    target = path;
    return {};
  };
  // With WEXA_GENERATE set, Run calls generateBindings with that path and returns its result
  // without initialising the backend, so handler() stays null.
  wexa::testing::setEnv("WEXA_GENERATE", "/tmp/bindings.ts");
  h.onMainThread([] { EXPECT_TRUE(App.Run()); });
  // Unset at once so that later tests run in normal mode.
  wexa::testing::unsetEnv("WEXA_GENERATE");
  EXPECT_EQ(target, "/tmp/bindings.ts");
  EXPECT_EQ(h.backend().handler(), nullptr) << "the backend was never initialised";
}

TEST(Application, Name) {
  Harness h;
  auto& settings = wexa::detail::buildSettings();
  // The build settings are global to the process, so they are saved here, cleared, and restored at
  // the end.
  const auto saved = settings;
  settings = {};
  // The executable's base name when nothing else is known.
  EXPECT_EQ(App.Name(), "wexa_tests");
  // Precedence checked from here on: build settings beat the executable name, a package's name
  // beats build settings, and SetName beats both.
  wexa::detail::fixBuildSettings("Terravo", "0.2.0", "org.example.terravo", true);
  EXPECT_EQ(App.Name(), "Terravo");
  EXPECT_EQ(App.Version(), "0.2.0");
  EXPECT_TRUE(settings.Production);
  EXPECT_EQ(settings.Identifier, "org.example.terravo");
  h.backend().app.packaged = true;
  h.backend().app.package = {"Terravo Store", "1.2.3", "pkg"};
  EXPECT_EQ(App.Name(), "Terravo Store");
  App.SetName("Explicit");
  EXPECT_EQ(App.Name(), "Explicit");
  settings = saved;
}

// The variables that name the home, configuration and cache folders, and
// where the cache is when the home and configuration folders are root/home
// and root/config.
#if defined(_WIN32)
constexpr const char* folderVariables[] = {"USERPROFILE", "APPDATA", "LOCALAPPDATA"};
const std::filesystem::path cacheUnderRoot = "local";
constexpr const char* exeName = "wexa_tests.exe";
#else
constexpr const char* folderVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
const std::filesystem::path cacheUnderRoot = std::filesystem::path("home") / ".cache";
constexpr const char* exeName = "wexa_tests";
#endif

// The fixture points the three folder variables into a temporary root, and names the app "Terravo"
// so that its subfolders are predictable.
class AppPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps separate test processes apart; remove_all clears anything left by an
    // earlier run under the same name.
    root = std::filesystem::path(::testing::TempDir()) / ("wexa_paths_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "home");
    // Saved in folderVariables order so that TearDown can restore them by index.
    for (const char* name : folderVariables) saved.push_back(env(name));
    wexa::testing::setEnv(folderVariables[0], (root / "home").string());
    wexa::testing::setEnv(folderVariables[1], (root / "config").string());
#if defined(_WIN32)
    wexa::testing::setEnv(folderVariables[2], (root / cacheUnderRoot).string());
#else
    wexa::testing::unsetEnv(folderVariables[2]);  // the cache goes below the home folder
#endif
    App.SetName("Terravo");
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved.size(); ++i) restore(folderVariables[i], saved[i]);
    std::filesystem::remove_all(root);
  }
  // An unset variable comes back as an empty string.
  static std::string env(const char* n) {
    const char* v = std::getenv(n);
    return v == nullptr ? "" : v;
  }
  static void restore(const char* n, const std::string& v) {
    // Empty is treated as unset, matching what env returns, so the variable is removed rather than
    // set.
    if (v.empty()) {
      wexa::testing::unsetEnv(n);
    } else {
      wexa::testing::setEnv(n, v.c_str());
    }
  }
  Harness h;
  std::filesystem::path root;
  std::vector<std::string> saved;
};

TEST_F(AppPaths, FoldersAndCreation) {
  const auto home = App.Path("home");
  ASSERT_TRUE(home);
  EXPECT_EQ(*home, (root / "home").string());
  EXPECT_EQ(*App.Path("appData"), (root / "config").string());
  EXPECT_FALSE(std::filesystem::exists(root / "config")) << "appData is not created";

  // userData is the config folder plus the app name and is created on demand, as is logs below it.
  // appData, downloads and overrides are returned without being created.
  const auto userData = App.Path("userData");
  ASSERT_TRUE(userData) << userData.error().message();
  EXPECT_EQ(*userData, (root / "config" / "Terravo").string());
  EXPECT_TRUE(std::filesystem::is_directory(*userData));
  const auto logs = App.Path("logs");
  ASSERT_TRUE(logs);
  EXPECT_TRUE(std::filesystem::is_directory(root / "config" / "Terravo" / "logs"));
  const auto cache = App.Path("cache");
  ASSERT_TRUE(cache);
  EXPECT_EQ(*cache, (root / cacheUnderRoot / "Terravo").string());
  EXPECT_EQ(*App.Path("downloads"), (root / "home" / "Downloads").string());
  EXPECT_FALSE(std::filesystem::exists(root / "home" / "Downloads"));
  // Only the tail is compared, since the folder the test binary runs from varies.
  EXPECT_TRUE(App.Path("exe")->ends_with(exeName));
  EXPECT_TRUE(App.Path("temp"));

  // An override replaces the derived folder for later Path calls.
  App.SetPath("userData", (root / "elsewhere").string());
  EXPECT_EQ(*App.Path("userData"), (root / "elsewhere").string());
  EXPECT_FALSE(std::filesystem::exists(root / "elsewhere")) << "an override is returned as it is";

  const auto bad = App.Path("bogus");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "wexa: unknown path \"bogus\"");
}

TEST_F(AppPaths, CreationFailureIsAnError) {
  // A file where the configuration folder should be.
  std::filesystem::create_directories(root);
  { std::ofstream(root / "config") << "x"; }
  // Creating root/config fails because it is a regular file, so Path returns an error instead of a
  // path.
  const auto r = App.Path("userData");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("wexa: cannot create")) << r.error().message();
}

TEST(AppResources, FromABuildFolderTheWorkingFolder) {
  Harness h;
  // The tests run from build/bin (or a folder below a "build..." folder).
  const auto r = App.Path("resources");
  ASSERT_TRUE(r);
  std::error_code ec;
  // The error_code overload of current_path does not throw; the expected folder is "resources"
  // under the working folder.
  EXPECT_EQ(*r, (std::filesystem::current_path(ec) / "resources").string());
}

using ModuleGuardDeathTest = ::testing::Test;

TEST_F(ModuleGuardDeathTest, ShellBeforeRunOnTheMainThreadStops) {
  // gtest's threadsafe style re-runs the test binary for the death statement instead of forking
  // the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Harness h;
        h.onMainThread([] { (void)wexa::Shell.OpenExternal("https://example.test/"); });
      },
      "wexa: Shell.OpenExternal called before App.Run; call it once the application is ready \\(App.WhenReady\\)");
}

TEST(Shell, RunsOnTheMainThreadWithTheBackendsAnswer) {
  Harness h;
  h.start();
  h.waitReady();
  // Calls from the test thread return the backend's answer. Once openError is set, the next open
  // fails with that error, yet its URL is still recorded in opened.
  EXPECT_TRUE(wexa::Shell.OpenExternal("https://example.test/"));
  h.backend().shell.openError = wexa::Error("no handler");
  const auto r = wexa::Shell.OpenExternal("mailto:x@example.test");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no handler");
  wexa::Shell.ShowItemInFolder("/tmp/view.png");
  const std::lock_guard lock(h.backend().shell.mu);
  EXPECT_EQ(h.backend().shell.opened, (std::vector<std::string>{"https://example.test/", "mailto:x@example.test"}));
  EXPECT_EQ(h.backend().shell.shown, std::vector<std::string>{"/tmp/view.png"});
}

// Once the application has finished, the operations that return a result
// fail with the stopped loop instead of reporting a success that never ran.
TEST(Shell, AfterFinishTheLoopHasStopped) {
  Harness h;
  h.start();
  h.waitReady();
  App.Quit();
  ASSERT_TRUE(h.waitFinished());
  // Each case pairs an operation with its name for the failure messages.
  struct Case {
    const char* what;
    std::function<wexa::Result<void>()> op;
  };
  const Case cases[] = {
      {"OpenExternal", [] { return wexa::Shell.OpenExternal("https://example.test/"); }},
      {"OpenPath", [] { return wexa::Shell.OpenPath("/tmp"); }},
      {"TrashItem", [] { return wexa::Shell.TrashItem("/tmp/gone.png"); }},
      {"GlobalShortcut.Register",
       [] {
         const auto r = wexa::GlobalShortcut.Register("Ctrl+K", [] {});
         // Register yields an id, so its result is folded into Result<void> to fit the table.
         return r ? wexa::Result<void>() : wexa::Result<void>(wexa::fail(r.error()));
       }},
  };
  for (const auto& c : cases) {
    const auto r = c.op();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), "wexa: the event loop has stopped") << c.what;
    // Is checks identity with the errLoopStopped sentinel, beyond the message text.
    EXPECT_TRUE(r.error().Is(wexa::errLoopStopped())) << c.what;
  }
  const std::lock_guard lock(h.backend().shell.mu);
  // Nothing reached the backend after the loop finished.
  EXPECT_TRUE(h.backend().shell.opened.empty());
}

}  // namespace
