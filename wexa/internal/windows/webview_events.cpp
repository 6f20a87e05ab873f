// The events of a window's web view, turned into calls of the window's
// handler, and the requests for the window's custom schemes: each becomes a
// platform scheme request whose responder collects the application's answer
// and gives it to the web view whole when it finishes.
#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "wexa/http.hpp"
#include "wexa/http_url.hpp"
#include "wexa/internal/windows/com.hpp"
#include "wexa/internal/windows/webview.hpp"
#include "wexa/paths.hpp"

namespace wexa::windows {

namespace {

using token = std::int64_t;  // EventRegistrationToken

// ---------------------------------------------------------------- reading arguments

std::string stringAt(void* object, int slot) {
  // A failed call gives the empty string, so callers such as webMessage treat failure and an empty
  // value alike as nothing to use.
  wchar_t* text = nullptr;
  if (failed(comCall(object, slot, &text))) return {};
  return win32::takeWstr(text);
}

bool boolAt(void* object, int slot) {
  // Both a failed call and a FALSE value read as false, so the header loop in requestHeaders stops
  // on an error as well as at its end.
  BOOL value = FALSE;
  return SUCCEEDED(comCall(object, slot, &value)) && value != FALSE;
}

int intAt(void* object, int slot) {
  // The HRESULT is not checked; on failure the result stays 0, which the callers' switches and
  // range checks then see as an ordinary value.
  int value = 0;
  comCall(object, slot, &value);
  return value;
}

std::uint32_t uintAt(void* object, int slot) {
  // As with intAt, a failure yields 0; in webMessage that means a count of 0 and no items read.
  std::uint32_t value = 0;
  comCall(object, slot, &value);
  return value;
}

// Registers an event handler on `source` through its add_ slot. The handler
// holds the window weakly: the web view may outlive the window record.
// Event handlers get the window, the object that raised the event and its
// arguments.
using eventFn = std::function<void(window&, void* sender, void* args)>;

void onEvent(window& w, void* source, int addSlot, eventFn fn) {
  // Only a weak reference is captured, so the registration never keeps the window alive; each
  // event locks it again and is dropped once the window is gone or closed.
  std::weak_ptr<window> weak = w.weak_from_this();
  // The token written by the add_ call lands here and goes out of scope, so the handler is never
  // removed through it.
  token scratch = 0;
  withHandler(
      [weak, fn = std::move(fn)](std::uintptr_t sender, std::uintptr_t args) {
        auto live = weak.lock();
        if (live != nullptr && !live->closed) fn(*live, reinterpret_cast<void*>(sender), reinterpret_cast<void*>(args));
      },
      [&](handler* h) { return comCall(source, addSlot, h, &scratch); });
}

// The same for handlers that need only the arguments.
void onEvent(window& w, void* source, int addSlot, void (*fn)(window&, void* args)) {
  // Adapts the shorter signature by ignoring the sender; the download state handler uses the full
  // form because it needs the operation that raised the event.
  onEvent(w, source, addSlot, [fn](window& live, void*, void* args) { fn(live, args); });
}

// ---------------------------------------------------------------- responses

// Hands a response to the web view and completes the deferral, if any.
void respond(window& w, void* args, void* deferral, int status, const platform::Header& header,
             std::span<const std::uint8_t> body) {
  // Each value of a multi-valued header becomes its own line, e.g. Set-Cookie with values a and b
  // gives "Set-Cookie: a\r\nSet-Cookie: b\r\n".
  std::string headers;
  for (const auto& [name, values] : header) {
    for (const std::string& value : values) headers += name + ": " + value + "\r\n";
  }
  void* stream = memStream(body);
  void* response = nullptr;
  const std::wstring reason = win32::u16(http::StatusText(status));
  const std::wstring headerText = win32::u16(headers);
  // Without an environment hr becomes E_POINTER and no response is set on args, but the deferral
  // below is still completed.
  const HRESULT hr = w.b.env == nullptr
                         ? E_POINTER
                         : comCall(w.b.env, 4, stream, status, reason.c_str(), headerText.c_str(), &response);
  if (stream != nullptr) release(stream);
  if (SUCCEEDED(hr) && response != nullptr) {
    comCall(args, 5, response);
    release(response);
  }
  // Scheme responses complete their deferral only after the response has been set; the LoadHTML
  // path passes null because it answers within the event itself.
  if (deferral != nullptr) comCall(deferral, 3);
}

// The answer to one custom-scheme request, collected until Finish or Fail.
class schemeResponse final : public platform::SchemeResponder {
 public:
  // args and deferral arrive with references already held by resourceRequested; finished()
  // releases both exactly once, since done_ blocks any second Finish or Fail.
  schemeResponse(std::weak_ptr<window> w, void* args, void* deferral, std::stop_source cancel, std::string url,
                 bool document)
      : w_(std::move(w)),
        args_(args),
        deferral_(deferral),
        cancel_(std::move(cancel)),
        url_(std::move(url)),
        document_(document) {}
  // A response never finished keeps the page's request waiting, as the
  // runtime's deferral does.
  ~schemeResponse() override = default;
  schemeResponse(const schemeResponse&) = delete;
  schemeResponse& operator=(const schemeResponse&) = delete;

