/*
 * Keeps a table of scheme handlers under a shared mutex and answers the windows' scheme requests.
 * serve picks the handler, falling back to the embedded front end for "wexa", and runs serveScheme
 * on a detached thread. serveScheme turns the request into an http::Request, runs the handler with
 * a schemeWriter, and turns exceptions into a 500. schemeWriter buffers the body: a response of up
 * to schemePieceSize goes out in one piece at finish. A longer one streams, either through the
 * responder's WriteBody or as pieces posted to the main thread and throttled by tokens. The hooks
 * are installed during static initialisation.
 */
#include "wexa/protocol.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "wexa/ascii.hpp"
#include "wexa/context.hpp"
#include "wexa/frontend.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/loop.hpp"
#include "wexa/mime_sniff.hpp"
#include "wexa/thread.hpp"
#include "wexa/window.hpp"

namespace wexa {

ProtocolModule Protocol;

namespace {

// Schemes that belong to the web view itself.
const std::set<std::string, std::less<>>& reservedSchemes() {
  // Built once, on first use. std::less<> lets contains take a string_view without copying it.
  static const std::set<std::string, std::less<>> names{
      "http", "https", "file", "about", "data", "blob", "javascript", "ws", "wss", "ftp", "mailto", "webkit",
  };
  return names;
}

// The declared length of a "Content-Length" value; 0 when it is not a
// decimal number.
std::int64_t declaredLength(std::string_view v) {
  std::int64_t n = 0;
  // The whole value must parse: "", "12abc" and values that overflow int64 all give 0.
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return 0;
  return n;
}

}  // namespace

bool detail::validSchemeName(std::string_view s) {
  // Only lower case is accepted, so callers lower the name first: "my-app.v2" passes, "1app"
  // fails.
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// ---------------------------------------------------------------- the module

Result<void> ProtocolModule::Handle(std::string_view scheme, http::Handler handler) {
  // Lowered before the checks, so "MyApp" is stored as "myapp".
  std::string name = ascii::lower(scheme);
  if (!detail::validSchemeName(name)) return fail(fmt::format("wexa: invalid scheme {:?}", name));
  if (reservedSchemes().contains(name)) return fail(fmt::format("wexa: scheme {:?} is reserved", name));
  const std::unique_lock lock(mu);
  handlers[std::move(name)] = std::move(handler);
  return {};
}

bool ProtocolModule::IsHandled(std::string_view scheme) const {
  const std::string name = ascii::lower(scheme);
  const std::shared_lock lock(mu);
  return handlers.contains(name);
}

std::vector<std::string> ProtocolModule::schemes() const {
  std::vector<std::string> out;
  const std::shared_lock lock(mu);
  // The extra slot is for "wexa". The map yields the names in sorted order.
  out.reserve(handlers.size() + 1);
  for (const auto& [name, handler] : handlers) out.push_back(name);
  // A registered "wexa" handler overrides the embedded front end.
  if (!handlers.contains("wexa")) out.emplace_back("wexa");
  return out;
}

void ProtocolModule::serve(Window& window, platform::SchemeRequest request) {
  const std::string_view url = request.URL;
  const std::string scheme = ascii::lower(url.substr(0, std::min(url.find(':'), url.size())));
  http::Handler handler;
  {
    const std::shared_lock lock(mu);
    // The handler is copied under the shared lock, so the lock is released before any handler
    // runs.
    if (const auto it = handlers.find(scheme); it != handlers.end()) handler = it->second;
  }
  if (!handler && scheme == "wexa") {
    // The embedded front end, looked up per request: SetFrontend may come
    // at any time before the page asks.
    handler = [](http::ResponseWriter& w, const http::Request& r) { detail::frontendHandler()(w, r); };
  }
  // Taken before request is moved into the thread, so the failure path below can still answer.
  const auto responder = request.Responder;
  try {
    // The window is held as a shared_ptr for the thread's life; a null one reads as ID 0. An empty
    // handler ends in a 404 on that thread.
    startThread([w = window.weak_from_this().lock(), h = std::move(handler), r = std::move(request)]() mutable {
      serveScheme(std::move(w), std::move(h), std::move(r));
    }).detach();
  } catch (const std::system_error& e) {
    // Out of threads: this request fails and the program goes on.
    if (responder) responder->Fail(Error(fmt::format("wexa: cannot start a thread for the request: {}", e.what())));
  }
}

// ---------------------------------------------------------------- serving

void serveScheme(std::shared_ptr<Window> window, http::Handler handler, platform::SchemeRequest request) {
  schemeWriter w(request);
  if (!handler) {
    w.WriteHeader(http::StatusNotFound);
    w.finish();
    return;
  }
  std::shared_ptr<platform::Body> body = request.RequestBody;
  // A request without a body gets an empty one.
  if (!body) body = std::make_shared<http::MemoryBody>(std::string());
  auto built = http::NewRequestWithContext(request.Context, request.Method, request.URL, std::move(body));
  if (!built) {
    w.WriteHeader(http::StatusBadRequest);
    w.finish();
    return;
  }
  http::Request& r = *built;
  r.Header = http::Header(request.Headers);
  r.RequestURI = r.URL.RequestURI();
  // E.g. "wexa:3" for the window with ID 3.
  r.RemoteAddr = fmt::format("wexa:{}", window ? window->ID() : 0);
  if (r.Header.Has("Content-Length")) r.ContentLength = declaredLength(r.Header.Get("Content-Length"));

  std::optional<std::string> fault;
  try {
    handler(w, r);
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  if (fault) {
    logf("wexa: panic serving {}: {}\n(no stack trace)", request.URL, *fault);
    // When the handler already fixed a status, its response stands. Otherwise any headers it set
    // are dropped so that they do not reach the 500.
    if (!w.wroteHeader) {
      w.header = http::Header();
      w.WriteHeader(http::StatusInternalServerError);
    }
  }
  w.finish();
}

// ---------------------------------------------------------------- the writer

void schemeWriter::tokens::put() {
  std::unique_lock lock(mu_);
  // Blocks while schemeQueueDepth pieces wait on the main thread.
  cv_.wait(lock, [this] { return n_ < schemeQueueDepth; });
  ++n_;
}

void schemeWriter::tokens::take() {
  {
    const std::lock_guard lock(mu_);
    --n_;
  }
  // All waiters are woken after the lock is released.
  cv_.notify_all();
}

void schemeWriter::WriteHeader(int code) {
  // Only the first status counts; later calls are ignored.
  if (wroteHeader) return;
  wroteHeader = true;
  status = code;
}

std::optional<Error> schemeWriter::writeErr() const {
  if (err) return err;
  if (req.Context.stop_requested()) return errCanceled();
  return std::nullopt;
}

// Bytes fill buf up to schemePieceSize; a full piece turns on streaming and is flushed. E.g. 600
// KiB sends two 256 KiB pieces and keeps 88 KiB for later.
Result<std::size_t> schemeWriter::Write(std::span<const std::uint8_t> p) {
  if (auto e = writeErr()) return fail(std::move(*e));
  WriteHeader(http::StatusOK);
  std::size_t taken = 0;
  while (taken < p.size()) {
    // A buffer moved out by Flush has no capacity, so one piece's worth is reserved again.
    if (chunked && buf.capacity() == 0) buf.reserve(schemePieceSize);
    const std::size_t n = std::min(p.size() - taken, schemePieceSize - buf.size());
    buf.insert(buf.end(), p.begin() + static_cast<std::ptrdiff_t>(taken),
               p.begin() + static_cast<std::ptrdiff_t>(taken + n));
    taken += n;
    if (buf.size() == schemePieceSize) {
      chunked = true;
      Flush();
      if (auto e = writeErr()) return fail(std::move(*e));
    }
  }
  return p.size();
}

void schemeWriter::Flush() {
  WriteHeader(http::StatusOK);
  const std::shared_ptr<platform::SchemeResponder> responder = req.Responder;
  if (!sentHeader) {
    sentHeader = true;
    // Unless the handler set one, the type is sniffed from the first buffered bytes. 204 and 304
    // responses carry no body.
    if (!header.Has("Content-Type") && status != http::StatusNoContent && status != http::StatusNotModified) {
      header.Set("Content-Type", std::string(http::DetectContentType(std::span<const std::uint8_t>(buf))));
    }
    platform::Header copy = header.map();
    // A responder with WriteBody gets its header on the main thread; later pieces are then written
    // to it from this thread.
    if (auto* direct = dynamic_cast<platform::SchemeBodyWriter*>(responder.get())) {
      onMain([&] { responder->Respond(status, copy); });
      body = direct;
    } else {
      post([responder, code = status, h = std::move(copy)] {
        if (responder) responder->Respond(code, h);
      });
    }
  }
  if (buf.empty()) return;
  if (body != nullptr) {
    if (!err) {
      // Only the first failure is kept; later pieces are discarded, and Write reports the failure.
      if (auto r = body->WriteBody(buf); !r) err = std::move(r.error());
    }
    buf.clear();
    return;
  }
  std::vector<std::uint8_t> piece = std::move(buf);
  buf = {};
  if (!queued) queued = std::make_shared<tokens>();
  // Waits while the queue is full; the posted task frees the slot once the piece is written.
  queued->put();
  const bool posted = post([responder, q = queued, piece = std::move(piece)] {
    if (responder) responder->Write(piece);
    q->take();
  });
  // When the post fails, the slot is given back so that a later put does not wait forever.
  if (!posted) queued->take();
}

void schemeWriter::finish() {
  if (finished) return;
  finished = true;
  // Sends the header, even for an empty body, and any remaining bytes before Finish is posted.
  Flush();
  post([responder = req.Responder] {
    if (responder) responder->Finish();
  });
}

// ---------------------------------------------------------------- hooks

namespace detail {

void installProtocolHooks() {
  hooks().registeredSchemes = [] { return Protocol.schemes(); };
  hooks().serveScheme = [](Window& window, platform::SchemeRequest request) {
    Protocol.serve(window, std::move(request));
  };
}

void resetProtocolsForTesting() {
  const std::unique_lock lock(Protocol.mu);
  // Clearing the table lets "wexa" fall back to the embedded front end again.
  Protocol.handlers.clear();
}

}  // namespace detail

namespace {
// The comma expression runs the installation while this file's statics are initialised.
[[maybe_unused]] const bool protocolHooksInstalled = (detail::installProtocolHooks(), true);
}  // namespace

}  // namespace wexa
