/*
 * Tests the window layer against an in-memory backend: colour parsing, how options reach the
 * backend, window operations, close and quit order, focus, navigation trust, the page message
 * router, the outbound message queue, Eval and saved window state. Each fixture test starts a
 * Harness and waits until it is ready, then creates windows through wexa::NewWindow and pairs each
 * one with the backend window it produced. Platform events are raised by calling a backend
 * window's handler() inside h.onMainThread, or by posting page messages, and then settle() waits
 * for the resulting work. Tests that replace wexa::detail::hooks() do so while the fixture's
 * HooksGuard is alive.
 */
#include "wexa/window.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/app.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/loop.hpp"

namespace {

using wexa::App;
using wexa::testing::Harness;
using wexa::testing::MemoryWindow;

using wexa::testing::HooksGuard;

// guard is declared before h, so h is destroyed first and guard is destroyed after it.
class Windows : public ::testing::Test {
 protected:
  // Windows are only created once the harness reports ready, so every test body runs against a
  // running main loop.
  void SetUp() override {
    h.start();
    h.waitReady();
  }
  // A new window and its backend window.
  std::pair<std::shared_ptr<wexa::Window>, MemoryWindow*> open(wexa::WindowOptions o = {}) {
    // This assumes NewWindow appends exactly one backend window, so windows().back() is the one
    // that belongs to w.
    auto w = wexa::NewWindow(std::move(o));
    return {w, h.backend().windows().back()};
  }
  // Waits until everything posted so far has run on the main thread.
  void settle() {
    // An empty task is run twice, so any work that the first round's tasks queue has also run
    // before settle returns.
    h.onMainThread([] {});
    h.onMainThread([] {});
  }
  HooksGuard guard;
  Harness h;
};

// parseColor trims spaces and accepts hex with 3, 4, 6 or 8 digits, "transparent", and
// rgb()/rgba() in comma or space-and-slash form. Channels are clamped to 0..255 (300 becomes 255,
// -5 becomes 0). Percentages scale to 255 with rounding: 50% is 127.5, which becomes 128.
TEST(Colors, Syntax) {
  struct Case {
    const char* text;
    wexa::Color want;
  };
  const Case good[] = {
      {"  #ABC ", {0xAA, 0xBB, 0xCC, 0xFF}},
      {"#aabbccff", {0xAA, 0xBB, 0xCC, 0xFF}},
      {"#abcd", {0xAA, 0xBB, 0xCC, 0xDD}},
      {"#01020304", {1, 2, 3, 4}},
      {"transparent", {0, 0, 0, 0}},
      {"rgba(10, 20, 30, 50%)", {10, 20, 30, 128}},
      {"rgba(10 20 30 / 0.5)", {10, 20, 30, 128}},
      {"rgb(300, -5, 10)", {255, 0, 10, 255}},
      {"RGB(100%, 0%, 50%)", {255, 0, 128, 255}},
  };
  for (const auto& c : good) {
    const auto r = wexa::parseColor(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.text;
  }
  // Rejected inputs: hex of the wrong length, non-hex digits, two or five arguments, non-numeric
  // arguments, missing parentheses, named colours other than transparent, and the empty string.
  for (const char* bad : {"#ab", "#abcde", "#gggggg", "rgb(1,2)", "rgb(1,2,3,4,5)", "rgb(a,b,c)", "rgb 1 2 3",
                          "red", ""}) {
    EXPECT_FALSE(wexa::parseColor(bad)) << bad;
  }
  // The error quotes the input after trimming and lowercasing, so " #XYZ " is reported as "#xyz".
  EXPECT_EQ(wexa::parseColor(" #XYZ ").error().message(), "wexa: invalid color \"#xyz\"");
}

// light-dark(a, b) yields separate light and dark colours. A single colour fills both.
TEST(Colors, Backgrounds) {
  const auto ld = wexa::parseBackground("light-dark(rgb(0, 0, 0), #fff)");
  ASSERT_TRUE(ld);
  EXPECT_EQ(ld->light, (wexa::Color{0, 0, 0, 255}));
  EXPECT_EQ(ld->dark, (wexa::Color{255, 255, 255, 255}));
  const auto one = wexa::parseBackground("#123456");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->light, one->dark);
  // The mixed-case name fails. Unlike parseColor's error, this message quotes the input untouched,
  // spaces and case included.
  const auto bad = wexa::parseBackground(" Light-Dark(#000) ");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "wexa: invalid color \" Light-Dark(#000) \"");
}

