// What the web view tests of the Windows backend share: a window handler
// that records every call with its arguments, an application handler that
// ignores everything, and a fixture that opens real windows on a backend
// whose web views come from the fake runtime.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wexa/internal/windows/testing/fake_webview2.hpp"
#include "wexa/internal/windows/webview.hpp"
#include "wexa/internal/windows/window.hpp"

namespace wexa::windows::wvtest {

// Records the web view's handler calls as text lines, in order, and answers
// with what the test chose.
struct RecordingWindow final : platform::WindowHandler {
  std::vector<std::string> calls;
  bool allowNavigation = true;
  bool allowPermission = true;
  std::string downloadPath;
  platform::Window* newWindow = nullptr;
  std::vector<platform::SchemeRequest> requests;
  std::function<void(const std::string&)> onMessage;

  // The calls whose line starts with `prefix`.
  std::vector<std::string> named(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
      if (c.starts_with(prefix)) out.push_back(c);
    }
    return out;
  }

  void Blurred() override {}
  void Closed() override {}
  void ClosedByPage() override { calls.emplace_back("ClosedByPage"); }
  void DownloadFinished(const std::string& url, const std::string& path, const std::optional<Error>& err) override {
    calls.push_back("DownloadFinished " + url + " " + path + " " + (err ? err->message() : "ok"));
  }
  std::string DownloadStarted(const std::string& url, const std::string& suggestedName) override {
    calls.push_back("DownloadStarted " + url + " " + suggestedName);
    return downloadPath;
  }
  void EnteredFullScreen() override {}
  void Focused() override {}
  void LeftFullScreen() override {}
  void LoadFailed(const std::string& url, int code, const std::string& description) override {
    calls.push_back("LoadFailed " + url + " " + std::to_string(code) + " " + description);
  }
  void LoadFinished() override { calls.emplace_back("LoadFinished"); }
  void Maximized() override {}
  void Message(const std::string& text) override {
    calls.push_back("Message " + text);
    if (onMessage) onMessage(text);
  }
  void Minimized() override {}
  void Moved() override {}
  void NavigationCommitted(const std::string& url) override { calls.push_back("NavigationCommitted " + url); }
  void NavigationStarted(const std::string& url) override { calls.push_back("NavigationStarted " + url); }
  platform::Window* NewWindow(const platform::NewWindowRequest& r) override {
    calls.push_back("NewWindow " + r.URL + " " + std::to_string(r.X) + "," + std::to_string(r.Y) + " " +
                    std::to_string(r.Width) + "x" + std::to_string(r.Height) + " [" + r.FrameName + "|" +
                    r.Disposition + "] " + std::to_string(r.Native));
    return newWindow;
  }
  bool PermissionRequested(const std::vector<std::string>& permissions, const std::string& origin) override {
    std::string line = "PermissionRequested";
    for (const std::string& p : permissions) line += " " + p;
    calls.push_back(line + " " + origin);
    return allowPermission;
  }
  void RenderProcessGone(const std::string& reason) override { calls.push_back("RenderProcessGone " + reason); }
  void Resized() override {}
  void Restored() override {}
  void SchemeDownload(const std::string& url) override { calls.push_back("SchemeDownload " + url); }
  void SchemeRequest(platform::SchemeRequest request) override {
    calls.push_back("SchemeRequest " + request.Method + " " + request.URL);
    requests.push_back(std::move(request));
  }
  bool ShouldClose() override { return true; }
  bool SurfaceEvent(const platform::SurfaceEvent&) override { return false; }
  void TitleBarChanged() override {}
  void TitleChanged(const std::string& title) override { calls.push_back("TitleChanged " + title); }
  void Unmaximized() override {}
  bool WillNavigate(const platform::Navigation& n) override {
    calls.push_back("WillNavigate " + n.URL + " main=" + std::to_string(n.IsMainFrame) +
                    " user=" + std::to_string(n.UserInitiated) + " reload=" + std::to_string(n.IsReload));
    return allowNavigation;
  }
};

struct QuietApp final : platform::AppHandler {
  void Activated(bool) override {}
  void DidBecomeActive() override {}
  void DidResignActive() override {}
  void Dispatch() override {}
  void DisplaysChanged() override {}
  void HotkeyPressed(int) override {}
  void MenuItemClicked(std::int64_t) override {}
  void NotificationClicked(const std::string&) override {}
  void OpenFiles(const std::vector<std::string>&) override {}
  void OpenURLs(const std::vector<std::string>&) override {}
  void PowerEvent(const std::string&) override {}
  bool QuitRequested() override { return true; }
  void Ready() override {}
  void Terminating() override {}
  void ThemeChanged() override {}
};

inline platform::WindowOptions webViewOptions() {
  platform::WindowOptions o;
  o.Title = "Wexa web view test";
  o.X = 40;
  o.Y = 30;
  o.Width = 400;
  o.Height = 300;
  o.Resizable = o.Movable = o.Minimizable = o.Maximizable = o.Closable = o.Focusable = true;
  o.Schemes = {"chunk"};
  return o;
}

// Real windows on a fresh backend; the fake starts from a clean journal.
class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeWebView2_reset();
    ASSERT_TRUE(backend.Init(app, platform::AppOptions{.Name = "WexaWebViewTests"}));
  }

  void TearDown() override {
    for (auto& w : made) w->Close();
    pump();
    made.clear();
    fakeWebView2_reset();
  }

  // A handler that outlives the test's windows.
  RecordingWindow& recorder() { return handlers.emplace_back(); }

  // A new window, kept until the end of the test; its web view is not
  // there until the fake's completions run.
  window& open(const platform::WindowOptions& o, RecordingWindow& events) {
    auto r = backend.NewWindow(o, events);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    if (!r) throw std::runtime_error("no window");
    made.push_back(*r);
    return static_cast<window&>(**r);
  }

  // A window whose web view is set up, with the journal cleared after it.
  window& ready(RecordingWindow& events, platform::WindowOptions o = webViewOptions()) {
    window& w = open(o, events);
    pump();
    EXPECT_TRUE(w.ready);
    EXPECT_NE(w.webview, nullptr);
    fakeWebView2_clearJournal();
    return w;
  }

  // Runs the fake's completions and the thread's messages.
  static void pump() {
    fakeWebView2_runPending();
    MSG msg;
    while (win32::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message != WM_QUIT) win32::DispatchMessageW(&msg);
    }
  }

  // The journal entries that start with `prefix`.
  static std::vector<std::string> journal(const std::string& prefix = {}) {
    std::vector<std::string> out;
    for (std::string& e : fakeWebView2Journal()) {
      if (e.starts_with(prefix)) out.push_back(std::move(e));
    }
    return out;
  }

  QuietApp app;
  Backend backend;
  std::deque<RecordingWindow> handlers;  // before `made`: the windows go first
  std::vector<std::shared_ptr<platform::Window>> made;
};

}  // namespace wexa::windows::wvtest
