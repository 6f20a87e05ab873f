// Tests of the Windows backend's web views against the fake runtime: the
// URL translation and document scripts, the set-up read back from the
// fake's journal, the ready gate's replay, and the operations on the page
// (numbered DevTools calls, capture, PDF, DevTools window, history, user
// agent, files).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wexa/internal/windows/testing/webview_fixture.hpp"
#include "wexa/json.hpp"

namespace wexa::windows::wvtest {
namespace {

// A lazily looked-up user32 GetClientRect, used to read the client size that the controller's
// bounds are expected to match after set-up.
const win32::Proc<decltype(::GetClientRect)> GetClientRect{L"user32.dll", "GetClientRect"};

// The window handle named by a CreateCoreWebView2Controller journal entry.
std::uintptr_t parentOf(const std::string& entry) {
  // A controller entry reads like "Environment.CreateCoreWebView2Controller(1a2b, ...)". The
  // handle is the hexadecimal text right after the first '('. strtoull stops at the first
  // character that is not a hex digit, so "1a2b" gives 0x1a2b.
  const std::size_t open = entry.find('(');
  return static_cast<std::uintptr_t>(std::strtoull(entry.c_str() + open + 1, nullptr, 16));
}

// ---------------------------------------------------------------- pure functions

TEST(WebViewURLs, CustomSchemesBecomeLocalhostHostsAndBack) {
  Backend backend;
  RecordingWindow events;
  platform::WindowOptions o;
  o.Schemes = {"chunk", "app"};
  const window w(backend, o, events);

  // One URL in its app form and its web-view form. The pair must map onto each other in both
  // directions.
  struct Case {
    const char* app;
    const char* web;
  };
  // Both directions: webURL(app) == web and appURL(web) == app.
  const Case both[] = {
      {"chunk://localhost/0/0", "http://chunk.localhost/0/0"},
      {"chunk://localhost/3/4?x=1#top", "http://chunk.localhost/3/4?x=1#top"},
      {"app://localhost/", "http://app.localhost/"},
      {"https://example.com/a", "https://example.com/a"},
  };
  for (const Case& c : both) {
    SCOPED_TRACE(c.app);
    EXPECT_EQ(webURL(w, c.app), c.web);
    EXPECT_EQ(appURL(w, c.web), c.app);
  }
  // Left alone on the way in: a host other than localhost, a scheme the
  // window does not serve, text that is no URL.
  for (const char* url : {"chunk://example/x", "other://localhost/x", "chunk://localhost.evil/x", "not a url"}) {
    EXPECT_EQ(webURL(w, url), url);
  }
  // Left alone on the way out: another scheme's host, an empty prefix, a
  // host that only contains the suffix, https.
  for (const char* url : {"http://other.localhost/x", "http://.localhost/x", "http://chunk.localhost.evil/x",
                          "https://chunk.localhost/x", "http://localhost/x"}) {
    // Only plain http hosts of the form <served scheme>.localhost are turned back. https, a bare
    // localhost, an empty prefix and a longer host are all returned unchanged.
    EXPECT_EQ(appURL(w, url), url);
  }
}

// documentScript wraps a user script by its two flags. The exact text matters, because set-up
// passes it verbatim to AddScriptToExecuteOnDocumentCreated.
TEST(WebViewScripts, DocumentScriptsAreWrappedByTiming) {
  struct Case {
    bool atEnd, allFrames;
    std::string expected;
  };
  // While the document is still loading, the source runs once on DOMContentLoaded; otherwise it
  // runs at once in an arrow-function call. The line breaks around the source end any trailing //
  // comment in it before the closing brace.
  const std::string deferred =
      "document.readyState===\"loading\"?document.addEventListener(\"DOMContentLoaded\",()=>{\n"
      "init()\n},{once:true}):(()=>{\ninit()\n})();";
  // AllFrames false adds a top-frame check. AtDocumentEnd adds the deferral. With both, the
  // deferral sits inside the top-frame check.
  const Case cases[] = {
      {false, true, "init()"},
      {false, false, "if(window===window.top){\ninit()\n}"},
      {true, true, deferred},
      {true, false, "if(window===window.top){\n" + deferred + "\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "atEnd " << c.atEnd << " allFrames " << c.allFrames);
    EXPECT_EQ(documentScript({.Source = "init()", .AtDocumentEnd = c.atEnd, .AllFrames = c.allFrames}), c.expected);
  }
}

// evaluationResult turns a DevTools Runtime.evaluate reply into the value text or an error.
TEST(WebViewResults, EvaluationResults) {
  struct Case {
    const char* json;
    bool ok;
    std::string text;  // the value, or the error message
  };
  // Only string values come back as text; a string holding JSON stays text and is not parsed.
  // Numbers and undefined succeed with an empty string. When exceptionDetails is present it wins
  // over any result. Its exception description is used unless it is empty or absent, in which case
  // its text is used.
  const Case cases[] = {
      {R"({"result":{"type":"string","value":"ok"}})", true, "ok"},
      {R"({"result":{"type":"string","value":"{\"a\":1}"}})", true, R"({"a":1})"},
      {R"({"result":{"type":"number","value":3}})", true, ""},
      {R"({"result":{"type":"undefined"}})", true, ""},
      {R"({"exceptionDetails":{"text":"Uncaught","exception":{"description":"Error: boom"}}})", false, "Error: boom"},
      {R"({"exceptionDetails":{"text":"Uncaught","exception":{"description":""}}})", false, "Uncaught"},
      {R"~({"exceptionDetails":{"text":"Uncaught (in promise)"}})~", false, "Uncaught (in promise)"},
      {R"({"result":{"value":"ignored"},"exceptionDetails":{"text":"x"}})", false, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto r = evaluationResult(c.json);
    // The error side is checked only when the case expects failure, so r.error() is never read on
    // a success.
    ASSERT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *r : r.error().message(), c.text);
  }
  // Text that is not JSON at all is an error, not an empty success.
  EXPECT_FALSE(evaluationResult("not json"));
  // A value the page made as deep as it likes is refused, not recursed into.
  const std::string deep = R"({"result":{"value":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
  const auto tooDeep = evaluationResult(deep);
  ASSERT_FALSE(tooDeep);
  EXPECT_NE(tooDeep.error().message().find("nesting deeper than 512 levels"), std::string::npos)
      << tooDeep.error().message();
}

TEST(WebViewResults, PDFResultsAndFileURLs) {
  // The reply's data field is base64; the decoded bytes are the PDF.
  const auto pdf = pdfResult(R"({"data":"JVBERi0xLjc="})");
  ASSERT_TRUE(pdf) << pdf.error().message();
  EXPECT_EQ(std::string(pdf->begin(), pdf->end()), "%PDF-1.7");
  // Both a data field that is not valid base64 and a reply that is not JSON must fail.
  EXPECT_FALSE(pdfResult(R"({"data":"not base64!"})"));
  EXPECT_FALSE(pdfResult("{"));

  struct Case {
    const char* path;
    const char* url;
  };
  const Case cases[] = {
      {R"(C:\app\index.html)", "file:///C:/app/index.html"},
      {R"(C:\My Files\a b.html)", "file:///C:/My%20Files/a%20b.html"},
      {"C:/already/slashed.html", "file:///C:/already/slashed.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(fileURL(c.path), c.url) << c.path;
}

// ---------------------------------------------------------------- set-up

TEST_F(WebViewTest, SetUpConfiguresTheWebViewInOrder) {
  // The backend's theme source is what set-up sends last as the prefers-color-scheme media
  // feature, here "dark".
  backend.themeSource = "dark";
  platform::WindowOptions o = webViewOptions();
  o.DevTools = true;
  o.UserAgent = "Agent/2";
  o.UserScripts = {{.Source = "first()", .AtDocumentEnd = false, .AllFrames = false},
                   {.Source = "second()", .AtDocumentEnd = true, .AllFrames = true}};
  o.Schemes = {"chunk", "app"};
  o.Zoom = 2;
  RecordingWindow& events = recorder();
  // open returns before any web view exists. Set-up runs only as the fake's completions are
  // delivered.
  window& w = open(o, events);
  EXPECT_FALSE(w.ready);
  EXPECT_EQ(w.webview, nullptr);
  // pump delivers the queued completions: first the environment, then the controller. After it the
  // window is ready.
  pump();
  ASSERT_TRUE(w.ready);
  ASSERT_NE(w.webview, nullptr);
  // The handle handed out is the web view pointer as an integer.
  EXPECT_EQ(w.WebViewHandle(), reinterpret_cast<std::uintptr_t>(w.webview));
  EXPECT_EQ(w.Zoom(), 2);

  // The client rect is read after set-up so that the expected put_Bounds uses the window's real
  // client size.
  RECT client{};
  GetClientRect(w.hwnd, &client);
  // The journal lists every call made into the fake, in order.
  const std::vector<std::string> all = fakeWebView2Journal();
  ASSERT_GE(all.size(), 2u);
  // Entry 0 creates the environment and entry 1 creates this window's controller, so set-up proper
  // starts at index 2.
  EXPECT_TRUE(all[0].starts_with("Loader.CreateCoreWebView2EnvironmentWithOptions(null, ")) << all[0];
  const std::string folderEnd = "\\WexaWebViewTests\\WebView2\", null)";
  EXPECT_TRUE(all[0].ends_with(folderEnd)) << all[0];
  EXPECT_EQ(parentOf(all[1]), reinterpret_cast<std::uintptr_t>(w.hwnd)) << all[1];
  const std::vector<std::string> setUp(all.begin() + 2, all.end());
  const std::vector<std::string> expected{
      "Controller.get_CoreWebView2()",
      "WebView.get_Settings()",
      "Settings.put_IsScriptEnabled(1)",
      "Settings.put_IsWebMessageEnabled(1)",
      "Settings.put_AreDefaultScriptDialogsEnabled(1)",
      "Settings.put_IsStatusBarEnabled(0)",
      "Settings.put_AreDevToolsEnabled(1)",
      "Settings.put_AreDefaultContextMenusEnabled(1)",
      "Settings.put_IsZoomControlEnabled(1)",
      R"(Settings.put_UserAgent("Agent/2"))",
      "Controller.put_DefaultBackgroundColor(255, 255, 255, 255)",
      R"(WebView.AddScriptToExecuteOnDocumentCreated("if(window===window.top){\nfirst()\n}"))",
      R"(WebView.AddScriptToExecuteOnDocumentCreated("document.readyState==="loading"?)"
      R"(document.addEventListener("DOMContentLoaded",()=>{\nsecond()\n},{once:true}):(()=>{\nsecond()\n})();"))",
      "WebView.add_NavigationStarting()",
      "WebView.add_ContentLoading()",
      "WebView.add_NavigationCompleted()",
      "WebView.add_DocumentTitleChanged()",
      "WebView.add_WebMessageReceived()",
      "WebView.add_NewWindowRequested()",
      "WebView.add_PermissionRequested()",
      "WebView.add_DownloadStarting()",
      "WebView.add_WindowCloseRequested()",
      "WebView.add_ProcessFailed()",
      "WebView.add_WebResourceRequested()",
      R"(WebView.AddWebResourceRequestedFilter("http://chunk.localhost/*", 0))",
      R"(WebView.AddWebResourceRequestedFilter("http://app.localhost/*", 0))",
      "Controller.add_AcceleratorKeyPressed()",
      "Controller.put_IsVisible(1)",
      "Controller.put_Bounds(0, 0, " + std::to_string(client.right) + ", " + std::to_string(client.bottom) + ")",
      R"(WebView.CallDevToolsProtocolMethod("Emulation.setEmulatedMedia", )"
      R"("{"features":[{"name":"prefers-color-scheme","value":"dark"}]}"))",
      "Controller.put_ZoomFactor(2)",
  };
  EXPECT_EQ(setUp, expected);

