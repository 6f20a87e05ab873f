// Colours of window backgrounds: "#rgb", "#rgba", "#rrggbb", "#rrggbbaa",
// "rgb(...)", "rgba(...)", "transparent", and "light-dark(a, b)" for a
// background that follows the system theme.
#pragma once

#include <string_view>

#include "wexa/error.hpp"
#include "wexa/internal/platform/platform.hpp"

namespace wexa {

using Color = platform::Color;

// A window background: the colours for light and dark system themes. When
// they differ the window follows the theme.
struct Background {
  Color light;
  Color dark;
  bool operator==(const Background&) const = default;
};

// One colour. The error is "wexa: invalid color %q" with the lower-cased,
// trimmed text.
Result<Color> parseColor(std::string_view text);

// One colour used for both themes, or "light-dark(light, dark)". The error
// quotes the caller's text as given.
Result<Background> parseBackground(std::string_view text);

}  // namespace wexa
