// The main loop: every native operation runs on the main thread; other
// threads hand closures to it through one first-in-first-out queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "wexa/error.hpp"
#include "wexa/internal/platform/platform.hpp"

namespace wexa {

using Task = std::move_only_function<void()>;

// The process's platform backend, created on first use.
platform::Backend& backend();

// Queues the closure to run on the main thread. False when the loop has shut
// down; the closure is then dropped and never runs.
bool post(Task fn);

// Runs everything queued, including what the queued closures post, on the
// calling (main) thread.
void drain();

// Runs what is left and closes the loop for good: post fails from then on.
void shutdown();

// True on the thread that runs the backend's message loop.
bool isMainThread();

// Runs the closure on the main thread and returns after it has run. On the
// main thread it runs in place (re-entrant). After shutdown it returns at once
// without running the closure.
void onMain(Task fn);

namespace detail {
template <typename T>
struct isResult : std::false_type {};
template <typename T>
struct isResult<Result<T>> : std::true_type {};
}  // namespace detail

// Runs the closure on the main thread and returns its value. When the loop
// has shut down the closure never runs: a result is then errLoopStopped (a
// default result would read as success), any other type its zero value.
template <typename T>
T onMainValue(std::move_only_function<T()> fn) {
  T cell = [] {
    if constexpr (detail::isResult<T>::value) {
      return T(fail(errLoopStopped()));
    } else {
      return T{};
    }
  }();
  onMain([&cell, &fn] { cell = fn(); });
  return cell;
}

// A one-operation result slot for native operations that complete through a
// callback. deliver never blocks; await takes the first delivery.
template <typename T>
class ResultSlot {
 public:
  void put(Result<T> r) {
    {
      const std::lock_guard lock(mu_);
      items_.push_back(std::move(r));
    }
    cv_.notify_all();
  }

  std::optional<Result<T>> tryTake() {
    const std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    Result<T> r = std::move(items_.front());
    items_.pop_front();
    return r;
  }

  Result<T> take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !items_.empty(); });
    Result<T> r = std::move(items_.front());
    items_.pop_front();
    return r;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Result<T>> items_;
};

template <typename T>
using Slot = std::shared_ptr<ResultSlot<T>>;

template <typename T>
Slot<T> newSlot() {
  return std::make_shared<ResultSlot<T>>();
}

// Waits for the slot's delivery. The main thread keeps the backend's event
// pump running meanwhile (a nested message loop); other threads block.
template <typename T>
Result<T> await(const Slot<T>& slot) {
  if (!isMainThread()) return slot->take();
  for (;;) {
    if (auto r = slot->tryTake()) return std::move(*r);
    backend().Step();
  }
}

// Stores the result into the slot and wakes a main thread waiting in Step.
template <typename T>
void deliver(const Slot<T>& slot, Result<T> r) {
  slot->put(std::move(r));
  backend().Wake();
}

}  // namespace wexa
