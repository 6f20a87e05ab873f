// Custom-scheme requests of the GTK backend: each WebKitURISchemeRequest
// becomes a platform::SchemeRequest whose responder streams the body to
// WebKit through an input stream fed piece by piece.
#pragma once

#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>

#include "wexa/internal/platform/platform.hpp"

namespace wexa::gtk {

class NativeWindow;
struct Pipe;

// A response that would make a web view download instead of display: a
// Content-Disposition beginning with "attachment" (trimmed, any case) or a
// Content-Type beginning with "application/octet-stream".
bool isDownloadResponse(const platform::Header& header);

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
};

}  // namespace wexa::gtk
