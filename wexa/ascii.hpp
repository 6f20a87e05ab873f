// ASCII text helpers shared by the framework's parsers: case folding and
// trimming that never depend on the locale.
#pragma once

#include <string>
#include <string_view>

namespace wexa::ascii {

// Space, tab, line feed, carriage return, form feed and vertical tab.
inline constexpr std::string_view space = " \t\n\r\f\v";

// The text with A-Z turned into a-z; every other byte unchanged.
inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The text without the given characters at either end.
inline std::string_view trim(std::string_view s, std::string_view chars = space) {
  const auto first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

}  // namespace wexa::ascii
