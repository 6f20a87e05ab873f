#include "wexa/context.hpp"

namespace wexa {

const Error& errCanceled() {
  static const Error e = Error::sentinel("context canceled");
  return e;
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
    s->link.emplace(parent.token(), [weak] {
      if (auto child = weak.lock()) child->source.request_stop();
    });
  }
  ctx.state_ = s;
  return {ctx, [s] { s->source.request_stop(); }};
}

}  // namespace wexa
