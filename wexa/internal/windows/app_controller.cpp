// The Windows backend's application controller (see app_controller.hpp).
// Hidden windows, the badge and the application icon live in the Backend
// record; URL schemes and start at login are registry entries of the
// current user, written only on request.
#include "wexa/internal/windows/app_controller.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <vector>

#include "wexa/internal/windows/app.hpp"
#include "wexa/internal/windows/com.hpp"
#include "wexa/internal/windows/registry.hpp"
#include "wexa/internal/windows/window.hpp"

namespace wexa::windows {
namespace {

// Each entry names a function and the DLL that holds it, and is called like the function itself in
// flashAllWindows and packageOf.
const win32::Proc<decltype(::FlashWindowEx)> FlashWindowEx{L"user32.dll", "FlashWindowEx"};
const win32::Proc<decltype(::GetFileVersionInfoSizeW)> GetFileVersionInfoSizeW{L"version.dll",
                                                                               "GetFileVersionInfoSizeW"};
const win32::Proc<decltype(::GetFileVersionInfoW)> GetFileVersionInfoW{L"version.dll", "GetFileVersionInfoW"};
const win32::Proc<decltype(::VerQueryValueW)> VerQueryValueW{L"version.dll", "VerQueryValueW"};

// Applies one set of flags to every top-level window in b.windows; flags of 0 stop a running
// flash, which is how CancelBounce uses it. uCount and dwTimeout stay zero, so with
// FLASHW_TIMERNOFG the flash lasts until the window comes to the foreground.
void flashAllWindows(Backend& b, DWORD flags) {
  static_assert(sizeof(FLASHWINFO) == 32);
  for (const auto& [hwnd, w] : b.windows) {
    FLASHWINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = hwnd;
    info.dwFlags = flags;
    FlashWindowEx(&info);
  }
}

// Texts equal without regard to letter case (ordinal, as the file system
// compares paths).
bool sameIgnoringCase(std::string_view a, std::string_view b) {
  // CompareStringOrdinal takes wide strings, so both texts are converted first; the TRUE argument
  // makes the comparison ignore case.
  const std::wstring x = win32::u16(a);
  const std::wstring y = win32::u16(b);
  return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

// No separator is inserted, so the path between classesKey and the scheme depends on classesKey
// alone.
std::string schemeKey(std::string_view scheme) { return std::string(classesKey) + std::string(scheme); }

// The {:?} format prints the scheme quoted and escaped, so control characters stay visible in the
// message.
Error invalidScheme(std::string_view scheme) { return Error(fmt::format("wexa: invalid scheme {:?}", scheme)); }

class appController final : public platform::AppController {
 public:
  explicit appController(Backend& b) : b_(b) {}

  // Has no effect on this platform.
  void SetActivationPolicy(const std::string&) override {}

  // Focuses the first visible window in map order, which is ordered by HWND value rather than by
  // z-order or creation; with no visible window nothing happens.
  void Activate() override {
    for (const auto& [hwnd, w] : b_.windows) {
      if (w->IsVisible()) {
        w->Focus();
        return;
      }
    }
  }

  // The list is cleared first, so a second Hide replaces it; windows that were already invisible
  // are never recorded and a later Unhide leaves them hidden.
  void Hide() override {
    b_.hidden.clear();
    // Collected first: hiding may send messages that change the map.
    std::vector<window*> visible;
    for (const auto& [hwnd, w] : b_.windows) {
      if (w->IsVisible()) visible.push_back(w);
    }
    for (window* w : visible) {
      b_.hidden.push_back(w);
      w->Hide();
    }
  }

  // std::exchange empties b_.hidden before any window is shown, so IsHidden already reports false
  // while the windows reappear; ShowInactive shows them without taking activation.
  void Unhide() override {
    // A window that closes is taken off the list (window::cleanup); the
    // check of `closed` is for one that is closing now.
    for (window* w : std::exchange(b_.hidden, {})) {
      if (!w->closed) w->ShowInactive();
    }
  }

  // True from a Hide that found at least one visible window until the next Unhide.
  bool IsHidden() override { return !b_.hidden.empty(); }

  void SetBadge(const std::string& text) override { b_.badge = text; }
  std::string Badge() override { return b_.badge; }

  // FLASHW_TRAY flashes only the taskbar button, FLASHW_ALL the caption as well. The returned 1 is
  // a fixed id; CancelBounce ignores its argument and stops every flash.
  int Bounce(bool critical) override {
    flashAllWindows(b_, (critical ? FLASHW_ALL : FLASHW_TRAY) | FLASHW_TIMERNOFG);
    return 1;
  }

  void CancelBounce(int) override { flashAllWindows(b_, 0); }

  void SetDockMenu(const platform::Menu*) override {}

  // Converting an image into an icon comes with the tray and taskbar code.
  Result<void> SetDockIcon(const platform::Bytes&) override {
    return fail("wexa: the application icon is not available on this platform yet");
  }

  // The box has no owner window and its answer is discarded by the empty callback.
  void ShowAboutPanel(const platform::AboutPanelOptions& o) override {
    b_.Dialogs().ShowMessageBox(nullptr, aboutMessage(o), [](Result<platform::MessageBoxResult>) {});
  }

  // Falls back to "en-US" when the user's locale name cannot be read.
  std::string Locale() override {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) == 0) return "en-US";
    return win32::wstr(name);
  }

