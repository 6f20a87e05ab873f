// The fake runtime's browser objects: the exported environment creation,
// the environment, controller, web view, settings, profile and resource
// response, each answering the slots the backend calls (every other slot of
// the interface answers E_NOTIMPL). Completions are posted, never run inside
// the call.
#include <objbase.h>

#include <cstdio>

#include "wexa/internal/windows/testing/fake_webview2.hpp"
#include "wexa/internal/windows/testing/fake_webview2/fake.hpp"

namespace fakewv {

const GUID iidController2 = {0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
const GUID iidSettings2 = {0xEE9A0F68, 0xF46C, 0x4E32, {0xAC, 0x23, 0xEF, 0x8C, 0xAC, 0x22, 0x4D, 0x2A}};
const GUID iidWebMessageArgs2 = {0x06FC7AB7, 0xC90C, 0x4297, {0x93, 0x89, 0x33, 0xCA, 0x01, 0xCF, 0x6D, 0x5E}};
const GUID iidFile = {0xF2C19559, 0x6BC1, 0x4583, {0xA7, 0x57, 0x90, 0x02, 0x1B, 0xE9, 0xAF, 0xEC}};
const GUID iidWebView4 = {0x20D02D59, 0x6DF2, 0x42DC, {0xBD, 0x06, 0xF9, 0x8A, 0x69, 0x4B, 0x13, 0x02}};
const GUID iidWebView13 = {0xF75F09A8, 0x667E, 0x4983, {0x88, 0xD6, 0xC8, 0x77, 0x3F, 0x31, 0x5E, 0x84}};
const GUID iidProfile2 = {0xFA740D4B, 0x5EAE, 0x4344, {0xA8, 0xAD, 0x74, 0xBE, 0x31, 0x92, 0x53, 0x97}};

namespace {

// Turns integer arguments into journal text; BOOLs, formats, reasons and colour bytes all go
// through it, so a BOOL TRUE is journaled as 1.
std::string num(long long v) { return std::to_string(v); }

// Formats a pointer with %p, so the parent window in a CreateCoreWebView2Controller entry is
// journaled as its handle value, unquoted.
std::string hex(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// Posts the completion (hr, value) of `handler`, keeping the handler until then.
void complete(void* handler, HRESULT h, std::uintptr_t value = 0) {
  // The extra reference keeps the handler alive if the caller releases it before the posted
  // completion runs; the lambda drops it after invoking.
  addRef(handler);
  post([handler, h, value] {
    invoke(handler, hr(h), value);
    releaseObject(handler);
  });
}

// Posts a completion whose result is a string that lives until the handler returns.
void completeText(void* handler, HRESULT h, std::wstring result) {
  addRef(handler);
  // The string is moved into the lambda, so its c_str() stays valid while the handler runs and is
  // freed right after; a handler that needs the text later must copy it.
  post([handler, h, result = std::move(result)] {
    invoke(handler, hr(h), reinterpret_cast<std::uintptr_t>(result.c_str()));
    releaseObject(handler);
  });
}

// A method that takes one BOOL, recorded under its name.
template <int S>
void boolPut(Kind& k, const char* name) {
  // The slot function is a captureless lambda turned into a plain function pointer, so it cannot
  // capture `name`; it finds the name again through the object's kind under S.
  k.methods[S] = name;
  setSlot(k, S, [](void* p, BOOL v) -> HRESULT {
    record(self<Obj>(p), self<Obj>(p)->kind->methods.at(S).c_str(), num(v));
    return S_OK;
  });
}

struct Settings : Obj {
  using Obj::Obj;
  // What get_UserAgent answers until put_UserAgent replaces it; each Settings object keeps its own
  // value.
  std::wstring userAgent = L"FakeWebView/1.0";
};

const Kind& settingsKind() {
  static const Kind kind = [] {
    // Apart from the three IUnknown slots, only the slots set below answer; every other of the 23
    // returns E_NOTIMPL.
    Kind k = makeKind("Settings", 23, {&iidSettings2});
    boolPut<4>(k, "put_IsScriptEnabled");
    boolPut<6>(k, "put_IsWebMessageEnabled");
    boolPut<8>(k, "put_AreDefaultScriptDialogsEnabled");
    boolPut<10>(k, "put_IsStatusBarEnabled");
    boolPut<12>(k, "put_AreDevToolsEnabled");
    boolPut<14>(k, "put_AreDefaultContextMenusEnabled");
    boolPut<18>(k, "put_IsZoomControlEnabled");
    // dup allocates with CoTaskMemAlloc, so the caller owns the returned string and frees it, as
    // COM out-strings require.
    setSlot(k, 21, [](void* p, wchar_t** out) -> HRESULT {
      record(self<Obj>(p), "get_UserAgent");
      *out = dup(self<Settings>(p)->userAgent);
      return S_OK;
    });
    setSlot(k, 22, [](void* p, const wchar_t* ua) -> HRESULT {
      record(self<Obj>(p), "put_UserAgent", text(ua));
      // A null user agent is stored as empty, so a later get_UserAgent returns an empty string,
      // not the default.
      self<Settings>(p)->userAgent = ua ? ua : L"";
      return S_OK;
    });
    return k;
  }();
  return kind;
}

const Kind& profileKind() {
  static const Kind kind = [] {
    Kind k = makeKind("Profile", 13, {&iidProfile2});
    setSlot(k, 12, [](void* p, void* handler) -> HRESULT {
      record(self<Obj>(p), "ClearBrowsingDataAll");
      // A failing clearCall is returned at once and nothing is posted; otherwise the handler, if
      // any, later receives clearCompletion, and a null handler is accepted with nothing posted.
      if (FAILED(config().clearCall)) return config().clearCall;
      if (handler) complete(handler, config().clearCompletion);
      return S_OK;
    });
    return k;
  }();
  return kind;
}

const Kind& responseKind() {
  // Only the three IUnknown slots answer on this kind; every other of its 10 slots returns
  // E_NOTIMPL.
  static const Kind k = makeKind("WebResourceResponse", 10);
  return k;
}

// ExecuteScript and CallDevToolsProtocolMethod: answered now or kept waiting.
HRESULT call(void* p, void* handler, bool devTools) {
  WebView* w = self<WebView>(p);
  // A closed web view refuses before anything is queued or posted.
  if (w->closed) return closedError;
  // Without a handler there is nobody to answer, so the call succeeds and nothing waits.
  if (!handler) return S_OK;
  if (config().autoAnswer) {
    // Automatic mode posts the configured text, "null" for scripts and "{}" for DevTools calls
    // unless fakeWebView2_autoAnswer set others.
    completeText(handler, S_OK, devTools ? config().devToolsResult : config().scriptResult);
  } else {
    // Manual mode keeps one reference per waiting call until fakeWebView2_completeCall or close()
    // drops it; calls are appended, so they are answered oldest first.
    addRef(handler);
    w->waiting.push_back({handler});
  }
  return S_OK;
}

template <int S>
void plain(Kind& k, const char* name) {
  // Such a method only journals itself; it returns closedError once the object is closed and S_OK
  // before.
  k.methods[S] = name;
  setSlot(k, S, [](void* p) -> HRESULT {
    record(self<Obj>(p), self<Obj>(p)->kind->methods.at(S).c_str());
    return self<Obj>(p)->closed ? closedError : S_OK;
  });
}

const Kind& webViewKind() {
  static const Kind kind = [] {
    // 106 slots so that slot 105, get_Profile, fits in the table.
    Kind k = makeKind("WebView", 106, {&iidWebView4, &iidWebView13});
    setSlot(k, 3, [](void* p, void** out) -> HRESULT {
      record(self<Obj>(p), "get_Settings");
      WebView* w = self<WebView>(p);
      // Settings are made on the first get_Settings and cached; each call adds a reference for the
      // caller while the web view keeps its own until it is destroyed.
      if (!w->settings) w->settings = make<Settings>(settingsKind());
      addRef(w->settings);
      *out = w->settings;
      return S_OK;
    });
    setSlot(k, 4, [](void* p, wchar_t** out) -> HRESULT {
      record(self<Obj>(p), "get_Source");
      *out = dup(self<WebView>(p)->source);
      return S_OK;
    });
    setSlot(k, 5, [](void* p, const wchar_t* uri) -> HRESULT {
      record(self<Obj>(p), "Navigate", text(uri));
      // A null URI is refused before the source changes.
      if (!uri) return E_INVALIDARG;
      // The source is stored before the closed check, so even a Navigate refused on a closed view
      // changes what get_Source answers.
      self<WebView>(p)->source = uri;
      if (self<Obj>(p)->closed) return closedError;
      // Every accepted Navigate is reported to the autopilot, which acts only on the first one and
      // only when its environment variable names a folder.
      autopilotNavigated(self<WebView>(p), uri);
      return S_OK;
    });
    setSlot(k, 6, [](void* p, const wchar_t* html) -> HRESULT {
      record(self<Obj>(p), "NavigateToString", text(html));
      return self<Obj>(p)->closed ? closedError : S_OK;
    });
    // These numbers are the add_ slots that fakeWebView2_handlerCount takes as addSlot.
    eventSlots<7>(k, "NavigationStarting");
    eventSlots<9>(k, "ContentLoading");
    eventSlots<15>(k, "NavigationCompleted");
    eventSlots<23>(k, "PermissionRequested");
    eventSlots<25>(k, "ProcessFailed");
    setSlot(k, 27, [](void* p, const wchar_t* script, void* handler) -> HRESULT {
      record(self<Obj>(p), "AddScriptToExecuteOnDocumentCreated", text(script));
      // One counter for all web views, never reset, so ids run "script1", "script2", ... across
      // the whole process.
      static int next = 0;
      if (handler) completeText(handler, S_OK, L"script" + std::to_wstring(++next));
      return S_OK;
    });
    setSlot(k, 29, [](void* p, const wchar_t* script, void* handler) -> HRESULT {
      record(self<Obj>(p), "ExecuteScript", text(script));
      return call(p, handler, false);
    });
    setSlot(k, 30, [](void* p, int format, void* stream, void* handler) -> HRESULT {
      record(self<Obj>(p), "CapturePreview", num(format));
      if (!stream || !handler) return E_INVALIDARG;
      // Stream and handler are both kept until the posted work has written and completed.
      addRef(stream);
      addRef(handler);
      post([stream, handler] {
        static const char png[] = "\x89PNG fake";
        using Write = HRESULT (*)(void*, const void*, ULONG, ULONG*);
        // Slot 4 of an IStream is ISequentialStream::Write; sizeof png - 1 leaves out the array's
        // terminating NUL.
        reinterpret_cast<Write>((*static_cast<void***>(stream))[4])(stream, png, sizeof png - 1, nullptr);
        invoke(handler, hr(S_OK), 0);
        releaseObject(handler);
        releaseObject(stream);
      });
      return S_OK;
    });
    plain<31>(k, "Reload");
    eventSlots<34>(k, "WebMessageReceived");
    setSlot(k, 36, [](void* p, const wchar_t* method, const wchar_t* params, void* handler) -> HRESULT {
      record(self<Obj>(p), "CallDevToolsProtocolMethod", text(method) + ", " + text(params));
      return call(p, handler, true);
    });
    setSlot(k, 38, [](void* p, BOOL* out) -> HRESULT {
      record(self<Obj>(p), "get_CanGoBack");
      *out = self<WebView>(p)->canGoBack;
      return S_OK;
    });
    setSlot(k, 39, [](void* p, BOOL* out) -> HRESULT {
      record(self<Obj>(p), "get_CanGoForward");
      *out = self<WebView>(p)->canGoForward;
      return S_OK;
    });
    plain<40>(k, "GoBack");
    plain<41>(k, "GoForward");
    plain<43>(k, "Stop");
    eventSlots<44>(k, "NewWindowRequested");
    eventSlots<46>(k, "DocumentTitleChanged");
    setSlot(k, 48, [](void* p, wchar_t** out) -> HRESULT {
      record(self<Obj>(p), "get_DocumentTitle");
      *out = dup(self<WebView>(p)->title);
      return S_OK;
    });
    plain<51>(k, "OpenDevToolsWindow");
    eventSlots<55>(k, "WebResourceRequested");
    setSlot(k, 57, [](void* p, const wchar_t* uri, int context) -> HRESULT {
      // The filter is only journaled; nothing here stores it.
      record(self<Obj>(p), "AddWebResourceRequestedFilter", text(uri) + ", " + num(context));
      return S_OK;
    });
    eventSlots<59>(k, "WindowCloseRequested");
    eventSlots<75>(k, "DownloadStarting");
    setSlot(k, 105, [](void* p, void** out) -> HRESULT {
      record(self<Obj>(p), "get_Profile");
      WebView* w = self<WebView>(p);
      // The profile is made and cached the same way as the settings, as a plain Obj of
      // profileKind.
      if (!w->profile) w->profile = make<Obj>(profileKind());
      addRef(w->profile);
      *out = w->profile;
      return S_OK;
    });
    return k;
  }();
  return kind;
}

// Received by value by put_DefaultBackgroundColor, so the field order a, r, g, b must match the
// struct the backend passes.
struct Color {
  BYTE a, r, g, b;
};

const Kind& controllerKind() {
  static const Kind kind = [] {
    Kind k = makeKind("Controller", 28, {&iidController2});
    boolPut<4>(k, "put_IsVisible");
    setSlot(k, 6, [](void* p, RECT r) -> HRESULT {
      record(self<Obj>(p), "put_Bounds", num(r.left) + ", " + num(r.top) + ", " + num(r.right) + ", " + num(r.bottom));
      return S_OK;
    });
    setSlot(k, 8, [](void* p, double zoom) -> HRESULT {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", zoom);
      record(self<Obj>(p), "put_ZoomFactor", buf);
      return S_OK;
    });
    setSlot(k, 12, [](void* p, int reason) -> HRESULT {
      record(self<Obj>(p), "MoveFocus", num(reason));
      return S_OK;
    });
    eventSlots<19>(k, "AcceleratorKeyPressed");
    plain<23>(k, "NotifyParentWindowPositionChanged");
    setSlot(k, 24, [](void* p) -> HRESULT {
      record(self<Obj>(p), "Close");
      Controller* c = self<Controller>(p);
      // Closing the controller drops its own event handlers, then closes its web view, whose later
      // plain methods return closedError; both objects live on while references remain.
      c->closed = true;
      c->events.clear();
      c->webview->close();
      return S_OK;
    });
    setSlot(k, 25, [](void* p, void** out) -> HRESULT {
      record(self<Obj>(p), "get_CoreWebView2");
      Controller* c = self<Controller>(p);
      // The caller gets the controller's own web view with a reference of its own.
      addRef(c->webview);
      *out = c->webview;
      return S_OK;
    });
    setSlot(k, 27, [](void* p, Color c) -> HRESULT {
      record(self<Obj>(p), "put_DefaultBackgroundColor",
             num(c.a) + ", " + num(c.r) + ", " + num(c.g) + ", " + num(c.b));
      return S_OK;
    });
    return k;
  }();
  return kind;
}

const Kind& environmentKind() {
  static const Kind kind = [] {
    Kind k = makeKind("Environment", 7);
    setSlot(k, 3, [](void* p, HWND parent, void* handler) -> HRESULT {
      record(self<Obj>(p), "CreateCoreWebView2Controller", hex(parent));
      if (!handler) return E_INVALIDARG;
      addRef(handler);
      post([handler, parent] {
        // The controller, and through its constructor its web view, is made only when the
        // completion runs, so fakeWebView2_webViewCount grows then, not at the call.
        Controller* c = make<Controller>();
        c->parent = parent;
        invoke(handler, hr(S_OK), reinterpret_cast<std::uintptr_t>(c));
        // The fake drops its hold after the handler has had the chance to keep its own reference.
        releaseObject(c);
        releaseObject(handler);
      });
      return S_OK;
    });
    setSlot(
        k, 4,
        [](void* p, void* content, int status, const wchar_t* reason, const wchar_t* headers, void** out) -> HRESULT {
          record(self<Obj>(p), "CreateWebResourceResponse",
                 std::string(content ? "stream" : "null") + ", " + num(status) + ", " + text(reason) + ", " +
                     text(headers));
          // The call is journaled even when it fails for a null out pointer.
          if (!out) return E_POINTER;
          *out = make<Response>(content, status, reason, headers);
          return S_OK;
        });
    return k;
  }();
  return kind;
}

}  // namespace

// Web views in creation order: the constructor appends, the destructor erases.
std::vector<WebView*>& webViews() {
  static std::vector<WebView*> all;
  return all;
}

WebView::WebView() : Obj(webViewKind()) { webViews().push_back(this); }

WebView::~WebView() {
  // close() runs first so event handlers and waiting calls are released before the settings,
  // profile and download go.
  close();
  std::erase(webViews(), this);
  releaseObject(settings);
  releaseObject(profile);
  releaseObject(download);
}

void WebView::close() {
  closed = true;
  events.clear();
  // The list is moved out before any release, so a Release that reaches back into this web view
  // sees no waiting calls; clear() then makes the moved-from vector certainly empty.
  auto calls = std::move(waiting);
  waiting.clear();
  for (Call& c : calls) releaseObject(c.handler);
}

// Each controller makes exactly one web view and gives it a back pointer.
Controller::Controller() : Obj(controllerKind()), webview(make<WebView>()) { webview->controller = this; }

Controller::~Controller() {
  // The back pointer is cleared before the release, because the web view may outlive the
  // controller through the backend's references; fakeWebView2_handlerCount then answers 0 for
  // controller events.
  webview->controller = nullptr;
  releaseObject(webview);
}

Response::Response(void* content, int s, const wchar_t* r, const wchar_t* h)
    : Obj(responseKind()), stream(content), status(s), reason(r ? r : L""), headers(h ? h : L"") {
  // The response holds the content stream for its own lifetime; addRef ignores a null stream.
  addRef(stream);
}

Response::~Response() { releaseObject(stream); }

}  // namespace fakewv

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(const wchar_t* browserFolder, const wchar_t* dataFolder, void* options,
                                             void* handler) {
  using namespace fakewv;
  record("Loader", "CreateCoreWebView2EnvironmentWithOptions",
         text(browserFolder) + ", " + text(dataFolder) + ", " + (options ? "options" : "null"));
  if (!handler) return E_INVALIDARG;
  const HRESULT failure = config().failEnvironment;
  // The failure is consumed here, so only the next creation fails.
  config().failEnvironment = S_OK;
  // With later 0 the failure is returned at once and the handler is never called; otherwise the
  // handler later receives the failure with a null environment.
  if (FAILED(failure) && !config().failLater) return failure;
  addRef(handler);
  post([handler, failure] {
    Obj* env = FAILED(failure) ? nullptr : make<Obj>(environmentKind());
    invoke(handler, hr(failure), reinterpret_cast<std::uintptr_t>(env));
    // releaseObject ignores the null environment of a failed creation.
    releaseObject(env);
    releaseObject(handler);
  });
  return S_OK;
}

FAKE_WEBVIEW2_API void fakeWebView2_failEnvironment(HRESULT hr, int later) {
  fakewv::config().failEnvironment = hr;
  fakewv::config().failLater = later != 0;
}

FAKE_WEBVIEW2_API std::size_t fakeWebView2_webViewCount(void) { return fakewv::webViews().size(); }

FAKE_WEBVIEW2_API void* fakeWebView2_webView(std::size_t index) {
  auto& all = fakewv::webViews();
  // The static_cast yields the Obj base pointer, the one the backend holds; an index past the end
  // gives null.
  return index < all.size() ? static_cast<fakewv::Obj*>(all[index]) : nullptr;
}

FAKE_WEBVIEW2_API std::size_t fakeWebView2_handlerCount(void* webview, int addSlot, int onController) {
  auto* w = fakewv::self<fakewv::WebView>(webview);
  if (!onController) return w->events.count(addSlot);
  // 0 once the web view has no controller.
  return w->controller ? w->controller->events.count(addSlot) : 0;
}

FAKE_WEBVIEW2_API int fakeWebView2_isClosed(void* webview) { return fakewv::self<fakewv::WebView>(webview)->closed; }

FAKE_WEBVIEW2_API void fakeWebView2_setHistory(void* webview, int canGoBack, int canGoForward) {
  auto* w = fakewv::self<fakewv::WebView>(webview);
  w->canGoBack = canGoBack;
  w->canGoForward = canGoForward;
}

FAKE_WEBVIEW2_API void fakeWebView2_autoAnswer(int on, const wchar_t* scriptResult, const wchar_t* devToolsResult) {
  auto& c = fakewv::config();
  c.autoAnswer = on != 0;
  // Null restores the defaults, "null" and "{}".
  c.scriptResult = scriptResult ? scriptResult : L"null";
  c.devToolsResult = devToolsResult ? devToolsResult : L"{}";
}

// Declined interfaces accumulate; fakeWebView2_reset empties the list by replacing the whole
// Config.
FAKE_WEBVIEW2_API void fakeWebView2_decline(const GUID* iid) { fakewv::config().declined.push_back(*iid); }

FAKE_WEBVIEW2_API void fakeWebView2_clearBrowsingDataResult(HRESULT call, HRESULT completion) {
  fakewv::config().clearCall = call;
  fakewv::config().clearCompletion = completion;
}

FAKE_WEBVIEW2_API std::size_t fakeWebView2_waitingCalls(void* webview) {
  return fakewv::self<fakewv::WebView>(webview)->waiting.size();
}

FAKE_WEBVIEW2_API int fakeWebView2_completeCall(void* webview, HRESULT hr, const wchar_t* result) {
  auto* w = fakewv::self<fakewv::WebView>(webview);
  if (w->waiting.empty()) return 0;
  // Oldest first, as queued by call().
  void* handler = w->waiting.front().handler;
  w->waiting.erase(w->waiting.begin());
  fakewv::completeText(handler, hr, result ? result : L"");
  // This drops the reference call() took when it queued the handler.
  fakewv::releaseObject(handler);  // completeText holds its own reference
  return 1;
}
