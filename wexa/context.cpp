#include "wexa/context.hpp"

#include <chrono>

namespace wexa {

const Error& errCanceled() {
  static const Error e = Error::sentinel("context canceled");
  return e;
}

Context::State::~State() = default;

void Context::State::cancel() {
  if (done.exchange(true, std::memory_order_acq_rel)) return;
  source.request_stop();
  // One at a time, each taken out under the lock: a registration destroyed
  // meanwhile is never run.
  for (;;) {
    std::function<void()> fn;
    {
      const std::lock_guard lock(mu);
      if (callbacks.empty()) break;
      auto first = callbacks.begin();
      running = first->first;
      runner = std::this_thread::get_id();
      fn = std::move(first->second);
      callbacks.erase(first);
    }
    fn();
    {
      const std::lock_guard lock(mu);
      running = 0;
    }
    finished.notify_all();
  }
}

std::pair<Context, std::function<void()>> withCancel(const Context& parent, std::weak_ptr<Window> window) {
  Context ctx;
  auto s = std::make_shared<Context::State>();
  s->parent = parent.state_;
  s->window = window.expired() && parent.state_ ? parent.state_->window : std::move(window);
  if (parent.state_) {
    // The link holds the child weakly so that a long-lived parent does not keep
    // every child alive.
    std::weak_ptr<Context::State> weak = s;
    s->link = std::make_unique<AfterFunc>(parent, [weak] {
      if (auto child = weak.lock()) child->cancel();
    });
  }
  ctx.state_ = s;
  return {ctx, [s] { s->cancel(); }};
}

AfterFunc::AfterFunc(const Context& ctx, std::function<void()> fn) {
  const auto& s = ctx.state_;
  if (!s) return;  // the default context never ends
  {
    const std::lock_guard lock(s->mu);
    if (!s->done.load(std::memory_order_acquire)) {
      id_ = ++s->nextID;
      s->callbacks.emplace(id_, std::move(fn));
      state_ = s;
      return;
    }
  }
  fn();  // already ended: at once, on this thread
}

AfterFunc::~AfterFunc() {
  const auto s = state_.lock();
  if (!s) return;
  std::unique_lock lock(s->mu);
  if (s->callbacks.erase(id_) != 0) return;
  // Taken by a cancellation: wait while it runs on another thread (running
  // on this thread means fn is destroying its own registration).
  while (s->running == id_ && s->runner != std::this_thread::get_id()) {
    s->finished.wait_for(lock, std::chrono::milliseconds(100));
  }
}

}  // namespace wexa
