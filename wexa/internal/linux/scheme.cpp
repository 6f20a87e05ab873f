/*
 * Connects WebKit's custom-scheme requests to the framework's request bodies and responders.
 * Response bytes go into a Pipe, a locked buffer that a GInputStream subclass hands to WebKit's
 * asynchronous reads; each read waits as a GTask until data, the end or an error arrives.
 * RequestBody reads WebKit's request-body stream on the main context into a bounded buffer that
 * Read drains on any thread. SchemeResponse creates the pipe and answers WebKit in start; Finish,
 * Fail, windowClosed and the destructor each end the pipe, and release answers any
 * still-unanswered request with an error. When WebKit cancels or closes its stream, onAbandon
 * stops the responder's stop_source on the main context.
 */
#include "wexa/internal/linux/scheme.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <vector>

#include "wexa/context.hpp"
#include "wexa/http.hpp"
#include "wexa/internal/linux/window.hpp"

namespace wexa::gtk {

// ---------------------------------------------------------------- helpers

namespace {

// Null when the name is absent or present with no values; the pointer stays valid only while h is
// unchanged.
const std::string* firstValue(const platform::Header& h, const char* name) {
  auto it = h.find(name);
  if (it == h.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

}  // namespace

// ---------------------------------------------------------------- the pipe

// The bytes between the responder and WebKit's reads. Writers append;
// WebKit reads asynchronously on the main thread. A read that finds nothing
// waits (as a pending task) until data, the end, or an error arrives.
struct Pipe {
  // Writers on other threads wait while this much is buffered.
  static constexpr std::size_t highWater = 4u << 20;

  std::mutex mu;
  std::condition_variable drained;
  std::deque<std::vector<std::uint8_t>> pieces;
  std::size_t offset = 0;  // into pieces.front()
  // Unread bytes across all pieces, not counting the offset already consumed from the front piece.
  std::size_t buffered = 0;
  bool eof = false;
  std::string error;       // non-empty: the body failed
  bool abandoned = false;  // the reader went away
  std::function<void()> onAbandon;  // main thread

  // The single outstanding asynchronous read, an owned reference; pendingBuf and pendingCount are
  // its caller's buffer, used only until the task returns.
  GTask* pending = nullptr;
  guint8* pendingBuf = nullptr;
  gsize pendingCount = 0;
  // Zero until the cancel handler is connected, and again once onReadCancelled has run.
  gulong cancelHandler = 0;
  GCancellable* pendingCancellable = nullptr;

  // Copies up to count bytes; call with the lock held.
  gsize take(guint8* out, gsize count) {
    // Example: pieces of 3 and 5 bytes, offset 1, count 6: copies 2 bytes and pops the first
    // piece, then 4 from the second, leaving offset 4 and returning 6.
    gsize n = 0;
    while (n < count && !pieces.empty()) {
      auto& front = pieces.front();
      const gsize k = std::min<gsize>(count - n, front.size() - offset);
      std::memcpy(out + n, front.data() + offset, k);
      n += k;
      offset += k;
      if (offset == front.size()) {
        pieces.pop_front();
        offset = 0;
      }
    }
    buffered -= n;
    return n;
  }

  // Completes a waiting read if it can now be answered; call with the lock
  // held. Returns the task to complete (outside the lock) and its result.
  struct Completion {
    GTask* task = nullptr;
    gssize n = 0;
    std::string error;
    GCancellable* cancellable = nullptr;
    gulong handler = 0;
  };
  // Data wins over an error, so bytes pushed before a failure still reach WebKit; with eof and
  // nothing buffered, n stays 0, which reads as the end. A null task means the read keeps waiting.
  Completion answerPending() {
    Completion c;
    if (pending == nullptr) return c;
    if (buffered > 0) {
      c.n = static_cast<gssize>(take(pendingBuf, pendingCount));
    } else if (!error.empty()) {
      c.error = error;
    } else if (!eof) {
      return c;
    }
    // Ownership of the task and cancellable references moves into the Completion, so the pipe no
    // longer answers this read.
    c.task = pending;
    c.cancellable = pendingCancellable;
    c.handler = cancelHandler;
    pending = nullptr;
    pendingCancellable = nullptr;
    cancelHandler = 0;
    return c;
  }

  // Called outside the lock because returning the task can lead straight into the next read, which
  // takes the lock. The handler is disconnected first so cancellation cannot reach a task that has
  // already returned.
  static void complete(Completion c) {
    if (c.task == nullptr) return;
    if (c.cancellable != nullptr) {
      if (c.handler != 0) g_cancellable_disconnect(c.cancellable, c.handler);
      g_object_unref(c.cancellable);
    }
    if (!c.error.empty()) {
      g_task_return_new_error(c.task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", c.error.c_str());
    } else {
      g_task_return_int(c.task, c.n);
    }
    g_object_unref(c.task);
  }

  // Writes after the end, a failure or abandonment are dropped silently, as are empty spans; the
  // bytes are copied, so the span need not outlive the call.
  void push(std::span<const std::uint8_t> bytes) {
    Completion c;
    {
      const std::lock_guard lock(mu);
      if (eof || abandoned || !error.empty() || bytes.empty()) return;
      pieces.emplace_back(bytes.begin(), bytes.end());
      buffered += bytes.size();
      c = answerPending();
    }
    complete(std::move(c));
  }

  // Only the first ending counts. An empty failure means a clean end; otherwise the text becomes
  // the error of the remaining reads.
  void end(std::string failure) {
    Completion c;
    {
      const std::lock_guard lock(mu);
      if (eof || !error.empty()) return;
      if (failure.empty()) {
        eof = true;
      } else {
        error = std::move(failure);
      }
      c = answerPending();
    }
    // Wakes writers blocked in WriteBody and synchronous readers in pipeRead.
    drained.notify_all();
    complete(std::move(c));
  }
};

}  // namespace wexa::gtk

// The GInputStream that WebKit reads.
extern "C" {

// The struct is C memory, so the C++ shared_ptr lives on the heap behind a pointer and is deleted
// in finalize.
typedef struct {
  GInputStream parent;
  std::shared_ptr<wexa::gtk::Pipe>* pipe;
} WexaPipeStream;

typedef struct {
  GInputStreamClass parent;
} WexaPipeStreamClass;

G_DEFINE_TYPE(WexaPipeStream, wexa_pipe_stream, G_TYPE_INPUT_STREAM)

}  // extern "C"

namespace wexa::gtk {
namespace {

// Precondition: the stream was made by newPipeStream and not yet finalized.
Pipe& pipeOf(GInputStream* s) { return **reinterpret_cast<WexaPipeStream*>(s)->pipe; }

// A pipe that already ended cleanly is not abandoned, so closing a fully written stream does not
// cancel the responder. onAbandon is moved out so it runs at most once, and it runs outside the
// lock.
void pipeAbandoned(Pipe& p) {
  std::function<void()> notify;
  {
    const std::lock_guard lock(p.mu);
    if (p.abandoned || p.eof) return;
    p.abandoned = true;
    p.pieces.clear();
    p.buffered = 0;
    notify = std::move(p.onAbandon);
  }
  p.drained.notify_all();
  if (notify) notify();
}

// Blocks until something can be returned. Buffered data comes first, then the error, then
// cancellation; an end or abandonment reads as 0.
gssize pipeRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  Pipe& p = pipeOf(stream);
  std::unique_lock lock(p.mu);
  // A synchronous reader waits; WebKit reads asynchronously and never does.
  p.drained.wait(lock, [&] {
    return p.buffered > 0 || p.eof || !p.error.empty() || p.abandoned || g_cancellable_is_cancelled(cancellable);
  });
  if (p.buffered > 0) {
    const gsize n = p.take(static_cast<guint8*>(buffer), count);
    lock.unlock();
    // Taking bytes may drop the buffer below highWater, so writers waiting in WriteBody are woken.
    p.drained.notify_all();
    return static_cast<gssize>(n);
  }
  if (!p.error.empty()) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", p.error.c_str());
    return -1;
  }
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  return 0;
}

// May run inside g_cancellable_connect when the cancellable is already cancelled, which is why
// pipeReadAsync connects only after releasing the lock. The waiting read fails as cancelled and
// the pipe is marked abandoned so writers stop.
void onReadCancelled(GCancellable*, gpointer data) {
  auto* stream = static_cast<GInputStream*>(data);
  Pipe& p = pipeOf(stream);
  GTask* task = nullptr;
  GCancellable* cancellable = nullptr;
  {
    const std::lock_guard lock(p.mu);
    task = p.pending;
    cancellable = p.pendingCancellable;
    p.pending = nullptr;
    p.pendingCancellable = nullptr;
    p.cancelHandler = 0;  // cannot disconnect from inside the handler
  }
  if (task != nullptr) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "the page abandoned the request");
    g_object_unref(task);
  }
  if (cancellable != nullptr) g_object_unref(cancellable);
  pipeAbandoned(p);
}

// check_cancellable is off so the task reports exactly what complete or onReadCancelled returns. A
// second read while one waits fails with "overlapping reads" and leaves the first untouched.
void pipeReadAsync(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                   GAsyncReadyCallback callback, gpointer data) {
  Pipe& p = pipeOf(stream);
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_check_cancellable(task, FALSE);
  Pipe::Completion c;
  bool wait = false;
  {
    const std::lock_guard lock(p.mu);
    if (p.pending != nullptr) {
      c.task = task;
      c.error = "wexa: overlapping reads";
    } else {
      p.pending = task;
      p.pendingBuf = static_cast<guint8*>(buffer);
      p.pendingCount = count;
      c = p.answerPending();
      wait = c.task == nullptr;
      if (wait && cancellable != nullptr) p.pendingCancellable = G_CANCELLABLE(g_object_ref(cancellable));
    }
  }
  // Answered at once: take may have made room, so writers are woken before the task returns.
  if (c.task != nullptr) {
    p.drained.notify_all();
    Pipe::complete(std::move(c));
    return;
  }
  // The id is stored only when the same read still waits, since the handler may already have run
  // and cleared the pending state.
  if (wait && cancellable != nullptr) {
    // May run the handler at once when already cancelled.
    const gulong id = g_cancellable_connect(cancellable, G_CALLBACK(onReadCancelled), stream, nullptr);
    const std::lock_guard lock(p.mu);
    if (p.pending == task) p.cancelHandler = id;
  }
}

gssize pipeReadFinish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

// WebKit closing the stream counts as abandonment unless the pipe had already ended cleanly.
gboolean pipeClose(GInputStream* stream, GCancellable*, GError**) {
  Pipe& p = pipeOf(stream);
  pipeAbandoned(p);
  return TRUE;
}

}  // namespace
}  // namespace wexa::gtk

