/*
 * Keeps one process-wide task queue and one lazily created platform backend. post queues a task
 * and signals the backend when the queue becomes non-empty. drain, on the main thread, takes and
 * runs the queue in batches until it stays empty. shutdown drains and then closes the queue so
 * posts fail. onMain blocks its caller until the posted task has run. detail::resetLoop clears the
 * queue and installs a new backend.
 */
#include "wexa/loop.hpp"

#include <atomic>
#include <vector>

#include "wexa/internal/runtime.hpp"

namespace wexa {

namespace {

struct MainLoop {
  std::mutex mu;
  std::vector<Task> pending;
  bool closed = false;
};

MainLoop& mainLoop() {
  static MainLoop loop;
  return loop;
}

struct BackendHolder {
  std::mutex mu;
  std::unique_ptr<platform::Backend> owned;
  // Lets backend() skip the lock once a backend is published; the release store pairs with the
  // acquire load.
  std::atomic<platform::Backend*> current{nullptr};
};

BackendHolder& backendHolder() {
  static BackendHolder holder;
  return holder;
}

}  // namespace

platform::Backend& backend() {
  auto& h = backendHolder();
  if (auto* b = h.current.load(std::memory_order_acquire)) return *b;
  const std::lock_guard lock(h.mu);
  // Checked again under the lock so that two first callers create only one backend.
  if (!h.owned) {
    h.owned = newPlatformBackend();
    h.current.store(h.owned.get(), std::memory_order_release);
  }
  return *h.owned;
}

bool post(Task fn) {
  auto& loop = mainLoop();
  std::size_t n = 0;
  {
    const std::lock_guard lock(loop.mu);
    if (loop.closed) return false;
    loop.pending.push_back(std::move(fn));
    n = loop.pending.size();
  }
  // One signal per empty-to-non-empty transition covers everything queued
  // until the next drain.
  if (n == 1) backend().Signal();
  return true;
}

void drain() {
  auto& loop = mainLoop();
  for (;;) {
    std::vector<Task> batch;
    {
      const std::lock_guard lock(loop.mu);
      // The batch is taken under the lock but run outside it, so tasks can post without deadlock;
      // the loop then picks up what they posted.
      batch.swap(loop.pending);
    }
    if (batch.empty()) return;
    for (auto& fn : batch) fn();
  }
}

void shutdown() {
  auto& loop = mainLoop();
  for (;;) {
    drain();
    const std::lock_guard lock(loop.mu);
    // The queue is closed only while holding the lock with an empty queue, so a task posted after
    // the drain is never lost.
    if (loop.pending.empty()) {
      loop.closed = true;
      return;
    }
  }
}

bool isMainThread() { return backend().IsMainThread(); }

void onMain(Task fn) {
  if (isMainThread()) {
    fn();
    return;
  }
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
  };
  // Shared so that the queued task and this waiter both keep the flag alive.
  auto done = std::make_shared<Done>();
  const bool posted = post([fn = std::move(fn), done]() mutable {
    // Fires even when the closure ends with an exception.
    struct Fire {
      Done& d;
      ~Fire() {
        {
          const std::lock_guard lock(d.mu);
          d.fired = true;
        }
        d.cv.notify_all();
      }
    } fire{*done};
    fn();
  });
  // A post refused after shutdown never runs, so waiting would never end.
  if (!posted) return;
  std::unique_lock lock(done->mu);
  done->cv.wait(lock, [&] { return done->fired; });
}

namespace detail {

void resetLoop(std::unique_ptr<platform::Backend> b) {
  auto& loop = mainLoop();
  {
    const std::lock_guard lock(loop.mu);
    loop.pending.clear();
    loop.closed = false;
  }
  auto& h = backendHolder();
  const std::lock_guard lock(h.mu);
  // The new pointer is published before the old backend is destroyed by the assignment that
  // follows.
  h.current.store(b.get(), std::memory_order_release);
  h.owned = std::move(b);
}

}  // namespace detail

}  // namespace wexa