// Shows how WindowOptions turn into backend options. The app name becomes the default title and
// the size defaults to 800x600. Any nonzero X or Y counts as an explicit position. Out-of-range
// values are clamped: opacity 1.5 to 1, title bar height -4 to 0, and zoom -1 back to 1. DevTools
// 1 becomes true.
TEST_F(Windows, CreationMapsTheOptions) {
  App.SetName("Terravo");
  wexa::WindowOptions o;
  o.Y = 1;
  o.MinWidth = 320;
  o.DisableResize = true;
  o.Opacity = 1.5;
  o.TitleBarHeight = -4;
  o.Page.ZoomFactor = -1;
  o.Page.DevTools = 1;
  o.Page.PreloadScript = "window.x=1";
  o.BackgroundColor = "#102030";
  auto [w, mw] = open(o);
  const auto& p = mw->options();
  EXPECT_EQ(p.Title, "Terravo");
  EXPECT_FALSE(p.Center) << "X 0 and Y 1 is a position";
  EXPECT_EQ(p.Width, 800);
  EXPECT_EQ(p.Height, 600);
  // Only MinWidth was set, so the height part of MinSize stays 0.
  EXPECT_EQ(p.MinSize, (wexa::platform::Size{320, 0}));
  EXPECT_FALSE(p.Resizable);
  EXPECT_TRUE(p.Movable);
  EXPECT_TRUE(p.Focusable);
  EXPECT_EQ(p.Opacity, 1);
  EXPECT_EQ(p.TitleBarHeight, 0);
  EXPECT_EQ(p.Zoom, 1);
  EXPECT_TRUE(p.DevTools);
  EXPECT_EQ(p.BackgroundColor, (wexa::Color{0x10, 0x20, 0x30, 0xFF}));
  // The generated config script comes first and the preload script second, so the preload can rely
  // on what the config sets up.
  ASSERT_EQ(p.UserScripts.size(), 2U);
  EXPECT_TRUE(p.UserScripts[0].Source.starts_with("(function(__WEXA_CONFIG__){\n"));
  // The config script embeds this window's secret as its "secret" member. The router later checks
  // page messages against it.
  EXPECT_NE(p.UserScripts[0].Source.find("\"secret\":\"" + w->secret() + "\""), std::string::npos);
  EXPECT_EQ(p.UserScripts[1].Source, "window.x=1");
  EXPECT_TRUE(mw->IsVisible()) << "shown unless Hidden";

  // A window with no position is centred. IDs rise by one per window. Secrets are 26 characters
  // drawn from A-Z and 2-7, and differ per window.
  auto [w2, mw2] = open({});
  EXPECT_TRUE(mw2->options().Center);
  EXPECT_EQ(w2->ID(), w->ID() + 1);
  EXPECT_EQ(w2->secret().size(), 26U);
  EXPECT_NE(w2->secret(), w->secret());
  EXPECT_EQ(w2->secret().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  // Windows() lists the open windows in creation order.
  EXPECT_EQ(wexa::Windows(), (std::vector<std::shared_ptr<wexa::Window>>{w, w2}));
}

// Show and Hide fire their listeners only on a real change: Hide on a hidden window and a second
// Show are both silent, so each count ends at 1.
TEST_F(Windows, OperationsAndTheirSpecialRules) {
  auto [w, mw] = open({.Hidden = true});
  int shows = 0;
  int hides = 0;
  w->OnShow([&] { ++shows; });
  w->OnHide([&] { ++hides; });
  w->Hide();  // already hidden
  w->Show();
  w->Show();  // already visible
  w->Hide();
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(hides, 1);

  // Opacity is clamped to [0, 1] in both directions.
  w->SetOpacity(1.5);
  EXPECT_EQ(w->Opacity(), 1);
  w->SetOpacity(-1);
  EXPECT_EQ(w->Opacity(), 0);
  // A zoom factor of 0 is ignored without reaching the backend, while 1.25 is kept.
  w->Page()->SetZoomFactor(0);
  w->Page()->SetZoomFactor(1.25);
  EXPECT_EQ(w->Page()->ZoomFactor(), 1.25);
  // Progress: an empty state with a positive value is sent as "normal", a value of 0 keeps the
  // empty state, and 7 is clamped to 1.
  w->SetProgressBar({"", 0.3});
  w->SetProgressBar({"", 0});
  w->SetProgressBar({"error", 7});
  // The three setters combine field by field: SetSize replaces only width and height, and
  // SetPosition only x and y, giving {5, 6, 640, 480}.
  w->SetBounds({10, 20, 300, 200});
  w->SetSize(640, 480);
  w->SetPosition(5, 6);
  EXPECT_EQ(w->Bounds(), (wexa::Rectangle{5, 6, 640, 480}));
  w->ToggleMaximize();
  EXPECT_TRUE(w->IsMaximized());
  w->ToggleMaximize();
  EXPECT_FALSE(w->IsMaximized());
  w->ToggleFullScreen();
  EXPECT_TRUE(w->IsFullScreen());
  // SetBackgroundColor reports a parse failure by returning false, and in that case sends nothing.
  EXPECT_FALSE(w->SetBackgroundColor("#nope"));
  EXPECT_TRUE(w->SetBackgroundColor("rgb(1,2,3)"));

  // The call log is copied once so the lambda below searches a fixed snapshot.
  const auto calls = mw->calls();
  const auto has = [&](const std::string& c) { return std::ranges::find(calls, c) != calls.end(); };
  EXPECT_FALSE(has("SetZoom(0)"));
  EXPECT_TRUE(has("SetProgressBar(normal,0.3)"));
  EXPECT_TRUE(has("SetProgressBar(,0)"));
  EXPECT_TRUE(has("SetProgressBar(error,1)"));
  EXPECT_TRUE(has("SetBackgroundColor(1,2,3,255)"));
}

// keep stays open so that destroying w does not end the application partway through the test.
TEST_F(Windows, DestroyedWindowIgnoresEverything) {
  auto [keep, kmw] = open({});  // keeps the application running
  auto [w, mw] = open({});
  w->Destroy();
  EXPECT_TRUE(w->IsDestroyed());
  // Comparing against this count at the end proves that no call below reached the backend.
  const auto before = mw->calls().size();
  w->SetTitle("x");
  w->Show();
  EXPECT_FALSE(w->IsVisible());
  EXPECT_EQ(w->Title(), "");
  EXPECT_EQ(w->Bounds(), wexa::Rectangle{});
  // SetIcon still reports success on a destroyed window, while getters return empty defaults.
  EXPECT_TRUE(w->SetIcon({1, 2, 3}));
  EXPECT_EQ(w->Page()->URL(), "");
  // CapturePage and Eval are the calls that return a value, so they fail with the "window has been
  // destroyed" error instead.
  const auto capture = w->CapturePage();
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().message(), "wexa: window has been destroyed");
  const auto ev = w->Page()->Eval("1");
  ASSERT_FALSE(ev);
  EXPECT_EQ(ev.error().message(), "wexa: window has been destroyed");
  EXPECT_EQ(mw->calls().size(), before);
}

