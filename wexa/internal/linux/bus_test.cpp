// The services that talk to desktop services over D-Bus, against fakes on a
// private bus: revealing a file in the file manager, power events from the
// login manager, inhibitors that keep the system awake, the idle time, the
// launcher entry's signals.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "wexa/internal/linux/launcher.hpp"
#include "wexa/internal/linux/services.hpp"
#include "wexa/internal/linux/testing/dialog_driver.hpp"
#include "wexa/internal/linux/testing/private_bus.hpp"
#include "wexa/internal/linux/testing/sandbox.hpp"

namespace wexa::gtk {
namespace {

namespace t = wexa::gtk::testing;
using namespace std::chrono_literals;

// gtest builds this fixture anew for each test, so every test starts with its own private bus and
// an empty call log. Each logged call is a method name, then a space, then its arguments in
// GVariant text form.
class BusTest : public ::testing::Test {
 protected:
  std::vector<std::string> callsStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : bus_.calls()) {
      // Searching backwards from position 0 can only match at the start, so this is a prefix test
      // that keeps the log's order.
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }
  // Runs the loop until the fakes have seen n calls that start with prefix.
  std::vector<std::string> waitForCalls(const std::string& prefix, std::size_t n) {
    // The wait's own result is not checked. If the ten-second bound runs out, the caller gets
    // fewer than n calls and its comparison shows what arrived.
    t::pumpUntil([&] { return callsStartingWith(prefix).size() >= n; }, 10s);
    return callsStartingWith(prefix);
  }

