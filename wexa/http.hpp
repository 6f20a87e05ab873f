// The HTTP request and response model that URL scheme handlers are written
// against: header maps with canonical names, requests, the response writer
// interface, handlers, status texts and the common replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "wexa/error.hpp"
#include "wexa/http_url.hpp"
#include "wexa/internal/platform/platform.hpp"

namespace wexa::http {

// ---------------------------------------------------------------- status codes

inline constexpr int StatusContinue = 100;
inline constexpr int StatusSwitchingProtocols = 101;
inline constexpr int StatusOK = 200;
inline constexpr int StatusCreated = 201;
inline constexpr int StatusAccepted = 202;
inline constexpr int StatusNoContent = 204;
inline constexpr int StatusPartialContent = 206;
inline constexpr int StatusMovedPermanently = 301;
inline constexpr int StatusFound = 302;
inline constexpr int StatusSeeOther = 303;
inline constexpr int StatusNotModified = 304;
inline constexpr int StatusTemporaryRedirect = 307;
inline constexpr int StatusPermanentRedirect = 308;
inline constexpr int StatusBadRequest = 400;
inline constexpr int StatusUnauthorized = 401;
inline constexpr int StatusForbidden = 403;
inline constexpr int StatusNotFound = 404;
inline constexpr int StatusMethodNotAllowed = 405;
inline constexpr int StatusConflict = 409;
inline constexpr int StatusGone = 410;
inline constexpr int StatusRequestEntityTooLarge = 413;
inline constexpr int StatusUnsupportedMediaType = 415;
inline constexpr int StatusRequestedRangeNotSatisfiable = 416;
inline constexpr int StatusTooManyRequests = 429;
inline constexpr int StatusInternalServerError = 500;
inline constexpr int StatusNotImplemented = 501;
inline constexpr int StatusBadGateway = 502;
inline constexpr int StatusServiceUnavailable = 503;
inline constexpr int StatusGatewayTimeout = 504;

// The standard reason phrase of a status code ("Not Found" for 404), or ""
// for a code without one.
std::string_view StatusText(int code);

// ---------------------------------------------------------------- headers

// The canonical form of a header name: the first letter and every letter
// after a hyphen upper case, the rest lower case ("content-type" becomes
// "Content-Type"). A name with a space or another character that cannot
// appear in a header name is returned unchanged.
std::string CanonicalHeaderKey(std::string_view key);

// Header fields: canonical name to values, in order. The storage is the
// platform contract's header map, so it crosses to a backend as it is.
// Get, Set, Add, Del, Has and Values canonicalise the name they are given;
// the map itself can also be reached directly, under the names as stored.
class Header {
 public:
  using Map = platform::Header;

  Header() = default;
  // Takes a map as it is (names are expected to be canonical already).
  explicit Header(Map m) : m_(std::move(m)) {}
  Header(std::initializer_list<std::pair<const std::string, std::vector<std::string>>> init) : m_(init) {}

  // The first value of the field, or "".
  std::string Get(std::string_view key) const;
  // Every value of the field (empty when absent).
  const std::vector<std::string>& Values(std::string_view key) const;
  bool Has(std::string_view key) const { return m_.contains(CanonicalHeaderKey(key)); }
  // Replaces the field's values with one value.
  void Set(std::string_view key, std::string value) { m_[CanonicalHeaderKey(key)] = {std::move(value)}; }
  // Appends a value to the field.
  void Add(std::string_view key, std::string value) { m_[CanonicalHeaderKey(key)].push_back(std::move(value)); }
  void Del(std::string_view key) { m_.erase(CanonicalHeaderKey(key)); }

  const Map& map() const noexcept { return m_; }
  Map& map() noexcept { return m_; }
  operator const Map&() const noexcept { return m_; }  // NOLINT(google-explicit-constructor)
  bool empty() const noexcept { return m_.empty(); }
  auto begin() const { return m_.begin(); }
  auto end() const { return m_.end(); }
  bool operator==(const Header&) const = default;