  // The flag is false when the executable has no version resource or no WexaIdentifier string.
  std::pair<platform::PackageInfo, bool> Package() override {
    std::optional<platform::PackageInfo> p = packageOf(win32::moduleFileName());
    if (!p) return {{}, false};
    return {std::move(*p), true};
  }

  void ClearBrowsingData(std::function<void(std::optional<Error>)> done) override;

  // Writes four values under the current user: "URL:" plus displayName as the default, an empty
  // "URL Protocol" value, icon 0 of the executable, and the open command. The first failed write
  // returns at once and leaves the earlier values in place.
  Result<void> RegisterURLScheme(const std::string& scheme, const std::string&,
                                 const std::string& displayName) override {
    if (!safeRegistryName(scheme)) return fail(invalidScheme(scheme));
    const std::string exe = win32::narrow(resolvedExecutablePath());
    const std::string key = schemeKey(scheme);
    if (auto r = regSet(HKEY_CURRENT_USER, key, "", "URL:" + displayName); !r) return r;
    if (auto r = regSet(HKEY_CURRENT_USER, key, "URL Protocol", ""); !r) return r;
    if (auto r = regSet(HKEY_CURRENT_USER, key + "\\DefaultIcon", "", "\"" + exe + "\",0"); !r) return r;
    return regSet(HKEY_CURRENT_USER, key + "\\shell\\open\\command", "", openCommand(exe));
  }

  // Counts as registered only when the stored open command equals this executable's command, case
  // ignored; a scheme that points at another program reports false.
  bool IsURLSchemeRegistered(const std::string& scheme, const std::string&, const std::string&) override {
    if (!safeRegistryName(scheme)) return false;
    const std::optional<std::string> command =
        regGet(HKEY_CURRENT_USER, schemeKey(scheme) + "\\shell\\open\\command", "");
    return command && sameIgnoringCase(*command, openCommand(win32::narrow(resolvedExecutablePath())));
  }

  // Deletes the whole scheme key only when it points at this executable; otherwise it succeeds
  // without removing anything.
  Result<void> UnregisterURLScheme(const std::string& scheme, const std::string& a, const std::string& b) override {
    if (!safeRegistryName(scheme)) return fail(invalidScheme(scheme));
    if (!IsURLSchemeRegistered(scheme, a, b)) return {};
    return regDeleteTree(HKEY_CURRENT_USER, schemeKey(scheme));
  }

  // The StartupApproved value is deleted even when the Run write or delete fails; in that case the
  // Run error is returned and the second result is dropped.
  Result<void> SetOpenAtLogin(bool on, const std::string& name, const std::string&,
                              const std::string& arguments) override {
    if (!safeRegistryName(name)) return fail(fmt::format("wexa: invalid login item name {:?}", name));
    Result<void> r =
        on ? regSet(HKEY_CURRENT_USER, runKey, name, loginCommand(win32::narrow(resolvedExecutablePath()), arguments))
           : regDeleteValue(HKEY_CURRENT_USER, runKey, name);
    // A disable flag the user set earlier must not outlive this choice.
    Result<void> approved = regDeleteValue(HKEY_CURRENT_USER, startupApprovedKey, name);
    if (!r) return r;
    return approved;
  }

  // On only when the Run value matches the exact command that SetOpenAtLogin would write,
  // arguments included, and no disable flag is set.
  bool OpenAtLogin(const std::string& name, const std::string&, const std::string& arguments) override {
    if (!safeRegistryName(name)) return false;
    const std::optional<std::string> command = regGet(HKEY_CURRENT_USER, runKey, name);
    if (!command || !sameIgnoringCase(*command, loginCommand(win32::narrow(resolvedExecutablePath()), arguments))) {
      return false;
    }
    // The lowest bit of the first byte set: the user turned the item off.
    const std::optional<std::vector<std::uint8_t>> flag = regGetBytes(HKEY_CURRENT_USER, startupApprovedKey, name);
    // A missing or empty flag counts as on; a first byte of 0x03 means off, 0x02 means on.
    return !flag || flag->empty() || ((*flag)[0] & 1) == 0;
  }

  // Always false here.
  bool OpenedAtLogin() override { return false; }