extern "C" {

// Drops only the stream's share of the Pipe; the responder keeps its own.
static void wexa_pipe_stream_finalize(GObject* object) {
  auto* self = reinterpret_cast<WexaPipeStream*>(object);
  delete self->pipe;
  self->pipe = nullptr;
  G_OBJECT_CLASS(wexa_pipe_stream_parent_class)->finalize(object);
}

// Only these four methods are overridden; the rest keep GInputStream's defaults.
static void wexa_pipe_stream_class_init(WexaPipeStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = wexa_pipe_stream_finalize;
  auto* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = wexa::gtk::pipeRead;
  input->read_async = wexa::gtk::pipeReadAsync;
  input->read_finish = wexa::gtk::pipeReadFinish;
  input->close_fn = wexa::gtk::pipeClose;
}

static void wexa_pipe_stream_init(WexaPipeStream* self) { self->pipe = nullptr; }

}  // extern "C"

namespace wexa::gtk {
namespace {

// The stream and the responder share the Pipe; the caller owns the returned reference.
GInputStream* newPipeStream(std::shared_ptr<Pipe> pipe) {
  auto* s = static_cast<WexaPipeStream*>(g_object_new(wexa_pipe_stream_get_type(), nullptr));
  s->pipe = new std::shared_ptr<Pipe>(std::move(pipe));
  return G_INPUT_STREAM(s);
}

// Runs f on the main context (at once when already there).
void onMainContext(std::function<void()> f) {
  // The boxed function runs once (G_SOURCE_REMOVE) and is deleted by the destroy notify.
  auto* box = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// -1 tells WebKit the length is unknown: absent, empty, signed or non-digit values give -1, for
// example "12a" or "+5", while "1024" gives 1024. The bound stops n * 10 + 9 from overflowing, so
// some values near INT64_MAX are rejected.
std::int64_t contentLength(const platform::Header& header) {
  const auto* v = firstValue(header, "Content-Length");
  if (v == nullptr || v->empty()) return -1;
  std::int64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// ---------------------------------------------------------------- request body

RequestBody::RequestBody(GInputStream* stream)
    : stream_(G_INPUT_STREAM(g_object_ref(stream))), cancel_(g_cancellable_new()) {}

// The destructor may run on a handler thread, so the unrefs are posted; the pointers are copied
// because this is gone by then.
RequestBody::~RequestBody() {
  // WebKit's stream belongs to the main context.
  GInputStream* stream = stream_;
  GCancellable* cancel = cancel_;
  onMainContext([stream, cancel] {
    g_object_unref(stream);
    g_object_unref(cancel);
  });
}

// readMore needs shared_from_this, so it can run only once the shared_ptr owns the body.
std::shared_ptr<RequestBody> RequestBody::start(GInputStream* stream) {
  std::shared_ptr<RequestBody> body(new RequestBody(stream));
  body->readMore();
  return body;
}

// At most one stream read runs at a time. At readAhead (1 MiB) reading pauses, and Read resumes
// it. The heap shared_ptr given as user data keeps the body alive until onRead.
void RequestBody::readMore() {
  {
    const std::lock_guard lock(mu_);
    if (reading_ || eof_ || closed_ || !error_.empty()) return;
    if (buffered_ >= readAhead) {
      paused_ = true;  // the next Read that makes room resumes
      return;
    }
    reading_ = true;
  }
  g_input_stream_read_bytes_async(stream_, pieceSize, G_PRIORITY_DEFAULT, cancel_, onRead,
                                  new std::shared_ptr<RequestBody>(shared_from_this()));
}

// The unique_ptr frees the boxed shared_ptr on return. Bytes arriving after Close are discarded.
void RequestBody::onRead(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<RequestBody>> self(static_cast<std::shared_ptr<RequestBody>*>(data));
  RequestBody& b = **self;
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  {
    const std::lock_guard lock(b.mu_);
    b.reading_ = false;
    if (b.closed_) {
      // Nobody reads any more.
    } else if (bytes == nullptr) {
      // The cancellation from Close also arrives here as a failed read, but closed_ is already
      // set, so it is not recorded.
      b.error_ = std::string("wexa: reading the request body: ") + (error != nullptr ? error->message : "failed");
    } else if (g_bytes_get_size(bytes) == 0) {
      b.eof_ = true;
    } else {
      gsize n = 0;
      const auto* p = static_cast<const std::byte*>(g_bytes_get_data(bytes, &n));
      b.pieces_.emplace_back(p, p + n);
      b.buffered_ += n;
    }
  }
  if (bytes != nullptr) g_bytes_unref(bytes);
  if (error != nullptr) g_error_free(error);
  b.arrived_.notify_all();
  // Continues the chain; it returns at once after the end, an error or Close.
  b.readMore();
}

Result<std::size_t> RequestBody::Read(std::span<std::byte> out) {
  // The main thread (the process's first, whose id is the process id) runs
  // the main context itself while it waits.
  const bool onMain = static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
  std::unique_lock lock(mu_);
  // Ready also after Close, in which case nothing is buffered and Read returns 0.
  const auto ready = [&] { return buffered_ > 0 || eof_ || closed_ || !error_.empty(); };
  while (!ready()) {
    if (onMain) {
      // The pieces come from this very context.
      lock.unlock();
      // Waiting on arrived_ here would deadlock: onRead is dispatched by this very context.
      g_main_context_iteration(nullptr, TRUE);
      lock.lock();
    } else {
      arrived_.wait(lock);
    }
  }
  // An empty out returns 0 without consuming anything, even when data waits.
  if (out.empty()) return std::size_t{0};
  std::size_t n = 0;
  while (n < out.size() && !pieces_.empty()) {
    auto& front = pieces_.front();
    const std::size_t k = std::min(out.size() - n, front.size() - offset_);
    std::copy_n(front.begin() + static_cast<std::ptrdiff_t>(offset_), k, out.begin() + static_cast<std::ptrdiff_t>(n));
    n += k;
    offset_ += k;
    if (offset_ == front.size()) {
      pieces_.pop_front();
      offset_ = 0;
    }
  }
  buffered_ -= n;
  // The error is reported only once the buffer is empty, so bytes read before the failure come
  // first; after Close, Read returns 0, not the error.
  if (n == 0 && !error_.empty() && !closed_) return fail(error_);
  // Hysteresis: reading pauses at 1 MiB and resumes below 512 KiB. readMore must run on the main
  // context, and the weak pointer skips a body already destroyed.
  if (paused_ && buffered_ < readAhead / 2) {
    paused_ = false;
    lock.unlock();
    onMainContext([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->readMore();
    });
  }
  return n;
}

// Idempotent. The cancellation ends a read under way, and waiting Reads wake and return 0.
void RequestBody::Close() {
  {
    const std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    pieces_.clear();
    offset_ = 0;
    buffered_ = 0;
  }
  g_cancellable_cancel(cancel_);  // a read under way ends on the main context
  arrived_.notify_all();
}

// ---------------------------------------------------------------- responder

SchemeResponse::SchemeResponse(std::weak_ptr<NativeWindow> window, WebKitURISchemeRequest* request,
                               std::string url, bool document)
    : window_(std::move(window)),
      request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
      url_(std::move(url)),
      document_(document) {}

// The pipe ends with an error so WebKit sees a failure, not a truncated clean end.
SchemeResponse::~SchemeResponse() {
  cancel_.request_stop();
  if (pipe_) pipe_->end("wexa: the response was dropped before it finished");
  if (request_ != nullptr) {
    // Never answered: answer from the main context, where WebKit lives.
    WebKitURISchemeRequest* r = request_;
    onMainContext([r] {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "wexa: the request was dropped unanswered");
      webkit_uri_scheme_request_finish_error(r, e);
      g_error_free(e);
      g_object_unref(r);
    });
  }
}

// Only the first call counts, and status 0 means 200. A document download with a status below 300
// sends nothing yet; Finish answers it.
void SchemeResponse::Respond(int status, const platform::Header& header) {
  if (done_ || responded_) return;
  responded_ = true;
  status_ = status == 0 ? 200 : status;
  header_ = header;
  if (document_ && status_ < 300 && http::isDownloadResponse(header_)) {
    download_ = true;  // answered at Finish
    return;
  }
  start(status_, header_);
}

// When the window is gone or closed or the request was already answered, the request is released
// instead and pipe_ stays null.
void SchemeResponse::start(int status, const platform::Header& header) {
  started_ = true;
  auto w = window_.lock();
  if (!w || w->closed() || request_ == nullptr) {
    release();
    return;
  }
  pipe_ = std::make_shared<Pipe>();
  // Set before WebKit gets the stream, so an early close already reaches the responder; stopping
  // is posted to the main context.
  pipe_->onAbandon = [weak = weak_from_this()] {
    onMainContext([weak] {
      if (auto self = weak.lock()) self->cancel_.request_stop();
    });
  };
  GInputStream* stream = newPipeStream(pipe_);
  // The response takes its own reference to the stream, so the local one is dropped; the length
  // comes from Content-Length or is -1.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, contentLength(header));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), soup_status_get_phrase(static_cast<guint>(status)));
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, values] : header) {
    for (const auto& v : values) soup_message_headers_append(h, name.c_str(), v.c_str());
  }
  // WebKit takes the type from here, and does not copy it into the headers.
  if (const auto* type = firstValue(header, "Content-Type")) {
    webkit_uri_scheme_response_set_content_type(response, type->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request_, response);
  g_object_unref(response);
  // A null request_ marks it answered, so release and the destructor do not answer it again.
  g_object_unref(request_);
  request_ = nullptr;
}

// When start declines, pipe_ is null and the body is dropped.
void SchemeResponse::sendWhole(int status, const platform::Header& header, std::string body) {
  start(status, header);
  if (pipe_) {
    pipe_->push(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    pipe_->end({});
  }
}

void SchemeResponse::Write(std::span<const std::uint8_t> bytes) {
  if (done_) return;
  // Writing without Respond implies 200 with no headers; for a deferred download pipe_ is null and
  // the bytes are dropped.
  if (!responded_) Respond(200, {});
  if (pipe_) pipe_->push(bytes);
}

Result<void> SchemeResponse::WriteBody(std::span<const std::uint8_t> bytes) {
  // Copied so the Pipe stays alive for this call even while another thread ends the response.
  const std::shared_ptr<Pipe> pipe = pipe_;
  if (!pipe) {
    // A download or a stopped response swallows the bytes and reports success.
    if (download_ || cancel_.stop_requested()) return {};
    return fail("wexa: the response has not started");
  }
  {
    std::unique_lock lock(pipe->mu);
    // Only threads other than the main one may wait for the page to read.
    if (!g_main_context_is_owner(g_main_context_default())) {
      pipe->drained.wait(lock, [&] {
        return pipe->buffered < Pipe::highWater || pipe->abandoned || pipe->eof || !pipe->error.empty();
      });
    }
    // After a clean end or failure push ignores the bytes and success is returned; only
    // abandonment reports the cancellation.
    if (pipe->abandoned) return fail(errCanceled());
  }
  pipe->push(bytes);
  return {};
}

// done_ makes Finish and Fail exclusive. Without Respond the status is 200.
void SchemeResponse::Finish() {
  if (done_) return;
  done_ = true;
  if (!responded_) {
    responded_ = true;
    status_ = 200;
    if (document_ && http::isDownloadResponse(header_)) download_ = true;
  }
  if (download_) {
    auto w = window_.lock();
    if (w && !w->closed()) {
      // A download is answered with an empty 204, and its URL goes to the window's handler; with
      // the window closed, release answers with an error instead.
      sendWhole(204, {}, {});
      w->handler().SchemeDownload(url_);
    }
  } else if (!started_) {
    start(status_, header_);
  }
  if (pipe_) pipe_->end({});
  release();
}

// Before start, the page gets a 502 with the message as plain text; after it, the pipe ends with
// the error, and an empty message is replaced.
void SchemeResponse::Fail(const Error& err) {
  if (done_) return;
  done_ = true;
  if (!started_) {
    auto w = window_.lock();
    if (w && !w->closed()) {
      sendWhole(502, {{"Content-Type", {"text/plain; charset=utf-8"}}}, err.message());
    }
  } else if (pipe_) {
    pipe_->end(err.message().empty() ? std::string("wexa: the response failed") : err.message());
  }
  release();
}

// The pipe ends with an error, and release answers a request that was never started.
void SchemeResponse::windowClosed() {
  cancel_.request_stop();
  if (pipe_) pipe_->end("wexa: the window closed");
  done_ = true;
  release();
}

// Safe to repeat. Closing the body stops the main context from reading further, and a still-held
// request is answered as cancelled.
void SchemeResponse::release() {
  cancel_.request_stop();
  if (body_) body_->Close();
  if (request_ != nullptr) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "wexa: the request was not answered");
    webkit_uri_scheme_request_finish_error(request_, e);
    g_error_free(e);
    g_object_unref(request_);
    request_ = nullptr;
  }
}

}  // namespace wexa::gtk