// CapturePage blocks until the backend hands back an image. 'P' is the second byte of the PNG
// signature.
TEST_F(Windows, CapturePageWaitsForTheEngine) {
  auto [w, mw] = open({});
  const auto png = w->CapturePage();
  ASSERT_TRUE(png);
  EXPECT_EQ(png->at(1), 'P');
}

// Close asks OnClose, and PreventDefault keeps the window open. A later Close asks again. Closing
// the parent destroys the child without asking the child's OnClose, and "child closed" is logged
// before "parent closed". Destroy never asks. Window-all-closed fires only after the last window
// goes, and while a listener for it exists the application keeps running.
TEST_F(Windows, CloseSequenceWithParentsAndChildren) {
  auto [parent, pmw] = open({});
  auto [child, cmw] = open({.Parent = parent});
  auto [other, omw] = open({});
  std::vector<std::string> log;
  int allClosed = 0;
  App.OnWindowAllClosed([&] { ++allClosed; });
  bool refuse = true;
  parent->OnClose([&](wexa::CloseEvent& e) {
    log.push_back("parent close?");
    if (refuse) e.PreventDefault();
  });
  child->OnClose([&](wexa::CloseEvent&) { log.push_back("child close?"); });
  parent->OnClosed([&] { log.push_back("parent closed"); });
  child->OnClosed([&] { log.push_back("child closed"); });
  other->OnClosed([&] { log.push_back("other closed"); });

  parent->Close();
  EXPECT_FALSE(parent->IsDestroyed());
  refuse = false;
  parent->Close();  // asks again
  EXPECT_TRUE(parent->IsDestroyed());
  EXPECT_TRUE(child->IsDestroyed());
  EXPECT_TRUE(cmw->closed());
  EXPECT_EQ(allClosed, 0) << "another window is still open";
  other->Destroy();  // never asks
  EXPECT_EQ(log, (std::vector<std::string>{"parent close?", "parent close?", "child closed", "parent closed",
                                           "other closed"}));
  EXPECT_EQ(allClosed, 1);
  EXPECT_TRUE(wexa::Windows().empty());
  EXPECT_FALSE(h.finished()) << "a window-all-closed listener keeps the application";
}