  // Every event has its one handler, the accelerator key on the controller.
  for (const int slot : {7, 9, 15, 23, 25, 34, 44, 46, 55, 59, 75}) {
    EXPECT_EQ(fakeWebView2_handlerCount(w.webview, slot, 0), 1u) << "slot " << slot;
  }
  EXPECT_EQ(fakeWebView2_handlerCount(w.webview, 19, 1), 1u);

  // Ready: an operation now runs at once, without waiting for a turn.
  fakeWebView2_clearJournal();
  w.Eval("now()");
  // Once ready, Eval is a direct ExecuteScript with the source unchanged and nothing queued.
  EXPECT_EQ(journal(), (std::vector<std::string>{R"~(WebView.ExecuteScript("now()"))~"}));
}

TEST_F(WebViewTest, DefaultsFollowTheSystemAndTheOptions) {
  // No DevTools, no agent, no scripts; a system theme gives an empty colour
  // scheme; a transparent window gets a transparent background; zoom 1 is
  // not set.
  platform::WindowOptions o = webViewOptions();
  // A transparent window must get an all-zero default background at set-up.
  o.Transparent = true;
  // With zoom 1 set-up sends no put_ZoomFactor, as checked below.
  o.Zoom = 1;
  RecordingWindow& events = recorder();
  window& w = open(o, events);
  pump();
  ASSERT_TRUE(w.ready);
  EXPECT_EQ(journal("Settings.put_AreDevToolsEnabled"),
            (std::vector<std::string>{"Settings.put_AreDevToolsEnabled(0)"}));
  EXPECT_TRUE(journal("Settings.put_UserAgent").empty());
  EXPECT_TRUE(journal("WebView.AddScriptToExecuteOnDocumentCreated").empty());
  EXPECT_TRUE(journal("Controller.put_ZoomFactor").empty());
  EXPECT_EQ(journal("Controller.put_DefaultBackgroundColor"),
            (std::vector<std::string>{"Controller.put_DefaultBackgroundColor(0, 0, 0, 0)"}));
  // With no theme source the media feature value is the empty string, which leaves the colour
  // scheme to the system.
  EXPECT_EQ(journal("WebView.CallDevToolsProtocolMethod"),
            (std::vector<std::string>{R"(WebView.CallDevToolsProtocolMethod("Emulation.setEmulatedMedia", )"
                                      R"("{"features":[{"name":"prefers-color-scheme","value":""}]}"))"}));

  // Background colours: opaque with alpha forced, transparent at alpha 0.
  fakeWebView2_clearJournal();
  // The option is switched off directly so that the opaque rule applies to the next colour.
  w.opts.Transparent = false;
  // The journal shows the colour as alpha, red, green, blue. This opaque window forces alpha to
  // 255 although 128 was asked, giving (255, 10, 20, 30).
  w.SetBackgroundColor({.R = 10, .G = 20, .B = 30, .A = 128});
  // Alpha 0 gives all zeros, so the red, green and blue values are dropped.
  w.SetBackgroundColor({.R = 10, .G = 20, .B = 30, .A = 0});
  EXPECT_EQ(journal("Controller.put_DefaultBackgroundColor"),
            (std::vector<std::string>{"Controller.put_DefaultBackgroundColor(255, 10, 20, 30)",
                                      "Controller.put_DefaultBackgroundColor(0, 0, 0, 0)"}));
}

TEST_F(WebViewTest, WindowsOpenedInOneTurnShareOneEnvironment) {
  RecordingWindow& e1 = recorder();
  RecordingWindow& e2 = recorder();
  window& a = open(webViewOptions(), e1);
  window& b = open(webViewOptions(), e2);
  // The second window joins the first one's pending environment request instead of making its own.
  EXPECT_EQ(journal("Loader.").size(), 1u);
  EXPECT_TRUE(journal("Environment.").empty()) << "controllers wait for the environment";
  // The environment's completion starts both controllers, and their completions finish both
  // set-ups in the same pump.
  pump();
  EXPECT_EQ(journal("Loader.").size(), 1u);
  // Controllers are asked for in the order the windows were opened.
  const std::vector<std::string> created = journal("Environment.CreateCoreWebView2Controller");
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(parentOf(created[0]), reinterpret_cast<std::uintptr_t>(a.hwnd));
  EXPECT_EQ(parentOf(created[1]), reinterpret_cast<std::uintptr_t>(b.hwnd));
  // The fake numbers its web views in creation order, which is how each is matched to its window.
  ASSERT_EQ(fakeWebView2_webViewCount(), 2u);
  EXPECT_EQ(fakeWebView2_webView(0), a.webview);
  EXPECT_EQ(fakeWebView2_webView(1), b.webview);
  EXPECT_TRUE(a.ready);
  EXPECT_TRUE(b.ready);

  // A later window starts its controller at once, without a new environment.
  RecordingWindow& e3 = recorder();
  window& c = open(webViewOptions(), e3);
  EXPECT_EQ(journal("Loader.").size(), 1u);
  EXPECT_EQ(journal("Environment.CreateCoreWebView2Controller").size(), 3u);
  pump();
  EXPECT_TRUE(c.ready);
}

TEST_F(WebViewTest, WindowClosedBeforeItsControllerArrives) {
  RecordingWindow& first = recorder();
  RecordingWindow& late = recorder();
  // A ready first window guarantees the environment exists before the late window opens.
  ready(first);
  // The count is taken now, so the closed window's web view can be shown not to remain.
  const std::size_t views = fakeWebView2_webViewCount();

  // The environment exists: the controller is asked for at once and
  // arrives after the window closed.
  window& w = open(webViewOptions(), late);
  EXPECT_EQ(journal("Environment.CreateCoreWebView2Controller").size(), 1u);
  // Closing while the controller is in flight leaves the controller request outstanding.
  w.Close();
  fakeWebView2_clearJournal();
  pump();
  // When the controller finally arrives, its only use is to be closed. No get_CoreWebView2 call
  // and no settings follow.
  EXPECT_EQ(journal(), (std::vector<std::string>{"Controller.Close()"}));
  EXPECT_EQ(w.webview, nullptr);
  EXPECT_FALSE(w.ready);
  // After that close the fake holds no extra web view, so the count is back to its earlier value.
  EXPECT_EQ(fakeWebView2_webViewCount(), views) << "the closed controller's web view is gone";
}

TEST_F(WebViewTest, WindowClosedBeforeTheEnvironmentGetsNoController) {
  RecordingWindow& events = recorder();
  window& w = open(webViewOptions(), events);
  // This load is queued while no environment exists, and the close must drop it too.
  w.LoadURL("chunk://localhost/0/0");
  w.Close();
  pump();
  // A window closed before the environment arrives never asks for a controller, and nothing
  // reaches any web view.
  EXPECT_TRUE(journal("Environment.CreateCoreWebView2Controller").empty());
  EXPECT_TRUE(journal("WebView.").empty());
  EXPECT_EQ(fakeWebView2_webViewCount(), 0u);
}

// ---------------------------------------------------------------- the ready gate

TEST_F(WebViewTest, OperationsBeforeSetUpRunAfterItInIssueOrder) {
  RecordingWindow& events = recorder();
  window& w = open(webViewOptions(), events);
  w.LoadURL("chunk://localhost/0/0");
  // An early SetZoom records the zoom at once, so Zoom() answers correctly before the web view
  // exists.
  w.SetZoom(1.5);
  w.Eval("first()");
  w.Reload(true);
  w.Eval("second()");
  EXPECT_EQ(w.Zoom(), 1.5) << "the zoom is known before the web view";
  // Nothing is sent to a web view before set-up ends.
  EXPECT_TRUE(journal("WebView.").empty());
  pump();
  ASSERT_TRUE(w.ready);

  const std::vector<std::string> all = fakeWebView2Journal();
  // The colour-scheme call is the last set-up call for these options, so the replay must start
  // right after it.
  const auto media = std::find_if(all.begin(), all.end(),
                                  [](const std::string& e) { return e.find("Emulation.setEmulatedMedia") != e.npos; });
  ASSERT_NE(media, all.end());
  const std::vector<std::string> after(media + 1, all.end());
  // Reload(true) goes through DevTools as Page.reload with ignoreCache, while Reload(false) uses
  // the plain WebView.Reload.
  const std::vector<std::string> expected{
      R"(WebView.Navigate("http://chunk.localhost/0/0"))",
      "Controller.put_ZoomFactor(1.5)",
      R"~(WebView.ExecuteScript("first()"))~",
      R"(WebView.CallDevToolsProtocolMethod("Page.reload", "{"ignoreCache":true}"))",
      R"~(WebView.ExecuteScript("second()"))~",
  };
  EXPECT_EQ(after, expected);
  EXPECT_EQ(w.Zoom(), 1.5);
  // The queue is emptied by the replay.
  EXPECT_TRUE(w.pending.empty());
}

// The zoom the window reports is the one the web view was given last, when
// the zoom option and an early SetZoom meet at set-up.
TEST_F(WebViewTest, ZoomOptionAndAnEarlySetZoomAgree) {
  platform::WindowOptions o = webViewOptions();
  o.Zoom = 2;
  RecordingWindow& events = recorder();
  window& w = open(o, events);
  w.SetZoom(1.5);
  pump();
  const std::vector<std::string> zooms = journal("Controller.put_ZoomFactor");
  ASSERT_FALSE(zooms.empty());
  char expected[64];
  // %g prints 2 as "2" and 1.5 as "1.5", matching the journal's text. The test does not fix which
  // value wins, only that the last one sent equals what Zoom() reports.
  std::snprintf(expected, sizeof expected, "Controller.put_ZoomFactor(%g)", w.Zoom());
  EXPECT_EQ(zooms.back(), expected);
}

TEST_F(WebViewTest, OperationsBeforeSetUpAreDroppedWithTheWindow) {
  RecordingWindow& first = recorder();
  RecordingWindow& events = recorder();
  ready(first);
  // The environment exists, so the controller has been requested but has not yet arrived.
  window& w = open(webViewOptions(), events);  // the controller is on its way
  w.LoadURL("chunk://localhost/0/0");
  w.SetZoom(1.5);
  w.Eval("never()");
  w.Reload(true);
  w.OpenDevTools();
  // Close drops every queued operation at once, before any pump.
  w.Close();
  EXPECT_TRUE(w.pending.empty());
  pump();
  // get_CoreWebView2 is listed too, so the late controller must not even be set up, let alone
  // receive the dropped operations.
  for (const char* call : {"Navigate", "ExecuteScript", "CallDevToolsProtocolMethod", "put_ZoomFactor",
                           "OpenDevToolsWindow", "get_CoreWebView2"}) {
    for (const std::string& e : fakeWebView2Journal()) EXPECT_EQ(e.find(call), e.npos) << e;
  }
  // And after the close, nothing new is queued.
  w.Eval("after()");
  EXPECT_TRUE(w.pending.empty());
}

// ---------------------------------------------------------------- page operations

TEST_F(WebViewTest, LoadingHistoryAndSimpleCalls) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  w.LoadURL("https://example.com/");
  // The path becomes a file URL and the second argument plays no part in the navigation.
  w.LoadFile(R"(C:\app\index.html)", "ignored");
  w.LoadHTML("<p>x</p>", "");
  // Without ignoring the cache, reload is the plain web view call rather than the DevTools one.
  w.Reload(false);
  w.StopLoading();
  w.GoBack();
  w.GoForward();
  // Printing is a script call to window.print in the page.
  w.Print();
  const std::vector<std::string> expected{
      R"(WebView.Navigate("https://example.com/"))",
      R"(WebView.Navigate("file:///C:/app/index.html"))",
      R"(WebView.NavigateToString("<p>x</p>"))",
      "WebView.Reload()",
      "WebView.Stop()",
      "WebView.GoBack()",
      "WebView.GoForward()",
      R"~(WebView.ExecuteScript("window.print()"))~",
  };
  EXPECT_EQ(journal(), expected);
  // Each load sets the programmatic flag, which marks the next navigation as started by the
  // program.
  EXPECT_TRUE(w.programmatic) << "the loads mark the next navigation as the program's";
}

