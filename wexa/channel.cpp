/*
 * Implements a flow-controlled stream of messages to a page through a window. send wraps each
 * value in a prebuilt JSON head and queues it on the window, blocking off the main thread while
 * channelWindow or more bytes are unacknowledged. Every channelAskEvery bytes, a message asks for
 * an acknowledgement, and ack frees the credit of each answered ask. close serves page, host and
 * context-end closes, acts once, and unregisters the channel; newChannel registers it and ties it
 * to the call's context.
 */
#include "wexa/channel.hpp"

#include <system_error>

#include "wexa/loop.hpp"
#include "wexa/thread.hpp"
#include "wexa/window.hpp"

namespace wexa {

const Error& errChannelClosed() {
  static const Error e = Error::sentinel("wexa: channel closed");
  return e;
}

channel::channel(std::shared_ptr<Window> w, std::int64_t id, std::string token, Context ctx,
                 std::function<void()> cancel)
    : w_(std::move(w)), id_(id), token_(std::move(token)), ctx_(std::move(ctx)), cancel_(std::move(cancel)) {
  // The three prefixes are built once per channel; a message is a head, then the value, then "}".
  const std::string start = fmt::format(R"({{"t":"chan","c":{},"k":{},)", id_, *encodeJSON(token_));
  head_ = start + R"("p":)";
  ackHead_ = start + R"("a":1,"p":)";
  end_ = start + R"("end":true})";
}

bool channel::isClosed() {
  const std::lock_guard lock(mu_);
  return closed_;
}

Result<void> channel::send(const std::string& value) {
  std::unique_lock lock(mu_);
  while (!closed_ && sent_ - taken_ >= channelWindow && !isMainThread()) cond_.wait(lock);
  if (closed_ || ctx_.Done()) return fail(errChannelClosed());
  ++seq_;
  sent_ += static_cast<std::int64_t>(head_.size() + value.size() + 2);
  bool askNow = false;
  // Each ask records its sequence number and the byte total so far, so that ack can free credit up
  // to that point.
  if (sent_ - asked_ >= channelAskEvery) {
    asked_ = sent_;
    asks_.push_back({seq_, sent_});
    askNow = true;
  }
  // Queued under mu so that one channel's messages keep their order.
  w_->enqueue(false, {askNow ? ackHead_ : head_, value, "}"});
  return {};
}

void channel::ack(std::int64_t n) {
  {
    const std::lock_guard lock(mu_);
    // Every ask whose sequence n has reached frees what was sent up to it; for example, with asks
    // at seq 3 and 7 and n = 5, only the first is freed.
    while (!asks_.empty() && n >= asks_.front().seq) {
      taken_ = asks_.front().sent;
      asks_.pop_front();
    }
  }
  cond_.notify_all();
}

void channel::close(Reason reason) {
  std::unique_ptr<AfterFunc> watcher;
  {
    const std::lock_guard lock(mu_);
    // The method sees its context cancelled even when the channel had ended.
    if (reason == Reason::byPage && cancel_) cancel_();
    if (closed_) return;
    closed_ = true;
    // Only a host close sends the page an end message.
    if (reason == Reason::byHost) w_->enqueue(false, {end_, "", ""});
    watcher = std::move(stop_);
  }
  cond_.notify_all();
  // The watcher is released only after mu_ has been unlocked.
  watcher.reset();
  w_->forgetChannel(id_, this);
}

std::shared_ptr<channel> newChannel(const std::shared_ptr<Window>& w, const Context& pageCtx, const Context& callCtx,
                                    std::function<void()> cancel, std::int64_t id, std::string token) {
  auto ch = std::make_shared<channel>(w, id, std::move(token), callCtx, std::move(cancel));
  const auto reg = w->registerChannel(ch, pageCtx);
  {
    const std::lock_guard lock(ch->mu_);
    // A channel the window did not register starts closed, so send fails at once.
    if (!reg.registered) ch->closed_ = true;
  }
  // When the call's context ends, the channel closes, on a thread of its own:
  // the cancellation may run while this channel's lock is held. With no
  // thread to spare, the main loop closes it instead.
  auto watcher = std::make_unique<AfterFunc>(callCtx, std::function<void()>([weak = std::weak_ptr<channel>(ch)] {
                                               const auto closeChannel = [weak] {
                                                 if (auto c = weak.lock()) c->close(channel::Reason::contextEnded);
                                               };
                                               try {
                                                 startThread(closeChannel).detach();
                                               } catch (const std::system_error&) {
                                                 post(closeChannel);
                                               }
                                             }));
  {
    const std::lock_guard lock(ch->mu_);
    // If the channel closed in the meantime, the watcher is not kept, and the reset below drops
    // it.
    if (!ch->closed_) {
      ch->stop_ = std::move(watcher);
    }
  }
  watcher.reset();  // already closed: detach at once
  // A page close that arrived during registration is applied now, once the watcher is in place.
  if (reg.closedEarly) ch->close(channel::Reason::byPage);
  return ch;
}

}  // namespace wexa