  t::PrivateBus bus_;  // declared first: outlives the services of a test
};

TEST_F(BusTest, ShowItemInFolderAsksTheFileManager) {
  bus_.serveFileManager();
  const std::string dir = t::sandboxRoot() + "/bus-reveal";
  std::filesystem::create_directories(dir);
  // The space in the name makes the expected URI differ from the plain path, so the escaping by
  // g_filename_to_uri is part of the check.
  const std::string item = dir + "/shown file.png";
  std::ofstream(item) << "x";
  const std::size_t launchesBefore = t::probeCalls().size();
  auto shell = newShell();
  shell->ShowItemInFolder(item);
  const auto calls = waitForCalls("org.freedesktop.FileManager1.", 1);
  gchar* uri = g_filename_to_uri(item.c_str(), nullptr, nullptr);
  // The item goes out as a one-element URI list with an empty second argument.
  EXPECT_EQ(calls,
            std::vector<std::string>{"org.freedesktop.FileManager1.ShowItems (['" + std::string(uri) + "'], '')"});
  g_free(uri);
  // A predicate that is never true just runs the loop for 200 ms, so a late fallback launch would
  // still show up before the count is compared.
  t::pumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(t::probeCalls().size(), launchesBefore) << "the folder was opened although the file manager answered";
}

TEST_F(BusTest, ShowItemInFolderOpensTheFolderWhenNoFileManagerAnswers) {
  // A bus without a file manager: the call fails and the folder opens.
  const std::string dir = t::sandboxRoot() + "/bus-fallback";
  std::filesystem::create_directories(dir);
  const std::size_t before = t::probeCalls().size();
  auto shell = newShell();
  // The item is never created; the fallback opens its folder, which is what the last probe entry
  // must name.
  shell->ShowItemInFolder(dir + "/item.txt");
  std::vector<std::string> launched;
  // Assigning inside the predicate keeps the latest probe log for the assertions after the wait.
  t::pumpUntil([&] { return (launched = t::probeCalls()).size() > before; }, 10s);
  ASSERT_GT(launched.size(), before);
  EXPECT_EQ(launched.back(), dir);
}

// These rules need no bus. A badge shows only a positive plain decimal that fits in int64; zero,
// signs, a leading space, trailing letters and overflow all hide it.
TEST(LauncherRules, CountsAndProgress) {
  const std::pair<const char*, std::optional<std::int64_t>> badges[] = {
      {"7", 7}, {"120", 120}, {"", std::nullopt}, {"0", std::nullopt}, {"-3", std::nullopt},
      {"12a", std::nullopt}, {" 5", std::nullopt}, {"new", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, count] : badges) EXPECT_EQ(launcher::badgeCount(text), count) << text;
  // For normal, paused and error the value is clamped to 0..1 (1.5 gives 1.0, -1 gives 0.0).
  // Indeterminate, none and the empty state show no bar at all.
  const std::tuple<const char*, double, std::optional<double>> progress[] = {
      {"normal", 0.25, 0.25}, {"paused", 0.5, 0.5}, {"error", 1.5, 1.0}, {"normal", -1, 0.0},
      {"indeterminate", 0.5, std::nullopt}, {"none", 0.5, std::nullopt}, {"", 0.5, std::nullopt},
  };
  for (const auto& [state, value, shown] : progress) EXPECT_EQ(launcher::shownProgress(state, value), shown) << state;
}

TEST_F(BusTest, LauncherEntryBroadcastsCountProgressAndUrgency) {
  bus_.watchLauncherEntries();
  LauncherEntry entry("org.wexa.Test");
  // The two ints stand for two windows by their distinct addresses; their values are never read.
  const int first = 0;
  const int second = 0;
  entry.SetBadge("7");
  entry.SetBadge("7");                           // unchanged: nothing sent
  entry.SetProgress(&first, "normal", 0.25);
  entry.SetProgress(&second, "paused", 0.5);     // the latest window's shows
  entry.SetUrgent(&first, true);
  entry.Forget(&second);                         // back to the first window's
  entry.SetProgress(&first, "indeterminate", 0);  // no bar for that
  entry.SetBadge("");
  entry.Forget(&first);                          // its attention request goes
  // The object path ends in g_str_hash of the application URI, so each application has a path of
  // its own.
  const std::string head = "LauncherEntry.Update " +
                           std::string("/com/canonical/unity/launcherentry/") +
                           std::to_string(g_str_hash("application://org.wexa.Test.desktop")) +
                           " ('application://org.wexa.Test.desktop', {";
  const auto update = [&](const char* count, bool countShown, const char* progress, bool progressShown,
                          bool urgent) {
    const auto flag = [](bool b) { return b ? "<true>" : "<false>"; };
    return head + "'count': <int64 " + count + ">, 'count-visible': " + flag(countShown) + ", 'progress': <" +
           progress + ">, 'progress-visible': " + flag(progressShown) + ", 'urgent': " + flag(urgent) + "})";
  };
  // The nine calls above yield eight updates, because the repeated badge sends nothing. Each
  // update carries the whole state, with a hidden bar sent as 0.0. Forgetting the second window
  // brings back the first window's 0.25. Forgetting the first window last clears urgency.
  EXPECT_EQ(waitForCalls("LauncherEntry.", 8), (std::vector<std::string>{
                                                   update("7", true, "0.0", false, false),
                                                   update("7", true, "0.25", true, false),
                                                   update("7", true, "0.5", true, false),
                                                   update("7", true, "0.5", true, true),
                                                   update("7", true, "0.25", true, true),
                                                   update("7", true, "0.0", false, true),
                                                   update("0", false, "0.0", false, true),
                                                   update("0", false, "0.0", false, false),
                                               }));
}

// Five signals are sent, but PrepareForSleep from a sender other than the login manager must be
// ignored, so exactly four events are expected in order.
TEST_F(BusTest, WatchReportsSleepAndLockFromTheLoginManagerOnly) {
  bus_.serveLoginManager();
  std::vector<std::string> events;
  auto power = newPower([&events](const std::string& e) { events.push_back(e); });
  power->Watch();
  // Subscribed once the session is known.
  ASSERT_FALSE(waitForCalls("org.freedesktop.login1.Manager.GetSessionByPID", 1).empty());
  EXPECT_EQ(
      callsStartingWith("org.freedesktop.login1.Manager.GetSessionByPID"),
      std::vector<std::string>{"org.freedesktop.login1.Manager.GetSessionByPID (" + std::to_string(::getpid()) + ",)"});
  // This gives the subscriptions time to reach the bus before the signals are emitted.
  t::pumpUntil([] { return false; }, 100ms);  // the subscriptions settle
  bus_.emitPrepareForSleepAsStranger(true);
  bus_.emitPrepareForSleep(true);
  bus_.emitPrepareForSleep(false);
  bus_.emitSessionSignal("Lock");
  bus_.emitSessionSignal("Unlock");
  t::pumpUntil([&] { return events.size() >= 4; }, 10s);
  // After four events arrive, another 100 ms gives a stray fifth event time to arrive, so the
  // exact comparison below would catch it.
  t::pumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(events, (std::vector<std::string>{"suspend", "resume", "lock-screen", "unlock-screen"}));
}

// With no login manager on the bus, Watch still runs, and even a sleep signal on the bus produces
// no event.
TEST_F(BusTest, WatchWithoutALoginManagerReportsNothing) {
  std::vector<std::string> events;
  auto power = newPower([&events](const std::string& e) { events.push_back(e); });
  power->Watch();
  // This lets the failed session lookup finish before the signal is sent.
  t::pumpUntil([] { return false; }, 200ms);
  bus_.emitPrepareForSleepAsStranger(true);
  t::pumpUntil([] { return false; }, 200ms);
  EXPECT_TRUE(events.empty());
}

TEST_F(BusTest, KeepAwakeHoldsInhibitorsUntilReleased) {
  bus_.serveLoginManager();
  bus_.serveScreenSaver();
  // The application name is the "who" that both inhibitors report.
  g_set_application_name("Wexa Test");
  auto power = newPower([](const std::string&) {});
  struct Case {
    bool display;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {true,
       {"org.freedesktop.login1.Manager.Inhibit ('sleep:idle', 'Wexa Test', 'rendering', 'block')",
        "org.freedesktop.ScreenSaver.Inhibit ('Wexa Test', 'rendering')"}},
      {false, {"org.freedesktop.login1.Manager.Inhibit ('sleep', 'Wexa Test', 'rendering', 'block')"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    // Only the calls made by this KeepAwake are compared, so the log is sliced from its size
    // before the call. The comparison follows at once, so those calls are already logged when
    // KeepAwake returns.
    const std::size_t before = bus_.calls().size();
    std::function<void()> release = power->KeepAwake(c.display, "rendering");
    ASSERT_TRUE(static_cast<bool>(release));
    std::vector<std::string> calls = bus_.calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(calls, c.calls);
    EXPECT_FALSE(bus_.inhibitorsReleased());
    release();
    // Release may complete later on the loop, hence the wait for the fake to see it.
    EXPECT_TRUE(t::pumpUntil([this] { return bus_.inhibitorsReleased(); }, 10s));
    if (c.display) {
      EXPECT_EQ(waitForCalls("org.freedesktop.ScreenSaver.UnInhibit", 1),
                std::vector<std::string>{"org.freedesktop.ScreenSaver.UnInhibit (7,)"});
    }
    // A second release must not release again, which the counts after the loop check.
    release();  // a second call releases nothing more
  }
  // One login1 inhibitor is handed out per case. Only the display case took a screen saver
  // inhibitor, so exactly one UnInhibit appears despite the repeated release calls.
  EXPECT_EQ(bus_.inhibitorsHandedOut(), 2u);
  EXPECT_EQ(callsStartingWith("org.freedesktop.ScreenSaver.UnInhibit").size(), 1u);
}

TEST_F(BusTest, IdleTimeFromTheIdleMonitor) {
  auto power = newPower([](const std::string&) {});
  // With no idle monitor on the bus, the idle time reads as zero instead of failing.
  EXPECT_EQ(power->IdleTime(), std::chrono::nanoseconds(0)) << "no idle monitor yet";
  bus_.serveIdleMonitor(4242);
  // Serving the monitor after the service was made changes the next answer, so the monitor is
  // queried on each call; 4242 comes back as milliseconds.
  EXPECT_EQ(power->IdleTime(), std::chrono::milliseconds(4242));
}

}  // namespace
}  // namespace wexa::gtk