// A user close of the parent in the backend also takes the child, yet window-all-closed fires
// once, after both closed listeners.
TEST_F(Windows, ChildrenClosedByTheirParentReportTheLastWindowOnce) {
  auto [parent, pmw] = open({});
  auto [child, cmw] = open({.Parent = parent});
  std::vector<std::string> log;
  App.OnWindowAllClosed([&] { log.push_back("all closed"); });
  parent->OnClosed([&] { log.push_back("parent closed"); });
  child->OnClosed([&] { log.push_back("child closed"); });
  pmw->userClose();
  settle();
  EXPECT_EQ(log, (std::vector<std::string>{"child closed", "parent closed", "all closed"}));
}

// With no window-all-closed listener, closing the last window ends the application.
TEST_F(Windows, LastWindowQuitsWithoutAListener) {
  auto [w, mw] = open({});
  mw->userClose();
  EXPECT_TRUE(h.waitFinished());
  EXPECT_TRUE(w->IsDestroyed());
}

// Quit closes windows in creation order. When b refuses, a stays destroyed, c is never asked,
// will-quit does not fire and the application keeps running. A second Quit resumes with b, asks c
// once, fires will-quit once and finishes.
TEST_F(Windows, QuitAbortedByARefusingWindow) {
  auto [a, amw] = open({});
  auto [b, bmw] = open({});
  auto [c, cmw] = open({});
  int willQuit = 0;
  App.OnWillQuit([&](wexa::QuitEvent&) { ++willQuit; });
  bool refuse = true;
  b->OnClose([&](wexa::CloseEvent& e) {
    if (refuse) e.PreventDefault();
  });
  int cAsked = 0;
  c->OnClose([&](wexa::CloseEvent&) { ++cAsked; });
  App.Quit();
  settle();
  EXPECT_TRUE(a->IsDestroyed()) << "windows closed before the refusal stay closed";
  EXPECT_FALSE(b->IsDestroyed());
  EXPECT_EQ(cAsked, 0) << "later windows are not asked";
  EXPECT_EQ(willQuit, 0);
  EXPECT_FALSE(h.finished());
  refuse = false;
  App.Quit();
  EXPECT_TRUE(h.waitFinished());
  EXPECT_EQ(cAsked, 1);
  EXPECT_EQ(willQuit, 1);
}

TEST_F(Windows, FocusTracking) {
  auto [a, amw] = open({});
  auto [b, bmw] = open({});
  // Handler calls must run on the main thread, hence onMainThread. Focus on a makes it the focused
  // window.
  h.onMainThread([&] { amw->handler().Focused(); });
  EXPECT_EQ(wexa::FocusedWindow(), a);
  // A blur from b is ignored because b does not hold focus.
  h.onMainThread([&] { bmw->handler().Blurred(); });
  EXPECT_EQ(wexa::FocusedWindow(), a) << "another window's blur changes nothing";
  // Destroying the focused window clears FocusedWindow.
  a->Destroy();
  EXPECT_EQ(wexa::FocusedWindow(), nullptr);
}

