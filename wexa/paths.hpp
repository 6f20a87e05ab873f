// The process's executable, its folders, and starting it again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wexa/error.hpp"

namespace wexa::detail {

// Writes bytes to path, creating it with the bits 0644 or truncating it. On
// failure: the step that failed ("open", "write" or "close") and errno.
struct FileWriteError {
  const char* step;
  int err;
};
std::optional<FileWriteError> writeFile(const std::string& path, std::string_view bytes);

// The running executable's path.
Result<std::string> executablePath();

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
