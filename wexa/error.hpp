// The framework's error value, results, diagnostics and the stop for misuse.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace wexa {

// An error: a message, optionally wrapping the error that caused it, and
// optionally the identity of a shared error value so that callers can test
// for it through any number of wrappings (see Is).
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const noexcept { return message_; }
  const Error* cause() const noexcept { return cause_.get(); }

  // A new error whose message is `message` and which wraps `cause`.
  static Error wrap(std::string message, Error cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  // A shared error value: errors made from it with wrap, or itself, answer
  // true to Is(it).
  static Error sentinel(std::string message) {
    Error e(std::move(message));
    e.identity_ = std::make_shared<const int>(0);
    return e;
  }

  // True when this error, or one it wraps, is the shared value `target`.
  bool Is(const Error& target) const noexcept {
    if (!target.identity_) return false;
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (e->identity_ == target.identity_) return true;
    }
    return false;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const int> identity_;
};

template <typename T>
using Result = std::expected<T, Error>;

// The failed result of an operation.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// Shared error values.
// "wexa: the event loop has stopped": a main-thread operation was asked for
// after the application finished.
const Error& errLoopStopped();

// Writes one diagnostic line to standard error, prefixed with the local date
// and time ("2006/01/02 15:04:05 "). Safe from any thread.
void logLine(std::string_view message);

template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// Misuse that cannot be returned as an error: writes the message as a
// diagnostic line and stops the program.
[[noreturn]] void fatal(std::string_view message);

// Logs the message and ends the process at once with exit status 1: for a
// machine that cannot run the program (no display, no web view runtime),
// which is the user's to mend, not a fault of the program.
[[noreturn]] void exitWithError(std::string_view message);

}  // namespace wexa

template <>
struct fmt::formatter<wexa::Error> : fmt::formatter<std::string_view> {
  auto format(const wexa::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
