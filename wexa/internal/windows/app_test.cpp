// Tests of the Windows backend's core: start-up, the message loop, Signal
// and Wake, the application window's messages and the window procedure's
// routing. They run on the process's main thread, which is the backend's.
#include "wexa/internal/windows/app.hpp"

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace win32 = wexa::windows::win32;
using wexa::windows::Backend;
using wexa::windows::wmDispatch;
using wexa::windows::wmReady;
using wexa::windows::wmTray;
using wexa::windows::wmWake;

// user32 entry points used to read the state of the application window and the classes directly.
const win32::Proc<decltype(::GetClassNameW)> GetClassNameW{L"user32.dll", "GetClassNameW"};
const win32::Proc<decltype(::GetClassInfoExW)> GetClassInfoExW{L"user32.dll", "GetClassInfoExW"};
const win32::Proc<decltype(::IsWindowVisible)> IsWindowVisible{L"user32.dll", "IsWindowVisible"};
const win32::Proc<decltype(::GetAncestor)> GetAncestor{L"user32.dll", "GetAncestor"};
const win32::Proc<decltype(::GetDesktopWindow)> GetDesktopWindow{L"user32.dll", "GetDesktopWindow"};
const win32::Proc<decltype(::GetWindowTextW)> GetWindowTextW{L"user32.dll", "GetWindowTextW"};

// Records the application events in order.
class RecordingHandler final : public wexa::platform::AppHandler {
 public:
  // Events in the order the handler received them, so tests can check order as well as count.
  std::vector<std::string> events;
  // Runs inside Dispatch, so a test can act while the backend is dispatching.
  std::function<void()> onDispatch;

  int count(const std::string& event) const {
    int n = 0;
    for (const auto& e : events) n += e == event ? 1 : 0;
    return n;
  }

  void Activated(bool) override { events.push_back("Activated"); }
  void DidBecomeActive() override { events.push_back("DidBecomeActive"); }
  void DidResignActive() override { events.push_back("DidResignActive"); }
  void Dispatch() override {
    events.push_back("Dispatch");
    if (onDispatch) onDispatch();
  }
  void DisplaysChanged() override { events.push_back("DisplaysChanged"); }
  void HotkeyPressed(int id) override { events.push_back("HotkeyPressed(" + std::to_string(id) + ")"); }
  void MenuItemClicked(std::int64_t) override { events.push_back("MenuItemClicked"); }
  void NotificationClicked(const std::string&) override { events.push_back("NotificationClicked"); }
  void OpenFiles(const std::vector<std::string>&) override { events.push_back("OpenFiles"); }
  void OpenURLs(const std::vector<std::string>&) override { events.push_back("OpenURLs"); }
  void PowerEvent(const std::string& name) override { events.push_back("PowerEvent(" + name + ")"); }
  // Accepts every quit request.
  bool QuitRequested() override {
    events.push_back("QuitRequested");
    return true;
  }
  void Ready() override { events.push_back("Ready"); }
  void Terminating() override { events.push_back("Terminating"); }
  void ThemeChanged() override { events.push_back("ThemeChanged"); }
};

// Removes the messages of this thread's queue that earlier tests left,
// handling them.
void flushQueue() {
  MSG msg;
  while (win32::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // A WM_QUIT left by an earlier test is dropped rather than dispatched, so it cannot end a
    // later test's loop.
    if (msg.message != WM_QUIT) win32::DispatchMessageW(&msg);
  }
}

// Removes the queued messages `msg` of the window and dispatches them;
// returns how many there were.
int takeQueued(HWND hwnd, UINT msg) {
  MSG m;
  int n = 0;
  // Only messages of this window with exactly this id are removed; all others stay queued.
  while (win32::PeekMessageW(&m, hwnd, msg, msg, PM_REMOVE)) {
    ++n;
    win32::DispatchMessageW(&m);
  }
  return n;
}

