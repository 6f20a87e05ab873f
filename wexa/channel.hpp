// Channels: one-way streams of typed values from a bound method to the page
// that called it, with acknowledgement-based flow control.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "wexa/codec.hpp"
#include "wexa/context.hpp"
#include "wexa/error.hpp"

namespace wexa {

class Window;

// "wexa: channel closed".
const Error& errChannelClosed();

// The page is asked to acknowledge about every this many bytes...
inline constexpr std::int64_t channelAskEvery = 0x80000;
// ...and a sender that is not the main thread waits once this many are
// unacknowledged.
inline constexpr std::int64_t channelWindow = 0x100000;

// The host side of one channel argument of one call.
class channel : public std::enable_shared_from_this<channel> {
 public:
  enum class Reason { byHost, byPage, contextEnded };

  channel(std::shared_ptr<Window> w, std::int64_t id, std::string token, Context ctx, std::function<void()> cancel);

  std::int64_t id() const { return id_; }
  const std::string& token() const { return token_; }

  // Queues one encoded value; waits (off the main thread) while a mebibyte is
  // unacknowledged.
  Result<void> send(const std::string& value);
  // The page delivered data message n.
  void ack(std::int64_t n);
  void close(Reason reason);
  bool isClosed();

 private:
  friend std::shared_ptr<channel> newChannel(const std::shared_ptr<Window>& w, const Context& pageCtx,
                                             const Context& callCtx, std::function<void()> cancel, std::int64_t id,
                                             std::string token);
  struct ask {
    std::int64_t seq;
    std::int64_t sent;
  };

  const std::shared_ptr<Window> w_;
  const std::int64_t id_;
  const std::string token_;
  const Context ctx_;
  const std::function<void()> cancel_;
  std::string head_;
  std::string ackHead_;
  std::string end_;

  std::mutex mu_;
  std::condition_variable cond_;
  bool closed_ = false;
  std::unique_ptr<AfterFunc> stop_;  // the context watcher
  std::int64_t seq_ = 0;
  std::int64_t sent_ = 0;
  std::int64_t taken_ = 0;
  std::int64_t asked_ = 0;
  std::deque<ask> asks_;
};

// Creates the channel for a call of the page whose context is pageCtx;
// closed at once when that page is gone.
std::shared_ptr<channel> newChannel(const std::shared_ptr<Window>& w, const Context& pageCtx, const Context& callCtx,
                                    std::function<void()> cancel, std::int64_t id, std::string token);

// What every Channel<T> is to the call machinery.
class ChannelParam {
 public:
  virtual ~ChannelParam() = default;
  void init(std::shared_ptr<channel> c) { c_ = std::move(c); }
  // Ends the stream from the host side; harmless when repeated.
  void Close() {
    if (c_) c_->close(channel::Reason::byHost);
  }

 protected:
  std::shared_ptr<channel> c_;
};

// A stream of T to the calling page. Copies share the same stream.
template <typename T>
class Channel : public ChannelParam {
 public:
  // Sends one value; "wexa: channel closed" once either side closed it or the
  // call ended.
  Result<void> Send(const T& value) {
    if (!c_) return fail(errChannelClosed());
    auto text = encodeJSON(value);
    if (!text) {
      return fail(Error::wrap("wexa: cannot encode channel value: " + text.error().message(), text.error()));
    }
    return c_->send(*text);
  }
};

}  // namespace wexa
