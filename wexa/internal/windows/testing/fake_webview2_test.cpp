// Tests of the fake web view runtime, driven the way the Windows backend
// drives the real one: raw slot calls and callback objects of the COM layer.
// They prove the slots, the asynchronous completions, the lifetime of
// handlers and objects, and the control interface that later tests rely on.
#include "wexa/internal/windows/testing/fake_webview2.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wexa/internal/windows/com.hpp"
#include "wexa/internal/windows/win32.hpp"

namespace wexa::windows {
namespace {

using Create = HRESULT (*)(const wchar_t*, const wchar_t*, void*, void*);

// Four bytes in the order a, r, g, b, passed by value as the background color; the journal lists
// them in that order.
struct Color {
  BYTE a, r, g, b;
};

// The environment creation that the backend finds in WebView2Loader.dll.
Create exported() {
  // The backend's lookup by module name and export name is repeated here, so the fake must already
  // be loaded in the process under that module name.
  const HMODULE dll = GetModuleHandleW(L"WebView2Loader.dll");
  return reinterpret_cast<Create>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
}

// True when any journal entry equals the text exactly, with arguments formatted as the fake writes
// them.
bool journalHas(const std::string& entry) {
  for (const std::string& e : fakeWebView2Journal()) {
    if (e == entry) return true;
  }
  return false;
}

// Fixture holding one environment, controller and web view per test; TearDown checks that
// releasing them leaves no fake objects or handlers alive.
class FakeWebView2 : public testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from a reset fake, and handler leaks are measured from the count taken
    // here.
    fakeWebView2_reset();
    handlersBefore = liveHandlers();
  }

  // Everything the test took is released, so nothing of the fake may remain.
  void TearDown() override {
    // Close (controller slot 24) must come before the final releases so the web view lets go of
    // its registered handlers; the pending run then lets queued completions drop theirs.
    release(webview);
    if (controller) comCall(controller, 24);
    release(controller);
    release(env);
    fakeWebView2_runPending();
    EXPECT_EQ(fakeWebView2_liveObjects(), 0);
    EXPECT_EQ(liveHandlers(), handlersBefore);
  }

  // Starts environment creation through the loader export and returns its immediate result; the
  // completion stores the result code and environment, and AddRef (slot 1) keeps the environment
  // after the completion returns.
  HRESULT startEnvironment(HRESULT* completed) {
    return withHandler(
        [this, completed](std::uintptr_t hr, std::uintptr_t result) {
          *completed = static_cast<HRESULT>(hr);
          env = reinterpret_cast<void*>(result);
          // A failing completion passes no environment, so nothing is referenced.
          if (env) comCall<ULONG>(env, 1);
        },
        [](handler* h) { return exported()(nullptr, L"C:\\data\\WebView2", nullptr, h); });
  }

  // Builds the environment, then a controller through environment slot 3, then fetches the web
  // view through controller slot 25; both completions run only after fakeWebView2_runPending.
  void createWebView() {
    HRESULT hr = E_FAIL;
    ASSERT_EQ(startEnvironment(&hr), S_OK);
    fakeWebView2_runPending();
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(withHandler(
                  [this](std::uintptr_t, std::uintptr_t result) {
                    controller = reinterpret_cast<void*>(result);
                    comCall<ULONG>(controller, 1);
                  },
                  [this](handler* h) { return comCall(env, 3, HWND{}, static_cast<void*>(h)); }),
              S_OK);
    // Still null here, which proves the controller completion did not run inside the creating
    // call.
    EXPECT_EQ(controller, nullptr) << "completed inside the call";
    fakeWebView2_runPending();
    ASSERT_NE(controller, nullptr);
    ASSERT_EQ(comCall(controller, 25, &webview), S_OK);
    // The fake tracks exactly this web view, as its first and only live one.
    ASSERT_EQ(fakeWebView2_webViewCount(), 1u);
    ASSERT_EQ(fakeWebView2_webView(0), webview);
  }

  // Registers an event handler at the add_ slot; returns its token.
  std::int64_t on(void* object, int slot, handlerFn fn) {
    // Filled by the add_ slot; tests pass it to the remove_ slot that follows.
    std::int64_t token = 0;
    EXPECT_EQ(
        withHandler(std::move(fn), [&](handler* h) { return comCall(object, slot, static_cast<void*>(h), &token); }),
        S_OK);
    return token;
  }

  // The number of live handlers before the test, since the helpers may count some created
  // elsewhere.
  std::size_t handlersBefore = 0;
  void* env = nullptr;
  void* controller = nullptr;
  void* webview = nullptr;
};

