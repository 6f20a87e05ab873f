// The application's system-facing operations: what reaches the backend's
// application controller, what comes back, ending at once and the
// single-instance lock.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/app.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/internal/testing/environment.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/loop.hpp"

namespace {

using wexa::App;
using wexa::testing::Harness;
using wexa::testing::HooksGuard;

using Calls = std::vector<std::string>;

// A running application named "Terravo" 0.2.0 that runs as the installed
// package "org.terravo.app".
struct Running {
  // Built before the constructor body runs, so the name, version and package below are set on this
  // harness's backend before it starts.
  Harness h;
  Running() {
    App.SetName("Terravo");
    App.SetVersion("0.2.0");
    h.backend().app.packaged = true;
    // The package name and version differ from "Terravo" and "0.2.0", so the expected calls show
    // that Name and Version come from SetName and SetVersion. Only the identifier is taken from
    // the package, because applicationIdentifier prefers a non-empty package identifier when the
    // application is packaged.
    h.backend().app.package = {"Terravo Store", "9.9.9", "org.terravo.app"};
    // Every case below calls operations that go through guardRunning, so the application must be
    // running and ready before the first one.
    h.start();
    h.waitReady();
  }
  // The controller's calls since the last look, read on the main thread.
  Calls takeCalls() {
    Calls out;
    // The controller appends to calls on the main thread, so they are read there. Swapping also
    // empties the list, so each look sees only the calls made since the previous one.
    h.onMainThread([&] { out.swap(h.backend().app.calls); });
    return out;
  }
};

// Replaces the process exit for one test and records the codes.
struct ExitRecorder {
  // Keeps the current exit function so the destructor can put it back and later tests do not
  // record into a destroyed recorder.
  std::function<void(int)> saved = wexa::detail::exitProcess();
  std::vector<int> codes;  // written by the main thread before Run returns
  ExitRecorder() {
    // Captures this, so the recorder must outlive the end of Run, which happens inside the test
    // that owns it.
    wexa::detail::exitProcess() = [this](int code) { codes.push_back(code); };
  }
  ~ExitRecorder() { wexa::detail::exitProcess() = saved; }
};

TEST(AppOperations, ReachTheControllerWithTheirArguments) {
  Running r;
  struct Case {
    const char* name;
    std::function<void()> op;
    Calls want;
  };
  // Each want lists the exact controller calls. The negative badge count expects none, because
  // SetBadgeCount returns before onMain. A count of 0 sends empty text, hence "SetBadge()". In
  // "ShowAboutPanel given" the empty version is filled from Version, giving 0.2.0.
  const std::vector<Case> cases = {
      {"Focus", [] { App.Focus(); }, {"Activate"}},
      {"Hide", [] { App.Hide(); }, {"Hide"}},
      {"Show", [] { App.Show(); }, {"Unhide"}},
      {"SetBadgeCount 7", [] { ASSERT_TRUE(App.SetBadgeCount(7)); }, {"SetBadge(7)"}},
      {"SetBadgeCount 0 clears", [] { ASSERT_TRUE(App.SetBadgeCount(0)); }, {"SetBadge()"}},
      {"SetBadgeCount negative", [] { ASSERT_FALSE(App.SetBadgeCount(-2)); }, {}},
      {"ShowAboutPanel defaults", [] { App.ShowAboutPanel(); }, {"ShowAboutPanel(Terravo|0.2.0|||)"}},
      {"ShowAboutPanel given",
       [] { App.ShowAboutPanel({"Atlas", "", "build 7", "(c) 2026", "Équipe"}); },
       {"ShowAboutPanel(Atlas|0.2.0|build 7|(c) 2026|Équipe)"}},
      {"ClearBrowsingData", [] { ASSERT_TRUE(App.ClearBrowsingData()); }, {"ClearBrowsingData"}},
      {"OpenAtLogin",
       [] { EXPECT_FALSE(App.OpenAtLogin()); },
       {"OpenAtLogin(Terravo|org.terravo.app|--wexa-opened-at-login)"}},
      {"SetOpenAtLogin on",
       [] { ASSERT_TRUE(App.SetOpenAtLogin(true)); },
       {"SetOpenAtLogin(on|Terravo|org.terravo.app|--wexa-opened-at-login)"}},
      {"SetOpenAtLogin off",
       [] { ASSERT_TRUE(App.SetOpenAtLogin(false)); },
       {"SetOpenAtLogin(off|Terravo|org.terravo.app|--wexa-opened-at-login)"}},
      {"RegisterURLScheme lower-cases, names after the application",
       [] { ASSERT_TRUE(App.RegisterURLScheme("Web+Terravo")); },
       {"RegisterURLScheme(web+terravo|org.terravo.app|Terravo)"}},
      {"RegisterURLScheme display name",
       [] { ASSERT_TRUE(App.RegisterURLScheme("terravo", "Terravo Maps")); },
       {"RegisterURLScheme(terravo|org.terravo.app|Terravo Maps)"}},
      {"UnregisterURLScheme",
       [] { ASSERT_TRUE(App.UnregisterURLScheme("TERRAVO")); },
       {"UnregisterURLScheme(terravo|org.terravo.app|)"}},
      {"IsURLSchemeRegistered",
       [] { EXPECT_FALSE(App.IsURLSchemeRegistered("x-terravo.v2")); },
       {"IsURLSchemeRegistered(x-terravo.v2|org.terravo.app|)"}},
  };
  // SCOPED_TRACE tags any failure with the case name. takeCalls after each case keeps one case's
  // calls out of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.op();  // from a thread other than the main one
    EXPECT_EQ(r.takeCalls(), c.want);
  }
  // From the main thread itself, including the one that waits for a
  // completion (a nested loop there).
  r.h.onMainThread([] {
    // On the main thread guardRunning passes too, because the application already runs.
    App.Focus();
    EXPECT_TRUE(App.ClearBrowsingData());
  });
  // Both main-thread calls reach the controller in the order they were made.
  EXPECT_EQ(r.takeCalls(), (Calls{"Activate", "ClearBrowsingData"}));
}