 private:
  Backend& b_;
};

// Uses the web view of the first open window in map order; with none open, done receives an error
// at once.
void appController::ClearBrowsingData(std::function<void(std::optional<Error>)> done) {
  void* webview = nullptr;
  for (const auto& [hwnd, w] : b_.windows) {
    if (!w->closed && w->webview != nullptr) {
      webview = w->webview;
      break;
    }
  }
  if (webview == nullptr) {
    done(Error("wexa: clearing browsing data needs an open window"));
    return;
  }
  const Error newer("wexa: clearing browsing data needs a newer WebView2 Runtime");
  void* webview13 = queryInterface(webview, IID_ICoreWebView2_13);
  if (webview13 == nullptr) {
    done(newer);
    return;
  }
  void* profile = nullptr;
  // A failed call leaves profile null, and each reference obtained is released once after use.
  if (failed(comCall(webview13, 105, &profile))) profile = nullptr;
  release(webview13);
  void* profile2 = queryInterface(profile, IID_ICoreWebView2Profile2);
  if (profile != nullptr) release(profile);
  if (profile2 == nullptr) {
    done(newer);
    return;
  }
  // Completed once: by the handler, or here when the call itself fails.
  auto once = std::make_shared<std::function<void(std::optional<Error>)>>(std::move(done));
  auto finish = [once](HRESULT hr) {
    if (!*once) return;
    auto f = std::exchange(*once, nullptr);
    f(failed(hr) ? std::optional<Error>(hresultError("clearing browsing data", hr)) : std::nullopt);
  };
  // When the call's own HRESULT fails, finish runs here; otherwise the handler delivers the result
  // later. profile2 is released in both cases.
  const HRESULT hr =
      withHandler([finish](std::uintptr_t result, std::uintptr_t) { finish(static_cast<HRESULT>(result)); },
                  [&](handler* h) { return comCall(profile2, 12, static_cast<void*>(h)); });
  if (failed(hr)) finish(hr);
  release(profile2);
}

}  // namespace

// Rejects an empty name, an embedded NUL, a backslash, C0 controls and the range 0x7F to 0x9F; for
// example "my\\app" fails.
bool safeRegistryName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  for (const wchar_t c : win32::u16(name)) {
    if (c == L'\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

// For example "\\\\?\\UNC\\srv\\share\\a.exe" becomes "\\\\srv\\share\\a.exe" and
// "\\\\?\\C:\\a.exe" becomes "C:\\a.exe".
std::wstring withoutLongPrefix(std::wstring_view path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + std::wstring(path.substr(8));
  if (path.starts_with(L"\\\\?\\")) return std::wstring(path.substr(4));
  return std::wstring(path);
}

// Opens the module with no access rights, only to ask for its final path with links resolved; any
// failure returns the path the module reported.
std::wstring resolvedExecutablePath() {
  const std::wstring reported = win32::moduleFileName();
  const HANDLE file = ::CreateFileW(reported.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return reported;
  std::wstring path(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
  // When the buffer is too small the call returns the needed size including the terminating NUL,
  // so one retry with n + 1 units is made; a second shortfall falls back to the reported path.
  if (n >= path.size()) {
    path.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
  }
  ::CloseHandle(file);
  if (n == 0 || n >= path.size()) return reported;
  path.resize(n);
  return withoutLongPrefix(path);
}

// For C:\\A\\app.exe this gives "C:\\A\\app.exe" "%1", where the shell puts the URL in place of
// %1.
std::string openCommand(std::string_view exe) { return fmt::format("\"{}\" \"%1\"", exe); }

// Arguments are appended unquoted; with none the command keeps a trailing space, and OpenAtLogin
// compares against this same string.
std::string loginCommand(std::string_view exe, std::string_view arguments) {
  return fmt::format("\"{}\" {}", exe, arguments);
}

platform::MessageBoxOptions aboutMessage(const platform::AboutPanelOptions& o) {
  platform::MessageBoxOptions m;
  m.Type = "info";
  m.Title = "About " + o.ApplicationName;
  m.Message = o.ApplicationName;
  m.Detail = o.ApplicationVersion;
  if (!o.Version.empty()) m.Detail += " (" + o.Version + ")";
  if (!o.Copyright.empty()) m.Detail += "\n" + o.Copyright;
  if (!o.Credits.empty()) m.Detail += "\n" + o.Credits;
  m.Buttons = {"OK"};
  return m;
}

// Reads only the one string table named in the block path; an executable whose strings sit in
// another table yields no package.
std::optional<platform::PackageInfo> packageOf(const std::wstring& file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<std::uint8_t> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return std::nullopt;
  const auto entry = [&](const wchar_t* key) -> std::string {
    const std::wstring block = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
    void* text = nullptr;
    UINT units = 0;
    if (!VerQueryValueW(data.data(), block.c_str(), &text, &units) || text == nullptr) return {};
    std::wstring_view v(static_cast<const wchar_t*>(text), units);
    // The reported length may include the terminating NUL, so the text is cut at the first NUL.
    if (const std::size_t nul = v.find(L'\0'); nul != std::wstring_view::npos) v = v.substr(0, nul);
    return win32::narrow(v);
  };
  platform::PackageInfo p{entry(L"ProductName"), entry(L"ProductVersion"), entry(L"WexaIdentifier")};
  // Without an identifier the file is not treated as a package, whatever its name and version say.
  if (p.Identifier.empty()) return std::nullopt;
  return p;
}

std::unique_ptr<platform::AppController> newAppController(Backend& b) { return std::make_unique<appController>(b); }

}  // namespace wexa::windows
