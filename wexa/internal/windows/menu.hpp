// Native menus of the Windows backend: menu snapshots built into Win32 menus
// (window menu bars and context menus), 16-bit command identifiers with the
// items they stand for, accelerator texts and the key bindings that work
// while the web view has the focus, command routing to the application, and
// the standard edit roles performed in the page.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "wexa/accelerator.hpp"
#include "wexa/internal/windows/window.hpp"

namespace wexa::windows {

// (virtual key, modifiers) → command identifier.
using accelMap = std::map<std::pair<unsigned, std::uint8_t>, std::uint16_t>;

// The next free command identifier: 1 ... 0xEFFF, wrapping, skipping those
// in use, never in the range of system commands.
std::uint16_t newCommandId(menuTable& t);

// The Win32 virtual key of a canonical key name, if it has one.
std::optional<unsigned> virtualKey(std::string_view key);

// The modifier keys held now.
accelerator::Modifiers currentModifiers();

// Builds a menu bar or a popup from a snapshot. Command items get table
// entries of `owner`; their accelerators are bound in `accels` when given.
HMENU buildMenu(Backend& b, const platform::Menu& menu, bool bar, std::int64_t owner, accelMap* accels);

// Installs a menu (none: no bar) as the window's menu bar.
void installMenu(window& w, std::shared_ptr<platform::Menu> menu);

// Shows or hides the bar as the window's frame, full screen and auto-hide
// state allow.
void attachMenu(window& w);

// The window's bar is on screen now.
bool menuBarShown(const window& w);

// Routes a chosen command: an edit role is performed in the window's page,
// anything else reaches the application. No window: the foreground one.
void menuCommand(Backend& b, std::uint16_t id, window* w);

// Menu messages of a top-level window (command, Alt menus, mnemonics).
std::optional<LRESULT> menuMessage(window& w, UINT msg, WPARAM wParam, LPARAM lParam);

// Forgets the table entries of an owner.
void dropEntries(menuTable& t, std::int64_t owner);

}  // namespace wexa::windows
