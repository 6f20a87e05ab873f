// Tests of the Windows backend's web view events and custom-scheme requests
// against the fake runtime: each event raised by the fake becomes the
// handler call it should, with the handler's answer applied back; each
// request for a window's scheme reaches the application and its answer
// reaches the web view whole.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "wexa/http.hpp"
#include "wexa/internal/windows/testing/webview_fixture.hpp"

namespace wexa::windows::wvtest {
namespace {

// Views the characters of `s` as bytes without copying, so the span is only valid while the viewed
// characters live; every caller passes a string literal.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// One request raised on the fake and its answer read back.
struct Request {
  // Filled by `request()` from the fake, and released by the destructor when it is not null.
  void* handle = nullptr;
  Request() = default;
  // Copies are deleted so that no two objects release the same handle.
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() {
    if (handle != nullptr) fakeWebView2_releaseWebResourceRequest(handle);
  }

  struct Answer {
    bool answered = false, hasResponse = false;
    int status = 0;
    std::string reason, headers, body;
  };
  // Asks the fake how the request was answered. Reason, headers and body are copied only when a
  // response was set, so an answer without a response leaves them empty. The reason and headers
  // are converted from wide strings; the body is copied as `bodySize` raw bytes.
  Answer answer() const {
    FakeResponse r{};
    fakeWebView2_webResourceResponse(handle, &r);
    Answer a;
    a.answered = r.answered != 0;
    a.hasResponse = r.hasResponse != 0;
    a.status = r.status;
    if (r.hasResponse) {
      a.reason = win32::wstr(r.reason);
      a.headers = win32::wstr(r.headers);
      a.body.assign(r.body, r.body + r.bodySize);
    }
    return a;
  }
};

class WebViewEvents : public WebViewTest {
 protected:
  // Raises a resource request for `uri` on the window's web view.
  void request(Request& r, window& w, const wchar_t* uri, int context = 3, const wchar_t* method = L"GET",
               const wchar_t* headers = L"", std::string_view body = {}, bool hasBody = false) {
    // The body pointer is null unless `hasBody` is set, so the defaults raise a request with no
    // body at all. The bare request in SchemeRequestReachesTheApplication relies on this when it
    // expects `RequestBody` to be null.
    r.handle = fakeWebView2_webResourceRequested(w.webview, uri, method, headers, hasBody ? body.data() : nullptr,
                                                 body.size(), context);
  }
};

// ---------------------------------------------------------------- navigation

TEST_F(WebViewEvents, NavigationStartingAsksTheHandler) {
  RecordingWindow& events = recorder();
  window& w = ready(events);

  // The program's own load: a reload in the handler's terms, once.
  w.LoadURL("chunk://localhost/a");
  EXPECT_EQ(fakeWebView2_navigationStarting(w.webview, L"http://chunk.localhost/a", 0), 0);
  EXPECT_TRUE(w.IsLoading());
  // This second navigation was not started by `LoadURL`, so it is reported with user=1 and
  // reload=0.
  EXPECT_EQ(fakeWebView2_navigationStarting(w.webview, L"https://example.com/b", 1), 0);
  const std::vector<std::string> expected{
      "WillNavigate chunk://localhost/a main=1 user=0 reload=1",
      "NavigationStarted chunk://localhost/a",
      "WillNavigate https://example.com/b main=1 user=1 reload=0",
      "NavigationStarted https://example.com/b",
  };
  EXPECT_EQ(events.calls, expected);

  // Refused: cancelled, no loading flag, no NavigationStarted.
  fakeWebView2_navigationCompleted(w.webview, 1, 0);
  EXPECT_FALSE(w.IsLoading());
  events.calls.clear();
  events.allowNavigation = false;
  // With `allowNavigation` false the handler refuses, and the fake reports 1 for a cancelled
  // navigation.
  EXPECT_EQ(fakeWebView2_navigationStarting(w.webview, L"http://chunk.localhost/no", 1), 1);
  EXPECT_FALSE(w.IsLoading());
  EXPECT_EQ(events.calls, (std::vector<std::string>{"WillNavigate chunk://localhost/no main=1 user=1 reload=0"}));
}

TEST_F(WebViewEvents, NavigationCompletedContentAndTitle) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  w.LoadURL("chunk://localhost/page");
  fakeWebView2_navigationStarting(w.webview, L"http://chunk.localhost/page", 0);
  // Content loading is what produces the `NavigationCommitted` record.
  fakeWebView2_contentLoading(w.webview);
  // The title arrives as UTF-16 and reaches the handler as UTF-8, which is why the expected record
  // holds the two-byte form of the same character.
  fakeWebView2_documentTitleChanged(w.webview, L"Title \u00e9");
  fakeWebView2_navigationCompleted(w.webview, 1, 0);
  EXPECT_FALSE(w.IsLoading());