// Environment creation returns at once and completes only when pending work runs.
TEST_F(FakeWebView2, EnvironmentCompletesLaterOnTheUiThread) {
  HRESULT hr = E_FAIL;
  ASSERT_EQ(startEnvironment(&hr), S_OK);
  // The completion has not run yet, so the result keeps its initial E_FAIL.
  EXPECT_EQ(hr, E_FAIL) << "completed inside the call";
  // Until the posted completion runs, the fake keeps one extra handler alive.
  EXPECT_EQ(liveHandlers(), handlersBefore + 1) << "the fake keeps the completion handler until it runs";
  // Exactly one pending completion runs.
  EXPECT_EQ(fakeWebView2_runPending(), 1);
  EXPECT_EQ(hr, S_OK);
  EXPECT_NE(env, nullptr);
  EXPECT_EQ(liveHandlers(), handlersBefore);
  // Null arguments appear as null and strings in quotes, with backslashes kept as in the path.
  EXPECT_TRUE(journalHas(R"(Loader.CreateCoreWebView2EnvironmentWithOptions(null, "C:\data\WebView2", null))"));
}

TEST_F(FakeWebView2, EnvironmentFailures) {
  // Any failure code serves; it is only compared as given.
  const HRESULT chosen = static_cast<HRESULT>(0x80070002);
  // Failing at once: the error is returned and the handler is never kept.
  fakeWebView2_failEnvironment(chosen, 0);
  HRESULT completed = S_OK;
  // The immediate failure comes back as the call's own result.
  EXPECT_EQ(startEnvironment(&completed), chosen);
  EXPECT_EQ(liveHandlers(), handlersBefore);
  // Nothing was queued, so no completion runs.
  EXPECT_EQ(fakeWebView2_runPending(), 0);
  // Failing later: the completion gets the error and no environment.
  fakeWebView2_failEnvironment(chosen, 1);
  EXPECT_EQ(startEnvironment(&completed), S_OK);
  fakeWebView2_runPending();
  // The later failure reaches the completion.
  EXPECT_EQ(completed, chosen);
  EXPECT_EQ(env, nullptr);
  // The failure applies once.
  EXPECT_EQ(startEnvironment(&completed), S_OK);
  fakeWebView2_runPending();
  // A second start succeeds, so the failure setting was used up by one creation.
  EXPECT_EQ(completed, S_OK);
}

TEST_F(FakeWebView2, SetUpSlotsAreRecorded) {
  ASSERT_NO_FATAL_FAILURE(createWebView());
  // Clearing here keeps the set-up calls out of the exact comparison below.
  fakeWebView2_clearJournal();
  void* settings = nullptr;
  ASSERT_EQ(comCall(webview, 3, &settings), S_OK);
  // Boolean setters of the settings object are at the even slots listed here, each given TRUE.
  for (const int slot : {4, 6, 8, 12, 14, 18}) EXPECT_EQ(comCall(settings, slot, BOOL{TRUE}), S_OK);
  // The status bar setter gets FALSE, recorded as 0.
  EXPECT_EQ(comCall(settings, 10, BOOL{FALSE}), S_OK);
  // The user agent slots exist only on the Settings2 interface, reached by query.
  void* settings2 = queryInterface(settings, IID_ICoreWebView2Settings2);
  ASSERT_NE(settings2, nullptr);
  EXPECT_EQ(comCall(settings2, 22, L"Agent/1"), S_OK);
  wchar_t* agent = nullptr;
  EXPECT_EQ(comCall(settings2, 21, &agent), S_OK);
  // takeWstr frees the returned copy and converts it to UTF-8.
  EXPECT_EQ(win32::takeWstr(agent), "Agent/1");
  release(settings2);
  release(settings);

  void* controller2 = queryInterface(controller, IID_ICoreWebView2Controller2);
  ASSERT_NE(controller2, nullptr);
  // The Controller2 color setter takes the four-byte struct by value.
  EXPECT_EQ(comCall(controller2, 27, Color{0, 255, 128, 1}), S_OK);
  release(controller2);
  EXPECT_EQ(comCall(controller, 4, BOOL{TRUE}), S_OK);
  EXPECT_EQ(comCall(controller, 6, RECT{0, 0, 800, 600}), S_OK);
  EXPECT_EQ(comCall(controller, 8, 1.5), S_OK);
  EXPECT_EQ(comCall(controller, 12, 0), S_OK);
  EXPECT_EQ(comCall(controller, 23), S_OK);
  // The filter call journals its URL pattern and resource context.
  EXPECT_EQ(comCall(webview, 57, L"http://chunk.localhost/*", 0), S_OK);
  EXPECT_EQ(comCall(webview, 5, L"http://chunk.localhost/0/0"), S_OK);
  EXPECT_EQ(comCall(webview, 6, L"<p>x</p>"), S_OK);
  // These slots take no arguments and are each journaled with empty parentheses.
  for (const int slot : {31, 40, 41, 43, 51}) EXPECT_EQ(comCall(webview, slot), S_OK);

  const std::vector<std::string> expected{
      "WebView.get_Settings()",
      "Settings.put_IsScriptEnabled(1)",
      "Settings.put_IsWebMessageEnabled(1)",
      "Settings.put_AreDefaultScriptDialogsEnabled(1)",
      "Settings.put_AreDevToolsEnabled(1)",
      "Settings.put_AreDefaultContextMenusEnabled(1)",
      "Settings.put_IsZoomControlEnabled(1)",
      "Settings.put_IsStatusBarEnabled(0)",
      R"(Settings.put_UserAgent("Agent/1"))",
      "Settings.get_UserAgent()",
      "Controller.put_DefaultBackgroundColor(0, 255, 128, 1)",
      "Controller.put_IsVisible(1)",
      "Controller.put_Bounds(0, 0, 800, 600)",
      "Controller.put_ZoomFactor(1.5)",
      "Controller.MoveFocus(0)",
      "Controller.NotifyParentWindowPositionChanged()",
      R"(WebView.AddWebResourceRequestedFilter("http://chunk.localhost/*", 0))",
      R"(WebView.Navigate("http://chunk.localhost/0/0"))",
      R"(WebView.NavigateToString("<p>x</p>"))",
      "WebView.Reload()",
      "WebView.GoBack()",
      "WebView.GoForward()",
      "WebView.Stop()",
      "WebView.OpenDevToolsWindow()",
  };
  // The whole journal must match in order, so one extra, missing or reordered call fails the test.
  EXPECT_EQ(fakeWebView2Journal(), expected);
}

