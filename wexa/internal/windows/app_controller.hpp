// The Windows backend's application controller: activation, hiding,
// attention requests, the about box, locale, package identity, browsing
// data, URL-scheme registration and start at login. The pieces that do not
// need a running backend are declared here for tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wexa/internal/platform/platform.hpp"

namespace wexa::windows {

// Registry locations under HKEY_CURRENT_USER.
inline constexpr std::string_view classesKey = "Software\\Classes\\";
inline constexpr std::string_view runKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view startupApprovedKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// A scheme or value name that may become part of a registry path: not
// empty, and free of backslashes, NUL and control characters (C0, DEL and
// C1), so that it names exactly one key or value.
bool safeRegistryName(std::string_view name);

// The running program's path: symbolic links resolved when possible, else
// the path the system reports for the module.
std::wstring resolvedExecutablePath();
// A path without the long-path prefix that resolved paths come with:
// "\\?\C:\x" → "C:\x", "\\?\UNC\server\share\x" → "\\server\share\x"; others
// unchanged.
std::wstring withoutLongPrefix(std::wstring_view path);

// `"<exe>" "%1"`: the command run for a registered URL scheme.
std::string openCommand(std::string_view exe);
// `"<exe>" <arguments>`: the command run at login.
std::string loginCommand(std::string_view exe, std::string_view arguments);

// The message box of the about panel.
platform::MessageBoxOptions aboutMessage(const platform::AboutPanelOptions& o);

// Name, version and the "WexaIdentifier" string of a file's version
// resource (US English, Unicode); none unless the identifier is present and
// not empty.
std::optional<platform::PackageInfo> packageOf(const std::wstring& file);

}  // namespace wexa::windows
