// Control interface of the fake web view runtime (WebView2Loader.dll built
// for the Windows backend's tests). The fake answers the backend's COM calls;
// tests use these functions to read what the backend called, to raise the
// web view's events and to read back the backend's answers.
//
// All functions run on the UI thread, the thread that created the
// environment. Completions are posted to that thread: they run from its
// message loop, or from fakeWebView2_runPending.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#ifdef WEXA_FAKE_WEBVIEW2_BUILD
#define FAKE_WEBVIEW2_API extern "C" __declspec(dllexport)
#else
#define FAKE_WEBVIEW2_API extern "C" __declspec(dllimport)
#endif

// Forgets the journal and the failure settings and turns automatic answers
// back on with their default results.
FAKE_WEBVIEW2_API void fakeWebView2_reset(void);

// The journal: one entry per call the backend made, "<Interface>.<method>(
// <arguments>)" with strings quoted. An entry's text lives until the next
// clear or reset.
FAKE_WEBVIEW2_API std::size_t fakeWebView2_journalSize(void);
FAKE_WEBVIEW2_API const char* fakeWebView2_journalEntry(std::size_t index);
FAKE_WEBVIEW2_API void fakeWebView2_clearJournal(void);

// Fake COM objects alive now (environments, controllers, web views,
// settings, event arguments, requests, responses, ...).
FAKE_WEBVIEW2_API long fakeWebView2_liveObjects(void);

// Runs the completions posted so far (and those they post), pumping the
// thread's messages; returns how many ran.
FAKE_WEBVIEW2_API int fakeWebView2_runPending(void);

// The next environment creation fails with `hr`: returned by the exported
// function when `later` is 0, else given to the completion handler.
FAKE_WEBVIEW2_API void fakeWebView2_failEnvironment(HRESULT hr, int later);

// Until the next reset, no fake object answers QueryInterface for `iid` (an
// extension interface an older runtime lacks).
FAKE_WEBVIEW2_API void fakeWebView2_decline(const GUID* iid);

// What the profile's ClearBrowsingDataAll returns (`call`) and, when that
// succeeds, what its completion handler later receives (`completion`).
FAKE_WEBVIEW2_API void fakeWebView2_clearBrowsingDataResult(HRESULT call, HRESULT completion);

// Web views created and not yet destroyed, oldest first (ICoreWebView2
// pointers, no reference added).
FAKE_WEBVIEW2_API std::size_t fakeWebView2_webViewCount(void);
FAKE_WEBVIEW2_API void* fakeWebView2_webView(std::size_t index);
// Handlers registered on the web view for the event whose add_ method has
// the given slot; controller events (accelerator key, 19) are counted on the
// web view's controller.
FAKE_WEBVIEW2_API std::size_t fakeWebView2_handlerCount(void* webview, int addSlot, int onController);
// Whether the web view's controller was closed.
FAKE_WEBVIEW2_API int fakeWebView2_isClosed(void* webview);
// What get_CanGoBack and get_CanGoForward answer.
FAKE_WEBVIEW2_API void fakeWebView2_setHistory(void* webview, int canGoBack, int canGoForward);

// ExecuteScript and CallDevToolsProtocolMethod: answered automatically
// (success with the default result: "null" for scripts, "{}" for DevTools
// calls) unless turned off; then they wait for fakeWebView2_completeCall,
// oldest first. Returns 0 when no call was waiting.
FAKE_WEBVIEW2_API void fakeWebView2_autoAnswer(int on, const wchar_t* scriptResult, const wchar_t* devToolsResult);
FAKE_WEBVIEW2_API std::size_t fakeWebView2_waitingCalls(void* webview);
FAKE_WEBVIEW2_API int fakeWebView2_completeCall(void* webview, HRESULT hr, const wchar_t* result);

// Events. Each raises the event at once on the calling thread, as the
// runtime does from its message loop, and returns the handlers' decision.
// A navigation the handlers let start becomes the web view's source when its
// content loads.
FAKE_WEBVIEW2_API int fakeWebView2_navigationStarting(void* webview, const wchar_t* uri, int userInitiated);  // Cancel
FAKE_WEBVIEW2_API void fakeWebView2_contentLoading(void* webview);
FAKE_WEBVIEW2_API void fakeWebView2_navigationCompleted(void* webview, int success, int webErrorStatus);
FAKE_WEBVIEW2_API void fakeWebView2_documentTitleChanged(void* webview, const wchar_t* title);
FAKE_WEBVIEW2_API void fakeWebView2_windowCloseRequested(void* webview);
FAKE_WEBVIEW2_API void fakeWebView2_processFailed(void* webview, int kind);
// A message posted by the page: a string (null: a message that is not a
// string) with optional attached files.
FAKE_WEBVIEW2_API void fakeWebView2_webMessage(void* webview, const wchar_t* message, const wchar_t* const* files,
                                               std::size_t fileCount);

struct FakeWindowFeatures {
  int hasPosition, hasSize;
  std::uint32_t left, top, width, height;
};
// Handled; `features` may be null (no features object).
FAKE_WEBVIEW2_API int fakeWebView2_newWindowRequested(void* webview, const wchar_t* uri,
                                                      const FakeWindowFeatures* features);
// The State put by the handlers (0: default, 1: allow, 2: deny).
FAKE_WEBVIEW2_API int fakeWebView2_permissionRequested(void* webview, const wchar_t* uri, int kind);
// The controller's accelerator-key event; returns Handled.
FAKE_WEBVIEW2_API int fakeWebView2_acceleratorKey(void* webview, int keyEventKind, unsigned virtualKey);

struct FakeDownload {
  int cancel, handled;
  wchar_t resultFilePath[MAX_PATH];
};
// Download starting (`suggestedPath` is the runtime's own result path);
// fills `out` with the handlers' decisions. The operation stays with the web
// view for fakeWebView2_downloadState.
FAKE_WEBVIEW2_API void fakeWebView2_downloadStarting(void* webview, const wchar_t* uri, const wchar_t* suggestedPath,
                                                     FakeDownload* out);
// Sets the last download's state (0 in progress, 1 interrupted, 2 completed)
// and raises its state-changed event.
FAKE_WEBVIEW2_API void fakeWebView2_downloadState(void* webview, int state, int interruptReason);

// A resource request with its headers as "Name: value" lines separated by
// "\r\n" and an optional body. Returns a handle for reading the answer back
// and for releasing it.
FAKE_WEBVIEW2_API void* fakeWebView2_webResourceRequested(void* webview, const wchar_t* uri, const wchar_t* method,
                                                          const wchar_t* headers, const void* body,
                                                          std::size_t bodySize, int resourceContext);
struct FakeResponse {
  int answered;     // handlers returned without a deferral, or the deferral completed
  int hasResponse;  // put_Response was called
  int status;
  const wchar_t* reason;
  const wchar_t* headers;
  const std::uint8_t* body;
  std::size_t bodySize;
};
// The answer so far; the pointers live until the handle is released.
FAKE_WEBVIEW2_API void fakeWebView2_webResourceResponse(void* request, FakeResponse* out);
FAKE_WEBVIEW2_API void fakeWebView2_releaseWebResourceRequest(void* request);

// The journal as a list, for tests.
inline std::vector<std::string> fakeWebView2Journal() {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < fakeWebView2_journalSize(); ++i) out.emplace_back(fakeWebView2_journalEntry(i));
  return out;
}
