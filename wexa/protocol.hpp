// Custom URL schemes: the table of scheme handlers, and the adapter that
// turns a window's scheme request into an HTTP request and response. Each
// request runs its handler on a worker thread of its own; the response is
// buffered and handed to the backend's responder on the main thread, in one
// piece or, for a long body, in pieces of 256 KiB with back-pressure.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wexa/error.hpp"
#include "wexa/http.hpp"
#include "wexa/internal/platform/platform.hpp"

namespace wexa {

class Window;

namespace detail {
void resetProtocolsForTesting();
}  // namespace detail

// The size of one streamed body piece, and the most a response holds before
// it starts streaming.
inline constexpr std::size_t schemePieceSize = 256 * 1024;
// How many streamed pieces may wait on the main thread at once.
inline constexpr std::size_t schemeQueueDepth = 4;

class ProtocolModule {
 public:
  // Serves the scheme with handler from now on, replacing an earlier one.
  // The name is matched without regard to case; it must start with a letter
  // and hold only letters, digits, "+", "-" and "."; the names the web view
  // itself owns ("http", "file", "data", ...) are refused.
  Result<void> Handle(std::string_view scheme, http::Handler handler);
  // Whether a handler is registered for the scheme (any case).
  bool IsHandled(std::string_view scheme) const;

  // Every registered scheme, and "wexa" when it is not registered itself:
  // the schemes a window created now serves.
  std::vector<std::string> schemes() const;
  // Answers a scheme request of the window on a new worker thread; returns
  // at once.
  void serve(Window& window, platform::SchemeRequest request);

 private:
  friend void detail::resetProtocolsForTesting();

  mutable std::shared_mutex mu;
  std::map<std::string, http::Handler> handlers;
};
extern ProtocolModule Protocol;

// Answers one scheme request on the calling thread: runs handler (none: 404)
// with a schemeWriter, recovers from a handler that throws (500 when no
// status was fixed yet) and finishes the response. The window, when given,
// names the request's remote address.
void serveScheme(std::shared_ptr<Window> window, http::Handler handler, platform::SchemeRequest request);

// The response writer of one scheme request. Header, WriteHeader, Write and
// Flush run on the handler's thread; the responder is called on the main
// thread only, except WriteBody of a responder that offers it.
class schemeWriter final : public http::ResponseWriter {
 public:
  explicit schemeWriter(platform::SchemeRequest& request) : req(request) {}
  schemeWriter(const schemeWriter&) = delete;
  schemeWriter& operator=(const schemeWriter&) = delete;

  http::Header& Header() override { return header; }
  void WriteHeader(int code) override;
  Result<std::size_t> Write(std::span<const std::uint8_t> p) override;
  void Flush() override;
  // Hands over what is left and ends the response; only the first call counts.
  void finish();
  // The first error of WriteBody, else the request's cancellation, else none.
  std::optional<Error> writeErr() const;

  // Streamed pieces handed to the main thread and not yet written, at most
  // schemeQueueDepth: put waits while the queue is full.
  class tokens {
   public:
    void put();
    void take();

   private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t n_ = 0;
  };

  platform::SchemeRequest& req;
  http::Header header;
  int status = 0;
  bool wroteHeader = false;
  std::vector<std::uint8_t> buf;
  bool chunked = false;
  bool sentHeader = false;
  bool finished = false;
  platform::SchemeBodyWriter* body = nullptr;
  std::optional<Error> err;
  std::shared_ptr<tokens> queued;
};

namespace detail {
// A scheme name in lower case: a letter, then letters, digits, "+", "-" or
// ".".
bool validSchemeName(std::string_view s);

// Installs the protocol module's hooks (registered schemes, scheme serving).
void installProtocolHooks();

// Tests only: forgets every registered scheme handler, so that "wexa" is
// served by the embedded front end again.
void resetProtocolsForTesting();
}  // namespace detail

}  // namespace wexa
