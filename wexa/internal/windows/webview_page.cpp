// Operations on a window's page: loading, history, script evaluation,
// zoom, user agent, DevTools, capture, printing and PDF output. Calls that
// want a result are numbered and kept in the window's `calls` until their
// completion arrives or the window is destroyed, whichever comes first.
#include <memory>
#include <utility>

#include "wexa/base64.hpp"
#include "wexa/http_url.hpp"
#include "wexa/internal/windows/com.hpp"
#include "wexa/internal/windows/webview.hpp"
#include "wexa/json.hpp"

namespace wexa::windows {

namespace {

// Both functions are looked up by name in ole32.dll through `win32::Proc`.
const win32::Proc<decltype(::CreateStreamOnHGlobal)> CreateStreamOnHGlobal{L"ole32.dll", "CreateStreamOnHGlobal"};
const win32::Proc<decltype(::GetHGlobalFromStream)> GetHGlobalFromStream{L"ole32.dll", "GetHGlobalFromStream"};

// Takes the call's entry out of `calls`; empty when it is gone already.
callDone takeCall(window& w, int id) {
  // Because the entry is removed, each callback runs at most once, whichever of the completion, an
  // issue failure or `failCalls` reaches it first. Id 0 is never stored, so it always yields an
  // empty callback.
  auto it = w.calls.find(id);
  if (it == w.calls.end()) return nullptr;
  callDone done = std::move(it->second);
  w.calls.erase(it);
  return done;
}

// The whole memory of an HGLOBAL stream.
platform::Bytes streamBytes(void* stream) {
  HGLOBAL memory = nullptr;
  // Returns no bytes when the stream has no memory handle or the memory cannot be locked.
  if (failed(GetHGlobalFromStream(static_cast<IStream*>(stream), &memory)) || memory == nullptr) return {};
  const SIZE_T size = ::GlobalSize(memory);
  const void* p = ::GlobalLock(memory);
  if (p == nullptr) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(p);
  platform::Bytes out(bytes, bytes + size);
  ::GlobalUnlock(memory);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- DevTools protocol calls

int addCall(window& w, callDone done) {
  // The pre-increment makes the first id 1, which keeps 0 free to mean "no callback".
  const int id = ++w.nextCall;
  w.calls[id] = std::move(done);
  return id;
}

void devtools(window& w, const std::string& method, const std::string& params, callDone done) {
  // Without a callback the call is issued with id 0, and its completion is then ignored.
  issueDevtools(w, method, params, done ? addCall(w, std::move(done)) : 0);
}

void issueDevtools(window& w, const std::string& method, const std::string& params, int id) {
  if (w.webview == nullptr) {
    // With no web view, a numbered call fails at once with `windowDestroyed`.
    if (callDone d = takeCall(w, id)) d({}, Error(std::string(windowDestroyed)));
    return;
  }
  // The completion holds only a weak reference, so if the window is gone by then it does nothing.
  std::weak_ptr<window> weak = w.weak_from_this();
  const std::wstring m = win32::u16(method);
  const std::wstring p = win32::u16(params);
  const HRESULT hr = withHandler(
      [weak, id, method](std::uintptr_t a, std::uintptr_t result) {
        auto live = weak.lock();
        if (live == nullptr || id == 0) return;
        callDone done = takeCall(*live, id);
        if (!done) return;
        // The handler's first argument carries the call's HRESULT and the second the result text.
        const auto status = static_cast<HRESULT>(a);
        if (failed(status)) {
          done({}, hresultError(method, status));
        } else {
          // The result text belongs to the runtime.
          done(win32::wstr(reinterpret_cast<const wchar_t*>(result)), std::nullopt);
        }
      },
      [&](handler* h) { return comCall(w.webview, 36, m.c_str(), p.c_str(), h); });
  if (failed(hr)) {
    // If the call could not be issued, it fails now; `takeCall` ensures the callback cannot also
    // run from a later completion.
    if (callDone d = takeCall(w, id)) d({}, hresultError(method, hr));
  }
}

void failCalls(window& w) {
  // The map is swapped out before the loop, so callbacks that add or take calls while it runs work
  // on a fresh map.
  auto calls = std::exchange(w.calls, {});
  for (auto& [id, done] : calls) done({}, Error(std::string(windowDestroyed)));
}

// Example: `{"result":{"value":"x"}}` gives "x", while a value that is not a string gives an empty
// string. With `exceptionDetails`, the error is the exception's description, otherwise its text,
// otherwise an empty message.
Result<std::string> evaluationResult(std::string_view text) {
  auto parsed = parseJSON(text);  // nesting bounded: the value comes from the page
  if (!parsed) return fail("wexa: malformed evaluation result: " + parsed.error());
  const JSON& j = *parsed;
  if (!j.is_object()) return fail("wexa: malformed evaluation result: not an object");
  if (auto d = j.find("exceptionDetails"); d != j.end() && d->is_object()) {
    std::string message;
    if (auto e = d->find("exception"); e != d->end() && e->is_object()) {
      if (auto desc = e->find("description"); desc != e->end() && desc->is_string()) message = desc->get<std::string>();
    }
    if (message.empty()) {
      if (auto t = d->find("text"); t != d->end() && t->is_string()) message = t->get<std::string>();
    }
    return fail(std::move(message));
  }
  if (auto r = j.find("result"); r != j.end() && r->is_object()) {
    if (auto v = r->find("value"); v != r->end() && v->is_string()) return v->get<std::string>();
  }
  return std::string();
}

// A missing or non-string "data" member decodes as an empty string.
Result<std::vector<std::uint8_t>> pdfResult(std::string_view text) {
  auto parsed = parseJSON(text);
  if (!parsed) return fail("wexa: malformed PDF result: " + parsed.error());
  const JSON& j = *parsed;
  if (!j.is_object()) return fail("wexa: malformed PDF result: not an object");
  std::string data;
  if (auto d = j.find("data"); d != j.end() && d->is_string()) data = d->get<std::string>();
  return decodeBase64(data);
}

// Backslashes become slashes and a slash is put in front, so `C:\a\b.txt` becomes the path
// `/C:/a/b.txt`; escaping is left to `http::URL::String`.
std::string fileURL(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  http::URL u;
  u.Scheme = "file";
  u.Path = "/" + p;
  return u.String();
}

// ---------------------------------------------------------------- loading

void window::LoadURL(const std::string& url) {
  whenReady([this, url] {
    // Marks the coming navigation as the program's own; the events tests show it reported as
    // reload=1.
    programmatic = true;
    comCall(webview, 5, win32::u16(webURL(*this, url)).c_str());
  });
}

void window::LoadFile(const std::string& path, const std::string&) { LoadURL(fileURL(path)); }

void window::LoadHTML(const std::string& html, const std::string& baseURL) {
  whenReady([this, html, baseURL] {
    programmatic = true;
    if (baseURL.empty()) {
      // With no base URL the HTML is given to the web view directly, and nothing is stored.
      comCall(webview, 6, win32::u16(html).c_str());
      return;
    }
    const std::string u = webURL(*this, baseURL);
    // Kept so that the first request for `u` is answered with this HTML; the events tests show
    // later requests are not.
    htmlFor[u] = html;
    // If `appURL` leaves `u` unchanged, `u` is not a scheme URL, so it needs its own request
    // filter.
    if (appURL(*this, u) == u) addFilter(*this, u);
    comCall(webview, 5, win32::u16(u).c_str());
  });
}

void window::Reload(bool ignoreCache) {
  whenReady([this, ignoreCache] {
    if (ignoreCache) {
      // Reloading without the cache goes through the DevTools protocol with no callback.
      devtools(*this, "Page.reload", R"({"ignoreCache":true})", nullptr);
    } else {
      comCall(webview, 31);
    }
  });
}

void window::StopLoading() {
  whenReady([this] { comCall(webview, 43); });
}

void window::GoBack() {
  whenReady([this] { comCall(webview, 40); });
}

void window::GoForward() {
  whenReady([this] { comCall(webview, 41); });
}

bool window::CanGoBack() {
  BOOL can = FALSE;
  // Stays false when there is no web view or when the call leaves `can` untouched.
  if (webview != nullptr) comCall(webview, 38, &can);
  return can != FALSE;
}

bool window::CanGoForward() {
  BOOL can = FALSE;
  if (webview != nullptr) comCall(webview, 39, &can);
  return can != FALSE;
}

bool window::IsLoading() { return loading; }

std::string window::URL() {
  if (webview == nullptr) return {};
  wchar_t* source = nullptr;
  if (failed(comCall(webview, 4, &source))) return {};
  // Returns empty if there is no web view or the source cannot be read; otherwise the source is
  // mapped back to its application URL.
  return appURL(*this, win32::takeWstr(source));
}

// ---------------------------------------------------------------- user agent and zoom

void window::SetUserAgent(const std::string& ua) {
  whenReady([this, ua] {
    if (void* s2 = queryInterface(settings, IID_ICoreWebView2Settings2); s2 != nullptr) {
      comCall(s2, 22, win32::u16(ua).c_str());
      release(s2);
    }
  });
}

std::string window::UserAgent() {
  // Before `settings` exist, the configured option is returned. If the settings interface is
  // unavailable, the result is empty.
  if (settings == nullptr) return opts.UserAgent;
  void* s2 = queryInterface(settings, IID_ICoreWebView2Settings2);
  if (s2 == nullptr) return {};
  wchar_t* ua = nullptr;
  comCall(s2, 21, &ua);
  release(s2);
  return win32::takeWstr(ua);
}

void window::SetZoom(double factor) {
  // Stored at once so that `Zoom()` reports the new factor even before the web view is ready.
  zoom = factor;
  whenReady([this, factor] { comCall(controller, 8, factor); });
}

double window::Zoom() { return zoom; }

// ---------------------------------------------------------------- scripts

void window::Eval(const std::string& script) {
  whenReady([this, script] {
    // The completion handler ignores its arguments, so the script's result and errors are dropped.
    withHandler([](std::uintptr_t, std::uintptr_t) {},
                [&](handler* callback) { return comCall(webview, 29, win32::u16(script).c_str(), callback); });
  });
}

void window::Print() { Eval("window.print()"); }

void window::CallAsyncFunction(const std::string& body, std::function<void(Result<std::string>)> done) {
  if (closed) {
    done(fail(std::string(windowDestroyed)));
    return;
  }
  // The body is wrapped in an async arrow function so it can use await and return. `awaitPromise`
  // and `returnByValue` make the settled value come back as the result.
  const std::string params = JSON{
      {"expression", "(async () => {\n" + body + "\n})()"},
      {"awaitPromise", true},
      {"returnByValue", true}}.dump();
  // Numbered before `whenReady`, so `failCalls` can still fail it if the window goes away before
  // set-up.
  const int id = addCall(*this, [done = std::move(done)](std::string result, std::optional<Error> error) {
    if (error) {
      done(fail(std::move(*error)));
    } else {
      done(evaluationResult(result));
    }
  });
  // A surface window never answers; its callback runs when it is destroyed.
  whenReady([this, params, id] { issueDevtools(*this, "Runtime.evaluate", params, id); });
}

// ---------------------------------------------------------------- DevTools

void window::OpenDevTools() {
  // Does nothing unless DevTools were enabled in the options.
  if (!opts.DevTools) return;
  whenReady([this] {
    comCall(webview, 51);
    devTools = true;
  });
}

// The runtime offers no way to close the DevTools window.
void window::CloseDevTools() {}

bool window::IsDevToolsOpened() { return devTools; }

// ---------------------------------------------------------------- capture and printing

void window::CapturePage(std::function<void(Result<platform::Bytes>)> done) {
  if (closed) {
    done(fail(std::string(windowDestroyed)));
    return;
  }
  // Numbered now, so that destroying the window fails the capture.
  const int id = addCall(*this, [done](std::string, std::optional<Error> error) {
    done(fail(error ? std::move(*error) : Error(std::string(windowDestroyed))));
  });
  whenReady([this, id, done = std::move(done)] {
    IStream* stream = nullptr;
    if (const HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream); failed(hr)) {
      // Reports through `done` only if the entry was still present; `takeCall` returns empty after
      // `failCalls`.
      if (takeCall(*this, id)) done(fail(hresultError("CreateStreamOnHGlobal", hr)));
      return;
    }
    // The stream goes with the completion handler, also when the runtime
    // drops the handler without calling it.
    const std::shared_ptr<void> held(stream, [](void* p) { release(p); });
    std::weak_ptr<window> weak = weak_from_this();
    const HRESULT hr = withHandler(
        [weak, id, held, done](std::uintptr_t a, std::uintptr_t) {
          auto live = weak.lock();
          if (live != nullptr && takeCall(*live, id)) {
            const auto status = static_cast<HRESULT>(a);
            if (failed(status)) {
              done(fail(hresultError("CapturePreview", status)));
            } else {
              done(streamBytes(held.get()));
            }
          }
        },
        [&](handler* callback) { return comCall(webview, 30, 0, static_cast<void*>(stream), callback); });
    // A failure to issue the capture is reported once, and only while the entry is still present.
    if (failed(hr) && takeCall(*this, id)) done(fail(hresultError("CapturePreview", hr)));
  });
}

void window::PrintToPDF(const platform::PDFOptions& o, std::function<void(Result<platform::Bytes>)> done) {
  // `preferCSSPageSize` is fixed to false, so the page size always comes from the options.
  const std::string params =
      JSON{{"landscape", o.Landscape},       {"printBackground", o.Background}, {"paperWidth", o.PageWidth},
           {"paperHeight", o.PageHeight},    {"marginTop", o.MarginTop},        {"marginRight", o.MarginRight},
           {"marginBottom", o.MarginBottom}, {"marginLeft", o.MarginLeft},      {"preferCSSPageSize", false}}
          .dump();
  const int id = addCall(*this, [done = std::move(done)](std::string result, std::optional<Error> error) {
    if (error) {
      // Errors keep their cause and gain a prefix naming the PDF output.
      done(fail(Error::wrap("wexa: printing to PDF: " + error->message(), *error)));
      return;
    }
    done(pdfResult(result));
  });
  // Issued at once when the web view is there; before set-up it waits for
  // it, and a window destroyed first fails it.
  if (webview != nullptr || closed) {
    issueDevtools(*this, "Page.printToPDF", params, id);
  } else {
    whenReady([this, params, id] { issueDevtools(*this, "Page.printToPDF", params, id); });
  }
}

}  // namespace wexa::windows