TEST(AppOperations, InvalidSchemesNeverReachTheController) {
  Running r;
  // "" and "c" are shorter than two characters. "1abc" and "-abc" do not start with a letter. The
  // rest contain a space, colon, accented letter or slash, which lower-casing leaves in place and
  // the scheme check refuses.
  for (const std::string scheme : {"", "c", "1abc", "-abc", "ter ravo", "terravo:", "térravo", "a/b"}) {
    SCOPED_TRACE(scheme);
    const auto reg = App.RegisterURLScheme(scheme);
    ASSERT_FALSE(reg);
    EXPECT_EQ(reg.error().message(), "wexa: App.RegisterURLScheme: \"" + scheme + "\" is not a valid URL scheme");
    const auto unreg = App.UnregisterURLScheme(scheme);
    ASSERT_FALSE(unreg);
    EXPECT_EQ(unreg.error().message(), "wexa: App.UnregisterURLScheme: \"" + scheme + "\" is not a valid URL scheme");
    // An invalid scheme answers false without asking the controller, since nothing can be
    // registered under it.
    EXPECT_FALSE(App.IsURLSchemeRegistered(scheme));
  }
  // With eight schemes tried three ways each, none of the 24 calls reached the controller.
  EXPECT_EQ(r.takeCalls(), Calls{});
  // The negative count is refused after guardRunning but before anything is posted, with the count
  // in the message.
  const auto negative = App.SetBadgeCount(-1);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "wexa: App.SetBadgeCount: the count must not be negative, got -1");
}

TEST(AppOperations, AnswersComeFromTheController) {
  Running r;
  auto& app = r.h.backend().app;
  // IsPackaged reads the package flag in place rather than through onMainValue.
  EXPECT_TRUE(App.IsPackaged());
  // Running never sets a locale, so "fr-FR" is what the memory backend answers as built.
  EXPECT_EQ(App.Locale(), "fr-FR");
  EXPECT_FALSE(App.IsHidden());
  App.Hide();
  EXPECT_TRUE(App.IsHidden());
  App.Show();
  EXPECT_FALSE(App.IsHidden());
  EXPECT_FALSE(App.WasOpenedAtLogin());
  EXPECT_EQ(App.BadgeCount(), 0);
  ASSERT_TRUE(App.SetBadgeCount(12));
  // SetBadgeCount(12) stores the text "12", and BadgeCount parses it back with from_chars,
  // consuming every character.
  EXPECT_EQ(App.BadgeCount(), 12);
  // The answers are changed on the main thread, where the controller reads them.
  r.h.onMainThread([&] {
    app.packaged = false;
    app.locale = "de-CH";
    app.answer = true;
    app.openedAtLogin = true;
    app.badge = "•";  // a mark set by the system, not a count
  });
  EXPECT_FALSE(App.IsPackaged());
  EXPECT_EQ(App.Locale(), "de-CH");
  EXPECT_TRUE(App.OpenAtLogin());
  EXPECT_TRUE(App.IsURLSchemeRegistered("terravo"));
  EXPECT_TRUE(App.WasOpenedAtLogin());
  // from_chars cannot parse "•", so BadgeCount treats the badge as not a count and returns 0.
  EXPECT_EQ(App.BadgeCount(), 0);
}

