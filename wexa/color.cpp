/*
 * Parses color text into RGBA bytes after trimming and lowercasing it. parseColor accepts
 * "transparent", hex with 3, 4, 6 or 8 digits, and rgb/rgba function notation, which goes to
 * parseRGB. parseBackground accepts either one color, used for both light and dark, or a
 * light-dark pair split at a comma outside any parentheses. Every failure returns an error that
 * quotes the text.
 */
#include "wexa/color.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "wexa/ascii.hpp"

namespace wexa {

namespace {

std::string trimLower(std::string_view s) { return ascii::lower(ascii::trim(s)); }

std::unexpected<Error> invalid(std::string_view text) { return fail(fmt::format("wexa: invalid color {:?}", text)); }

// Only lowercase hex letters are accepted, which is enough because callers lowercase first; -1
// marks a non-digit.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A decimal number: optional sign, digits, optional fraction and exponent.
std::optional<double> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  // from_chars does not accept a leading '+', so one is removed first; infinities and NaN are
  // refused by the isfinite check.
  if (body.front() == '+') body.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (ec != std::errc{} || end != body.data() + body.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Clamping happens before rounding and the cast, so the cast always receives a value in 0..255: -5
// gives 0, 255.6 gives 255.
std::uint8_t component(double v) { return static_cast<std::uint8_t>(std::round(std::clamp(v, 0.0, 255.0))); }

Result<Color> parseRGB(const std::string& t) {
  const auto open = t.find('(');
  const auto close = t.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return invalid(t);
  std::vector<std::string_view> pieces;
  const std::string_view inner = std::string_view(t).substr(open + 1, close - open - 1);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= inner.size(); ++i) {
    // Commas, spaces and '/' all split the text, and empty pieces are skipped, so "1, 2, 3" and "1
    // 2 3 / 50%" give three and four pieces.
    if (i == inner.size() || inner[i] == ',' || inner[i] == ' ' || inner[i] == '/') {
      if (i > start) pieces.push_back(inner.substr(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.size() != 3 && pieces.size() != 4) return invalid(t);
  std::array<std::uint8_t, 4> c{0, 0, 0, 255};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string_view p = pieces[i];
    const bool percent = p.ends_with('%');
    if (percent) p.remove_suffix(1);
    const auto v = decimal(p);
    if (!v) return invalid(t);
    double value = *v;
    // Percentages scale to 255: 50% gives 127.5, which rounds to 128. A plain fourth value is an
    // alpha fraction: 0.5 also gives 128. Plain color values are taken as they are and clamped.
    if (percent) {
      value = value / 100 * 255;
    } else if (i == 3) {
      value = value * 255;
    }
    c[i] = component(value);
  }
  return Color{c[0], c[1], c[2], c[3]};
}

}  // namespace

Result<Color> parseColor(std::string_view text) {
  const std::string t = trimLower(text);
  if (t == "transparent") return Color{0, 0, 0, 0};
  if (t.starts_with('#')) {
    // Short forms double each digit, so "#0f08" becomes "00ff0088": red 0, green 255, blue 0,
    // alpha 136. Six digits get an opaque "ff" alpha, and any other length is refused.
    std::string digits = t.substr(1);
    if (digits.size() == 3 || digits.size() == 4) {
      std::string doubled;
      for (const char c : digits) doubled.append(2, c);
      digits = doubled;
    }
    if (digits.size() == 6) digits += "ff";
    if (digits.size() != 8) return invalid(t);
    std::uint32_t v = 0;
    for (const char c : digits) {
      const int d = hexDigit(c);
      if (d < 0) return invalid(t);
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return Color{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  }
  if (t.starts_with("rgb")) return parseRGB(t);
  return invalid(t);
}

Result<Background> parseBackground(std::string_view text) {
  const std::string t = trimLower(text);
  if (t.starts_with("light-dark(") && t.ends_with(')')) {
    // 11 is the length of "light-dark(", and the extra 1 drops the closing ')'.
    const std::string_view inner = std::string_view(t).substr(11, t.size() - 12);
    int depth = 0;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '(') ++depth;
      if (inner[i] == ')') --depth;
      // Only commas at depth zero are tried, so commas inside rgb(...) are skipped. Each top-level
      // comma is tried in turn, and the first split where both sides parse wins.
      if (inner[i] != ',' || depth != 0) continue;
      const auto light = parseColor(inner.substr(0, i));
      const auto dark = parseColor(inner.substr(i + 1));
      if (light && dark) return Background{*light, *dark};
    }
    return fail(fmt::format("wexa: invalid color {:?}", text));
  }
  auto c = parseColor(t);
  if (!c) return fail(c.error());
  // A single color serves as both the light and the dark value.
  return Background{*c, *c};
}

}  // namespace wexa