TEST_F(WebViewTest, ImmediateAnswers) {
  platform::WindowOptions o = webViewOptions();
  o.UserAgent = "Agent/3";
  RecordingWindow& events = recorder();
  window& w = open(o, events);
  // Before the web view: nothing to ask.
  EXPECT_FALSE(w.CanGoBack());
  EXPECT_FALSE(w.CanGoForward());
  EXPECT_EQ(w.URL(), "");
  EXPECT_EQ(w.UserAgent(), "Agent/3");
  EXPECT_EQ(w.WebViewHandle(), 0u);
  pump();

  // With the fake's history set to 1, 0 only going back is possible; with 0, 1 only going forward.
  fakeWebView2_setHistory(w.webview, 1, 0);
  EXPECT_TRUE(w.CanGoBack());
  EXPECT_FALSE(w.CanGoForward());
  fakeWebView2_setHistory(w.webview, 0, 1);
  EXPECT_FALSE(w.CanGoBack());
  EXPECT_TRUE(w.CanGoForward());

  w.LoadURL("chunk://localhost/page?x=1");
  EXPECT_EQ(w.URL(), "chunk://localhost/page?x=1");
  w.LoadURL("https://example.com/a");
  EXPECT_EQ(w.URL(), "https://example.com/a");

  EXPECT_EQ(w.UserAgent(), "Agent/3");
  // SetUserAgent both updates the setting and changes what UserAgent() reports.
  w.SetUserAgent("Agent/4");
  EXPECT_EQ(w.UserAgent(), "Agent/4");
  EXPECT_EQ(journal("Settings.put_UserAgent").back(), R"(Settings.put_UserAgent("Agent/4"))");
}