  // Failures: status 13 (replaced by another navigation) reports nothing.
  fakeWebView2_navigationStarting(w.webview, L"http://chunk.localhost/page", 0);
  fakeWebView2_navigationCompleted(w.webview, 0, 13);
  EXPECT_FALSE(w.IsLoading());
  // Statuses 7 and 0 each give a `LoadFailed` carrying the status number, even though no new
  // navigation started between them. A status of 0 still counts as a failure because the success
  // argument is 0.
  fakeWebView2_navigationCompleted(w.webview, 0, 7);
  fakeWebView2_navigationCompleted(w.webview, 0, 0);
  const std::vector<std::string> expected{
      "WillNavigate chunk://localhost/page main=1 user=0 reload=1",
      "NavigationStarted chunk://localhost/page",
      "NavigationCommitted chunk://localhost/page",
      "TitleChanged Title \xc3\xa9",
      "LoadFinished",
      "WillNavigate chunk://localhost/page main=1 user=0 reload=0",
      "NavigationStarted chunk://localhost/page",
      "LoadFailed chunk://localhost/page 7 navigation failed (COREWEBVIEW2_WEB_ERROR_STATUS 7)",
      "LoadFailed chunk://localhost/page 0 navigation failed (COREWEBVIEW2_WEB_ERROR_STATUS 0)",
  };
  EXPECT_EQ(events.calls, expected);
}

// ---------------------------------------------------------------- messages and requests

TEST_F(WebViewEvents, WebMessagesWithFiles) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  std::vector<std::vector<std::string>> duringMessage;
  // Reads the dropped-file list from inside the handler, the only moment it is expected to hold
  // anything.
  events.onMessage = [&](const std::string&) { duringMessage.push_back(w.DroppedFiles()); };

  const wchar_t* files[] = {LR"(C:\a.txt)", LR"(C:\b c.png)"};
  // Two file paths are attached to the "drop" message; the second contains a space to show paths
  // pass through unchanged.
  fakeWebView2_webMessage(w.webview, L"drop", files, 2);
  EXPECT_TRUE(w.DroppedFiles().empty()) << "the list is given once";
  fakeWebView2_webMessage(w.webview, LR"({"t":"call"})", nullptr, 0);
  // A null message stands for a non-string message; it produces no handler call, so
  // `duringMessage` stays at two entries.
  fakeWebView2_webMessage(w.webview, nullptr, nullptr, 0);  // not a string: dropped

  EXPECT_EQ(events.calls, (std::vector<std::string>{"Message drop", R"(Message {"t":"call"})"}));
  ASSERT_EQ(duringMessage.size(), 2u);
  EXPECT_EQ(duringMessage[0], (std::vector<std::string>{R"(C:\a.txt)", R"(C:\b c.png)"}));
  // A later message without files sees an empty list, not the paths from the earlier drop.
  EXPECT_TRUE(duringMessage[1].empty());
}