class BackendCore : public ::testing::Test {
 protected:
  void SetUp() override {
    flushQueue();
    auto r = backend.Init(handler, {"Wexa test", ""});
    ASSERT_TRUE(r) << r.error().message();
    // The window handle is read from an atomic, as other threads may read it.
    app = backend.appHwnd.load();
    ASSERT_NE(app, nullptr);
  }
  // Messages a test leaves queued are handled before the backend is destroyed.
  void TearDown() override { flushQueue(); }

  RecordingHandler handler;
  Backend backend;
  HWND app = nullptr;
};

TEST_F(BackendCore, InitMakesAHiddenTopLevelApplicationWindow) {
  EXPECT_EQ(backend.name, "Wexa test");
  EXPECT_EQ(wexa::windows::currentBackend(), &backend);
  wchar_t cls[64];
  ASSERT_GT(GetClassNameW(app, cls, 64), 0);
  EXPECT_EQ(std::wstring(cls), L"WexaApp");
  EXPECT_FALSE(IsWindowVisible(app));
  // An ordinary top-level window (a child of the desktop), not a
  // message-only one, so that broadcasts reach it.
  EXPECT_EQ(GetAncestor(app, GA_PARENT), GetDesktopWindow());

  const struct {
    const wchar_t* name;
    UINT style;
  } classes[] = {
      {L"WexaApp", CS_HREDRAW | CS_VREDRAW}, {L"WexaWindow", CS_HREDRAW | CS_VREDRAW}, {L"WexaCaption", CS_DBLCLKS}};
  for (const auto& c : classes) {
    SCOPED_TRACE(win32::narrow(c.name));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    ASSERT_TRUE(GetClassInfoExW(::GetModuleHandleW(nullptr), c.name, &wc));
    EXPECT_EQ(wc.style, c.style);
    // All three classes share one window procedure, which routes each message by the window's
    // handle.
    EXPECT_EQ(wc.lpfnWndProc, &wexa::windows::wndProc);
    EXPECT_EQ(wc.hbrBackground, nullptr);
  }

  EXPECT_NE(backend.taskbarCreated, 0u);
  // The ids must equal the system-registered message ids, so broadcasts under those names reach
  // the application window.
  EXPECT_EQ(backend.taskbarCreated, win32::RegisterWindowMessageW(L"TaskbarCreated"));
  EXPECT_NE(backend.taskbarButtonCreated, 0u);
  EXPECT_EQ(backend.taskbarButtonCreated, win32::RegisterWindowMessageW(L"TaskbarButtonCreated"));
  EXPECT_NE(backend.taskbarCreated, backend.taskbarButtonCreated);
}

TEST_F(BackendCore, IsMainThreadOnlyOnTheLoopsThread) {
  EXPECT_TRUE(backend.IsMainThread());
  bool onWorker = true;
  std::thread([&] { onWorker = backend.IsMainThread(); }).join();
  EXPECT_FALSE(onWorker);
}

TEST_F(BackendCore, SignalsFromManyThreadsQueueOneDispatch) {
  {
    // The block ends only after every jthread has joined, so all 1000 Signals are done before the
    // queue is read.
    std::vector<std::jthread> workers;
    for (int t = 0; t < 8; ++t) {
      workers.emplace_back([this] {
        for (int i = 0; i < 125; ++i) backend.Signal();
      });
    }
  }
  // Signal posts only when the signaled flag was clear, so 1000 calls queue one message; handling
  // it clears the flag.
  EXPECT_EQ(takeQueued(app, wmDispatch), 1);
  EXPECT_EQ(handler.count("Dispatch"), 1);
  EXPECT_FALSE(backend.signaled.load());

  // Once handled, the next Signal posts again.
  backend.Signal();
  backend.Signal();
  EXPECT_EQ(takeQueued(app, wmDispatch), 1);
  EXPECT_EQ(handler.count("Dispatch"), 2);
}