TEST_F(WebViewTest, DevToolsWindowOnlyWithTheOption) {
  RecordingWindow& plainEvents = recorder();
  RecordingWindow& devEvents = recorder();
  window& plain = ready(plainEvents);
  // Without the DevTools option, OpenDevTools neither opens anything nor calls the runtime.
  plain.OpenDevTools();
  EXPECT_FALSE(plain.IsDevToolsOpened());
  EXPECT_TRUE(journal("WebView.OpenDevToolsWindow").empty());

  platform::WindowOptions o = webViewOptions();
  o.DevTools = true;
  window& dev = ready(devEvents, o);
  EXPECT_FALSE(dev.IsDevToolsOpened());
  dev.OpenDevTools();
  EXPECT_TRUE(dev.IsDevToolsOpened());
  EXPECT_EQ(journal("WebView.OpenDevToolsWindow").size(), 1u);
  dev.CloseDevTools();
  // Once opened, the DevTools window stays reported as open, because CloseDevTools makes no call.
  EXPECT_TRUE(dev.IsDevToolsOpened()) << "the runtime cannot close it";
  EXPECT_EQ(journal().size(), 1u) << "closing calls nothing";
}

// The outcome of one CallAsyncFunction, CapturePage or PrintToPDF.
template <typename T>
struct Outcome {
  // Counts callback invocations so that tests can check each call completes exactly once.
  int calls = 0;
  // Stays empty until the callback runs.
  std::optional<Result<T>> result;
  auto callback() {
    // The callback captures this, so the Outcome must outlive the call's completion. Here every
    // Outcome is a local that lives through the pumps that deliver it.
    return [this](Result<T> r) {
      ++calls;
      result = std::move(r);
    };
  }
  // The message of a failed result, or "(no error)" when there is no result or it succeeded, for
  // use in assertion output.
  std::string error() const { return result && !*result ? (*result).error().message() : "(no error)"; }
};

