/*
 * Checks Dialog.Save against the harness's in-memory backend: the options reach the backend and
 * the answer comes back, cancellation and backend errors pass through, a waiting worker leaves the
 * main thread running, a main-thread call pumps the backend, and the stopped-loop and before-Run
 * cases fail as documented.
 */
#include "wexa/dialog.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "wexa/app.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/loop.hpp"

namespace {

using wexa::Dialog;
using wexa::testing::Harness;

TEST(Dialog, SaveCopiesTheOptionsAndReturnsTheChoice) {
  Harness h;
  h.start();
  h.waitReady();
  // The answer echoes DefaultPath, so a result of "/home/u/terravo.png" shows that the option
  // arrived.
  h.backend().dialogs.saveAnswer = [](const wexa::platform::SaveDialogOptions& o) {
    return wexa::Result<std::string>("/home/u/" + o.DefaultPath);
  };
  wexa::SaveDialogOptions o;
  o.Title = "Enregistrer";
  o.DefaultPath = "terravo.png";
  o.Filters = {{"Image PNG", {"png"}}, {"Tous", {"*"}}};
  o.ShowHiddenFiles = true;
  const auto r = Dialog.Save(o);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "/home/u/terravo.png");
  h.onMainThread([&] {
    const auto& req = h.backend().dialogs.saveRequests;
    ASSERT_EQ(req.size(), 1U);
    EXPECT_EQ(req[0].Title, "Enregistrer");
    EXPECT_EQ(req[0].Filters, o.Filters);
    EXPECT_TRUE(req[0].ShowHiddenFiles);
    // No Parent was set, so no owner window reaches the backend.
    EXPECT_EQ(h.backend().dialogs.saveParents[0], nullptr);
  });
}

TEST(Dialog, CancelIsAnEmptyPathAndBackendErrorsPassThrough) {
  Harness h;
  h.start();
  h.waitReady();
  // With no answer configured, the backend returns an empty path, which is the cancelled case.
  const auto cancelled = Dialog.Save({});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "");
  h.backend().dialogs.saveAnswer = [](const auto&) { return wexa::Result<std::string>(wexa::fail("not supported")); };
  const auto failed = Dialog.Save({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "not supported");
}

TEST(Dialog, WorkerWaitsWhileTheMainThreadStaysResponsive) {
  Harness h;
  h.start();
  h.waitReady();
  // Holding keeps the dialog open, with its answer callback kept in held until the test calls it.
  h.backend().dialogs.holdAnswer = true;
  h.backend().dialogs.saveAnswer = [](const auto&) { return wexa::Result<std::string>("/tmp/a.png"); };
  wexa::Result<std::string> fromWorker;
  std::atomic<bool> returned{false};
  std::jthread worker([&] {
    fromWorker = Dialog.Save({});
    returned = true;
  });
  bool open = false;
  // Polls on the main thread, up to 2000 times at 1 ms, until the worker's dialog has opened.
  for (int i = 0; i < 2000 && !open; ++i) {
    h.onMainThread([&] { open = static_cast<bool>(h.backend().dialogs.held); });
    if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(open) << "the dialog never opened";
  // While the worker waits for the answer, queued main-thread work runs.
  std::atomic<int> ranWhileWaiting{0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(wexa::post([&] {
      if (!returned) ++ranWhileWaiting;
    }));
  }
  h.onMainThread([] {});  // everything posted before this has run
  EXPECT_EQ(ranWhileWaiting.load(), 5);
  EXPECT_FALSE(returned.load()) << "the worker returned before the dialog was answered";
  // Calling held answers the dialog, which releases the worker from its wait.
  h.onMainThread([&] { h.backend().dialogs.held(); });
  worker.join();
  ASSERT_TRUE(fromWorker);
  EXPECT_EQ(*fromWorker, "/tmp/a.png");

  // On the main thread, the wait pumps the backend until the answer comes.
  h.backend().dialogs.holdAnswer = false;
  // The answer now arrives on a later backend step, so a Save on the main thread can only return
  // if it pumps the backend; the rising step count proves that.
  h.backend().dialogs.answerLater = true;
  h.onMainThread([&] {
    const int steps = h.backend().steps();
    const auto r = Dialog.Save({});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "/tmp/a.png");
    EXPECT_GT(h.backend().steps(), steps);
  });
}

TEST(Dialog, AfterFinishTheLoopHasStopped) {
  Harness h;
  h.start();
  h.waitReady();
  wexa::App.Quit();
  ASSERT_TRUE(h.waitFinished());
  const auto r = Dialog.Save({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "wexa: the event loop has stopped");
  EXPECT_TRUE(r.error().Is(wexa::errLoopStopped()));
  h.onMainThread([&] { EXPECT_TRUE(h.backend().dialogs.saveRequests.empty()); });
}

using DialogDeathTest = ::testing::Test;

TEST_F(DialogDeathTest, SaveBeforeRunOnTheMainThreadStops) {
  // A threadsafe death test re-runs the test binary for the child, which matters because the
  // harness starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Harness h;
        h.onMainThread([] { (void)Dialog.Save({}); });
      },
      "wexa: Dialog.Save called before App.Run; call it once the application is ready \\(App.WhenReady\\)");
}

}  // namespace
