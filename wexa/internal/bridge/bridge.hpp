// The bridge script that the framework injects into every page, and the
// script that hands a window's title-bar geometry to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wexa::bridge {

// The body of the bridge script (bridge.js, embedded at build time).
extern const std::string_view scriptBody;

// The framework's version as the page sees it (`wexa.version`).
inline constexpr std::string_view frameworkVersion = "0.2.3";

// The platform as the page sees it (`wexa.platform`).
#if defined(_WIN32)
inline constexpr std::string_view platformName = "win32";
#else
inline constexpr std::string_view platformName = "linux";
#endif

// The bridge script for one window: the body wrapped in a function that
// receives the window's configuration.
std::string Script(std::string_view platform, std::int64_t windowId, std::string_view version, std::string_view secret);

// Title-bar geometry: the height of a hidden title bar and the widths kept
// free at its left and right ends.
struct TitleBar {
  double Height = 0;
  double Left = 0;
  double Right = 0;
};

// The script that delivers the "wexa:title-bar" event to the page. The
// geometry is in device-independent pixels; the page gets CSS pixels, that
// is each value divided by the page's zoom factor (1 when zoom <= 0).
std::string TitleBarScript(TitleBar geometry, double zoom);

}  // namespace wexa::bridge