TEST_F(WebViewTest, CallAsyncFunctionDecodesTheEvaluation) {
  RecordingWindow& events = recorder();
  window& w = ready(events);

  // The fake answers the next DevTools call with this JSON, delivered on pump.
  fakeWebView2_autoAnswer(1, nullptr, LR"({"result":{"type":"string","value":"answer"}})");
  Outcome<std::string> ok;
  w.CallAsyncFunction("return 'answer';", ok.callback());
  EXPECT_EQ(ok.calls, 0) << "answered later";
  const std::vector<std::string> sent = journal("WebView.CallDevToolsProtocolMethod");
  ASSERT_EQ(sent.size(), 1u);
  const std::string prefix = R"(WebView.CallDevToolsProtocolMethod("Runtime.evaluate", ")";
  ASSERT_TRUE(sent[0].starts_with(prefix)) << sent[0];
  // The parameters are JSON text.
  const std::string params = sent[0].substr(prefix.size(), sent[0].size() - prefix.size() - 2);
  // Parsing without exceptions; invalid text yields a discarded value instead of throwing.
  const JSON j = JSON::parse(params, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << params;
  // The body is wrapped in an async arrow function that is called at once, so return and await
  // work inside it. awaitPromise and returnByValue make DevTools wait for the promise and send
  // back the value itself.
  EXPECT_EQ(j.value("expression", ""), "(async () => {\nreturn 'answer';\n})()");
  EXPECT_EQ(j.value("awaitPromise", false), true);
  EXPECT_EQ(j.value("returnByValue", false), true);
  pump();
  ASSERT_EQ(ok.calls, 1);
  ASSERT_TRUE(*ok.result);
  EXPECT_EQ(**ok.result, "answer");

  struct Case {
    const wchar_t* answer;
    bool ok;
    std::string text;
  };
  // The replies follow evaluationResult's rules: a number succeeds with empty text, and an
  // exception gives its description or else its text.
  const Case cases[] = {
      {LR"({"result":{"type":"number","value":42}})", true, ""},
      {LR"({"exceptionDetails":{"text":"Uncaught","exception":{"description":"TypeError: x is undefined"}}})", false,
       "TypeError: x is undefined"},
      {LR"~({"exceptionDetails":{"text":"Uncaught (in promise)"}})~", false, "Uncaught (in promise)"},
  };
  for (const Case& c : cases) {
    fakeWebView2_autoAnswer(1, nullptr, c.answer);
    Outcome<std::string> out;
    w.CallAsyncFunction("body", out.callback());
    pump();
    ASSERT_EQ(out.calls, 1);
    ASSERT_EQ(out.result->has_value(), c.ok) << out.error();
    EXPECT_EQ(c.ok ? **out.result : out.error(), c.text);
  }

  // A failed call names the method.
  fakeWebView2_autoAnswer(0, nullptr, nullptr);
  Outcome<std::string> failedCall;
  w.CallAsyncFunction("body", failedCall.callback());
  // The one waiting call is completed with E_ABORT, which the backend must turn into an error
  // naming Runtime.evaluate.
  ASSERT_EQ(fakeWebView2_completeCall(w.webview, E_ABORT, nullptr), 1);
  pump();
  ASSERT_EQ(failedCall.calls, 1);
  EXPECT_NE(failedCall.error().find("Runtime.evaluate"), std::string::npos) << failedCall.error();
}

