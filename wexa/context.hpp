// Cancellable contexts: a page's calls and channels live in one, and end
// together when the page goes away.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "wexa/error.hpp"

namespace wexa {

class Window;
class AfterFunc;

// "context canceled": the error of a context that was cancelled.
const Error& errCanceled();

// A context: a cancellation signal shared with every context derived from
// it, and the window a call came from (none outside calls). Copies share the
// same state. The default context is never cancelled.
class Context {
 public:
  Context() = default;

  // True once the context (or one of its ancestors) was cancelled.
  bool Done() const { return state_ && state_->done.load(std::memory_order_acquire); }
  // The reason the context ended; none while it runs.
  std::optional<Error> Err() const { return Done() ? std::optional<Error>(errCanceled()) : std::nullopt; }
  // A stop token that is requested when the context ends, for code that
  // takes standard stop tokens.
  std::stop_token token() const { return state_ ? state_->source.get_token() : std::stop_token(); }
  // True for copies of one context.
  bool operator==(const Context& other) const { return state_ == other.state_; }
  // The window the context belongs to, when it still exists.
  std::shared_ptr<wexa::Window> window() const { return state_ ? state_->window.lock() : nullptr; }

 private:
  friend std::pair<Context, std::function<void()>> withCancel(const Context& parent,
                                                              std::weak_ptr<wexa::Window> window);
  friend class AfterFunc;

  // The functions to run when the context ends are kept here rather than as
  // standard stop callbacks: unregistering a standard callback while it runs
  // on another thread waits on an atomic, and the C++ library of the Windows
  // build can miss that wake-up and wait for ever.
  struct State {
    std::stop_source source;
    std::weak_ptr<wexa::Window> window;
    std::shared_ptr<State> parent;
    std::unique_ptr<AfterFunc> link;  // parent's cancellation reaches us

    std::atomic<bool> done{false};
    std::mutex mu;
    std::condition_variable finished;  // a callback has finished running
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::uint64_t nextID = 0;
    std::uint64_t running = 0;  // the callback being run, 0 for none
    std::thread::id runner;     // the thread running it

    ~State();
    void cancel();
  };
  std::shared_ptr<State> state_;
};

// A context derived from parent, cancelled by the returned function (or when
// the parent is). The window, when given, replaces the parent's.
std::pair<Context, std::function<void()>> withCancel(const Context& parent, std::weak_ptr<Window> window = {});

// Runs fn once when ctx ends (at once, on this thread, when it already has).
// Destroying the returned object unregisters fn; when fn is running on
// another thread at that moment, the destructor waits for it to finish.
class AfterFunc {
 public:
  AfterFunc(const Context& ctx, std::function<void()> fn);
  ~AfterFunc();
  AfterFunc(const AfterFunc&) = delete;
  AfterFunc& operator=(const AfterFunc&) = delete;

 private:
  std::weak_ptr<Context::State> state_;
  std::uint64_t id_ = 0;
};

}  // namespace wexa
