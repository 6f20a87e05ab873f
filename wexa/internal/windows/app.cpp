// The Windows backend's start-up, message loop, application window and
// window procedure.
#include "wexa/internal/windows/app.hpp"

#include <cwchar>
#include <mutex>

#include "wexa/internal/runtime.hpp"

namespace wexa {

std::unique_ptr<platform::Backend> newPlatformBackend() { return std::make_unique<windows::Backend>(); }

}  // namespace wexa

namespace wexa::windows {

namespace {

// ---------------------------------------------------------------- process-wide state

// Set up by a static initialiser, that is on the process's main thread
// before main, and before any Backend exists.
struct PackageState {
  std::atomic<DWORD> mainThread{::GetCurrentThreadId()};
  UINT htmlFormat = 0;
  UINT pngFormat = 0;

  PackageState() {
    win32::systemDirectoryW();
    htmlFormat = win32::RegisterClipboardFormatW(L"HTML Format");
    pngFormat = win32::RegisterClipboardFormatW(L"PNG");
  }
};

PackageState& package() {
  static PackageState state;
  return state;
}

// Forces the set-up before main.
[[maybe_unused]] const PackageState& packageAtStart = package();

std::atomic<Backend*> published{nullptr};

// The executable's module.
HINSTANCE executable() { return ::GetModuleHandleW(nullptr); }

// Makes version 6 of the common controls active for the process: an
// activation context built from shell32's manifest resource 124. Once per
// process; any failure leaves the older version.
void activateCommonControls() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!win32::CreateActCtxW.exists() || !win32::ActivateActCtx.exists()) return;
    static_assert(sizeof(ACTCTXW) == 56);
    static const std::wstring source = win32::systemDirectoryW() + L"\\shell32.dll";
    ACTCTXW ctx{};
    ctx.cbSize = sizeof ctx;
    ctx.dwFlags = ACTCTX_FLAG_ASSEMBLY_DIRECTORY_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    ctx.lpSource = source.c_str();
    ctx.lpAssemblyDirectory = win32::systemDirectoryW().c_str();
    ctx.lpResourceName = MAKEINTRESOURCEW(124);
    HANDLE handle = win32::CreateActCtxW(&ctx);
    if (handle == INVALID_HANDLE_VALUE) return;
    ULONG_PTR cookie = 0;
    win32::ActivateActCtx(handle, &cookie);  // active for the process's life
  });
}

}  // namespace

DWORD mainThreadID() { return package().mainThread.load(std::memory_order_acquire); }
UINT clipboardFormatHTML() { return package().htmlFormat; }
UINT clipboardFormatPNG() { return package().pngFormat; }

bool isWindows11() {
  static const bool eleven = [] {
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!win32::RtlGetVersion.exists() || win32::RtlGetVersion(&info) != 0) return false;
    return info.dwMajorVersion > 10 || (info.dwMajorVersion == 10 && info.dwBuildNumber >= 22000);
  }();
  return eleven;
}

std::string systemErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n != 0 ? win32::narrow(std::wstring_view(text, n)) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  if (out.empty()) out = fmt::format("system error {}", code);
  return out;
}

namespace testing {

DWORD pinMainThread(DWORD id) { return package().mainThread.exchange(id, std::memory_order_acq_rel); }

}  // namespace testing

Backend* currentBackend() { return published.load(std::memory_order_acquire); }

// ---------------------------------------------------------------- support functions

HWND createWindow(DWORD exStyle, const wchar_t* className, std::string_view title, DWORD style, int x, int y, int width,
                  int height, HWND parent) {
  return win32::CreateWindowExW(exStyle, className, win32::u16(title).c_str(), style, x, y, width, height, parent,
                                nullptr, executable(), nullptr);
}

UINT registerWindowMessage(std::string_view name) { return win32::RegisterWindowMessageW(win32::u16(name).c_str()); }

Result<void> registerClasses() {
  static std::mutex mu;
  static bool registered = false;
  const std::lock_guard lock(mu);
  if (registered) return {};
  HCURSOR arrow = win32::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  HICON icon = win32::LoadIconW(executable(), MAKEINTRESOURCEW(1));
  const struct {
    const wchar_t* name;
    UINT style;
  } classes[] = {
      {appClass, CS_HREDRAW | CS_VREDRAW},
      {windowClass, CS_HREDRAW | CS_VREDRAW},
      {captionClass, CS_DBLCLKS},
  };
  static_assert(sizeof(WNDCLASSEXW) == 80);
  for (const auto& c : classes) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = c.style;
    wc.lpfnWndProc = wndProc;
    wc.hInstance = executable();
    wc.hIcon = icon;
    wc.hIconSm = icon;
    wc.hCursor = arrow;
    wc.lpszClassName = c.name;
    if (win32::RegisterClassExW(&wc) == 0) {
      return fail(fmt::format("wexa: cannot register the window class: {}", systemErrorText(::GetLastError())));
    }
  }
  registered = true;
  return {};
}

// ---------------------------------------------------------------- backend

Backend::Backend()
    : app_(newAppController(*this)),
      dialogs_(newDialogs(*this)),
      clipboard_(newClipboard(*this)),
      theme_(newTheme(*this)),
      shell_(newShell()),
      screen_(newScreen()),
      power_(newPower(*this)) {}