TEST_F(WebViewTest, CallAsyncFunctionBeforeSetUpAndOnAClosedWindow) {
  RecordingWindow& events = recorder();
  window& w = open(webViewOptions(), events);
  // A call made before set-up waits in the queue, is sent after set-up and is answered within the
  // same pump.
  fakeWebView2_autoAnswer(1, nullptr, LR"({"result":{"value":"early"}})");
  Outcome<std::string> early;
  w.CallAsyncFunction("return 'early';", early.callback());
  pump();
  ASSERT_EQ(early.calls, 1);
  ASSERT_TRUE(*early.result) << early.error();
  EXPECT_EQ(**early.result, "early");

  w.Close();
  Outcome<std::string> closed;
  // On a closed window the callback runs synchronously with windowDestroyed, before any pump.
  w.CallAsyncFunction("return 1;", closed.callback());
  ASSERT_EQ(closed.calls, 1) << "called back at once";
  EXPECT_EQ(closed.error(), windowDestroyed);
  Outcome<platform::Bytes> capture;
  w.CapturePage(capture.callback());
  ASSERT_EQ(capture.calls, 1);
  EXPECT_EQ(capture.error(), windowDestroyed);
  // Later pumps must not deliver a second result.
  pump();
  EXPECT_EQ(closed.calls, 1);
  EXPECT_EQ(capture.calls, 1);
}

