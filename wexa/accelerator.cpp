// Accelerator parsing: the split rule, modifier words, the key-name table and
// the function-key and keypad forms.
#include "wexa/accelerator.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "wexa/ascii.hpp"

namespace wexa::accelerator {
namespace {

using ascii::lower;
using ascii::trim;

// Alias (lower case) to canonical key name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 36> keyNames{{
    {"plus", "+"},
    {"space", "Space"},
    {"tab", "Tab"},
    {"capslock", "CapsLock"},
    {"numlock", "NumLock"},
    {"scrolllock", "ScrollLock"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"ins", "Insert"},
    {"return", "Enter"},
    {"enter", "Enter"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"volumeup", "VolumeUp"},
    {"volumedown", "VolumeDown"},
    {"volumemute", "VolumeMute"},
    {"medianexttrack", "MediaNextTrack"},
    {"mediaprevioustrack", "MediaPreviousTrack"},
    {"mediastop", "MediaStop"},
    {"mediaplaypause", "MediaPlayPause"},
    {"printscreen", "PrintScreen"},
    {"numdec", "NumDec"},
    {"numadd", "NumAdd"},
    {"numsub", "NumSub"},
    {"nummult", "NumMult"},
    {"numdiv", "NumDiv"},
}};

std::optional<Modifiers> modifier(std::string_view part, std::string_view platform) {
  const std::string w = lower(part);
  if (w == "ctrl" || w == "control") return ModCtrl;
  if (w == "alt" || w == "altgr" || w == "option") return ModAlt;
  if (w == "shift") return ModShift;
  if (w == "cmd" || w == "command" || w == "meta" || w == "super" || w == "win") return ModSuper;
  if (w == "cmdorctrl" || w == "commandorcontrol") return platform == "darwin" ? ModSuper : ModCtrl;
  return std::nullopt;
}

// The length of the UTF-8 sequence that a lead byte starts (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// The code point of s when s is exactly one well-formed UTF-8 sequence.
std::optional<char32_t> singleCodePoint(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(s[0]);
  const std::size_t n = sequenceLength(lead);
  if (s.size() != n) return std::nullopt;
  if (n == 1) return lead;
  char32_t cp = lead & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are not characters.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return std::nullopt;
  return cp;
}

std::string encodeUtf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Lower case of one code point: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic capitals, the letters a menu key is likely to carry. Others are
// kept as they are.
char32_t lowerCodePoint(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if ((c >= 0xC0 && c <= 0xDE) && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x17E && c != 0x130 && c != 0x138 && c != 0x149 && c != 0x178) {
    // Pairs of capital and small letters; the run from U+0139 to U+0148 and
    // from U+0179 on starts with a capital at an odd value.
    const bool oddCapital = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    if (oddCapital ? (c % 2 == 1) : (c % 2 == 0)) return c + 1;
    return c;
  }
  if (c == 0x178) return 0xFF;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

Result<std::string> resolveKey(std::string_view p) {
  if (const auto cp = singleCodePoint(p)) {
    // A stray byte that is not UTF-8 is kept as it is.
    if (*cp >= 0x80 && p.size() == 1) return std::string(p);
    return encodeUtf8(lowerCodePoint(*cp));
  }
  const std::string l = lower(p);
  for (const auto& [alias, key] : keyNames) {
    if (alias == l) return std::string(key);
  }
  if (l.size() > 1 && l[0] == 'f') {
    const std::string_view rest = std::string_view(l).substr(1);
    // Plain decimal 1..24: digits only, no leading zero.
    bool digits = !rest.empty() && rest.size() <= 2 && rest[0] != '0';
    for (const char c : rest) digits = digits && c >= '0' && c <= '9';
    if (digits) {
      int n = 0;
      for (const char c : rest) n = n * 10 + (c - '0');
      if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    }
  }
  if (l.size() == 4 && l.starts_with("num") && l[3] >= '0' && l[3] <= '9') return std::string("Num") + l[3];
  return fail(fmt::format("unknown key {:?}", p));
}

// Splits at every "+", with "++" at the end and a lone "+" naming the plus key.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find('+', start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  if (text.ends_with("++")) {
    parts.resize(parts.size() - 2);
    parts.push_back("+");
  } else if (text == "+") {
    parts = {"+"};
  }
  return parts;
}

}  // namespace

Result<Accelerator> Parse(std::string_view text, std::string_view platform) {
  if (trim(text).empty()) return fail("accelerator: empty accelerator");
  const auto parts = split(text);
  // A blank part makes the whole text invalid, wherever it is: a++b is
  // invalid rather than a text with an unknown modifier a.
  for (const auto part : parts) {
    if (trim(part).empty()) return fail(fmt::format("accelerator: invalid accelerator {:?}", text));
  }
  Accelerator a;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = trim(parts[i]);
    if (i + 1 < parts.size()) {
      const auto m = modifier(part, platform);
      if (!m) return fail(fmt::format("accelerator: unknown modifier {:?} in {:?}", part, text));
      a.Modifiers |= *m;
      continue;
    }
    auto key = resolveKey(part);
    if (!key) {
      return fail(Error::wrap(fmt::format("accelerator: {} in {:?}", key.error().message(), text), key.error()));
    }
    a.Key = std::move(*key);
  }
  return a;
}

std::string Text(const Accelerator& a) {
  std::string out;
  const auto add = [&out](std::string_view piece) {
    if (!out.empty()) out += '+';
    out += piece;
  };
  if (a.Has(ModCtrl)) add("Ctrl");
  if (a.Has(ModAlt)) add("Alt");
  if (a.Has(ModShift)) add("Shift");
  if (a.Has(ModSuper)) add("Win");
  if (a.Key.size() == 1 && a.Key[0] >= 'a' && a.Key[0] <= 'z') {
    add(std::string(1, static_cast<char>(a.Key[0] - 'a' + 'A')));
  } else {
    add(a.Key);
  }
  return out;
}

}  // namespace wexa::accelerator