TEST_F(WebViewEvents, NewWindowRequests) {
  RecordingWindow& events = recorder();
  RecordingWindow& popupEvents = recorder();
  window& w = ready(events);
  window& popup = ready(popupEvents);

  // Refused: handled all the same, nothing loaded anywhere.
  EXPECT_EQ(fakeWebView2_newWindowRequested(w.webview, L"https://example.com/x", nullptr), 1);
  EXPECT_TRUE(journal("WebView.Navigate").empty());

  // Taken: the URL is loaded into the window the handler returned, as the
  // program's own navigation.
  events.newWindow = &popup;
  // The fields are the position flag, the size flag, left, top, width and height; the two variants
  // below show which flag controls which pair.
  const FakeWindowFeatures features{1, 1, 10, 20, 640, 480};
  EXPECT_EQ(fakeWebView2_newWindowRequested(w.webview, L"http://chunk.localhost/pop", &features), 1);
  EXPECT_EQ(journal("WebView.Navigate"),
            (std::vector<std::string>{R"(WebView.Navigate("http://chunk.localhost/pop"))"}));
  EXPECT_EQ(popup.URL(), "chunk://localhost/pop");
  EXPECT_EQ(w.URL(), "about:blank");
  // The URL was loaded as if by the program, so the popup's next navigation would be reported as
  // the program's own.
  EXPECT_TRUE(popup.programmatic);

  // Size without position, and position without size.
  const FakeWindowFeatures sizeOnly{0, 1, 10, 20, 300, 200};
  const FakeWindowFeatures positionOnly{1, 0, 10, 20, 300, 200};
  events.newWindow = nullptr;
  // A part whose flag is off reaches the handler as zeros, for example `0,0 300x200` when only the
  // size is set.
  fakeWebView2_newWindowRequested(w.webview, L"https://example.com/s", &sizeOnly);
  fakeWebView2_newWindowRequested(w.webview, L"https://example.com/p", &positionOnly);
  const std::vector<std::string> expected{
      "NewWindow https://example.com/x 0,0 0x0 [|] 0",
      "NewWindow chunk://localhost/pop 10,20 640x480 [|] 0",
      "NewWindow https://example.com/s 0,0 300x200 [|] 0",
      "NewWindow https://example.com/p 10,20 0x0 [|] 0",
  };
  EXPECT_EQ(events.calls, expected);
}

TEST_F(WebViewEvents, PermissionKinds) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  struct Case {
    int kind;
    bool allow;
    const wchar_t* uri;
    int state;             // what the web view is told; 0 = left alone
    const char* expected;  // the handler call, or nothing
  };
  const Case cases[] = {
      {1, true, L"http://chunk.localhost/page?x=1", 1, "PermissionRequested microphone chunk://localhost"},
      {2, false, L"https://example.com/a/b", 2, "PermissionRequested camera https://example.com"},
      {3, true, L"https://maps.example.org/", 1, "PermissionRequested geolocation https://maps.example.org"},
      {4, false, L"http://chunk.localhost/", 2, "PermissionRequested notifications chunk://localhost"},
      {0, true, L"https://example.com/", 0, nullptr},
      {5, true, L"https://example.com/", 0, nullptr},
      {12, false, L"https://example.com/", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind);
    events.calls.clear();
    events.allowPermission = c.allow;
    // `calls` is cleared before each case so that only this case's handler call is compared.
    EXPECT_EQ(fakeWebView2_permissionRequested(w.webview, c.uri, c.kind), c.state);
    EXPECT_EQ(events.calls, c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{});
  }
}

TEST_F(WebViewEvents, Downloads) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "wexa-webview-download";
  std::filesystem::create_directories(dir);
  const std::filesystem::path target = dir / "saved.bin";
  // Puts an old file at the target so the test can show it is removed before the download starts.
  if (FILE* f = std::fopen(target.string().c_str(), "wb")) {
    std::fputs("old", f);
    std::fclose(f);
  }
  ASSERT_TRUE(std::filesystem::exists(target));
  // A non-empty `downloadPath` makes the recorder accept the download and save it to that path.
  events.downloadPath = target.string();

  // Accepted: handled, the path given, the old file gone, states reported.
  FakeDownload d{};
  // The suggested path under `C:\Downloads` is replaced by the handler's path. The handler is told
  // only the file name, `file.bin`.
  fakeWebView2_downloadStarting(w.webview, L"https://example.com/file.bin", LR"(C:\Downloads\file.bin)", &d);
  EXPECT_EQ(d.handled, 1);
  EXPECT_EQ(d.cancel, 0);
  EXPECT_EQ(win32::wstr(d.resultFilePath), target.string());
  EXPECT_FALSE(std::filesystem::exists(target)) << "an existing file is removed first";
  // The arguments are a state and a reason. State 0 records nothing, state 1 reports an
  // interruption carrying reason 3, and state 2 reports success as "ok".
  fakeWebView2_downloadState(w.webview, 0, 0);
  fakeWebView2_downloadState(w.webview, 1, 3);
  fakeWebView2_downloadState(w.webview, 2, 0);
  const std::string path = target.string();
  std::vector<std::string> expected{
      "DownloadStarted https://example.com/file.bin file.bin",
      "DownloadFinished https://example.com/file.bin " + path + " wexa: download interrupted (reason 3)",
      "DownloadFinished https://example.com/file.bin " + path + " ok",
  };
  EXPECT_EQ(events.calls, expected);

  // Refused: handled and cancelled.
  events.calls.clear();
  // An empty path makes the handler refuse the download.
  events.downloadPath.clear();
  // `d` is reset so that the flags from the accepted download cannot make this case pass.
  d = {};
  fakeWebView2_downloadStarting(w.webview, L"https://example.com/no.zip", LR"(C:\Downloads\no.zip)", &d);
  EXPECT_EQ(d.handled, 1);
  EXPECT_EQ(d.cancel, 1);
  EXPECT_EQ(events.calls, (std::vector<std::string>{"DownloadStarted https://example.com/no.zip no.zip"}));

  // A custom-scheme download: cancelled and fetched by the application.
  events.calls.clear();
  events.downloadPath = target.string();
  d = {};
  // A custom-scheme URL is cancelled even though a path is set, and the handler gets
  // `SchemeDownload` instead of `DownloadStarted`.
  fakeWebView2_downloadStarting(w.webview, L"http://chunk.localhost/f.bin", LR"(C:\Downloads\f.bin)", &d);
  EXPECT_EQ(d.cancel, 1);
  EXPECT_EQ(events.calls, (std::vector<std::string>{"SchemeDownload chunk://localhost/f.bin"}));
  std::filesystem::remove_all(dir);
}

TEST_F(WebViewEvents, ProcessFailuresCloseRequestsAndKeys) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  struct Case {
    int kind;
    const char* reason;  // nothing for kinds that are not reported
  };
  // Kinds 0 to 3 are reported, with 1 and 3 both given as "crashed"; kinds 4, 5 and -1 produce no
  // record.
  const Case cases[] = {{0, "browser-exited"}, {1, "crashed"}, {2, "unresponsive"}, {3, "crashed"},
                        {4, nullptr},          {5, nullptr},   {-1, nullptr}};
  for (const Case& c : cases) {
    events.calls.clear();
    fakeWebView2_processFailed(w.webview, c.kind);
    EXPECT_EQ(events.calls, c.reason ? std::vector<std::string>{std::string("RenderProcessGone ") + c.reason}
                                     : std::vector<std::string>{})
        << "kind " << c.kind;
  }

  events.calls.clear();
  // A close request from the page reaches the handler as `ClosedByPage`.
  fakeWebView2_windowCloseRequested(w.webview);
  EXPECT_EQ(events.calls, (std::vector<std::string>{"ClosedByPage"}));

  // No menu command is bound to any key: every key goes to the page.
  for (const int kind : {0, 1, 2, 3}) EXPECT_EQ(fakeWebView2_acceleratorKey(w.webview, kind, 'R'), 0) << kind;
}