TEST_F(WebViewTest, DestroyingTheWindowFailsOutstandingCallsOnce) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  // Calls are left unanswered so that they are still outstanding at the close.
  fakeWebView2_autoAnswer(0, nullptr, nullptr);
  Outcome<platform::Bytes> first, second;
  Outcome<std::string> evaluation;
  w.CapturePage(first.callback());
  w.CapturePage(second.callback());
  w.CallAsyncFunction("return 'late';", evaluation.callback());
  // The backend tracks all three calls in w.calls, while the fake holds a single waiting DevTools
  // call.
  EXPECT_EQ(fakeWebView2_waitingCalls(w.webview), 1u);
  EXPECT_EQ(w.calls.size(), 3u);

  // Close fails every outstanding call with windowDestroyed and empties w.calls.
  w.Close();
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(evaluation.calls, 1);
  EXPECT_EQ(first.error(), windowDestroyed);
  EXPECT_EQ(second.error(), windowDestroyed);
  EXPECT_EQ(evaluation.error(), windowDestroyed);
  EXPECT_TRUE(w.calls.empty());

  // The captures' completions still arrive; they find nothing to call.
  pump();
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(evaluation.calls, 1);
}

TEST_F(WebViewTest, CapturePageGivesThePNG) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  Outcome<platform::Bytes> shot;
  w.CapturePage(shot.callback());
  // Capture sends a single CapturePreview call and answers only after a pump.
  EXPECT_EQ(journal("WebView.CapturePreview"), (std::vector<std::string>{"WebView.CapturePreview(0)"}));
  EXPECT_EQ(shot.calls, 0);
  pump();
  ASSERT_EQ(shot.calls, 1);
  ASSERT_TRUE(*shot.result) << shot.error();
  const platform::Bytes& png = **shot.result;
  ASSERT_GE(png.size(), 4u);
  // Bytes 1 to 3 of the PNG signature spell "PNG".
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  EXPECT_TRUE(w.calls.empty());
}

