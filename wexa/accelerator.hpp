// Accelerator texts such as "CmdOrCtrl+Shift+R": parsing into a modifier set
// and a canonical key name, and the text a menu shows for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wexa/error.hpp"

namespace wexa::accelerator {

// A set of modifier keys.
using Modifiers = std::uint8_t;
inline constexpr Modifiers ModSuper = 1;  // the Windows key (Command on macOS)
inline constexpr Modifiers ModCtrl = 2;
inline constexpr Modifiers ModAlt = 4;    // Option on macOS
inline constexpr Modifiers ModShift = 8;

struct Accelerator {
  wexa::accelerator::Modifiers Modifiers = 0;
  // The canonical key: one lower-case character, a name such as "PageUp" or
  // "NumAdd", F1 ... F24, or Num0 ... Num9. Never empty after a successful
  // parse.
  std::string Key;

  bool Has(wexa::accelerator::Modifiers m) const { return (Modifiers & m) != 0; }
  bool operator==(const Accelerator&) const = default;
};

// Parses an accelerator. The platform name ("windows", "darwin", ...) decides
// only what CmdOrCtrl means: Super on "darwin", Control elsewhere. Errors
// begin with "accelerator: "; an unknown last part wraps "unknown key %q".
Result<Accelerator> Parse(std::string_view text, std::string_view platform);

// The text a menu shows at the right of an item: "Ctrl", "Alt", "Shift",
// "Win" for the modifiers present, in that order, then the key (a one-byte
// key upper-cased), joined with "+": Ctrl+Shift+R, Ctrl++, F11.
std::string Text(const Accelerator& a);

}  // namespace wexa::accelerator
