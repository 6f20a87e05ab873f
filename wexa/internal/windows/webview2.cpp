// The web view runtime and the one shared environment (see webview2.hpp).
//
// The runtime is found, in this order: a runtime loader shipped next to the
// program; the runtime library in the folder that
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names; the newest installed runtime of
// the first release channel that has one, per machine or per user.
#include "wexa/internal/windows/webview2.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include "wexa/internal/windows/com.hpp"
#include "wexa/internal/windows/registry.hpp"

namespace wexa::windows {
namespace {

// The entry points: the loader's, and the runtime library's own.
using loaderCreateFn = HRESULT(STDAPICALLTYPE*)(const wchar_t* browserFolder, const wchar_t* dataFolder, void* options,
                                                void* handler);
using runtimeCreateFn = HRESULT(STDAPICALLTYPE*)(BOOL checkRunningInstance, int runtimeType, const wchar_t* dataFolder,
                                                 void* options, void* handler);

// The release channels, in the order they are searched: stable, beta, dev,
// canary.
constexpr std::array<const wchar_t*, 4> channels = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
};

// An environment variable: none when it is not set at all.
std::optional<std::wstring> environmentVariable(const wchar_t* name) {
  ::SetLastError(ERROR_SUCCESS);
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n < value.size() ? n : 0);
  return value;
}