TEST_F(Windows, NavigationTrustAndReadyToShow) {
  wexa::detail::hooks().isTrusted = [](const std::string& url, const std::vector<std::string>&) {
    return url.starts_with("wexa://localhost/");
  };
  auto [w, mw] = open({.Hidden = true});
  int ready = 0;
  std::vector<std::string> navigations;
  w->OnReadyToShow([&] { ++ready; });
  w->Page()->OnWillNavigate([&](wexa::NavigateEvent& e) {
    navigations.push_back(e.URL);
    if (e.URL.find("blocked") != std::string::npos) e.PreventDefault();
  });
  // The context is taken before the first navigation so the test can check that committing a
  // navigation ends it.
  const auto ctx1 = w->pageContext();
  mw->navigate("wexa://localhost/");
  settle();
  EXPECT_TRUE(w->isTrusted());
  EXPECT_TRUE(ctx1.Done()) << "a committed navigation ends the previous page's context";
  EXPECT_EQ(ready, 1);
  // ready-to-show has already fired once, so a later dom-ready message does not fire it again.
  mw->postMessage(w->secret() + R"({"t":"dom-ready"})");
  settle();
  EXPECT_EQ(ready, 1) << "ready-to-show fires once";
  // The listener prevents any URL containing "blocked", so the backend stays on the old URL.
  mw->navigate("https://elsewhere.test/blocked");
  settle();
  EXPECT_EQ(mw->URL(), "wexa://localhost/") << "a prevented navigation is cancelled";
  mw->navigate("https://elsewhere.test/");
  settle();
  // Committing an untrusted URL makes the window untrusted again.
  EXPECT_FALSE(w->isTrusted());
  EXPECT_EQ(ready, 1);
  EXPECT_FALSE(mw->IsVisible()) << "Hidden windows stay hidden";
  EXPECT_EQ(navigations, (std::vector<std::string>{"wexa://localhost/", "https://elsewhere.test/blocked",
                                                   "https://elsewhere.test/"}));
  // Frames and reloads never ask.
  h.onMainThread([&] {
    EXPECT_TRUE(mw->handler().WillNavigate({"https://x.test/blocked", false, true, false}));
    EXPECT_TRUE(mw->handler().WillNavigate({"https://x.test/blocked", true, true, true}));
  });
  EXPECT_EQ(navigations.size(), 3U);
}

// A title change from the page updates Title, an empty title leaves the old one, and
// PreventDefault keeps the current title.
TEST_F(Windows, PageTitleUpdates) {
  auto [w, mw] = open({});
  bool prevent = false;
  w->Page()->OnPageTitleUpdated([&](wexa::TitleEvent& e) {
    if (prevent) e.PreventDefault();
  });
  h.onMainThread([&] {
    mw->handler().TitleChanged("Terravo");
    mw->handler().TitleChanged("");
  });
  EXPECT_EQ(w->Title(), "Terravo");
  prevent = true;
  h.onMainThread([&] { mw->handler().TitleChanged("Other"); });
  EXPECT_EQ(w->Title(), "Terravo");
}

