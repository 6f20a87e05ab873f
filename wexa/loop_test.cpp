/*
 * Exercises the main loop through a test harness: the order posted closures run in, when the
 * backend is signalled, onMain on and off the main thread, what post, onMain and onMainValue do
 * after shutdown, and await on and off the main thread. Each test builds its own Harness. Tests
 * that need a running loop call start and then waitReady. onMainThread acts as a barrier that
 * returns once its closure has run on the main thread.
 */
#include "wexa/loop.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/app.hpp"
// The in-memory backend's harness, unless the build names the harness of a
// platform backend with the same interface (WEXA_LOOP_TEST_HARNESS).
#ifdef WEXA_LOOP_TEST_HARNESS
#include WEXA_LOOP_TEST_HARNESS
#else
#include "wexa/internal/testing/memory_backend.hpp"
#endif

namespace {

using wexa::testing::Harness;

// "a" posts "c" after "b" is already queued, so first-in-first-out order gives a, b, c. drain
// keeps going until the closures stop posting.
TEST(MainLoop, RunsInPostOrderAndDrainsWhatClosuresPost) {
  Harness h;
  h.onMainThread([] {
    std::vector<std::string> order;
    ASSERT_TRUE(wexa::post([&] {
      order.push_back("a");
      wexa::post([&] { order.push_back("c"); });
    }));
    ASSERT_TRUE(wexa::post([&] { order.push_back("b"); }));
    wexa::drain();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  });
}

// Of three posts onto an empty queue only the first signals, giving before + 1. Once drain has
// emptied the queue, the next post signals again, giving before + 2.
TEST(MainLoop, SignalsOnlyWhenTheQueueBecomesNonEmpty) {
  Harness h;
  h.start();
  h.waitReady();
  h.onMainThread([&] {
    wexa::drain();  // whatever start-up left queued
    const int before = h.backend().signals();
    wexa::post([] {});
    wexa::post([] {});
    wexa::post([] {});
    EXPECT_EQ(h.backend().signals(), before + 1);
    wexa::drain();
    wexa::post([] {});
    EXPECT_EQ(h.backend().signals(), before + 2);
  });
}

// On the main thread onMain runs its closure at once, nested calls included, so 2 and 3 are pushed
// before 4.
TEST(MainLoop, OnMainOnTheMainThreadRunsInPlace) {
  Harness h;
  h.onMainThread([] {
    std::vector<int> order;
    wexa::post([&] {
      order.push_back(1);
      wexa::onMain([&] {
        order.push_back(2);
        wexa::onMain([&] { order.push_back(3); });  // re-entrant
      });
      order.push_back(4);
    });
    wexa::drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  });
}

TEST(MainLoop, OnMainFromOtherThreadsWaitsAndKeepsEachThreadsOrder) {
  Harness h;
  h.start();
  h.waitReady();
  constexpr int threads = 8;
  constexpr int perThread = 300;
  std::vector<std::vector<int>> seen(threads);  // written on the main thread only
  std::atomic<int> mainRuns{0};
  {
    // The jthreads join when this block ends, so every worker has finished its calls before the
    // barrier below.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < perThread; ++i) {
          if (i % 3 == 0) {
            const bool onMainThread = wexa::onMainValue<bool>([] { return wexa::isMainThread(); });
            EXPECT_TRUE(onMainThread);
            wexa::onMain([&, t, i] { seen[t].push_back(i); });
          } else {
            EXPECT_TRUE(wexa::post([&, t, i] {
              seen[t].push_back(i);
              ++mainRuns;
            }));
          }
        }
      });
    }
  }
  h.onMainThread([] {});  // everything posted before this has run
  for (int t = 0; t < threads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(perThread));
    for (int i = 0; i < perThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
  // Posts per thread: i % 3 == 0 holds for 0, 3, ..., 297, which is (300 + 2) / 3 = 100 values.
  // That leaves 200 posts per thread, so 8 * 200 = 1600 runs.
  EXPECT_EQ(mainRuns.load(), threads * (perThread - (perThread + 2) / 3));
}

// After shutdown onMainValue returns a default value, 0 or an empty string. A Result type instead
// comes back as the loop-stopped error, not as a success.
TEST(MainLoop, AfterShutdownNothingRuns) {
  Harness h;
  std::vector<std::string> ran;
  h.onMainThread([&] {
    wexa::post([&] {
      ran.push_back("queued");
      // Posted during the final drain: still runs.
      wexa::post([&] { ran.push_back("posted while draining"); });
    });
    wexa::shutdown();
    EXPECT_FALSE(wexa::post([&] { ran.push_back("after"); }));
  });
  EXPECT_EQ(ran, (std::vector<std::string>{"queued", "posted while draining"}));
  bool called = false;
  wexa::onMain([&] { called = true; });  // from the test thread: not the main thread
  EXPECT_FALSE(called);
  EXPECT_EQ(wexa::onMainValue<int>([] { return 7; }), 0);
  EXPECT_EQ(wexa::onMainValue<std::string>([] { return std::string("x"); }), "");
  // A result that never ran is no success: it is the stopped loop.
  const auto r = wexa::onMainValue<wexa::Result<int>>([] { return wexa::Result<int>(7); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(wexa::errLoopStopped()));
  const auto v = wexa::onMainValue<wexa::Result<void>>([] { return wexa::Result<void>(); });
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "wexa: the event loop has stopped");
}

TEST(MainLoop, AwaitOnTheMainThreadKeepsPumping) {
  Harness h;
  h.onMainThread([&] {
    auto slot = wexa::newSlot<std::string>();
    const int steps = h.backend().steps();
    // The delivery arrives as a native event, which only a pumping wait sees.
    h.backend().inject([slot] { wexa::deliver(slot, wexa::Result<std::string>("done")); });
    const auto r = wexa::await(slot);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "done");
    EXPECT_GT(h.backend().steps(), steps);
  });
}

// The 30 ms sleep gives await time to return early if it would. The failure delivered later
// reaches it with its message intact.
TEST(MainLoop, AwaitOnOtherThreadsBlocksUntilDelivered) {
  Harness h;
  auto slot = wexa::newSlot<int>();
  std::atomic<bool> returned{false};
  std::jthread waiter([&] {
    const auto r = wexa::await(slot);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error().message(), "nope");
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned);
  h.onMainThread([&] { wexa::deliver(slot, wexa::Result<int>(wexa::fail("nope"))); });
  waiter.join();
  EXPECT_TRUE(returned);
}

}  // namespace