 private:
  Map m_;
};

// ---------------------------------------------------------------- bodies

// A request body held in memory.
class MemoryBody final : public platform::Body {
 public:
  explicit MemoryBody(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> Read(std::span<std::byte> out) override;
  void Close() override {}
  std::size_t size() const noexcept { return data_.size(); }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

// Reads a body to its end. A null body reads as empty.
Result<std::string> ReadAll(platform::Body* body);

// A response that would make a web view download instead of display: a
// Content-Disposition beginning with "attachment" (trimmed, any case) or a
// Content-Type beginning with "application/octet-stream".
bool isDownloadResponse(const platform::Header& header);

// ---------------------------------------------------------------- requests

// One request as a handler sees it.
struct Request {
  std::string Method;  // "GET", "POST", ...
  http::URL URL;       // the parsed request URL
  http::Header Header;
  // The request body; null when the request has none.
  std::shared_ptr<platform::Body> Body;
  // Stops when the client abandons the request.
  std::stop_token Context;
  // The escaped path and query, as in a request line ("/a/b?x=1").
  std::string RequestURI;
  // Who sent the request (for scheme requests, "wexa:" and the window id).
  std::string RemoteAddr;
  // The declared body length; -1 when unknown.
  std::int64_t ContentLength = -1;
};

// Builds a request for method and URL text. An empty method means "GET"; a
// method that is not a valid token, or a URL that does not parse, fails.
// RequestURI is filled from the URL; ContentLength is 0 without a body, the
// body's size for a MemoryBody and otherwise -1.
Result<Request> NewRequestWithContext(std::stop_token context, std::string_view method, std::string_view url,
                                      std::shared_ptr<platform::Body> body = nullptr);
inline Result<Request> NewRequest(std::string_view method, std::string_view url,
                                  std::shared_ptr<platform::Body> body = nullptr) {
  return NewRequestWithContext({}, method, url, std::move(body));
}

// ---------------------------------------------------------------- responses

// How a handler answers. The status is fixed by the first WriteHeader, or by
// the first Write or Flush (then 200); header changes made after that have
// no effect on the response.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The response header, to fill before the status is fixed.
  virtual http::Header& Header() = 0;
  // Fixes the status; only the first call counts.
  virtual void WriteHeader(int status) = 0;
  // Appends body bytes; fails once the request is abandoned or the response
  // can no longer be delivered.
  virtual Result<std::size_t> Write(std::span<const std::uint8_t> bytes) = 0;
  // Hands what has been written so far on to the client.
  virtual void Flush() = 0;
};

// Writes text as body bytes.
Result<std::size_t> WriteString(ResponseWriter& w, std::string_view text);

// Serves one request. Handlers run concurrently, one thread per request.
using Handler = std::function<void(ResponseWriter&, const Request&)>;

// Replies with status and a plain-text body of text and a line feed:
// "Content-Type" "text/plain; charset=utf-8", "X-Content-Type-Options"
// "nosniff", and no "Content-Length".
void Error(ResponseWriter& w, std::string_view text, int status);

// Replies 404 "404 page not found".
void NotFound(ResponseWriter& w, const Request& r);
Handler NotFoundHandler();

// A response writer that records what a handler did, for tests and for code
// that runs a handler in memory.
class ResponseRecorder final : public ResponseWriter {
 public:
  http::Header& Header() override { return header_; }
  void WriteHeader(int status) override;
  Result<std::size_t> Write(std::span<const std::uint8_t> bytes) override;
  void Flush() override;

  // The status fixed (200 when nothing fixed it yet).
  int Code = StatusOK;
  std::string Body;
  bool Flushed = false;
  bool WroteHeader = false;
  // The header as it was when the status was fixed; when the handler wrote a
  // body without setting a type, "Content-Type" sniffed from the first bytes
  // written. The live header until then.
  const http::Header& ResultHeader() const { return WroteHeader ? snapshot_ : header_; }

 private:
  void fix(int status, std::span<const std::uint8_t> firstBytes);
  http::Header header_;
  http::Header snapshot_;
};

}  // namespace wexa::http