bool fileExists(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The folder of the running executable.
std::filesystem::path programFolder() { return std::filesystem::path(win32::moduleFileName()).parent_path(); }

// The folder used instead of the program's by tests (main thread only).
std::optional<std::filesystem::path> programFolderOverride;

// The runtime library inside a runtime folder.
std::filesystem::path runtimeLibrary(const std::filesystem::path& folder) {
  return folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

// A library loaded by its full path; its dependencies are looked for in its
// own folder.
HMODULE loadLibrary(const std::filesystem::path& path) {
  return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The string value "EBWebView" of a channel's key, or none.
std::optional<std::wstring> registeredFolder(HKEY hive, const wchar_t* channel) {
  const std::optional<std::string> folder =
      regString(hive, "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + win32::narrow(channel), "EBWebView");
  if (!folder) return std::nullopt;
  return win32::u16(*folder);
}

// The version that names a runtime folder: its last path element split at
// "." into integers; empty when any part is not an integer.
std::vector<std::uint64_t> folderVersion(std::wstring_view folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.remove_suffix(1);
  const std::size_t slash = folder.find_last_of(L"\\/");
  const std::string last = win32::narrow(slash == std::wstring_view::npos ? folder : folder.substr(slash + 1));
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = last.find('.', start);
    const std::size_t end = dot == std::string::npos ? last.size() : dot;
    std::uint64_t part = 0;
    const char* first = last.data() + start;
    const char* stop = last.data() + end;
    const auto [ptr, ec] = std::from_chars(first, stop, part);
    if (first == stop || ec != std::errc() || ptr != stop) return {};
    parts.push_back(part);
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// Part by part, missing parts counting as 0.
bool newer(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

// The installed runtime library: the first channel with one wins; within a
// channel the per-user runtime replaces the machine-wide one only when it is
// strictly newer.
std::optional<std::filesystem::path> installedRuntime() {
  for (const wchar_t* channel : channels) {
    std::optional<std::filesystem::path> best;
    std::vector<std::uint64_t> bestVersion;
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      const std::optional<std::wstring> folder = registeredFolder(hive, channel);
      if (!folder) continue;
      std::filesystem::path library = runtimeLibrary(*folder);
      if (!fileExists(library)) continue;
      std::vector<std::uint64_t> version = folderVersion(*folder);
      if (!best || newer(version, bestVersion)) {
        best = std::move(library);
        bestVersion = std::move(version);
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

// The completion handler's closure: the runtime invokes it with the HRESULT
// and the environment, which it lends.
handlerFn environmentHandler(environmentDone done) {
  return [done = std::move(done)](std::uintptr_t a, std::uintptr_t b) {
    const auto hr = static_cast<HRESULT>(a);
    void* environment = reinterpret_cast<void*>(b);
    if (failed(hr) || environment == nullptr) {
      done(nullptr, hresultError("creating the WebView2 environment", hr));
      return;
    }
    comCall<ULONG>(environment, 1);  // AddRef: held for the life of the process
    done(environment, std::nullopt);
  };
}

}  // namespace

std::string dataFolderName(std::string_view appName) {
  std::string out(appName);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) c = '_';
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  if (out.empty()) out = "Wexa";
  return out;
}

std::filesystem::path userDataFolder(std::string_view appName) {
  std::optional<std::wstring> base = environmentVariable(L"LOCALAPPDATA");
  if (!base || base->empty()) {
    std::wstring temp(MAX_PATH + 1, L'\0');
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
    temp.resize(n < temp.size() ? n : 0);
    base = std::move(temp);
  }
  return std::filesystem::path(*base) / win32::u16(dataFolderName(appName)) / L"WebView2";
}

Result<void> createEnvironment(const std::filesystem::path& dataFolder, environmentDone done) {
  // 1. A loader next to the program.
  const std::filesystem::path loaderPath =
      (programFolderOverride ? *programFolderOverride : programFolder()) / L"WebView2Loader.dll";
  if (fileExists(loaderPath)) {
    if (HMODULE loader = loadLibrary(loaderPath)) {
      const auto create = reinterpret_cast<loaderCreateFn>(
          reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
      if (create != nullptr) {
        const HRESULT hr = withHandler(environmentHandler(std::move(done)),
                                       [&](handler* h) { return create(nullptr, dataFolder.c_str(), nullptr, h); });
        if (failed(hr)) return fail(hresultError("CreateCoreWebView2EnvironmentWithOptions", hr));
        return {};
      }
    }
  }

  // 2, 3. The runtime library named by the environment, else installed.
  std::optional<std::filesystem::path> library;
  const std::optional<std::wstring> browserFolder = environmentVariable(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  if (browserFolder) {
    std::filesystem::path candidate = runtimeLibrary(*browserFolder);
    if (fileExists(candidate)) library = std::move(candidate);
  } else {
    library = installedRuntime();
  }

  // 4. None.
  if (!library) {
    return fail(
        fmt::format("wexa: the Microsoft Edge WebView2 Runtime is not installed; get it from {}", runtimeDownloadPage));
  }

  // 5. Its entry point.
  const std::string libraryName = win32::narrow(library->wstring());
  HMODULE module = loadLibrary(*library);
  if (module == nullptr) {
    Error cause(fmt::format("cannot load the library: {}", systemErrorText(::GetLastError())));
    return fail(
        Error::wrap(fmt::format("wexa: unsupported WebView2 Runtime at {}: {}", libraryName, cause.message()), cause));
  }
  const auto create = reinterpret_cast<runtimeCreateFn>(
      reinterpret_cast<void*>(::GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (create == nullptr) {
    Error cause(
        fmt::format("no function CreateWebViewEnvironmentWithOptionsInternal: {}", systemErrorText(::GetLastError())));
    return fail(
        Error::wrap(fmt::format("wexa: unsupported WebView2 Runtime at {}: {}", libraryName, cause.message()), cause));
  }

  // 6. Start creating.
  const int runtimeType = browserFolder ? 1 : 0;
  const HRESULT hr = withHandler(environmentHandler(std::move(done)),
                                 [&](handler* h) { return create(TRUE, runtimeType, dataFolder.c_str(), nullptr, h); });
  if (failed(hr)) return fail(hresultError("creating the WebView2 environment", hr));
  return {};
}

std::optional<std::filesystem::path> testing::overrideProgramFolder(std::optional<std::filesystem::path> folder) {
  return std::exchange(programFolderOverride, std::move(folder));
}

Result<void> startEnvironment(Backend& b) {
  if (b.envStarted) return {};
  const std::filesystem::path folder = userDataFolder(b.name);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  Result<void> started = createEnvironment(folder, [&b](void* environment, std::optional<Error> error) {
    b.env = environment;
    b.envErr = std::move(error);
    if (b.envErr) logLine(b.envErr->message());
    std::vector<std::function<void()>> waiters = std::move(b.envWaiters);
    b.envWaiters.clear();
    for (const std::function<void()>& waiter : waiters) waiter();
  });
  if (!started) return started;
  b.envStarted = true;
  return {};
}

}  // namespace wexa::windows
