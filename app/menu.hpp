// Terravo's menu bar: the standard file, edit, view and window menus in the
// viewer's language, plus what the viewer offers (saving the picture, the
// presets, the transport benchmark). The viewer's own commands reach the
// page as the "viewer:command" event; the page performs them as its buttons
// do.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wexa/menu.hpp"

namespace terravo {

// The preset names the viewer knows, in its order.
const std::vector<std::string>& presetNames();

// The commands the menu sends to the page: "save", "benchmark" and
// "preset:<name>".
inline constexpr std::string_view saveCommand = "save";
inline constexpr std::string_view benchmarkCommand = "benchmark";
inline constexpr std::string_view presetCommandPrefix = "preset:";

// The menu bar. Development builds also get the developer tools item.
std::shared_ptr<wexa::Menu> menuBar(bool development);

}  // namespace terravo