TEST_F(FakeWebView2, PropertiesExtensionsAndUnimplementedSlots) {
  ASSERT_NO_FATAL_FAILURE(createWebView());
  // get_Source reports the URL right after Navigate, without raising any navigation events.
  ASSERT_EQ(comCall(webview, 5, L"http://x.localhost/a"), S_OK);
  wchar_t* source = nullptr;
  ASSERT_EQ(comCall(webview, 4, &source), S_OK);
  EXPECT_EQ(win32::takeWstr(source), "http://x.localhost/a");

  // Back is allowed and forward is not, so the initial values below must be overwritten to pass.
  fakeWebView2_setHistory(webview, 1, 0);
  BOOL back = FALSE, forward = TRUE;
  EXPECT_EQ(comCall(webview, 38, &back), S_OK);
  EXPECT_EQ(comCall(webview, 39, &forward), S_OK);
  EXPECT_EQ(back, TRUE);
  EXPECT_EQ(forward, FALSE);

  // A non-ASCII title checks the conversion; é comes back as its two UTF-8 bytes.
  fakeWebView2_documentTitleChanged(webview, L"Title \u00e9");
  wchar_t* title = nullptr;
  ASSERT_EQ(comCall(webview, 48, &title), S_OK);
  EXPECT_EQ(win32::takeWstr(title), "Title \xc3\xa9");

  // The profile through the _13 extension; clearing completes later.
  void* webview13 = queryInterface(webview, IID_ICoreWebView2_13);
  ASSERT_NE(webview13, nullptr);
  void* profile = nullptr;
  // Slot 105 of the _13 interface gives the profile.
  ASSERT_EQ(comCall(webview13, 105, &profile), S_OK);
  void* profile2 = queryInterface(profile, IID_ICoreWebView2Profile2);
  ASSERT_NE(profile2, nullptr);
  bool cleared = false;
  // Clearing browsing data (profile slot 12) returns at once and completes only after pending work
  // runs.
  EXPECT_EQ(withHandler([&](std::uintptr_t hr, std::uintptr_t) { cleared = static_cast<HRESULT>(hr) == S_OK; },
                        [&](handler* h) { return comCall(profile2, 12, static_cast<void*>(h)); }),
            S_OK);
  EXPECT_FALSE(cleared);
  fakeWebView2_runPending();
  EXPECT_TRUE(cleared);
  // References are released in reverse order of acquisition.
  for (void* p : {profile2, profile, webview13}) release(p);

  // Interfaces the runtime does not offer, and slots the backend never calls.
  EXPECT_EQ(queryInterface(webview, IID_ICoreWebView2Controller2), nullptr);
  // The controller does not answer the settings extension id, just as the web view does not answer
  // the controller's.
  EXPECT_EQ(queryInterface(controller, IID_ICoreWebView2Settings2), nullptr);
  // Slots that were never set answer E_NOTIMPL on every kind of object.
  EXPECT_EQ(comCall(webview, 32, L"{}"), E_NOTIMPL);
  EXPECT_EQ(comCall(controller, 3, &back), E_NOTIMPL);
  EXPECT_EQ(comCall(env, 5, &source), E_NOTIMPL);
}

