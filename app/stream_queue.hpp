// The queue between a stream's workers and the thread that hands their
// chunks on: room for a fixed number of finished items, each handed on as
// soon as it is there.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace terravo {

// put waits while the queue is full; take waits while it is empty and open,
// and hands on the oldest item. Sleepers are counted so that a hand-off wakes
// the other side only when it waits, and waiting putters are woken in
// groups: streaming cached chunks is otherwise dominated by futex wake-ups.
template <typename T>
class StreamQueue {
 public:
  explicit StreamQueue(std::size_t capacity) : capacity_(capacity) {}

  // Queues v; false, dropping it, once the taker has gone.
  bool put(T v) {
    std::unique_lock lock(mu_);
    if (items_.size() >= capacity_ && !abandoned_) {
      ++waitingPut_;
      notFull_.wait(lock, [this] { return items_.size() < capacity_ || abandoned_; });
      --waitingPut_;
    }
    if (abandoned_) return false;
    items_.push_back(std::move(v));
    if (waitingTake_) notEmpty_.notify_one();
    return true;
  }

  // The oldest item; none once the queue is closed and drained.
  std::optional<T> take() {
    std::unique_lock lock(mu_);
    if (items_.empty() && !closed_) {
      waitingTake_ = true;
      notEmpty_.wait(lock, [this] { return !items_.empty() || closed_; });
      waitingTake_ = false;
    }
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    // Waiting workers are woken together once the queue is less than half
    // full, rather than one for every item taken: they refill it while the
    // rest is handed on.
    if (waitingPut_ && items_.size() < (capacity_ + 1) / 2) notFull_.notify_all();
    return v;
  }

  // No more puts: take hands on what is left, then none.
  void close() {
    const std::lock_guard lock(mu_);
    closed_ = true;
    notEmpty_.notify_all();
  }

  // The taker has gone: puts, waiting or later, return at once.
  void abandon() {
    const std::lock_guard lock(mu_);
    abandoned_ = true;
    items_.clear();
    notFull_.notify_all();
  }

  // Whether take is waiting for an item (tests).
  bool takerWaiting() {
    const std::lock_guard lock(mu_);
    return waitingTake_;
  }

 private:
  std::mutex mu_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<T> items_;
  std::size_t capacity_;
  std::size_t waitingPut_ = 0;
  bool waitingTake_ = false;
  bool closed_ = false;
  bool abandoned_ = false;
};

}  // namespace terravo