TEST_F(WebViewTest, PrintToPDF) {
  RecordingWindow& events = recorder();
  window& w = ready(events);
  // Each PDF option becomes one printToPDF parameter of the same meaning, and preferCSSPageSize is
  // always sent as false.
  const platform::PDFOptions options{.Landscape = true,
                                     .PageWidth = 8.5,
                                     .PageHeight = 11,
                                     .MarginTop = 0.5,
                                     .MarginRight = 0.25,
                                     .MarginBottom = 1,
                                     .MarginLeft = 0,
                                     .Background = true};

  fakeWebView2_autoAnswer(1, nullptr, LR"({"data":"JVBERi0xLjc="})");
  Outcome<platform::Bytes> good;
  w.PrintToPDF(options, good.callback());
  const std::vector<std::string> sent = journal("WebView.CallDevToolsProtocolMethod");
  ASSERT_EQ(sent.size(), 1u);
  const std::string prefix = R"(WebView.CallDevToolsProtocolMethod("Page.printToPDF", ")";
  ASSERT_TRUE(sent[0].starts_with(prefix)) << sent[0];
  // The parameter text is cut out the same way as for Runtime.evaluate and compared as parsed
  // JSON.
  const JSON params = JSON::parse(sent[0].substr(prefix.size(), sent[0].size() - prefix.size() - 2), nullptr, false);
  const JSON expected{{"landscape", true},   {"printBackground", true}, {"paperWidth", 8.5},
                      {"paperHeight", 11.0}, {"marginTop", 0.5},        {"marginRight", 0.25},
                      {"marginBottom", 1.0}, {"marginLeft", 0.0},       {"preferCSSPageSize", false}};
  EXPECT_EQ(params, expected) << sent[0];
  pump();
  ASSERT_EQ(good.calls, 1);
  ASSERT_TRUE(*good.result) << good.error();
  EXPECT_EQ(std::string(good.result->value().begin(), good.result->value().end()), "%PDF-1.7");

  // Undecodable base64 in the reply fails the call instead of giving bytes.
  fakeWebView2_autoAnswer(1, nullptr, LR"({"data":"%%% not base64"})");
  Outcome<platform::Bytes> bad;
  w.PrintToPDF(options, bad.callback());
  pump();
  ASSERT_EQ(bad.calls, 1);
  EXPECT_FALSE(*bad.result);

  fakeWebView2_autoAnswer(0, nullptr, nullptr);
  Outcome<platform::Bytes> failedCall;
  w.PrintToPDF(options, failedCall.callback());
  // A failed DevTools call gives an error that starts with the printing prefix and names
  // Page.printToPDF.
  ASSERT_EQ(fakeWebView2_completeCall(w.webview, E_ABORT, nullptr), 1);
  pump();
  ASSERT_EQ(failedCall.calls, 1);
  EXPECT_TRUE(failedCall.error().starts_with("wexa: printing to PDF: ")) << failedCall.error();
  EXPECT_NE(failedCall.error().find("Page.printToPDF"), std::string::npos) << failedCall.error();
}

}  // namespace
}  // namespace wexa::windows::wvtest
