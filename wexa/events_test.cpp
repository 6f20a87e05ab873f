/*
 * Checks the listener list and the event records: removers are per registration, idempotent and
 * outlive the list, firing uses a snapshot, once entries survive nested firing, later listeners
 * see a prevention, and LoadError has its message format.
 */
#include "wexa/events.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using wexa::listeners;

TEST(Listeners, EachRegistrationHasItsOwnRemover) {
  listeners<std::function<void()>> l;
  int calls = 0;
  const auto fn = [&] { ++calls; };
  auto r1 = l.add(fn);
  auto r2 = l.add(fn);
  l.fire();
  EXPECT_EQ(calls, 2);
  r1();
  // The id is already gone, so the second call finds nothing to remove.
  r1();  // harmless
  l.fire();
  EXPECT_EQ(calls, 3);
  r2();
  l.fire();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(l.len(), 0U);
}

TEST(Listeners, FiringUsesASnapshot) {
  listeners<std::function<void(int)>> l;
  std::vector<std::string> log;
  wexa::Remover removeB;
  l.add([&](int n) {
    log.push_back("a" + std::to_string(n));
    if (n == 1) {
      l.add([&](int m) { log.push_back("late" + std::to_string(m)); });
      // fire(1) already holds b in its snapshot, so b1 still runs; the late listener joins only
      // from fire(2), where b is gone.
      removeB();  // still called by this firing
    }
  });
  removeB = l.add([&](int n) { log.push_back("b" + std::to_string(n)); });
  l.fire(1);
  l.fire(2);
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "a2", "late2"}));
}

TEST(Listeners, OnceRunsForExactlyOneFiringEvenWhenNested) {
  listeners<std::function<void()>> l;
  int onceCalls = 0;
  int depth = 0;
  l.add([&] { ++onceCalls; }, true);
  l.add([&] {
    // The outer snapshot has already taken the once entry out of the list, so this nested firing
    // does not see it.
    if (depth++ == 0) l.fire();  // nested firing of the same list
  });
  l.fire();
  l.fire();
  EXPECT_EQ(onceCalls, 1);
}

TEST(Listeners, RemoverOutlivesTheList) {
  wexa::Remover r;
  {
    listeners<std::function<void()>> l;
    r = l.add([] {});
  }
  r();  // the list is gone: nothing to do, no crash
}

TEST(Preventable, LaterListenersStillRunAndSeeThePrevention) {
  listeners<std::function<void(wexa::CloseEvent&)>> l;
  bool sawPrevented = false;
  l.add([](wexa::CloseEvent& e) { e.PreventDefault(); });
  l.add([&](wexa::CloseEvent& e) { sawPrevented = e.DefaultPrevented(); });
  wexa::CloseEvent e;
  l.fire(e);
  EXPECT_TRUE(sawPrevented);
  EXPECT_TRUE(e.DefaultPrevented());
}

TEST(LoadError, Message) {
  const wexa::LoadError e{"https://x.test/", -105, "name not resolved"};
  EXPECT_EQ(e.error().message(), "wexa: failed to load https://x.test/: name not resolved (-105)");
}

}  // namespace