TEST_F(Windows, NewWindowRequests) {
  auto [w, mw] = open({});
  // The last field becomes the new window's Native handle, and 640x480 become its size.
  wexa::platform::NewWindowRequest req{"https://example.test/", "", "", 0, 0, 640, 480, 77};
  // With no open handler, both requests return nullptr. The https URL is handed to the system
  // shell and the ftp URL is not.
  h.onMainThread([&] {
    EXPECT_EQ(mw->handler().NewWindow(req), nullptr);
    req.URL = "ftp://example.test/";
    EXPECT_EQ(mw->handler().NewWindow(req), nullptr);
  });
  // The http link went to the system browser on a worker.
  for (int i = 0; i < 200; ++i) {
    {
      const std::lock_guard lock(h.backend().shell.mu);
      if (!h.backend().shell.opened.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    const std::lock_guard lock(h.backend().shell.mu);
    EXPECT_EQ(h.backend().shell.opened, std::vector<std::string>{"https://example.test/"});
  }
  std::vector<wexa::WindowOpenRequest> asked;
  // The handler sees every request. Returning nullopt refuses the window. Returning options makes
  // one, but its URL is not loaded and the bad colour is dropped.
  w->Page()->SetWindowOpenHandler([&](const wexa::WindowOpenRequest& r) -> std::optional<wexa::WindowOptions> {
    asked.push_back(r);
    if (r.FrameName == "no") return std::nullopt;
    return wexa::WindowOptions{.URL = "https://ignored.test/", .BackgroundColor = "#bad colour"};
  });
  const auto count = h.backend().windows().size();
  h.onMainThread([&] {
    req.FrameName = "no";
    EXPECT_EQ(mw->handler().NewWindow(req), nullptr);
    req.FrameName = "yes";
    // Only the "yes" request creates a window, so the backend gains exactly one.
    EXPECT_NE(mw->handler().NewWindow(req), nullptr);
  });
  // The size and Native handle come from the request, not from the handler's options.
  ASSERT_EQ(h.backend().windows().size(), count + 1);
  const auto& made = h.backend().windows().back()->options();
  EXPECT_EQ(made.Width, 640);
  EXPECT_EQ(made.Height, 480);
  EXPECT_EQ(made.Native, 77U);
  EXPECT_FALSE(made.BackgroundColor) << "a bad colour is logged and left out";
  const auto calls = h.backend().windows().back()->calls();
  EXPECT_EQ(std::ranges::count_if(calls, [](const std::string& c) { return c.starts_with("LoadURL"); }), 0);
  ASSERT_EQ(asked.size(), 2U);
}

// A drop message with no dropped files does nothing. With files, x and y are truncated toward zero
// (10.9 becomes 10, -3.2 becomes -3). The page is sent a wexa:file-drop event only when it is
// trusted, so the test navigates again after trust changes.
TEST_F(Windows, FileDrops) {
  bool trustPage = false;
  wexa::detail::hooks().isTrusted = [&](const std::string&, const std::vector<std::string>&) { return trustPage; };
  auto [w, mw] = open({});
  std::vector<wexa::FileDropEvent> drops;
  w->OnFileDrop([&](wexa::FileDropEvent& e) { drops.push_back(e); });
  mw->navigate("https://page.test/");
  mw->postMessage(w->secret() + R"({"t":"dom-ready"})");
  mw->postMessage(w->secret() + R"({"t":"drop","x":10.9,"y":-3.2})");  // no files: nothing
  settle();
  EXPECT_TRUE(drops.empty());
  mw->setDroppedFiles({"/tmp/a.png"});
  mw->postMessage(w->secret() + R"({"t":"drop","x":10.9,"y":-3.2})");
  settle();
  ASSERT_EQ(drops.size(), 1U);
  EXPECT_EQ(drops[0].X, 10);
  EXPECT_EQ(drops[0].Y, -3);
  EXPECT_EQ(mw->evaluated().size(), 0U) << "an untrusted page gets no event";
  trustPage = true;
  mw->navigate("https://page.test/");
  mw->postMessage(w->secret() + R"({"t":"dom-ready"})");
  mw->postMessage(w->secret() + R"({"t":"drop","x":1,"y":2})");
  settle();
  ASSERT_EQ(mw->evaluated().size(), 1U);
  EXPECT_EQ(mw->evaluated()[0],
            R"(__wexa.receive([{"t":"event","n":"wexa:file-drop","p":{"paths":["/tmp/a.png"],"x":1,"y":2}}]))");
}

// Messages must begin with the window's exact secret, followed by a JSON object of the expected
// shape. With a hidden title bar, "drag" starts a native drag.
TEST_F(Windows, RouterChecksTheSecretAndTheMessageShape) {
  auto [w, mw] = open({.TitleBarStyle = "hidden"});
  std::vector<std::string> calls;
  wexa::detail::hooks().handleCall = [&](std::shared_ptr<wexa::Window>, std::string text, wexa::Context, bool) {
    calls.push_back(text);
  };
  std::string wrong = w->secret();
  // Flipping the last character guarantees the prefix differs from the real secret by exactly one
  // byte.
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  mw->postMessage(wrong + R"({"t":"drag"})");
  mw->postMessage(w->secret() + R"({"t":"drag"})");
  mw->postMessage(w->secret() + R"({"t":"call"})");  // 12 bytes only: not a call
  mw->postMessage(w->secret() + R"({"t":"call","id":1})");
  mw->postMessage(w->secret() + R"({"t":"dblclick","x":"oops"})");  // wrong type: dropped
  mw->postMessage(w->secret() + R"({"t":"dblclick","t":"drag"})");  // duplicate member: dropped
  // Bodies that are not JSON, and empty bodies, are dropped without any backend call.
  mw->postMessage(w->secret() + "not json");
  mw->postMessage(w->secret());
  settle();
  const auto c = mw->calls();
  EXPECT_EQ(std::ranges::count(c, "StartDrag"), 1);
  EXPECT_EQ(std::ranges::count(c, "TitleBarDoubleClicked"), 0);
  // handleCall receives the message text without the secret prefix, and only for a call that
  // carries an id.
  EXPECT_EQ(calls, std::vector<std::string>{R"({"t":"call","id":1})"});
}

// Replies go out before DOM-ready, batched per main-loop turn. Events are held until dom-ready. Of
// 1030 held events, the test expects 0 through 5 to be lost and 6 onward kept, which leaves 1024.
// A title-bar event built from the options ends the flushed batch.
TEST_F(Windows, OutboundQueueBatchesAndHolds) {
  auto [w, mw] = open({.TitleBarStyle = "hidden", .TitleBarHeight = 32});
  std::vector<std::string> log;
  w->Page()->OnDOMReady([&] { log.push_back("dom-ready: " + std::to_string(mw->evaluated().size())); });
  h.onMainThread([&] {
    // Queued in one main-loop turn: one batch, in order.
    w->enqueue(false, {"{\"t\":\"reply\",\"id\":1,\"v\":", "1", "}"});
    w->enqueue(false, {"{\"t\":\"reply\",\"id\":2,\"v\":", "2", "}"});
    for (int i = 0; i < 1030; ++i) w->sendEvent("e", std::to_string(i));
  });
  settle();
  ASSERT_EQ(mw->evaluated().size(), 1U);
  EXPECT_EQ(mw->evaluated()[0], R"(__wexa.receive([{"t":"reply","id":1,"v":1},{"t":"reply","id":2,"v":2}]))");
  // The held events are flushed when dom-ready arrives, before the OnDOMReady listeners run, so
  // the listener sees two evaluations.
  mw->postMessage(w->secret() + R"({"t":"dom-ready"})");
  settle();
  ASSERT_EQ(mw->evaluated().size(), 2U);
  const std::string batch = mw->evaluated()[1];
  EXPECT_EQ(batch.find(R"({"t":"event","n":"e","p":5})"), std::string::npos) << "the oldest held are lost";
  EXPECT_NE(batch.find(R"({"t":"event","n":"e","p":6},)"), std::string::npos);
  EXPECT_TRUE(batch.ends_with(R"({"t":"event","n":"wexa:title-bar","p":{"height":32,"left":0,"right":0}}]))"));
  EXPECT_EQ(log, std::vector<std::string>{"dom-ready: 2"}) << "held events arrive before the listeners run";
  // After DOM-ready, events go straight out.
  h.onMainThread([&] { w->sendEvent("late", "null"); });
  settle();
  EXPECT_EQ(mw->evaluated().back(), R"(__wexa.receive([{"t":"event","n":"late","p":null}]))");
}

// Eval strips trailing "; " and newlines, then wraps the script as await(...). If the engine
// reports a SyntaxError, Eval retries it as the body of an async function. The reply is JSON: ok
// with v gives the value, ok without v gives null, ok false becomes a javascript error carrying e,
// and anything else is an unexpected-result error.
TEST_F(Windows, Eval) {
  auto [w, mw] = open({});
  mw->setScriptAnswerer([](const std::string& body) -> wexa::Result<std::string> {
    if (body.find("await(\n1+1\n)") != std::string::npos) return R"({"ok":true,"v":2})";
    if (body.find("await(\nreturn 3\n)") != std::string::npos) return wexa::fail("SyntaxError: Unexpected token");
    if (body.find("async()=>{\nreturn 3\n}") != std::string::npos) return R"({"ok":true,"v":3})";
    if (body.find("boom") != std::string::npos) return R"({"ok":false,"e":"boom"})";
    if (body.find("undefined") != std::string::npos) return R"({"ok":true})";
    return "garbage";
  });
  EXPECT_EQ(*w->Page()->Eval("1+1; \n"), 2);
  EXPECT_EQ(*w->Page()->Eval("return 3"), 3);
  EXPECT_TRUE(w->Page()->Eval("undefined")->is_null());
  const auto thrown = w->Page()->Eval("boom");
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message(), "wexa: javascript error: boom");
  const auto odd = w->Page()->Eval("other");
  ASSERT_FALSE(odd);
  EXPECT_TRUE(odd.error().message().starts_with("wexa: unexpected eval result \"garbage\": ")) << odd.error().message();
}

TEST_F(Windows, StateKeyRemembersTheFrame) {
  // The directory is unique per process so parallel runs do not share state. It is emptied first.
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("wexa_window_state_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  App.SetPath("userData", dir.string());
  // keep holds the application open once w closes.
  auto [keep, kmw] = open({});
  auto [w, mw] = open({.Width = 500, .Height = 400, .X = 40, .Y = 30, .StateKey = "main"});
  w->SetBounds({70, 80, 640, 480});
  // Closing writes window-state.json under the key "main", recording the bounds set last (width
  // 640), not the original 500.
  w->Close();
  std::string text;
  {
    // Closed before the folder is removed (Windows refuses open files).
    std::ifstream in(dir / "window-state.json");
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find(R"("main": {)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("width": 640)"), std::string::npos) << text;
  // Reopening with the same key restores the saved frame and turns off centring, even though no
  // position was given.
  auto [again, amw] = open({.StateKey = "main"});
  EXPECT_EQ(amw->options().X, 70);
  EXPECT_EQ(amw->options().Width, 640);
  EXPECT_FALSE(amw->options().Center);
  std::filesystem::remove_all(dir);
}

// Target type for EvalAs. WEXA_RECORD maps each field to the JSON member named beside it.
struct FindResult {
  int matches = 0;
  int active = 0;
};
WEXA_RECORD(FindResult, (matches, "matches"), (active, "active"));

// EvalAs decodes v into the type. A missing v yields a default-constructed value, a string fails
// to decode into the record, and a null page reports the Content error.
TEST_F(Windows, EvalAsDecodesIntoAType) {
  auto [w, mw] = open({});
  mw->setScriptAnswerer([](const std::string& body) -> wexa::Result<std::string> {
    if (body.find("find") != std::string::npos) return R"({"ok":true,"v":{"matches":2,"active":1}})";
    if (body.find("nothing") != std::string::npos) return R"({"ok":true})";
    return R"({"ok":true,"v":"text"})";
  });
  const auto found = wexa::EvalAs<FindResult>(w->Page(), "find()");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->matches, 2);
  EXPECT_EQ(found->active, 1);
  const auto none = wexa::EvalAs<FindResult>(w->Page(), "nothing()");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->matches, 0);
  EXPECT_FALSE(wexa::EvalAs<FindResult>(w->Page(), "other()")) << "a text is not a record";
  EXPECT_EQ(wexa::EvalAs<int>(nullptr, "1").error().message(), "wexa: the window shows Content, not a web page");
}

// The backend has no script answerer, so the script never finishes and only cancellation can end
// the call. The jthread cancels after 30 ms and is joined when it goes out of scope. The canceled
// script remains pending in the backend.
TEST_F(Windows, EvalEndsWithItsContext) {
  auto [w, mw] = open({});  // no answerer: the evaluation never finishes
  auto [ctx, cancel] = wexa::withCancel(wexa::Context());
  std::jthread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cancel();
  });
  const auto r = w->Page()->EvalContext(ctx, "new Promise(() => {})");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(wexa::errCanceled()));
  EXPECT_EQ(mw->pendingScripts().size(), 1U);
}

}  // namespace