TEST(AppOperations, ControllerErrorsArePassedThrough) {
  Running r;
  // Each of the four operations below must return this controller error unchanged.
  r.h.onMainThread([&] { r.h.backend().app.error = wexa::Error("access denied"); });
  const std::vector<std::pair<const char*, std::function<wexa::Result<void>()>>> ops = {
      {"SetOpenAtLogin", [] { return App.SetOpenAtLogin(true); }},
      {"RegisterURLScheme", [] { return App.RegisterURLScheme("terravo"); }},
      {"UnregisterURLScheme", [] { return App.UnregisterURLScheme("terravo"); }},
      {"ClearBrowsingData", [] { return App.ClearBrowsingData(); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    const auto res = op();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message(), "access denied");
  }
  // One call per operation shows each reached the controller, so the error came from there and not
  // from validation.
  EXPECT_EQ(r.takeCalls().size(), ops.size());
}

using AppOperationsDeathTest = ::testing::Test;

TEST_F(AppOperationsDeathTest, UseBeforeRunOnTheMainThreadStops) {
  // The threadsafe style runs each death statement in a freshly started copy of the test program,
  // which matters because harness threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<std::pair<std::string, std::function<void()>>> ops = {
      {"App.Focus", [] { App.Focus(); }},
      {"App.Hide", [] { App.Hide(); }},
      {"App.Show", [] { App.Show(); }},
      {"App.IsHidden", [] { (void)App.IsHidden(); }},
      {"App.Locale", [] { (void)App.Locale(); }},
      {"App.SetBadgeCount", [] { (void)App.SetBadgeCount(1); }},
      {"App.ShowAboutPanel", [] { App.ShowAboutPanel(); }},
      {"App.ClearBrowsingData", [] { (void)App.ClearBrowsingData(); }},
      {"App.OpenAtLogin", [] { (void)App.OpenAtLogin(); }},
      {"App.SetOpenAtLogin", [] { (void)App.SetOpenAtLogin(true); }},
      {"App.WasOpenedAtLogin", [] { (void)App.WasOpenedAtLogin(); }},
      {"App.RegisterURLScheme", [] { (void)App.RegisterURLScheme("terravo"); }},
      {"App.UnregisterURLScheme", [] { (void)App.UnregisterURLScheme("terravo"); }},
      {"App.IsURLSchemeRegistered", [] { (void)App.IsURLSchemeRegistered("terravo"); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    // Each statement builds a harness that is never started and calls the operation on its main
    // thread. guardRunning then stops the program; the parentheses in the expected message are
    // escaped because it is a regular expression.
    EXPECT_DEATH(
        {
          Harness h;
          h.onMainThread(op);
        },
        "wexa: " + name + " called before App.Run; call it once the application is ready \\(App.WhenReady\\)");
  }
}

TEST(AppOperations, PackageIdentityIsKnownBeforeRun) {
  Harness h;
  h.backend().app.packaged = true;
  // The harness is never started, yet IsPackaged answers from both threads because it skips
  // guardRunning.
  EXPECT_TRUE(App.IsPackaged());
  h.onMainThread([] { EXPECT_TRUE(App.IsPackaged()); });
}

TEST(AppExit, EndsAtOnceWithTheCode) {
  ExitRecorder exits;
  HooksGuard hooks;
  Harness h;
  std::vector<std::string> log;  // main thread only
  // Returning false here and preventing quit in the before-quit listener would only matter if Exit
  // let them run; the log shows it does not.
  wexa::detail::hooks().closeWindowsForQuit = [&] {
    log.push_back("windows asked");
    return false;
  };
  App.OnBeforeQuit([&](wexa::QuitEvent& e) {
    log.push_back("before");
    e.PreventDefault();
  });
  App.OnWillQuit([&](wexa::QuitEvent&) { log.push_back("will"); });
  App.OnQuit([&] { log.push_back("quit"); });
  h.start();
  h.waitReady();
  // Exit records code 3, marks the application quitting and asks the backend to quit, all on the
  // main thread.
  App.Exit(3);
  App.Quit();  // finds the application ending and does nothing
  ASSERT_TRUE(h.waitFinished());
  EXPECT_EQ(log, (std::vector<std::string>{"quit"}));
  // The exit function ran exactly once, with the code given to Exit.
  EXPECT_EQ(exits.codes, (std::vector<int>{3}));
}

TEST(AppExit, BeforeRunEndsOnTheFirstTurn) {
  ExitRecorder exits;
  Harness h;
  // Posted before the loop starts; the queued work runs on the loop's first turn and ends the
  // application with 5.
  App.Exit(5);
  h.start();
  ASSERT_TRUE(h.waitFinished());
  EXPECT_EQ(exits.codes, (std::vector<int>{5}));
}

TEST(AppExit, AnOrdinaryQuitLeavesTheProcessToTheProgram) {
  ExitRecorder exits;
  Harness h;
  h.start();
  h.waitReady();
  App.Quit();
  ASSERT_TRUE(h.waitFinished());
  // Without Exit no exit code is set, so the exit function is never called and the process is left
  // to the program.
  EXPECT_TRUE(exits.codes.empty());
}

TEST(SingleInstance, WithoutASystemLockEveryProcessHoldsIt) {
  HooksGuard hooks;
  Harness h;
  std::vector<std::vector<std::string>> seen;  // main thread only
  App.OnSecondInstance([&](const wexa::SecondInstanceEvent& e) { seen.push_back(e.Args); });
  h.start();
  h.waitReady();
  // With no acquireSingleInstanceLock hook set, the first call holds the lock without asking
  // anyone, and the second repeats that stored answer.
  EXPECT_TRUE(App.RequestSingleInstanceLock());
  EXPECT_TRUE(App.RequestSingleInstanceLock());
  // The lock is held, so the event is posted to the main thread. The empty onMainThread call that
  // follows lets it run before seen is read.
  App.secondInstance({{"terravo", "--flag"}, "/tmp"});
  h.onMainThread([] {});
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"terravo", "--flag"}}));
}