TEST_F(WebViewEvents, ClosingTheWindowClosesItsWebView) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  // The count is taken before closing so that exactly one web view is shown to go away.
  const std::size_t views = fakeWebView2_webViewCount();
  w.Close();
  EXPECT_EQ(journal("Controller.Close").size(), 1u);
  EXPECT_EQ(w.webview, nullptr);
  EXPECT_EQ(w.controller, nullptr);
  // The fake's count only drops once every reference to the web view is released.
  EXPECT_EQ(fakeWebView2_webViewCount(), views - 1) << "every reference was released";
}

// ---------------------------------------------------------------- scheme requests

TEST_F(WebViewEvents, SchemeRequestReachesTheApplication) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  Request r;
  // The header names vary in case and one of them repeats, to test merging. Context 3 is used with
  // a POST body.
  request(r, w, L"http://chunk.localhost/3/4", 3, L"POST",
          L"accept: */*\r\ncontent-TYPE: text/plain\r\nx-custom-thing: a\r\nX-CUSTOM-THING: b", "a=1&b=2", true);
  ASSERT_EQ(events.requests.size(), 1u);
  platform::SchemeRequest& req = events.requests[0];
  EXPECT_EQ(req.Method, "POST");
  EXPECT_EQ(req.URL, "chunk://localhost/3/4");
  // Names are put into canonical case, and the two values of `x-custom-thing` are merged under one
  // key in their original order.
  const platform::Header headers{{"Accept", {"*/*"}}, {"Content-Type", {"text/plain"}}, {"X-Custom-Thing", {"a", "b"}}};
  EXPECT_EQ(req.Headers, headers);
  ASSERT_NE(req.RequestBody, nullptr);
  const auto body = http::ReadAll(req.RequestBody.get());
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "a=1&b=2");
  ASSERT_NE(req.Responder, nullptr);
  // The request's stop token stays unset until the response is finished.
  EXPECT_FALSE(req.Context.stop_requested());
  EXPECT_FALSE(r.answer().answered) << "waits for the application";

  // Respond and writes collect; Finish sends everything at once.
  req.Responder->Respond(201, {{"Content-Type", {"text/plain"}}, {"X-Two", {"a", "b"}}});
  req.Responder->Write(bytes("hel"));
  req.Responder->Write(bytes("lo"));
  // An empty write adds nothing to the body.
  req.Responder->Write(bytes(""));
  EXPECT_FALSE(r.answer().answered);
  // No response object exists before `Finish`, so nothing reaches the runtime piece by piece.
  EXPECT_TRUE(journal("Environment.CreateWebResourceResponse").empty());
  req.Responder->Finish();
  EXPECT_TRUE(req.Context.stop_requested()) << "the request is over";
  Request::Answer a = r.answer();
  EXPECT_TRUE(a.answered);
  ASSERT_TRUE(a.hasResponse);
  EXPECT_EQ(a.status, 201);
  // The reason phrase is derived from the status: 201 gives "Created".
  EXPECT_EQ(a.reason, "Created");
  // Each value of a header becomes its own line, and every line ends in CRLF.
  EXPECT_EQ(a.headers, "Content-Type: text/plain\r\nX-Two: a\r\nX-Two: b\r\n");
  EXPECT_EQ(a.body, "hello");

  // Later calls change nothing.
  req.Responder->Write(bytes("more"));
  req.Responder->Fail(Error("late"));
  req.Responder->Finish();
  a = r.answer();
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.body, "hello");
  // Exactly one response is created and one deferral completed, however many calls follow.
  EXPECT_EQ(journal("Environment.CreateWebResourceResponse").size(), 1u);
  EXPECT_EQ(journal("Deferral.Complete").size(), 1u);

  // A request without a body has none.
  Request bare;
  // This request uses context 1 and the default GET, with no body.
  request(bare, w, L"http://chunk.localhost/", 1);
  ASSERT_EQ(events.requests.size(), 2u);
  EXPECT_EQ(events.requests[1].Method, "GET");
  EXPECT_EQ(events.requests[1].URL, "chunk://localhost/");
  EXPECT_EQ(events.requests[1].RequestBody, nullptr);
  // Finishes the request so that it is not left pending.
  events.requests[1].Responder->Finish();
}