TEST_F(FakeWebView2, HandlersAreKeptUntilRemovedOrClosed) {
  ASSERT_NO_FATAL_FAILURE(createWebView());
  // The add_ slots of the web view's events; each registration keeps one handler alive.
  const std::vector<int> webViewEvents{7, 9, 15, 23, 25, 34, 44, 46, 55, 59};
  for (const int slot : webViewEvents) on(webview, slot, [](std::uintptr_t, std::uintptr_t) {});
  void* webview4 = queryInterface(webview, IID_ICoreWebView2_4);
  ASSERT_NE(webview4, nullptr);
  // The download event is registered through the _4 interface at slot 75, and the handler stays
  // registered after that interface is released.
  on(webview4, 75, [](std::uintptr_t, std::uintptr_t) {});
  release(webview4);
  // The accelerator event belongs to the controller, not the web view.
  on(controller, 19, [](std::uintptr_t, std::uintptr_t) {});
  int second = 0;
  const std::int64_t token = on(webview, 7, [&](std::uintptr_t, std::uintptr_t) { ++second; });
  // The ten web view handlers plus the download, accelerator and second navigation handler.
  EXPECT_EQ(liveHandlers(), handlersBefore + webViewEvents.size() + 3);
  // Slot 7 now has two handlers: the empty one and the counting one.
  EXPECT_EQ(fakeWebView2_handlerCount(webview, 7, 0), 2u);
  EXPECT_EQ(fakeWebView2_handlerCount(webview, 19, 1), 1u);

  // remove_ (the slot after add_) lets go of exactly that handler.
  EXPECT_EQ(comCall(webview, 8, token), S_OK);
  EXPECT_EQ(fakeWebView2_handlerCount(webview, 7, 0), 1u);
  EXPECT_EQ(liveHandlers(), handlersBefore + webViewEvents.size() + 2);
  fakeWebView2_navigationStarting(webview, L"http://a/", 0);
  // The removed handler no longer runs when the event is raised.
  EXPECT_EQ(second, 0);

  // Close lets go of all others; registrations after it fail.
  EXPECT_EQ(comCall(controller, 24), S_OK);
  EXPECT_TRUE(fakeWebView2_isClosed(webview));
  EXPECT_EQ(liveHandlers(), handlersBefore);
  std::int64_t late = 0;
  // A registration after close fails, and its handler is not kept.
  EXPECT_TRUE(failed(withHandler([](std::uintptr_t, std::uintptr_t) {},
                                 [&](handler* h) { return comCall(webview, 7, static_cast<void*>(h), &late); })));
  EXPECT_EQ(liveHandlers(), handlersBefore);
}

TEST_F(FakeWebView2, ScriptAndDevToolsCallsCompleteLater) {
  ASSERT_NO_FATAL_FAILURE(createWebView());
  std::vector<std::pair<HRESULT, std::string>> results;
  const auto collect = [&](std::uintptr_t hr, std::uintptr_t text) {
    // The completion's second value is the result text, read as a wide string.
    results.emplace_back(static_cast<HRESULT>(hr), win32::wstr(reinterpret_cast<const wchar_t*>(text)));
  };
  const auto script = [&](const wchar_t* source) {
    // ExecuteScript is web view slot 29.
    return withHandler(collect, [&](handler* h) { return comCall(webview, 29, source, static_cast<void*>(h)); });
  };
  const auto devtools = [&](const wchar_t* method) {
    // CallDevToolsProtocolMethod is slot 36, called with empty parameters.
    return withHandler(collect, [&](handler* h) { return comCall(webview, 36, method, L"{}", static_cast<void*>(h)); });
  };

  // Answered automatically with the default results, but never inside the call.
  EXPECT_EQ(script(L"1+1"), S_OK);
  EXPECT_EQ(devtools(L"Page.reload"), S_OK);
  // Even answers given automatically wait for the pending run.
  EXPECT_TRUE(results.empty());
  fakeWebView2_runPending();
  // The fake's default results: "null" for scripts and "{}" for protocol calls.
  const std::vector<std::pair<HRESULT, std::string>> automatic{{S_OK, "null"}, {S_OK, "{}"}};
  EXPECT_EQ(results, automatic);
  EXPECT_TRUE(journalHas(R"(WebView.CallDevToolsProtocolMethod("Page.reload", "{}"))"));

  // Kept waiting, then completed oldest first with the results the test chooses.
  results.clear();
  // Automatic answers off, so calls wait for fakeWebView2_completeCall.
  fakeWebView2_autoAnswer(0, nullptr, nullptr);
  EXPECT_EQ(devtools(L"Runtime.evaluate"), S_OK);
  EXPECT_EQ(script(L"x"), S_OK);
  // Both calls wait on the web view.
  EXPECT_EQ(fakeWebView2_waitingCalls(webview), 2u);
  fakeWebView2_runPending();
  // A pending run alone does not answer waiting calls.
  EXPECT_TRUE(results.empty());
  // Each completion answers the oldest waiting call and returns 1, so the protocol call gets this
  // text and the script gets E_ABORT.
  EXPECT_EQ(fakeWebView2_completeCall(webview, S_OK, LR"({"result":{"value":"\"ok\""}})"), 1);
  EXPECT_EQ(fakeWebView2_completeCall(webview, E_ABORT, nullptr), 1);
  // Returns 0 when no call is waiting.
  EXPECT_EQ(fakeWebView2_completeCall(webview, S_OK, L""), 0);
  // Completions are posted and reach handlers only on the next pending run.
  EXPECT_TRUE(results.empty());
  fakeWebView2_runPending();
  // A null result reaches the handler as empty text.
  const std::vector<std::pair<HRESULT, std::string>> chosen{{S_OK, R"({"result":{"value":"\"ok\""}})"}, {E_ABORT, ""}};
  EXPECT_EQ(results, chosen);

  // A call still waiting when the web view closes lets go of its handler.
  EXPECT_EQ(script(L"never"), S_OK);
  // Closing drops the call still waiting along with its handler.
  EXPECT_EQ(comCall(controller, 24), S_OK);
  EXPECT_EQ(fakeWebView2_waitingCalls(webview), 0u);
  EXPECT_EQ(liveHandlers(), handlersBefore);
}

