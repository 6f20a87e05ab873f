// The process's executable, its folders, and starting it again.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "wexa/error.hpp"

namespace wexa::detail {

// The framework's paths are UTF-8 text on every platform. On Windows the
// narrow forms of std::filesystem::path (string(), the constructor from a
// std::string) use the ANSI code page instead, so paths cross between the
// two through these. Neither fails: on Windows the invalid parts of text
// that is not valid UTF-8 or UTF-16 become U+FFFD; elsewhere the bytes pass
// unchanged.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8Path(const std::filesystem::path& p);

// An environment variable's value as UTF-8; "" when it is not set.
std::string environmentVariable(const char* name);
// Removes an environment variable from the process's environment.
void removeEnvironmentVariable(const char* name);

// Writes bytes to path, creating it with the bits 0644 or truncating it. On
// failure: the step that failed ("open", "write" or "close") and errno.
struct FileWriteError {
  const char* step;
  int err;
};
std::optional<FileWriteError> writeFile(const std::string& path, std::string_view bytes);

// The running executable's path.
Result<std::string> executablePath();

#if defined(__linux__)
// What the kernel keeps of this process. Inline, so that the GTK backend's
// services, which do not link the framework, share them.

// The process's arguments, the program first; empty when unreadable.
inline std::vector<std::string> processArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::string> args;
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t end = raw.find('\0', at);
    args.emplace_back(raw.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return args;
}

// The executable's path; empty, with ec set, when unreadable.
inline std::string linkedExecutable(std::error_code& ec) {
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}
#endif

// The first letters of the folders the build puts its programs in: a
// program run from such a folder (or from within two levels below one)
// finds its "resources" folder in the current working folder.
inline constexpr std::string_view buildFolderPrefix = "build";

// Starts the executable again with the process's arguments in the folder
// the process started in, without waiting; when a development tool
// supervises the process, ends it at once with status 75 instead so that
// the tool restarts it.
void relaunchProcess();

}  // namespace wexa::detail