TEST_F(WebViewEvents, FinishWithoutRespondAndFail) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  Request plain, failing;
  request(plain, w, L"http://chunk.localhost/plain");
  request(failing, w, L"http://chunk.localhost/failing");
  ASSERT_EQ(events.requests.size(), 2u);

  // `Finish` without `Respond` answers 200 OK with no headers and no body.
  events.requests[0].Responder->Finish();
  Request::Answer a = plain.answer();
  EXPECT_TRUE(a.answered);
  ASSERT_TRUE(a.hasResponse);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.reason, "OK");
  EXPECT_EQ(a.headers, "");
  EXPECT_EQ(a.body, "");

  events.requests[1].Responder->Respond(200, {{"X-Gone", {"1"}}});
  events.requests[1].Responder->Write(bytes("partial"));
  // `Fail` after `Respond` and `Write` throws away the status, the `X-Gone` header and the partial
  // body, and answers 502 with the error message as plain text instead.
  events.requests[1].Responder->Fail(Error("wexa: no such chunk"));
  // `Finish` after `Fail` changes nothing; the answer checked below is still the failure.
  events.requests[1].Responder->Finish();
  a = failing.answer();
  EXPECT_TRUE(a.answered);
  ASSERT_TRUE(a.hasResponse);
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.reason, "Bad Gateway");
  EXPECT_EQ(a.headers, "Content-Type: text/plain; charset=utf-8\r\n");
  EXPECT_EQ(a.body, "wexa: no such chunk");
  EXPECT_TRUE(events.requests[1].Context.stop_requested());
}

