// Custom-scheme requests of the GTK backend: each WebKitURISchemeRequest
// becomes a platform::SchemeRequest whose body is read from WebKit piece by
// piece and whose responder streams the response to WebKit through an input
// stream fed piece by piece.
#pragma once

#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "wexa/internal/platform/platform.hpp"

namespace wexa::gtk {

class NativeWindow;
struct Pipe;

// A request body that WebKit's stream hands over a piece at a time: the main
// context reads ahead (at most readAhead bytes) while the handler reads on
// its own thread, so neither a large body nor a slow handler holds up the
// main loop. Read on the main thread itself runs the main context until a
// piece arrives.
class RequestBody final : public platform::Body, public std::enable_shared_from_this<RequestBody> {
 public:
  static constexpr std::size_t readAhead = 1u << 20;
  static constexpr std::size_t pieceSize = 64u << 10;

  // Takes a reference to the stream and starts reading it. Main thread.
  static std::shared_ptr<RequestBody> start(GInputStream* stream);
  ~RequestBody() override;
  RequestBody(const RequestBody&) = delete;
  RequestBody& operator=(const RequestBody&) = delete;

  // Any thread; the stream's end reads as 0, a failed stream as its error.
  Result<std::size_t> Read(std::span<std::byte> out) override;
  // Any thread: nothing more is read; a waiting Read returns the end.
  void Close() override;

 private:
  explicit RequestBody(GInputStream* stream);
  void readMore();  // main thread
  static void onRead(GObject* source, GAsyncResult* result, gpointer self);

  GInputStream* stream_;
  GCancellable* cancel_;
  std::mutex mu_;
  std::condition_variable arrived_;
  std::deque<std::vector<std::byte>> pieces_;
  std::size_t offset_ = 0;  // into pieces_.front()
  std::size_t buffered_ = 0;
  bool reading_ = false;  // a read of the stream is under way
  bool paused_ = false;   // read ahead as far as allowed
  bool eof_ = false;
  bool closed_ = false;
  std::string error_;
};

class SchemeResponse final : public platform::SchemeResponder,
                             public platform::SchemeBodyWriter,
                             public std::enable_shared_from_this<SchemeResponse> {
 public:
  // Takes a reference to the request. document: the request loads the main
  // document of the page.
  SchemeResponse(std::weak_ptr<NativeWindow> window, WebKitURISchemeRequest* request, std::string url,
                 bool document);
  ~SchemeResponse() override;

  std::stop_token context() const { return cancel_.get_token(); }

  // Main thread.
  void Respond(int status, const platform::Header& header) override;
  void Write(std::span<const std::uint8_t> bytes) override;
  void Finish() override;
  void Fail(const Error& err) override;
  // Any thread but the main one may wait here while the page has not yet
  // taken what was written before; returns an error once the page abandoned
  // the request.
  Result<void> WriteBody(std::span<const std::uint8_t> bytes) override;

  // The window closed: the page will never read the rest.
  void windowClosed();
  // The request's body, closed when the request is over.
  void attachBody(std::shared_ptr<RequestBody> body) { body_ = std::move(body); }

 private:
  void start(int status, const platform::Header& header);
  void sendWhole(int status, const platform::Header& header, std::string body);
  void release();

  std::weak_ptr<NativeWindow> window_;
  WebKitURISchemeRequest* request_;  // owned reference until answered
  std::string url_;
  bool document_;
  std::stop_source cancel_;

  int status_ = 0;
  platform::Header header_;
  bool responded_ = false;  // Respond was called
  bool started_ = false;    // the response went to WebKit
  bool download_ = false;   // answered at Finish with 204 and a download
  bool done_ = false;
  std::shared_ptr<Pipe> pipe_;
  std::shared_ptr<RequestBody> body_;
};

}  // namespace wexa::gtk
