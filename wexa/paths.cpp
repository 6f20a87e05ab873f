// Well-known folders and the executable.
#include "wexa/paths.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
// The process's environment, which relaunchProcess hands unchanged to posix_spawn so the new
// process sees the same variables.
extern char** environ;
#endif

#include "wexa/app.hpp"
#include "wexa/internal/runtime.hpp"

namespace wexa {

namespace fs = std::filesystem;

namespace {

// The folder the process started in, taken before the program's own code runs.
const fs::path startFolder = [] {
  // The error_code form does not throw during static initialisation; if the folder cannot be read,
  // startFolder is an empty path.
  std::error_code ec;
  return fs::current_path(ec);
}();

std::string env(const char* name) { return detail::environmentVariable(name); }

// An empty variable counts as unset. On POSIX, when $HOME is empty, the password database entry of
// the real user id is tried, and an empty pw_dir there is refused too.
Result<std::string> homeFolder() {
#if defined(_WIN32)
  if (auto v = env("USERPROFILE"); !v.empty()) return v;
  return fail("wexa: %USERPROFILE% is not defined");
#else
  if (auto v = env("HOME"); !v.empty()) return v;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return std::string(pw->pw_dir);
  }
  return fail("wexa: $HOME is not defined");
#endif
}

// The user's configuration folder.
Result<std::string> configFolder() {
#if defined(_WIN32)
  if (auto v = env("APPDATA"); !v.empty()) return v;
  return fail("wexa: %AppData% is not defined");
#else
  // Relative XDG values are invalid and ignored.
  if (auto v = env("XDG_CONFIG_HOME"); !v.empty() && v.front() == '/') return v;
  // Falls back to $HOME/.config, e.g. HOME=/home/u gives /home/u/.config. The home lookup's own
  // error is replaced by one naming both variables.
  auto home = homeFolder();
  if (!home) return fail("wexa: neither $XDG_CONFIG_HOME nor $HOME are defined");
  return detail::utf8Path(detail::pathFromUtf8(*home) / ".config");
#endif
}

// The user's cache folder.
Result<std::string> cacheFolder() {
#if defined(_WIN32)
  if (auto v = env("LOCALAPPDATA"); !v.empty()) return v;
  return fail("wexa: %LocalAppData% is not defined");
#else
  // The same rule as configFolder: a relative value such as "cache" is skipped in favour of
  // $HOME/.cache.
  if (auto v = env("XDG_CACHE_HOME"); !v.empty() && v.front() == '/') return v;
  auto home = homeFolder();
  if (!home) return fail("wexa: neither $XDG_CACHE_HOME nor $HOME are defined");
  return detail::utf8Path(detail::pathFromUtf8(*home) / ".cache");
#endif
}

// Creates the folder and its parents with permissions 0755.
Result<void> makeFolder(const std::string& path) {
#if defined(_WIN32)
  // create_directories applies the platform's default access, so the 0755 bits apply only to the
  // POSIX branch.
  std::error_code ec;
  fs::create_directories(detail::pathFromUtf8(path), ec);
  if (ec) return fail(fmt::format("wexa: cannot create {}: {}", path, ec.message()));
  return {};
#else
  // Each component is created in turn, e.g. "/a/b" tries "/", "/a", then "/a/b". EEXIST on an
  // existing level is tolerated, so a mostly existing tree is fine.
  fs::path built;
  for (const auto& part : fs::path(path)) {
    built /= part;
    if (::mkdir(built.c_str(), 0755) != 0 && errno != EEXIST) {
      return fail(fmt::format("wexa: cannot create {}: {}", built.string(), std::strerror(errno)));
    }
  }
  std::error_code ec;
  // EEXIST is also returned when the last component is an existing file, so the result is checked
  // to be a folder.
  if (!fs::is_directory(path, ec)) return fail(fmt::format("wexa: cannot create {}: not a folder", path));
  return {};
#endif
}

// Symlinks are resolved first, keeping the raw path when that fails. Inside a macOS bundle
// (.../Contents/MacOS/app) the result is .../Contents/Resources.
Result<std::string> resourcesFolder() {
  auto exe = detail::executablePath();
  if (!exe) return exe;
  std::error_code ec;
  const fs::path path = detail::pathFromUtf8(*exe);
  fs::path resolved = fs::canonical(path, ec);
  if (ec) resolved = path;
  const fs::path dir = resolved.parent_path();
  if (dir.filename() == "MacOS" && dir.parent_path().filename() == "Contents") {
    return detail::utf8Path(dir.parent_path() / "Resources");
  }
  fs::path p = dir;
  // Looks at the executable's folder and at most two ancestors. For /p/build-debug/bin/app: "bin"
  // does not match, "build-debug" does, so the result is <cwd>/resources.
  for (int i = 0; i < 3 && !p.empty(); ++i) {
    if (detail::utf8Path(p.filename()).starts_with(detail::buildFolderPrefix)) {
      return detail::utf8Path(fs::current_path(ec) / "resources");
    }
    // At the root, parent_path returns the same path, so the walk stops there.
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  // In every other case the resources are the executable's own folder.
  return detail::utf8Path(dir);
}

}  // namespace

namespace detail {

#if defined(_WIN32)
namespace {

// The system's conversions, which never fail: invalid UTF-8 and unpaired
// surrogates become U+FFFD (the standard library's throw instead).
std::wstring utf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The API counts in int, so the length is capped at INT_MAX. The first call measures the output
  // and the second fills a buffer of exactly that size.
  const int size = static_cast<int>(std::min<std::size_t>(utf8.size(), INT_MAX));
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

std::string utf8(std::wstring_view units) {
  if (units.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(units.size(), INT_MAX));
  // The same measure-then-fill pattern as utf16, in the opposite direction.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, units.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, units.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

// An ASCII name as UTF-16.
std::wstring wideName(const char* name) { return std::wstring(name, name + std::strlen(name)); }

}  // namespace

fs::path pathFromUtf8(std::string_view text) { return fs::path(utf16(text)); }

std::string utf8Path(const fs::path& p) { return utf8(p.native()); }

std::string environmentVariable(const char* name) {
  // The wide call keeps values outside the ANSI code page intact before they are converted to
  // UTF-8.
  const wchar_t* v = ::_wgetenv(wideName(name).c_str());
  return v == nullptr ? std::string() : utf8(v);
}

void removeEnvironmentVariable(const char* name) {
  // An empty value removes the variable there.
  ::_wputenv_s(wideName(name).c_str(), L"");
}
#else
// The char8_t view makes the path take the bytes as UTF-8 text, unchanged.
fs::path pathFromUtf8(std::string_view text) {
  return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8Path(const fs::path& p) { return p.string(); }

std::string environmentVariable(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

void removeEnvironmentVariable(const char* name) { ::unsetenv(name); }
#endif

// An empty bytes value skips the loop and leaves an empty file. Each write is capped at chunk,
// e.g. 3 GiB on Windows goes out as three 1 GiB writes. Short writes continue from where they
// stopped.
std::optional<FileWriteError> writeFile(const std::string& path, std::string_view bytes) {
#if defined(_WIN32)
  // The path is UTF-8; the wide form reaches the file system unchanged.
  const fs::path native = pathFromUtf8(path);
  const int fd =
      ::_wopen(native.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  // Writes of at most 1 GiB at a time: the count is an unsigned int there.
  using Count = unsigned;
  constexpr std::size_t chunk = std::size_t{1} << 30;
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  using Count = std::size_t;
  constexpr std::size_t chunk = SSIZE_MAX;
#endif
  if (fd < 0) return FileWriteError{"open", errno};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + done, static_cast<Count>(std::min(bytes.size() - done, chunk)));
    if (n < 0) {
      // An interrupted write is retried with the same offset.
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      const int err = errno;
      ::close(fd);
      return FileWriteError{"write", err};
    }
    done += static_cast<std::size_t>(n);
  }
  // Every byte was accepted by write, yet a failing close is still reported, as the "close" step.
  if (::close(fd) != 0) return FileWriteError{"close", errno};
  return std::nullopt;
}

Result<std::string> executablePath() {
#if defined(_WIN32)
  // 32768 wide characters is the longest path Windows allows. The call returns 0 on failure,
  // otherwise the count of characters written without the terminator.
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0) return fail("wexa: cannot determine the executable's path");
  buf.resize(n);
  return utf8Path(fs::path(buf));
#else
  std::error_code ec;
  std::string p = linkedExecutable(ec);
  if (ec) return fail(fmt::format("wexa: cannot determine the executable's path: {}", ec.message()));
  return p;
#endif
}

void relaunchProcess() {
  // _Exit ends the process without running destructors or atexit handlers; the supervising tool
  // sees status 75.
  if (const auto& supervised = hooks().supervised; supervised && supervised()) std::_Exit(75);
#if defined(_WIN32)
  logLine("wexa: relaunching is not available on this platform yet");
#else
  auto exe = executablePath();
  if (!exe) {
    logf("wexa: cannot relaunch: {}", exe.error());
    return;
  }
  // The arguments come from /proc; if they cannot be read, the executable alone becomes argv[0].
  std::vector<std::string> args = processArguments();
  if (args.empty()) args.push_back(*exe);
  std::vector<char*> argv;
  // argv points into the strings of args, which therefore must stay alive until posix_spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
  // Only glibc 2.29 or newer offers this. Elsewhere the new process starts in the current folder,
  // not in startFolder.
  posix_spawn_file_actions_addchdir_np(&actions, startFolder.c_str());
#endif
  // The new process takes the single-instance lock rather than hand its
  // start to this one, which is ending.
  if (const auto& release = hooks().releaseSingleInstanceLock) release();
  pid_t pid = 0;
  // The child's pid is not waited for; the call returns once the spawn is started.
  const int rc = posix_spawn(&pid, exe->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) logf("wexa: cannot relaunch {}: {}", *exe, std::strerror(rc));
#endif
}

}  // namespace detail

// A non-empty entry set in paths wins. The lock covers only that lookup, so folder lookups and
// folder creation run unlocked.
Result<std::string> Application::Path(const PathName& n) const {
  {
    const std::lock_guard lock(mu);
    if (const auto it = paths.find(n); it != paths.end() && !it->second.empty()) return it->second;
  }
  // Appends the application's Name and the parts, then creates the folder. E.g. with HOME=/home/u
  // and Name "Notes", "logs" yields /home/u/.config/Notes/logs.
  const auto under = [this](Result<std::string> base, std::initializer_list<const char*> parts) -> Result<std::string> {
    if (!base) return base;
    fs::path p = detail::pathFromUtf8(*base) / detail::pathFromUtf8(Name());
    for (const char* part : parts) p /= part;
    auto made = makeFolder(detail::utf8Path(p));
    if (!made) return fail(made.error());
    return detail::utf8Path(p);
  };
  const auto inHome = [](const char* sub) {
    // The home folder's own lookup error is ignored here.
    auto home = homeFolder();
    // When there is no home folder, the result is relative, e.g. "Desktop".
    return detail::utf8Path(detail::pathFromUtf8(home ? *home : std::string()) / sub);
  };
  if (n == "home") return homeFolder();
  // Unlike userData, appData is returned without creating anything.
  if (n == "appData") return configFolder();
  if (n == "userData") return under(configFolder(), {});
  if (n == "cache") return under(cacheFolder(), {});
  if (n == "logs") return under(configFolder(), {"logs"});
  if (n == "temp") {
    std::error_code ec;
    auto t = fs::temp_directory_path(ec);
    if (ec) return fail(fmt::format("wexa: no temporary folder: {}", ec.message()));
    std::string s = detail::utf8Path(t);
    // A trailing separator is dropped, "/tmp/" becoming "/tmp", while a bare "/" is kept.
    if (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
  }
  if (n == "exe") return detail::executablePath();
  if (n == "resources") return resourcesFolder();
  if (n == "desktop") return inHome("Desktop");
  if (n == "documents") return inHome("Documents");
  if (n == "downloads") return inHome("Downloads");
  if (n == "music") return inHome("Music");
  if (n == "pictures") return inHome("Pictures");
  if (n == "videos") return inHome("Videos");
  return fail(fmt::format("wexa: unknown path {:?}", n));
}

}  // namespace wexa