TEST_F(WebViewEvents, DocumentDownloadsBecomeSchemeDownloads) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  const platform::Header attachment{{"Content-Disposition", {"attachment; filename=x.bin"}}};
  struct Case {
    int context;  // 1: document
    int status;
    platform::Header header;
    bool download;
  };
  // A document request becomes a download for an attachment disposition, for an octet-stream type,
  // or for "Attachment" in a different case and with leading spaces. A non-document context, a 404
  // or an inline disposition is served as usual.
  const Case cases[] = {
      {1, 200, attachment, true},
      {1, 200, {{"Content-Type", {"application/octet-stream"}}}, true},
      {1, 200, {{"Content-Disposition", {"  Attachment"}}}, true},
      {3, 200, attachment, false},  // a fetch gets the file itself
      {1, 404, attachment, false},  // an error page is shown
      {1, 200, {{"Content-Disposition", {"inline"}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "context " << c.context << " status " << c.status);
    events.calls.clear();
    events.requests.clear();
    Request r;
    request(r, w, L"http://chunk.localhost/x.bin", c.context);
    ASSERT_EQ(events.requests.size(), 1u);
    // The responder is copied out because `events.requests` is cleared at the start of the next
    // case.
    auto responder = events.requests[0].Responder;
    responder->Respond(c.status, c.header);
    responder->Write(bytes("data"));
    responder->Finish();
    const Request::Answer a = r.answer();
    EXPECT_TRUE(a.answered);
    ASSERT_TRUE(a.hasResponse);
    if (c.download) {
      // A download answers the page with 204 and nothing else, and the handler gets
      // `SchemeDownload` so the application fetches the file itself.
      EXPECT_EQ(a.status, 204);
      EXPECT_EQ(a.headers, "");
      EXPECT_EQ(a.body, "");
      EXPECT_EQ(events.named("SchemeDownload"), (std::vector<std::string>{"SchemeDownload chunk://localhost/x.bin"}));
    } else {
      EXPECT_EQ(a.status, c.status);
      EXPECT_EQ(a.body, "data");
      EXPECT_NE(a.headers, "");
      EXPECT_TRUE(events.named("SchemeDownload").empty());
    }
  }
}

TEST_F(WebViewEvents, LoadHTMLWithASchemeBaseURLIsServedOnce) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  w.LoadHTML("<p>hello</p>", "chunk://localhost/index.html");
  // Only a navigation is journalled: no filter is added, because the scheme already has one.
  EXPECT_EQ(journal(), (std::vector<std::string>{R"(WebView.Navigate("http://chunk.localhost/index.html"))"}))
      << "the scheme's filter covers it";

  Request first;
  // The first request for the base URL is served from the stored HTML. It reaches neither the
  // application nor a deferral.
  request(first, w, L"http://chunk.localhost/index.html", 1);
  Request::Answer a = first.answer();
  EXPECT_TRUE(a.answered);
  ASSERT_TRUE(a.hasResponse);
  EXPECT_EQ(a.status, 200);
  // The stored HTML is served as UTF-8 HTML.
  EXPECT_EQ(a.headers, "Content-Type: text/html; charset=utf-8\r\n");
  EXPECT_EQ(a.body, "<p>hello</p>");
  EXPECT_TRUE(events.requests.empty());
  EXPECT_TRUE(journal("WebResourceRequestedEventArgs.GetDeferral").empty());

  Request second;
  // The stored HTML is used once, so this second request goes to the application like any other.
  request(second, w, L"http://chunk.localhost/index.html", 1);
  ASSERT_EQ(events.requests.size(), 1u) << "later requests go to the application";
  EXPECT_EQ(events.requests[0].URL, "chunk://localhost/index.html");
  EXPECT_FALSE(second.answer().answered);
  // Finishes the request so that it is not left pending.
  events.requests[0].Responder->Finish();
}

TEST_F(WebViewEvents, LoadHTMLWithAnHTTPBaseURLAddsOneFilter) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  w.LoadHTML("<p>web</p>", "https://example.com/base/");
  // A plain web base URL is not covered by the scheme's filter, so a filter for it is added before
  // navigating.
  const std::vector<std::string> expected{
      R"(WebView.AddWebResourceRequestedFilter("https://example.com/base/", 0))",
      R"(WebView.Navigate("https://example.com/base/"))",
  };
  EXPECT_EQ(journal(), expected);

  Request first;
  // The first request for the base URL gets the HTML passed to `LoadHTML`.
  request(first, w, L"https://example.com/base/", 1);
  Request::Answer a = first.answer();
  ASSERT_TRUE(a.hasResponse);
  EXPECT_EQ(a.body, "<p>web</p>");

  // The second request for it goes to the network: no answer from us.
  Request second;
  request(second, w, L"https://example.com/base/", 1);
  a = second.answer();
  // Answered with no response, so the runtime fetches the URL itself.
  EXPECT_TRUE(a.answered);
  EXPECT_FALSE(a.hasResponse);
  EXPECT_TRUE(events.requests.empty());
}

TEST_F(WebViewEvents, RequestsForOtherURLsAreLeftAlone) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  // These hosts are not the scheme's host; this includes plain `localhost` and another
  // `.localhost` name.
  for (const wchar_t* uri : {L"http://other.localhost/x", L"https://example.com/", L"http://localhost/x"}) {
    Request r;
    request(r, w, uri, 1);
    const Request::Answer a = r.answer();
    EXPECT_TRUE(a.answered);
    EXPECT_FALSE(a.hasResponse);
  }
  EXPECT_TRUE(events.requests.empty());
  EXPECT_TRUE(journal("WebResourceRequestedEventArgs.GetDeferral").empty());
  EXPECT_TRUE(journal("Environment.CreateWebResourceResponse").empty());
}

TEST_F(WebViewEvents, AnswerAfterTheWindowClosedOnlyCompletes) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  Request finished, failed;
  request(finished, w, L"http://chunk.localhost/a", 1);
  request(failed, w, L"http://chunk.localhost/b", 3);
  ASSERT_EQ(events.requests.size(), 2u);
  // The window is closed while both requests are still pending.
  w.Close();
  // The journal is cleared so that only calls made after the close are counted.
  fakeWebView2_clearJournal();

  // In document context an attachment would normally become a scheme download; after the close it
  // must not.
  events.requests[0].Responder->Respond(200, {{"Content-Disposition", {"attachment"}}});
  events.requests[0].Responder->Write(bytes("x"));
  events.requests[0].Responder->Finish();
  events.requests[1].Responder->Fail(Error("gone"));
  for (const Request* r : {&finished, &failed}) {
    const Request::Answer a = r->answer();
    EXPECT_TRUE(a.answered);
    EXPECT_FALSE(a.hasResponse);
  }
  EXPECT_TRUE(journal("Environment.CreateWebResourceResponse").empty());
  // Each deferral is still completed, one per request, so the runtime is not left waiting.
  EXPECT_EQ(journal("Deferral.Complete").size(), 2u);
  EXPECT_TRUE(events.named("SchemeDownload").empty());
  EXPECT_TRUE(events.requests[0].Context.stop_requested());
}

}  // namespace
}  // namespace wexa::windows::wvtest