Backend::~Backend() {
  Backend* self = this;
  published.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  // The application window goes with its thread or the process; a backend
  // that is dropped earlier (tests) takes it along when it can.
  HWND app = appHwnd.load();
  if (app != nullptr && win32::GetWindowThreadProcessId(app, nullptr) == ::GetCurrentThreadId()) {
    win32::DestroyWindow(app);
  }
}

bool Backend::IsMainThread() { return ::GetCurrentThreadId() == mainThreadID(); }

Result<void> Backend::Init(platform::AppHandler& handler, const platform::AppOptions& options) {
  h = &handler;
  name = options.Name;
  published.store(this, std::memory_order_release);

  win32::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (win32::SetProcessDpiAwarenessContext.exists()) {
    win32::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  }
  activateCommonControls();
  if (auto r = registerClasses(); !r) return r;

  // An ordinary top-level window that is never shown (not a message-only
  // one): it must receive the broadcasts of setting, display, power and
  // session changes and of the taskbar's re-creation.
  HWND app = createWindow(0, appClass, "", 0, 0, 0, 0, 0, nullptr);
  if (app == nullptr) return fail("wexa: cannot create the application window");
  appHwnd.store(app, std::memory_order_release);

  taskbarCreated = registerWindowMessage("TaskbarCreated");
  taskbarButtonCreated = registerWindowMessage("TaskbarButtonCreated");
  return {};
}

Result<void> Backend::Run() {
  HWND app = appHwnd.load(std::memory_order_acquire);
  if (app == nullptr) return fail("wexa: the backend is not initialised");
  running = true;
  // Ready is delivered from inside the loop.
  win32::PostMessageW(app, wmReady, 0, 0);
  MSG msg;
  for (;;) {
    const BOOL r = win32::GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0 || r == -1) break;
    win32::TranslateMessage(&msg);
    win32::DispatchMessageW(&msg);
  }
  running = false;
  return {};
}

void Backend::Step() {
  win32::MsgWaitForMultipleObjectsEx(0, nullptr, 500, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  MSG msg;
  while (win32::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The outer loop still sees the quit, with the same exit code.
      win32::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    win32::TranslateMessage(&msg);
    win32::DispatchMessageW(&msg);
  }
}

void Backend::Signal() {
  HWND app = appHwnd.load(std::memory_order_acquire);
  if (app == nullptr) return;
  if (signaled.exchange(true, std::memory_order_acq_rel)) return;  // a dispatch is pending
  // A message that cannot be posted (a full queue) must not block the next Signal.
  if (!win32::PostMessageW(app, wmDispatch, 0, 0)) signaled.store(false, std::memory_order_release);
}

void Backend::Wake() {
  if (HWND app = appHwnd.load(std::memory_order_acquire); app != nullptr) win32::PostMessageW(app, wmWake, 0, 0);
}

void Backend::Quit() { win32::PostQuitMessage(0); }

std::optional<LRESULT> Backend::appMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_QUERYENDSESSION:
      return 1;  // the session may end
    case WM_ENDSESSION:
      if (wParam != 0) h->Terminating();
      return 0;
    case WM_SETTINGCHANGE:
      if (lParam != 0 && std::wcscmp(reinterpret_cast<const wchar_t*>(lParam), L"ImmersiveColorSet") == 0) {
        reapplyTheme();
        h->ThemeChanged();
      }
      return std::nullopt;
    case WM_DISPLAYCHANGE:
      h->DisplaysChanged();
      return std::nullopt;
    case WM_POWERBROADCAST:
    case WM_WTSSESSION_CHANGE:
      powerMessage(msg, wParam, lParam);
      return std::nullopt;
    case WM_HOTKEY:
      h->HotkeyPressed(static_cast<int>(wParam));
      return 0;
    case wmDispatch:
      // Cleared first: a Signal raised while the queue drains posts anew.
      signaled.store(false, std::memory_order_release);
      h->Dispatch();
      return 0;
    case wmWake:
      return 0;
    case wmTray:
      trayCallback(static_cast<std::uint32_t>(wParam), static_cast<UINT>(lParam & 0xFFFF));
      return 0;
    case wmReady:
      h->Ready();
      return 0;
    default:
      break;
  }
  if (taskbarCreated != 0 && msg == taskbarCreated) {
    readdTrays();
    return 0;
  }
  return std::nullopt;
}

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (Backend* b = currentBackend(); b != nullptr) {
    std::optional<LRESULT> r;
    if (hwnd == b->appHwnd.load(std::memory_order_relaxed)) {
      r = b->appMessage(msg, wParam, lParam);
    } else if (const auto w = b->windows.find(hwnd); w != b->windows.end()) {
      r = windowMessage(*w->second, hwnd, msg, wParam, lParam);
    } else if (const auto c = b->captions.find(hwnd); c != b->captions.end()) {
      r = captionMessage(*c->second, hwnd, msg, wParam, lParam);
    } else if (const auto s = b->surfaces.find(hwnd); s != b->surfaces.end()) {
      r = surfaceMessage(*s->second, hwnd, msg, wParam, lParam);
    }
    if (r) return *r;
  }
  return win32::DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace wexa::windows