TEST_F(FakeWebView2, DocumentScriptsAndCapture) {
  ASSERT_NO_FATAL_FAILURE(createWebView());
  std::string id;
  // AddScriptToExecuteOnDocumentCreated (slot 27) completes later with a non-empty id.
  EXPECT_EQ(
      withHandler([&](std::uintptr_t, std::uintptr_t text) { id = win32::wstr(reinterpret_cast<wchar_t*>(text)); },
                  [&](handler* h) { return comCall(webview, 27, L"init()", static_cast<void*>(h)); }),
      S_OK);
  void* stream = memStream({});
  ASSERT_NE(stream, nullptr);
  HRESULT captured = E_FAIL;
  // CapturePreview (slot 30) writes format 0 into the caller's stream and completes later.
  EXPECT_EQ(withHandler([&](std::uintptr_t hr, std::uintptr_t) { captured = static_cast<HRESULT>(hr); },
                        [&](handler* h) { return comCall(webview, 30, 0, stream, static_cast<void*>(h)); }),
            S_OK);
  EXPECT_TRUE(id.empty());
  EXPECT_EQ(captured, E_FAIL);
  fakeWebView2_runPending();
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(captured, S_OK);
  // The image went into the stream the caller gave.
  LARGE_INTEGER start{};
  // The capture leaves the stream's position after the image, so it is rewound through IStream's
  // Seek (slot 5).
  ASSERT_EQ(comCall(stream, 5, start, DWORD{STREAM_SEEK_SET}, static_cast<ULARGE_INTEGER*>(nullptr)), S_OK);
  const std::vector<std::uint8_t> png = readStream(stream);
  ASSERT_GE(png.size(), 4u);
  // Bytes 1 to 3 of the standard PNG signature spell PNG.
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  release(stream);
}

// Event raising: each row registers one handler that reads the arguments
// and answers, raises the event and checks what came back.
TEST_F(FakeWebView2, NavigationEvents) {
  ASSERT_NO_FATAL_FAILURE(createWebView());
  std::vector<std::string> seen;
  // The sender is the web view; a URL containing "blocked" is cancelled through put_Cancel (slot
  // 8).
  on(webview, 7, [&](std::uintptr_t sender, std::uintptr_t args) {
    EXPECT_EQ(reinterpret_cast<void*>(sender), webview);
    void* a = reinterpret_cast<void*>(args);
    wchar_t* uri = nullptr;
    BOOL user = FALSE;
    comCall(a, 3, &uri);
    comCall(a, 4, &user);
    const std::string url = win32::takeWstr(uri);
    seen.push_back("starting " + url + " " + std::to_string(user));
    if (url.find("blocked") != std::string::npos) comCall(a, 8, BOOL{TRUE});
  });
  // ContentLoading passes non-null arguments even though they carry nothing.
  on(webview, 9,
     [&](std::uintptr_t, std::uintptr_t args) { seen.push_back(std::string("loading ") + (args ? "args" : "none")); });
  on(webview, 15, [&](std::uintptr_t, std::uintptr_t args) {
    void* a = reinterpret_cast<void*>(args);
    BOOL ok = FALSE;
    int status = -1;
    comCall(a, 3, &ok);
    comCall(a, 4, &status);
    seen.push_back("completed " + std::to_string(ok) + " " + std::to_string(status));
  });
  on(webview, 46, [&](std::uintptr_t, std::uintptr_t) { seen.emplace_back("title"); });
  on(webview, 59, [&](std::uintptr_t, std::uintptr_t) { seen.emplace_back("close"); });
  on(webview, 25, [&](std::uintptr_t, std::uintptr_t args) {
    int kind = -1;
    comCall(reinterpret_cast<void*>(args), 3, &kind);
    seen.push_back("failed " + std::to_string(kind));
  });

  // A navigation started by the user that is not cancelled returns 0.
  EXPECT_EQ(fakeWebView2_navigationStarting(webview, L"http://chunk.localhost/", 1), 0);
  // The blocked URL is cancelled, so the raiser returns 1.
  EXPECT_EQ(fakeWebView2_navigationStarting(webview, L"http://blocked/", 0), 1);
  fakeWebView2_contentLoading(webview);
  fakeWebView2_navigationCompleted(webview, 1, 0);
  fakeWebView2_navigationCompleted(webview, 0, 13);
  fakeWebView2_documentTitleChanged(webview, L"t");
  fakeWebView2_windowCloseRequested(webview);
  fakeWebView2_processFailed(webview, 2);
  const std::vector<std::string> expected{"starting http://chunk.localhost/ 1",
                                          "starting http://blocked/ 0",
                                          "loading args",
                                          "completed 1 0",
                                          "completed 0 13",
                                          "title",
                                          "close",
                                          "failed 2"};
  // Each raise runs its handler during the call, so the order matches the raising order.
  EXPECT_EQ(seen, expected);
}