TEST(SingleInstance, TheSystemLockIsAskedOnceAndReportsLaterStarts) {
  HooksGuard hooks;
  Harness h;
  App.SetName("Terravo");
  std::vector<std::string> keys;  // guarded by the lock's single call
  wexa::detail::hooks().acquireSingleInstanceLock = [&](const std::string& key) {
    keys.push_back(key);
    return true;
  };
  std::vector<wexa::SecondInstanceEvent> seen;  // main thread only
  std::atomic<bool> onMain{true};
  App.OnSecondInstance([&](const wexa::SecondInstanceEvent& e) {
    if (!wexa::isMainThread()) onMain = false;
    seen.push_back(e);
  });
  // The lock has not been asked for yet, so held is false and the event is dropped without
  // posting.
  App.secondInstance({{"early"}, "/"});  // before the lock is held: dropped
  EXPECT_TRUE(App.RequestSingleInstanceLock());  // before Run
  EXPECT_TRUE(App.RequestSingleInstanceLock());
  // The key falls back to Name because the build identifier is empty here, and the hook ran only
  // for the first request.
  EXPECT_EQ(keys, (std::vector<std::string>{"Terravo"}));
  h.start();
  h.waitReady();
  // Reported from a thread that is neither the test thread nor the main thread. The onMain flag
  // checks that the listener still ran on the main thread.
  std::thread reporter([] { App.secondInstance({{"terravo", "terravo://open?id=3"}, "/home/u"}); });
  reporter.join();
  h.onMainThread([] {});
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].Args, (std::vector<std::string>{"terravo", "terravo://open?id=3"}));
  EXPECT_EQ(seen[0].WorkingDirectory, "/home/u");
  EXPECT_TRUE(onMain);
}

TEST(SingleInstance, AnotherHolderMeansThisInstanceShouldEnd) {
  HooksGuard hooks;
  Harness h;
  int asked = 0;
  wexa::detail::hooks().acquireSingleInstanceLock = [&](const std::string&) {
    ++asked;
    return false;
  };
  bool fired = false;
  App.OnSecondInstance([&](const wexa::SecondInstanceEvent&) { fired = true; });
  EXPECT_FALSE(App.RequestSingleInstanceLock());
  EXPECT_FALSE(App.RequestSingleInstanceLock());
  // The refusal is stored, so the hook is asked once and both calls answer false.
  EXPECT_EQ(asked, 1);
  h.start();
  h.waitReady();
  // The lock is not held, so secondInstance returns before posting, and fired stays false.
  App.secondInstance({{"terravo"}, "/"});
  h.onMainThread([] {});
  EXPECT_FALSE(fired);
}

TEST(SingleInstance, AGenerationRunNeitherTakesNorDefers) {
  HooksGuard hooks;
  Harness h;
  int asked = 0;
  wexa::detail::hooks().acquireSingleInstanceLock = [&](const std::string&) {
    ++asked;
    return false;  // another instance runs
  };
  // Setting this variable makes the bindings target non-empty, so the lock is held without calling
  // the hook, even though the hook would refuse.
  wexa::testing::setEnv("WEXA_GENERATE", "bindings.ts");
  const bool held = App.RequestSingleInstanceLock();
  // Unset at once so later tests do not run as generation runs.
  wexa::testing::unsetEnv("WEXA_GENERATE");
  EXPECT_TRUE(held);
  EXPECT_EQ(asked, 0);
}

}  // namespace
