// The decisions of the GTK backend's services that need no display: how
// filters, default paths, labels and answers of dialogs are translated, how
// clipboard targets and HTML are read, how locales, themes and power supplies
// are interpreted. Defined in dialogs.cpp and system.cpp; tested without GTK.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wexa/internal/platform/platform.hpp"

namespace wexa::gtk::rules {

// ---------------------------------------------------------------- dialogs

// The patterns of one filter, in the order of its extensions: "*" matches
// every file; any other extension loses one leading dot and becomes
// "*." + extension. A filter without extensions has no patterns (it is left
// out of the dialog).
std::vector<std::string> filterPatterns(const platform::FileFilter& filter);

// GTK matches patterns with case: every letter of a pattern becomes a bracket
// of both cases ("*.png" → "*.[pP][nN][gG]"), so that PNG files match too.
// Characters that are not ASCII letters are kept.
std::string caseInsensitiveGlob(std::string_view pattern);

// Where a dialog opens: an existing directory is the folder and there is no
// name; otherwise the folder is the part before the last "/" (the root "/"
// for "/x", nothing for a bare name) and the name the part after it.
struct StartLocation {
  std::string folder;
  std::string name;
  bool operator==(const StartLocation&) const = default;
};
StartLocation splitDefaultPath(const std::string& path, const std::function<bool(const std::string&)>& isDirectory);

// The confirm button's label with every underscore removed: "_Export" shows
// "Export". GTK would otherwise read the underscore as a mnemonic marker.
std::string withoutUnderscores(std::string_view label);

// The answer of a message box: the index of the pressed button (responses 0
// up to the number of buttons) or cancelID for anything else (Esc, the
// window's close button, a dialog destroyed with its parent).
int messageBoxResponse(int gtkResponse, std::size_t buttons, int cancelID);

// The buttons a message box shows: the given labels, or the single "OK".
std::vector<std::string> messageBoxButtons(const std::vector<std::string>& labels);

// ---------------------------------------------------------------- clipboard

// The framework's format names for the clipboard's targets, in first-seen
// order, each at most once: text targets → "text/plain", "text/html" →
// "text/html", any "image/…" target → "image/png". Other targets are left out.
std::vector<std::string> clipboardFormats(const std::vector<std::string>& targets);

// The text of a "text/html" target as programs put it there: UTF-8, or
// UTF-16 with a byte-order mark (little or big endian); a UTF-8 byte-order
// mark and trailing NUL characters are dropped. Invalid sequences become
// U+FFFD.
std::string decodeHTMLTarget(std::span<const std::uint8_t> bytes);

// Text for GTK, which requires valid UTF-8: NUL characters dropped and
// invalid sequences replaced by U+FFFD.
std::string validUTF8(std::string_view text);

// ---------------------------------------------------------------- application

// A POSIX locale name ("fr_FR.UTF-8", "sr_RS@latin", "de") as a BCP 47 tag
// ("fr-FR", "sr-Latn-RS", "de"); empty for "C", "POSIX" and names that are
// not locales.
std::string localeTag(std::string_view posix);

// The user's locale: the first candidate that maps to a tag (the locale in
// force, then LC_ALL, LC_MESSAGES and LANG), else "en-US".
std::string userLocale(const std::vector<std::string>& candidates);

// The detail text of the about box: the application's version, " (" + build
// version + ")" when given, then a line with the copyright and one with the
// credits when given.
std::string aboutDetail(const platform::AboutPanelOptions& options);

// ---------------------------------------------------------------- screen and theme

// True for connectors of built-in panels (eDP, LVDS, DSI).
bool isInternalConnector(std::string_view name);

// Whether the effective preference is dark: the source "dark" or "light"
// wins; otherwise the system's prefer-dark setting or a theme whose name ends
// in "-dark" (or names the ":dark" variant), without regard to case.
bool isDark(std::string_view source, bool systemPrefersDark, std::string_view themeName);

// ---------------------------------------------------------------- power

struct PowerSupply {
  std::string type;    // "Mains", "Battery", "USB", …
  std::string online;  // "1" or "0"; empty when not reported
  std::string status;  // batteries: "Charging", "Discharging", "Full", …
  std::string scope;   // "Device" for peripherals' batteries
};

// On battery: no external supply is online and a system battery discharges.
bool onBattery(const std::vector<PowerSupply>& supplies);

// The supplies listed under root (normally /sys/class/power_supply), in
// name order; unreadable entries are left out.
std::vector<PowerSupply> readPowerSupplies(const std::string& root);

}  // namespace wexa::gtk::rules
