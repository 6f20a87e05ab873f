// The web view runtime and the one web view environment of the process:
// where the runtime is installed, the application's user data folder, and
// the asynchronous creation of the environment that every window's web view
// is created from.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wexa/error.hpp"
#include "wexa/internal/windows/app.hpp"

namespace wexa::windows {

// The address given to users whose machine lacks the runtime.
inline constexpr std::string_view runtimeDownloadPage = "https://developer.microsoft.com/microsoft-edge/webview2/";

// The folder name that holds an application's web view data: the name with
// control characters and the characters Windows forbids in file names
// replaced by "_", and trailing dots and spaces removed (Windows drops them
// itself, so "." or ".." would otherwise name the base folder or its
// parent); "Wexa" when nothing is left.
std::string dataFolderName(std::string_view appName);

// The user data folder of an application: the local application data folder
// (the system's temporary folder when that is not set), the folder name
// above, then "WebView2". Not created here.
std::filesystem::path userDataFolder(std::string_view appName);

// Receives the environment with one reference that the receiver owns, or
// null with the error.
using environmentDone = std::function<void(void* environment, std::optional<Error> error)>;

// Locates the runtime and starts creating the environment for the data
// folder. An error means creation did not start and `done` is never called;
// otherwise the runtime calls `done` later on this thread.
Result<void> createEnvironment(const std::filesystem::path& dataFolder, environmentDone done);

// Starts creating the process's environment once: stores it (or the error)
// in the backend and then runs the actions waiting for it. An error means
// creation did not start; the next call tries again.
Result<void> startEnvironment(Backend& b);

namespace testing {
// Makes createEnvironment look for the runtime loader in `folder` instead of
// the running program's folder (none: the program's folder again); returns
// the previous setting.
std::optional<std::filesystem::path> overrideProgramFolder(std::optional<std::filesystem::path> folder);
}  // namespace testing

}  // namespace wexa::windows