TEST_F(FakeWebView2, WebMessagesWithAndWithoutFiles) {
  ASSERT_NO_FATAL_FAILURE(createWebView());
  std::vector<std::string> seen;
  on(webview, 34, [&](std::uintptr_t, std::uintptr_t args) {
    void* a = reinterpret_cast<void*>(args);
    wchar_t* text = nullptr;
    // A null message makes TryGetWebMessageAsString fail.
    if (failed(comCall(a, 5, &text))) {
      seen.emplace_back("not a string");
      return;
    }
    std::string line = win32::takeWstr(text);
    // Files are reached only through the Args2 interface and its collection (slot 6).
    void* a2 = queryInterface(a, IID_ICoreWebView2WebMessageReceivedEventArgs2);
    void* objects = nullptr;
    if (a2 && comCall(a2, 6, &objects) == S_OK) {
      UINT32 count = 0;
      comCall(objects, 3, &count);
      for (UINT32 i = 0; i < count; ++i) {
        void* item = nullptr;
        // Indexes that fail are skipped.
        if (failed(comCall(objects, 4, i, &item))) continue;
        if (void* file = queryInterface(item, IID_ICoreWebView2File)) {
          wchar_t* path = nullptr;
          comCall(file, 3, &path);
          line += " | " + win32::takeWstr(path);
          release(file);
        }
        release(item);
      }
      release(objects);
    }
    release(a2);
    seen.push_back(line);
  });
  // With no files the collection is empty, so the line is just the message.
  fakeWebView2_webMessage(webview, LR"({"t":"call"})", nullptr, 0);
  const wchar_t* files[] = {L"C:\\a.txt", L"C:\\b c.png"};
  fakeWebView2_webMessage(webview, L"drop", files, 2);
  fakeWebView2_webMessage(webview, nullptr, nullptr, 0);
  // File paths follow the message in the order given.
  const std::vector<std::string> expected{R"({"t":"call"})", R"(drop | C:\a.txt | C:\b c.png)", "not a string"};
  EXPECT_EQ(seen, expected);
}

TEST_F(FakeWebView2, RequestsThatReadBackDecisions) {
  ASSERT_NO_FATAL_FAILURE(createWebView());
  std::string window;
  on(webview, 44, [&](std::uintptr_t, std::uintptr_t args) {
    void* a = reinterpret_cast<void*>(args);
    // Handled is set first, so the raiser returns 1 whether or not features are present.
    comCall(a, 6, BOOL{TRUE});
    wchar_t* uri = nullptr;
    comCall(a, 3, &uri);
    window = win32::takeWstr(uri);
    void* features = nullptr;
    // For a request without features slot 10 fails, so only the URL is recorded.
    if (comCall(a, 10, &features) == S_OK && features) {
      BOOL size = FALSE, position = FALSE;
      UINT32 left = 0, top = 0, width = 0, height = 0;
      comCall(features, 3, &position);
      comCall(features, 4, &size);
      comCall(features, 5, &left);
      comCall(features, 6, &top);
      comCall(features, 7, &height);
      comCall(features, 8, &width);
      window += " " + std::to_string(position) + std::to_string(size) + " " + std::to_string(left) + "," +
                std::to_string(top) + " " + std::to_string(width) + "x" + std::to_string(height);
      release(features);
    }
  });
  // The expected string shows this order as both flags set, left 10, top 20, 640 wide and 480
  // high.
  const FakeWindowFeatures features{1, 1, 10, 20, 640, 480};
  EXPECT_EQ(fakeWebView2_newWindowRequested(webview, L"http://popup/", &features), 1);
  EXPECT_EQ(window, "http://popup/ 11 10,20 640x480");
  EXPECT_EQ(fakeWebView2_newWindowRequested(webview, L"http://bare/", nullptr), 1);
  EXPECT_EQ(window, "http://bare/");

  on(webview, 23, [&](std::uintptr_t, std::uintptr_t args) {
    void* a = reinterpret_cast<void*>(args);
    int kind = 0;
    comCall(a, 4, &kind);
    // Kind 2 is granted state 1 and kind 1 state 2; other kinds are left at 0.
    if (kind == 2) comCall(a, 7, 1);
    if (kind == 1) comCall(a, 7, 2);
  });
  struct Row {
    int kind, state;
  };
  // Kind 5 gets no state, so the raiser returns the default 0.
  for (const Row row : {Row{2, 1}, Row{1, 2}, Row{5, 0}}) {
    EXPECT_EQ(fakeWebView2_permissionRequested(webview, L"http://chunk.localhost/", row.kind), row.state)
        << "kind " << row.kind;
  }

  // Raised on the controller, which is also the sender.
  on(controller, 19, [&](std::uintptr_t sender, std::uintptr_t args) {
    EXPECT_EQ(reinterpret_cast<void*>(sender), controller);
    void* a = reinterpret_cast<void*>(args);
    int kind = -1;
    UINT key = 0;
    comCall(a, 3, &kind);
    comCall(a, 4, &key);
    // Only kind 0 with the 'R' key is handled; other kinds or keys stay unhandled.
    if (kind == 0 && key == 'R') comCall(a, 8, BOOL{TRUE});
  });
  EXPECT_EQ(fakeWebView2_acceleratorKey(webview, 0, 'R'), 1);
  EXPECT_EQ(fakeWebView2_acceleratorKey(webview, 1, 'R'), 0);
  EXPECT_EQ(fakeWebView2_acceleratorKey(webview, 0, 'Q'), 0);
}