  // Later calls overwrite the earlier status and headers until Finish or Fail; after that every
  // call is ignored.
  void Respond(int status, const platform::Header& header) override {
    if (done_) return;
    status_ = status;
    header_ = header;
  }

  // The whole body is buffered and handed to the web view only in Finish, so no written bytes
  // reach the page early.
  void Write(std::span<const std::uint8_t> bytes) override {
    if (!done_) body_.insert(body_.end(), bytes.begin(), bytes.end());
  }

  void Finish() override {
    if (done_) return;
    done_ = true;
    // A responder that never called Respond answers 200 with no headers.
    if (status_ == 0) status_ = 200;
    auto w = live();
    // Only document requests with a status below 300 that isDownloadResponse accepts are diverted;
    // a subresource with the same headers is served normally.
    if (w != nullptr && document_ && status_ < 300 && http::isDownloadResponse(header_)) {
      // A page that navigates to a download stays where it is; the framework
      // fetches the file itself.
      respond(*w, args_, deferral_, 204, {}, {});
      w->h.SchemeDownload(url_);
    } else if (w == nullptr) {
      comCall(deferral_, 3);
    } else {
      respond(*w, args_, deferral_, status_, header_, body_);
    }
    finished();
  }

  // The error becomes a 502 plain-text answer whose body is the error's message.
  void Fail(const Error& err) override {
    if (done_) return;
    done_ = true;
    if (auto w = live(); w != nullptr) {
      const std::string& text = err.message();
      respond(*w, args_, deferral_, 502, {{"Content-Type", {"text/plain; charset=utf-8"}}},
              {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    } else {
      comCall(deferral_, 3);
    }
    finished();
  }

 private:
  // A closed window counts as gone, so no response is built for it.
  std::shared_ptr<window> live() const {
    auto w = w_.lock();
    return w != nullptr && !w->closed ? w : nullptr;
  }

  void finished() {
    // Stopping the source signals req.Context's token so the application learns the request is
    // over; then the references taken in resourceRequested are dropped and the buffer freed.
    cancel_.request_stop();
    release(deferral_);
    release(args_);
    body_ = {};
  }

  std::weak_ptr<window> w_;
  void* args_;
  void* deferral_;
  std::stop_source cancel_;
  std::string url_;
  bool document_;
  int status_ = 0;
  platform::Header header_;
  std::vector<std::uint8_t> body_;
  bool done_ = false;
};

// The request's headers under their canonical names; those read before a
// failure when one happens.
platform::Header requestHeaders(void* request) {
  platform::Header out;
  void* headers = nullptr;
  if (failed(comCall(request, 9, &headers)) || headers == nullptr) return out;
  void* it = nullptr;
  if (SUCCEEDED(comCall(headers, 8, &it)) && it != nullptr) {
    // Each pass reads the current pair and then advances; a failed read or advance ends the loop
    // with the headers gathered so far.
    while (boolAt(it, 4)) {
      wchar_t* name = nullptr;
      wchar_t* value = nullptr;
      if (failed(comCall(it, 3, &name, &value))) break;
      std::string n = win32::takeWstr(name);
      // Names are canonicalised and repeats append, so two headers differing only in case end up
      // as two values under one key.
      out[http::CanonicalHeaderKey(n)].push_back(win32::takeWstr(value));
      BOOL more = FALSE;
      if (failed(comCall(it, 5, &more))) break;
    }
    release(it);
  }
  release(headers);
  return out;
}

// ---------------------------------------------------------------- the events

void navigationStarting(window& w, void* args) {
  platform::Navigation nav;
  // The URL goes through appURL before the handler sees it; IsMainFrame is always set true here.
  nav.URL = appURL(w, stringAt(args, 3));
  nav.IsMainFrame = true;
  nav.UserInitiated = boolAt(args, 4);
  // Reads and clears the programmatic flag in one step, so IsReload is true only for the first
  // navigation after the flag was set.
  nav.IsReload = std::exchange(w.programmatic, false);
  if (w.h.WillNavigate(nav)) {
    w.loading = true;
    w.h.NavigationStarted(nav.URL);
  } else {
    // A refused navigation is cancelled on the args; loading is left as it was and
    // NavigationStarted is not raised.
    comCall(args, 8, BOOL{TRUE});
  }
}

void navigationCompleted(window& w, void* args) {
  // Cleared on success and failure alike, including the replaced navigation skipped below.
  w.loading = false;
  if (boolAt(args, 3)) {
    w.h.LoadFinished();
    return;
  }
  const int status = intAt(args, 4);
  if (status == 13) return;  // the navigation was replaced by another one
  // The message carries the raw status number, e.g. 6 gives "navigation failed
  // (COREWEBVIEW2_WEB_ERROR_STATUS 6)".
  w.h.LoadFailed(w.URL(), status, "navigation failed (COREWEBVIEW2_WEB_ERROR_STATUS " + std::to_string(status) + ")");
}

void webMessage(window& w, void* args) {
  wchar_t* raw = nullptr;
  if (failed(comCall(args, 5, &raw))) return;  // not a string
  std::string text = win32::takeWstr(raw);

  std::vector<std::string> paths;
  // File paths are read only when the newer argument interface is offered; objects that are not
  // files, or have empty paths, are skipped, and each interface obtained is released.
  if (void* args2 = queryInterface(args, IID_ICoreWebView2WebMessageReceivedEventArgs2); args2 != nullptr) {
    void* objects = nullptr;
    if (SUCCEEDED(comCall(args2, 6, &objects)) && objects != nullptr) {
      const std::uint32_t count = uintAt(objects, 3);
      for (std::uint32_t i = 0; i < count; ++i) {
        void* object = nullptr;
        if (failed(comCall(objects, 4, i, &object)) || object == nullptr) continue;
        if (void* file = queryInterface(object, IID_ICoreWebView2File); file != nullptr) {
          if (std::string path = stringAt(file, 3); !path.empty()) paths.push_back(std::move(path));
          release(file);
        }
        release(object);
      }
      release(objects);
    }
    release(args2);
  }
  // dropped is replaced only when a path was found, so a plain message leaves an earlier list in
  // place; it is set before Message so the handler can read it.
  if (!paths.empty()) w.dropped = std::move(paths);
  w.h.Message(text);
}

void newWindowRequested(window& w, void* args) {
  // The runtime's own new window is always suppressed; the URL is loaded only if NewWindow returns
  // one of this backend's windows.
  comCall(args, 6, BOOL{TRUE});
  platform::NewWindowRequest req;
  req.URL = appURL(w, stringAt(args, 3));
  void* features = nullptr;
  if (SUCCEEDED(comCall(args, 10, &features)) && features != nullptr) {
    // Size and position are copied only when their flags are set; otherwise req keeps its
    // defaults.
    if (boolAt(features, 4)) {
      req.Width = static_cast<int>(uintAt(features, 8));
      req.Height = static_cast<int>(uintAt(features, 7));
    }
    if (boolAt(features, 3)) {
      req.X = static_cast<int>(uintAt(features, 5));
      req.Y = static_cast<int>(uintAt(features, 6));
    }
    release(features);
  }
  if (auto* opened = dynamic_cast<window*>(w.h.NewWindow(req)); opened != nullptr) opened->LoadURL(req.URL);
}

void permissionRequested(window& w, void* args) {
  static constexpr std::string_view kinds[] = {"", "microphone", "camera", "geolocation", "notifications"};
  const int kind = intAt(args, 4);
  // Only kinds 1 to 4 have names in the table; any other kind returns without calling the handler
  // or setting a state.
  if (kind < 1 || kind > 4) return;
  const std::string uri = appURL(w, stringAt(args, 3));
  std::string origin = uri;
  if (auto u = http::URL::Parse(uri)) origin = u->Scheme + "://" + u->Host;
  const bool allowed = w.h.PermissionRequested({std::string(kinds[kind])}, origin);
  comCall(args, 7, allowed ? 1 : 2);
}

void downloadStarting(window& w, void* args) {
  void* op = nullptr;
  if (failed(comCall(args, 3, &op)) || op == nullptr) return;
  const std::string uri = stringAt(op, 9);
  // A download from one of the window's own schemes is cancelled and handed to SchemeDownload, as
  // Finish does for document downloads.
  if (std::string url = appURL(w, uri); url != uri) {
    comCall(args, 5, BOOL{TRUE});
    w.h.SchemeDownload(url);
    release(op);
    return;
  }
  // Only the file name of the suggested path is passed on, e.g. "C:\dl\report.pdf" gives
  // "report.pdf".
  const std::string suggested = detail::utf8Path(detail::pathFromUtf8(stringAt(args, 6)).filename());
  const std::string path = w.h.DownloadStarted(uri, suggested);
  comCall(args, 9, BOOL{TRUE});
  // An empty path from DownloadStarted cancels the download.
  if (path.empty()) {
    comCall(args, 5, BOOL{TRUE});
    release(op);
    return;
  }
  std::error_code ignored;
  // Any file already at the chosen path is removed first, errors ignored.
  std::filesystem::remove(detail::pathFromUtf8(path), ignored);
  comCall(args, 7, win32::u16(path).c_str());
  // The operation raises its state changes with itself as the sender.
  onEvent(w, op, 7, [uri, path](window& live, void* operation, void*) {
    switch (intAt(operation, 16)) {
      case 1:
        live.h.DownloadFinished(uri, path,
                                Error(fmt::format("wexa: download interrupted (reason {})", intAt(operation, 17))));
        break;
      case 2:
        live.h.DownloadFinished(uri, path, std::nullopt);
        break;
      default:
        break;
    }
  });
  release(op);
}

void processFailed(window& w, void* args) {
  // Reasons 1 and 3 both count as a crash; unknown reasons raise nothing.
  switch (intAt(args, 3)) {
    case 0:
      w.h.RenderProcessGone("browser-exited");
      break;
    case 1:
    case 3:
      w.h.RenderProcessGone("crashed");
      break;
    case 2:
      w.h.RenderProcessGone("unresponsive");
      break;
    default:
      break;
  }
}

void resourceRequested(window& w, void* args) {
  void* request = nullptr;
  // Only an exact S_OK counts here, so any other success code also leaves the request alone.
  if (comCall(args, 3, &request) != S_OK || request == nullptr) return;
  const std::string uri = stringAt(request, 3);

  // A document given to LoadHTML, served once.
  if (auto it = w.htmlFor.find(uri); it != w.htmlFor.end()) {
    const std::string html = std::move(it->second);
    w.htmlFor.erase(it);
    respond(w, args, nullptr, 200, {{"Content-Type", {"text/html; charset=utf-8"}}},
            {reinterpret_cast<const std::uint8_t*>(html.data()), html.size()});
    release(request);
    return;
  }

  std::string url = appURL(w, uri);
  // URLs that appURL leaves unchanged are not the window's own and are left to the runtime.
  if (url == uri) {
    release(request);
    return;
  }
  platform::SchemeRequest req;
  req.Method = stringAt(request, 5);
  req.URL = url;
  req.Headers = requestHeaders(request);
  void* content = nullptr;
  // The request body is read fully into memory before the handler runs.
  if (comCall(request, 7, &content) == S_OK && content != nullptr) {
    const std::vector<std::uint8_t> bytes = readStream(content);
    req.RequestBody = std::make_shared<http::MemoryBody>(std::string(bytes.begin(), bytes.end()));
    release(content);
  }
  release(request);

  void* deferral = nullptr;
  // Without a deferral no responder is created and the request is left to the runtime.
  if (comCall(args, 6, &deferral) != S_OK || deferral == nullptr) return;
  comCall<ULONG>(args, 1);  // AddRef: held until the answer is sent
  std::stop_source cancel;
  req.Context = cancel.get_token();
  // Only a value of 1 marks a document, which Finish needs for its download rule.
  const bool document = intAt(args, 7) == 1;
  req.Responder =
      std::make_shared<schemeResponse>(w.weak_from_this(), args, deferral, std::move(cancel), std::move(url), document);
  // The handler may answer now or later; the responder's references keep args and the deferral
  // valid until Finish or Fail.
  w.h.SchemeRequest(std::move(req));
}

}  // namespace

void addWebViewEvents(window& w) {
  void* wv = w.webview;
  onEvent(w, wv, 7, navigationStarting);
  onEvent(w, wv, 9, [](window& win, void*) { win.h.NavigationCommitted(win.URL()); });
  onEvent(w, wv, 15, navigationCompleted);
  onEvent(w, wv, 46, [](window& win, void*) {
    wchar_t* title = nullptr;
    comCall(win.webview, 48, &title);
    win.h.TitleChanged(win32::takeWstr(title));
  });
  onEvent(w, wv, 34, webMessage);
  onEvent(w, wv, 44, newWindowRequested);
  onEvent(w, wv, 23, permissionRequested);
  // Downloads are hooked only when the web view offers this interface; the query's reference is
  // released once the handler is registered.
  if (void* wv4 = queryInterface(wv, IID_ICoreWebView2_4); wv4 != nullptr) {
    onEvent(w, wv4, 75, downloadStarting);
    release(wv4);
  }
  onEvent(w, wv, 59, [](window& win, void*) { win.h.ClosedByPage(); });
  onEvent(w, wv, 25, processFailed);
  onEvent(w, wv, 55, resourceRequested);
}

void addAcceleratorEvent(window& w) {
  onEvent(w, w.controller, 19, [](window& win, void* args) {
    const int kind = intAt(args, 3);
    if (kind != 0 && kind != 2) return;  // key down, system key down
    // A key that runAccelerator handles is marked as handled on the args.
    if (runAccelerator(win, uintAt(args, 4))) comCall(args, 8, BOOL{TRUE});
  });
}

}  // namespace wexa::windows