TEST_F(BackendCore, ASignalWhileDispatchingPostsAgain) {
  bool again = true;
  handler.onDispatch = [&] {
    // A Signal from inside the handler still posts a second message, so the flag must already be
    // clear when Dispatch runs, otherwise work added while draining would be lost.
    if (again) backend.Signal();  // work posted while the queue drains
    again = false;
  };
  backend.Signal();
  // The first dispatch, and the one its Signal posted.
  EXPECT_EQ(takeQueued(app, wmDispatch), 2);
  EXPECT_EQ(handler.count("Dispatch"), 2);
  EXPECT_FALSE(backend.signaled.load());
}

TEST(BackendBeforeInit, SignalAndWakePostNothing) {
  flushQueue();
  // Without Init there is no application window, so Signal and Wake post nothing from any thread
  // and the flag stays clear.
  Backend backend;
  backend.Signal();
  backend.Wake();
  std::thread([&] {
    backend.Signal();
    backend.Wake();
  }).join();
  MSG msg;
  EXPECT_FALSE(win32::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_FALSE(backend.signaled.load());
}

TEST_F(BackendCore, StepOnAnEmptyQueueReturns) {
  // The hang guard is the test's time-out.
  backend.Step();
  EXPECT_TRUE(handler.events.empty());
  // A Wake from another thread ends the wait and is handled as nothing.
  std::jthread waker([this] { backend.Wake(); });
  backend.Step();
  waker.join();
  backend.Step();
  // The wake message produces no handler event and nothing is left queued.
  EXPECT_TRUE(handler.events.empty());
  MSG msg;
  EXPECT_FALSE(win32::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
}

TEST_F(BackendCore, StepHandsAQuitOnWithItsExitCode) {
  backend.Signal();                           // before the quit: handled by Step
  win32::PostMessageW(app, WM_QUIT, 7, 0);    // the quit
  win32::PostMessageW(app, WM_HOTKEY, 5, 0);  // after the quit: stays queued
  // Step handles the dispatch queued before the quit, then stops, leaving the hotkey queued.
  backend.Step();
  EXPECT_EQ(handler.events, (std::vector<std::string>{"Dispatch"}));

  MSG msg;
  // The hotkey comes first, then a quit carrying the exit code 7, so Step passed the quit on with
  // its code.
  ASSERT_GT(win32::GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_HOTKEY));
  win32::DispatchMessageW(&msg);
  EXPECT_EQ(handler.events, (std::vector<std::string>{"Dispatch", "HotkeyPressed(5)"}));
  ASSERT_EQ(win32::GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 7u);
}

TEST_F(BackendCore, RunEndsOnTheQuitThatStepSaw) {
  win32::PostMessageW(app, WM_QUIT, 3, 0);
  backend.Signal();  // after the quit
  // Step met the quit first, so the Signal after it is not handled yet.
  backend.Step();
  EXPECT_TRUE(handler.events.empty());
  // Run handles the dispatch, then delivers Ready from inside the loop, and ends on the quit Step
  // passed on.
  ASSERT_TRUE(backend.Run());
  EXPECT_FALSE(backend.running);
  EXPECT_EQ(handler.events, (std::vector<std::string>{"Dispatch", "Ready"}));
}

TEST_F(BackendCore, RunDeliversReadyInsideTheLoopAndEndsOnQuit) {
  // Quit is called from within Dispatch while Run is looping; Ready, queued after the dispatch, is
  // still delivered before the loop ends.
  handler.onDispatch = [&] {
    EXPECT_TRUE(backend.running);
    backend.Quit();
  };
  backend.Signal();  // the framework's signal before Run
  ASSERT_TRUE(backend.Run());
  EXPECT_EQ(handler.events, (std::vector<std::string>{"Dispatch", "Ready"}));
  EXPECT_FALSE(backend.running);
}

TEST_F(BackendCore, ApplicationWindowMessages) {
  const UINT taskbarCreated = backend.taskbarCreated;
  const struct {
    const char* name;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    std::vector<std::string> events;
    // Rows whose result is left empty are not checked for a return value.
    std::optional<LRESULT> result;  // for the rows handled without default processing
  } rows[] = {
      {"query end session", WM_QUERYENDSESSION, 0, 0, {}, 1},
      {"session ends", WM_ENDSESSION, 1, 0, {"Terminating"}, 0},
      {"session goes on", WM_ENDSESSION, 0, 0, {}, 0},
      {"display change", WM_DISPLAYCHANGE, 32, 0, {"DisplaysChanged"}, std::nullopt},
      {"hot key", WM_HOTKEY, 42, 0, {"HotkeyPressed(42)"}, 0},
      {"dispatch", wmDispatch, 0, 0, {"Dispatch"}, 0},
      {"wake", wmWake, 0, 0, {}, 0},
      {"tray callback", wmTray, 1, WM_LBUTTONUP, {}, 0},
      {"ready", wmReady, 0, 0, {"Ready"}, 0},
      {"taskbar created", taskbarCreated, 0, 0, {}, 0},
      {"power broadcast", WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0, {}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    handler.events.clear();
    // SendMessageW calls the window procedure directly, so the handler events are recorded before
    // it returns.
    const LRESULT r = win32::SendMessageW(app, row.msg, row.wParam, row.lParam);
    EXPECT_EQ(handler.events, row.events);
    if (row.result) {
      EXPECT_EQ(r, *row.result);
    }
  }
}

TEST_F(BackendCore, OnlyTheImmersiveColorSetSettingChangesTheTheme) {
  const struct {
    const wchar_t* setting;
    int themeChanges;
  } rows[] = {
      {nullptr, 0}, {L"", 0}, {L"Policy", 0}, {L"ImmersiveColorSetting", 0}, {L"ImmersiveColorSet", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting != nullptr ? win32::narrow(row.setting) : "null");
    handler.events.clear();
    // lParam points to the changed setting's name; only the exact name "ImmersiveColorSet" fires,
    // not a longer name starting with it.
    win32::SendMessageW(app, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(row.setting));
    EXPECT_EQ(handler.count("ThemeChanged"), row.themeChanges);
    EXPECT_EQ(handler.events.size(), static_cast<std::size_t>(row.themeChanges));
  }
}

TEST_F(BackendCore, UnknownWindowsGetDefaultProcessing) {
  // Windows of the backend's classes whose handles are in none of its maps,
  // as during creation: creation itself needs the default processing.
  for (const wchar_t* cls : {wexa::windows::windowClass, wexa::windows::captionClass}) {
    SCOPED_TRACE(win32::narrow(cls));
    // The new window is in none of the backend's maps, so its creation text must be set by default
    // processing.
    HWND w = wexa::windows::createWindow(0, cls, "first", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr);
    ASSERT_NE(w, nullptr);
    wchar_t text[32];
    EXPECT_EQ(GetWindowTextW(w, text, 32), 5);
    EXPECT_EQ(std::wstring(text), L"first");
    // The text is 5 UTF-16 units, so non-ASCII text also goes through default processing
    // unchanged.
    EXPECT_TRUE(win32::SendMessageW(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"gr\u00fc\u00dfe")));
    EXPECT_EQ(GetWindowTextW(w, text, 32), 5);
    EXPECT_EQ(std::wstring(text), L"gr\u00fc\u00dfe");
    EXPECT_TRUE(handler.events.empty());
    win32::DestroyWindow(w);
  }
}

TEST_F(BackendCore, OperationsOfLaterStepsFailClearly) {
  bool called = false;
  // The callback runs before ShowSaveDialog returns, with the not-available error.
  backend.Dialogs().ShowSaveDialog(nullptr, {}, [&](wexa::Result<std::string> r) {
    called = true;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "wexa: dialogs are not available on this platform yet");
  });
  EXPECT_TRUE(called);
  // Hotkey registration fails as well.
  EXPECT_FALSE(backend.RegisterHotkey(1, "Ctrl+K"));
  EXPECT_EQ(backend.Name(), "windows/webview2");
}

}  // namespace