TEST_F(FakeWebView2, DownloadAndItsStates) {
  ASSERT_NO_FATAL_FAILURE(createWebView());
  std::vector<std::string> states;
  void* webview4 = queryInterface(webview, IID_ICoreWebView2_4);
  ASSERT_NE(webview4, nullptr);
  on(webview4, 75, [&](std::uintptr_t, std::uintptr_t args) {
    void* a = reinterpret_cast<void*>(args);
    void* op = nullptr;
    // The handler gets its own reference to the download operation.
    ASSERT_EQ(comCall(a, 3, &op), S_OK);
    wchar_t* uri = nullptr;
    // The operation's get_Uri is slot 9; the suggested path is argument slot 6.
    comCall(op, 9, &uri);
    wchar_t* suggested = nullptr;
    comCall(a, 6, &suggested);
    states.push_back(win32::takeWstr(uri) + " " + win32::takeWstr(suggested));
    // Handled (slot 9) and the new result path (slot 7) are what the raiser copies out.
    comCall(a, 9, BOOL{TRUE});
    comCall(a, 7, L"C:\\out\\file.bin");
    // Registering on the operation from inside the starting handler; op is captured by value
    // because this handler's local goes away.
    on(op, 7, [&states, op](std::uintptr_t sender, std::uintptr_t) {
      EXPECT_EQ(reinterpret_cast<void*>(sender), op);
      int state = -1, reason = -1;
      comCall(op, 16, &state);
      comCall(op, 17, &reason);
      states.push_back(std::to_string(state) + "/" + std::to_string(reason));
    });
    // The operation stays alive after this release through the arguments and the web view's
    // latest-download reference.
    release(op);
  });
  release(webview4);
  FakeDownload result{};
  fakeWebView2_downloadStarting(webview, L"http://files/file.bin", L"C:\\Downloads\\file.bin", &result);
  EXPECT_EQ(result.handled, 1);
  EXPECT_EQ(result.cancel, 0);
  // The path set in the handler replaced the suggested one.
  EXPECT_EQ(std::wstring(result.resultFilePath), L"C:\\out\\file.bin");
  // Each state change reaches the operation's handler with the state and reason as given.
  fakeWebView2_downloadState(webview, 1, 3);
  fakeWebView2_downloadState(webview, 2, 0);
  const std::vector<std::string> expected{R"(http://files/file.bin C:\Downloads\file.bin)", "1/3", "2/0"};
  EXPECT_EQ(states, expected);
}

