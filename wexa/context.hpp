// Cancellable contexts: a page's calls and channels live in one, and end
// together when the page goes away.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "wexa/error.hpp"

namespace wexa {

class Window;

// "context canceled": the error of a context that was cancelled.
const Error& errCanceled();

// A context: a cancellation signal shared with every context derived from
// it, and the window a call came from (none outside calls). Copies share the
// same state. The default context is never cancelled.
class Context {
 public:
  Context() = default;

  // True once the context (or one of its ancestors) was cancelled.
  bool Done() const { return state_ && state_->source.stop_requested(); }
  // The reason the context ended; none while it runs.
  std::optional<Error> Err() const { return Done() ? std::optional<Error>(errCanceled()) : std::nullopt; }
  std::stop_token token() const { return state_ ? state_->source.get_token() : std::stop_token(); }
  // True for copies of one context.
  bool operator==(const Context& other) const { return state_ == other.state_; }
  // The window the context belongs to, when it still exists.
  std::shared_ptr<wexa::Window> window() const { return state_ ? state_->window.lock() : nullptr; }

 private:
  friend std::pair<Context, std::function<void()>> withCancel(const Context& parent,
                                                              std::weak_ptr<wexa::Window> window);
  struct State {
    std::stop_source source;
    std::weak_ptr<wexa::Window> window;
    std::shared_ptr<State> parent;
    std::optional<std::stop_callback<std::function<void()>>> link;  // parent's cancellation reaches us
  };
  std::shared_ptr<State> state_;
};

// A context derived from parent, cancelled by the returned function (or when
// the parent is). The window, when given, replaces the parent's.
std::pair<Context, std::function<void()>> withCancel(const Context& parent, std::weak_ptr<Window> window = {});

// Runs fn once when ctx ends (at once, on this thread, when it already has).
// Destroying the returned object unregisters fn.
class AfterFunc {
 public:
  AfterFunc(const Context& ctx, std::function<void()> fn) : cb_(ctx.token(), std::move(fn)) {}

 private:
  std::stop_callback<std::function<void()>> cb_;
};

}  // namespace wexa