// The custom-scheme path as the backend runs it: request, headers, body and
// deferral in the handler; the response made and put after the handler
// returned, then the deferral completed.
TEST_F(FakeWebView2, ResourceRequestAnsweredThroughDeferral) {
  ASSERT_NO_FATAL_FAILURE(createWebView());
  struct Seen {
    std::string uri, method, headers, body;
    int context = -1;
  } seen;
  void* args = nullptr;
  void* deferral = nullptr;
  // The handler reads everything during the event, then takes a deferral and keeps the arguments
  // to answer after it returns.
  on(webview, 55, [&](std::uintptr_t, std::uintptr_t raw) {
    void* a = reinterpret_cast<void*>(raw);
    void* request = nullptr;
    ASSERT_EQ(comCall(a, 3, &request), S_OK);
    wchar_t* text = nullptr;
    comCall(request, 3, &text);
    seen.uri = win32::takeWstr(text);
    comCall(request, 5, &text);
    seen.method = win32::takeWstr(text);
    void* headers = nullptr;
    void* it = nullptr;
    comCall(request, 9, &headers);
    comCall(headers, 8, &it);
    BOOL has = FALSE;
    // HasCurrentHeader before each read and MoveNext after, ending when no header is current.
    while (comCall(it, 4, &has) == S_OK && has) {
      wchar_t* name = nullptr;
      wchar_t* value = nullptr;
      comCall(it, 3, &name, &value);
      seen.headers += win32::takeWstr(name) + "=" + win32::takeWstr(value) + ";";
      BOOL next = FALSE;
      comCall(it, 5, &next);
    }
    release(it);
    release(headers);
    void* content = nullptr;
    // The content stream exists only because a body was passed.
    if (comCall(request, 7, &content) == S_OK && content) {
      const auto bytes = readStream(content);
      seen.body.assign(bytes.begin(), bytes.end());
      release(content);
    }
    release(request);
    comCall(a, 7, &seen.context);
    // Taking the deferral makes the request unanswered until Complete.
    ASSERT_EQ(comCall(a, 6, &deferral), S_OK);
    // AddRef keeps the arguments alive past the handler; the matching release follows Complete
    // below.
    comCall<ULONG>(a, 1);
    args = a;
  });
  const char body[] = "a=1";
  // Three bytes without the terminating null; headers in CRLF text, context 1.
  void* pending = fakeWebView2_webResourceRequested(webview, L"http://chunk.localhost/3/4", L"POST",
                                                    L"accept: */*\r\nX-Test: two words", body, 3, 1);
  EXPECT_EQ(seen.uri, "http://chunk.localhost/3/4");
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.headers, "accept=*/*;X-Test=two words;");
  EXPECT_EQ(seen.body, "a=1");
  EXPECT_EQ(seen.context, 1);
  ASSERT_NE(deferral, nullptr);
  FakeResponse response{};
  fakeWebView2_webResourceResponse(pending, &response);
  // The deferral has not completed yet, so the request is not answered.
  EXPECT_FALSE(response.answered) << "a deferral was taken";

  const std::string payload = "hello";
  void* stream = memStream({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
  void* made = nullptr;
  // CreateWebResourceResponse is environment slot 4; the content stream, status, reason and header
  // text go in as given.
  ASSERT_EQ(comCall(env, 4, stream, 200, L"OK", L"Content-Type: text/plain\r\n", &made), S_OK);
  // The response still reads as the payload after the test's stream reference is dropped, as the
  // body check below shows.
  release(stream);
  // put_Response (arguments slot 5) takes its own reference, so the test can release its one.
  EXPECT_EQ(comCall(args, 5, made), S_OK);
  release(made);
  // Complete is the deferral's slot 3; only now does the request count as answered.
  EXPECT_EQ(comCall(deferral, 3), S_OK);
  release(deferral);
  release(args);

  // Read after the handler's references are gone; the fake's reference from the raise keeps the
  // arguments and response alive.
  fakeWebView2_webResourceResponse(pending, &response);
  EXPECT_TRUE(response.answered);
  ASSERT_TRUE(response.hasResponse);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(std::wstring(response.reason), L"OK");
  EXPECT_EQ(std::wstring(response.headers), L"Content-Type: text/plain\r\n");
  EXPECT_EQ(std::string(response.body, response.body + response.bodySize), payload);
  // Frees the arguments, the request and the response, which TearDown's live-object check
  // confirms.
  fakeWebView2_releaseWebResourceRequest(pending);
}

TEST_F(FakeWebView2, ResourceRequestWithoutBodyOrHandler) {
  ASSERT_NO_FATAL_FAILURE(createWebView());
  // Nobody listens: answered at once, without a response.
  void* pending = fakeWebView2_webResourceRequested(webview, L"http://other/", L"GET", L"", nullptr, 0, 3);
  // With no deferral taken, the request counts as answered at once.
  FakeResponse response{};
  fakeWebView2_webResourceResponse(pending, &response);
  EXPECT_TRUE(response.answered);
  // No handler put a response.
  EXPECT_FALSE(response.hasResponse);
  fakeWebView2_releaseWebResourceRequest(pending);

  // A request without a body hands out no content stream.
  bool noContent = false;
  on(webview, 55, [&](std::uintptr_t, std::uintptr_t raw) {
    void* request = nullptr;
    comCall(reinterpret_cast<void*>(raw), 3, &request);
    // A non-null value beforehand proves that the slot writes null.
    void* content = reinterpret_cast<void*>(1);
    noContent = comCall(request, 7, &content) == S_OK && content == nullptr;
    release(request);
  });
  // Null headers parse to none; a null body gives no content stream.
  pending = fakeWebView2_webResourceRequested(webview, L"http://chunk.localhost/", L"GET", nullptr, nullptr, 0, 1);
  EXPECT_TRUE(noContent);
  fakeWebView2_releaseWebResourceRequest(pending);
}

}  // namespace
}  // namespace wexa::windows
