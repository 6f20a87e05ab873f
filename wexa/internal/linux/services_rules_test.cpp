// The display-free decisions of the GTK services, case by case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "wexa/internal/linux/services_rules.hpp"

namespace wexa::gtk::rules {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Each extension becomes the glob "*." plus the extension with one leading dot dropped; case and
// inner dots are kept, a lone "*" stays "*", and an empty list gives no patterns.
TEST(DialogRules, FilterPatterns) {
  struct Case {
    std::vector<std::string> extensions;
    std::vector<std::string> patterns;
  };
  const Case cases[] = {
      {{"png"}, {"*.png"}},
      {{".jpg"}, {"*.jpg"}},
      {{"png", "jpg"}, {"*.png", "*.jpg"}},
      {{"*"}, {"*"}},
      {{"..tar"}, {"*..tar"}},  // one leading dot only
      {{"tar.gz", "PNG"}, {"*.tar.gz", "*.PNG"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // The filter is built from a fixed name and the case's extensions; the printed extensions
    // label a failing case.
    EXPECT_EQ(filterPatterns({"name", c.extensions}), c.patterns) << ::testing::PrintToString(c.extensions);
  }
}

// Each ASCII letter becomes a bracket of its lower and upper case, so "*.mp3" gives "*.[mM][pP]3",
// while digits, dots and stars pass through unchanged.
TEST(DialogRules, CaseInsensitiveGlob) {
  const std::pair<std::string, std::string> cases[] = {
      {"*.png", "*.[pP][nN][gG]"},
      {"*.PNG", "*.[pP][nN][gG]"},
      {"*", "*"},
      {"*.mp3", "*.[mM][pP]3"},
      {"*.tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
      {"*.é", "*.é"},  // bytes beyond ASCII are kept
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(caseInsensitiveGlob(in), out) << in;
}

TEST(DialogRules, SplitDefaultPath) {
  // Only these three paths count as folders, so each split below depends on this set and not on
  // the real disk.
  const std::set<std::string> dirs = {"/home/u/Pictures", "/", "pics"};
  auto isDir = [&dirs](const std::string& p) { return dirs.contains(p); };
  struct Case {
    std::string path;
    StartLocation at;
  };
  // A path that is a known folder is all folder; otherwise it splits at the last slash, e.g.
  // "/home/u/Pictures/view.png" into "/home/u/Pictures" and "view.png". A file at the root keeps
  // "/" as its folder, and a trailing slash is dropped, leaving no file name even for an unknown
  // folder.
  const Case cases[] = {
      {"", {"", ""}},
      {"/home/u/Pictures", {"/home/u/Pictures", ""}},
      {"/home/u/Pictures/view.png", {"/home/u/Pictures", "view.png"}},
      {"view.png", {"", "view.png"}},
      {"/view.png", {"/", "view.png"}},
      {"/", {"/", ""}},
      {"pics", {"pics", ""}},
      {"pics/a.png", {"pics", "a.png"}},
      {"/missing/folder/", {"/missing/folder", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitDefaultPath(c.path, isDir), c.at) << c.path;
}

TEST(DialogRules, LabelsLoseEveryUnderscore) {
  // Every underscore goes, doubled ones included, so "__x__" gives "x" and "_" gives the empty
  // string.
  const std::pair<std::string, std::string> cases[] = {
      {"_Export", "Export"}, {"Save _As", "Save As"}, {"__x__", "x"}, {"Plain", "Plain"}, {"", ""}, {"_", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(withoutUnderscores(in), out) << in;
}

TEST(DialogRules, MessageBoxResponses) {
  struct Case {
    int gtk;
    std::size_t buttons;
    int cancelID;
    int response;
  };
  // A code at or past the button count maps to cancelID; codes below zero, the close button
  // included, map to cancelID too. With no buttons known, even code 0 gives cancelID.
  const Case cases[] = {
      {0, 1, 0, 0},     // the single OK
      {2, 3, 1, 2},     // a pressed button is its index
      {3, 3, 1, 1},     // an id past the buttons cancels
      {-4, 3, 2, 2},    // Esc and the close button (delete event)
      {-6, 3, 7, 7},    // a cancel response
      {-1, 2, -1, -1},  // no response (destroyed): the cancel id, whatever it is
      {0, 0, 5, 5},     // no buttons known
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messageBoxResponse(c.gtk, c.buttons, c.cancelID), c.response)
        << c.gtk << " of " << c.buttons << " cancel " << c.cancelID;
  }
  // With no labels a single "OK" button is supplied; given labels pass through in order.
  EXPECT_EQ(messageBoxButtons({}), std::vector<std::string>{"OK"});
  EXPECT_EQ(messageBoxButtons({"Yes", "No"}), (std::vector<std::string>{"Yes", "No"}));
}

TEST(ClipboardRules, FormatsOncePerKindInFirstSeenOrder) {
  struct Case {
    std::vector<std::string> targets;
    std::vector<std::string> formats;
  };
  // Targets collapse by kind in first-seen order: all the text targets give one "text/plain", and
  // any image target gives "image/png" once. Since "image/bmp" comes first in the fifth case,
  // "image/png" leads there. Bookkeeping targets and names that only begin like known ones give
  // nothing.
  const Case cases[] = {
      {{"TIMESTAMP", "TARGETS", "MULTIPLE"}, {}},
      {{"UTF8_STRING", "TEXT", "STRING", "COMPOUND_TEXT", "text/plain;charset=utf-8", "text/plain"}, {"text/plain"}},
      {{"text/html", "UTF8_STRING", "text/plain"}, {"text/html", "text/plain"}},
      {{"image/png", "image/bmp", "image/jpeg", "text/uri-list"}, {"image/png"}},
      {{"image/bmp", "text/html", "STRING"}, {"image/png", "text/html", "text/plain"}},
      {{"text/htmlx", "application/x-foo", "text/plain-ish"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(clipboardFormats(c.targets), c.formats) << ::testing::PrintToString(c.targets);
}

TEST(ClipboardRules, HTMLTargetDecoding) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string html;
  };
  const std::string html = "<b>caf\xC3\xA9 \xF0\x9F\x98\x80</b>";  // "café 😀"
  // Builds UTF-16 bytes in the chosen byte order, with the order mark first when bom is set; each
  // unit is split into its high and low byte.
  auto utf16 = [](std::u16string_view s, bool big, bool bom) {
    Bytes out;
    if (bom) {
      out.push_back(big ? 0xFE : 0xFF);
      out.push_back(big ? 0xFF : 0xFE);
    }
    for (char16_t c : s) {
      const auto hi = static_cast<std::uint8_t>(c >> 8), lo = static_cast<std::uint8_t>(c & 0xFF);
      out.push_back(big ? hi : lo);
      out.push_back(big ? lo : hi);
    }
    return out;
  };
  // The same text as html, so every decoded case, whatever its encoding, must equal that one UTF-8
  // string.
  const std::u16string wide = u"<b>caf\u00E9 \U0001F600</b>";
  Bytes utf8bom = {0xEF, 0xBB, 0xBF};
  utf8bom.insert(utf8bom.end(), html.begin(), html.end());
  // Two zero bytes after the text check that trailing NULs are dropped, not kept in the decoded
  // string.
  Bytes trailingNul = bytesOf(html);
  trailingNul.push_back(0);
  trailingNul.push_back(0);
  Bytes wideNul = utf16(wide, false, true);
  wideNul.push_back(0);
  wideNul.push_back(0);
  // The lone-surrogate and bad-byte cases expect the same three bytes in place of the bad unit,
  // with the letters around it kept.
  const Case cases[] = {
      {"utf-8", bytesOf(html), html},
      {"utf-8 with bom", utf8bom, html},
      {"trailing nul", trailingNul, html},
      {"utf-16le", utf16(wide, false, true), html},
      {"utf-16be", utf16(wide, true, true), html},
      {"utf-16 trailing nul", wideNul, html},
      {"lone surrogate", utf16(u"a\xD800z", false, true), "a\xEF\xBF\xBDz"},
      {"invalid utf-8", bytesOf("a\xFFz"), "a\xEF\xBF\xBDz"},
      {"empty", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeHTMLTarget(c.bytes), c.html) << c.name;
}

TEST(ClipboardRules, ValidUTF8) {
  EXPECT_EQ(validUTF8("plain"), "plain");
  // A NUL byte inside the text is dropped, not replaced, while a multibyte sequence cut short at
  // the end is replaced.
  EXPECT_EQ(validUTF8(std::string_view("a\0b", 3)), "ab");
  EXPECT_EQ(validUTF8("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(validUTF8("x\xC3"), "x\xEF\xBF\xBD");
}

TEST(ApplicationRules, LocaleTags) {
  // The underscore becomes a hyphen and the codeset after the dot is dropped. "@latin" becomes the
  // script "Latn" before the region, "@valencia" is appended as a variant, and "@euro" is dropped;
  // C, POSIX and malformed names give an empty tag.
  const std::pair<std::string, std::string> cases[] = {
      {"fr_FR.UTF-8", "fr-FR"},
      {"en_US", "en-US"},
      {"de", "de"},
      {"pt_BR.utf8", "pt-BR"},
      {"sr_RS@latin", "sr-Latn-RS"},
      {"ca_ES.UTF-8@valencia", "ca-ES-valencia"},
      {"de_DE@euro", "de-DE"},
      {"es_419", "es-419"},
      {"fil_PH", "fil-PH"},
      {"C", ""},
      {"C.UTF-8", ""},
      {"POSIX", ""},
      {"", ""},
      {"x", ""},
      {"english_usa", ""},
      {"en_U1", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(localeTag(in), out) << in;
}

TEST(ApplicationRules, UserLocaleTakesTheFirstUsableCandidate) {
  // Candidates are tried in order, skipping those whose tag is empty; when none gives a tag, the
  // result is "en-US".
  EXPECT_EQ(userLocale({"C", "", "fr_FR.UTF-8", "de_DE"}), "fr-FR");
  EXPECT_EQ(userLocale({"nl_NL.UTF-8"}), "nl-NL");
  EXPECT_EQ(userLocale({"C.UTF-8", "POSIX"}), "en-US");
  EXPECT_EQ(userLocale({}), "en-US");
}

TEST(ApplicationRules, AboutDetail) {
  struct Case {
    platform::AboutPanelOptions options;
    std::string detail;
  };
  // The version comes first, then the build in parentheses when present, then each further
  // non-empty field on a line of its own; all-empty fields give an empty detail.
  const Case cases[] = {
      {{"Terravo", "1.2", "", "", ""}, "1.2"},
      {{"Terravo", "1.2", "345", "", ""}, "1.2 (345)"},
      {{"Terravo", "1.2", "345", "(c) Us", "Them"}, "1.2 (345)\n(c) Us\nThem"},
      {{"Terravo", "1.2", "", "", "Them"}, "1.2\nThem"},
      {{"Terravo", "", "", "", ""}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(aboutDetail(c.options), c.detail);
}

TEST(ScreenRules, InternalConnectors) {
  // Built-in panel names match in either case, as "edp-2" shows; external connectors, the empty
  // name and unknown names do not.
  for (const char* name : {"eDP-1", "LVDS1", "DSI-1", "edp-2"}) EXPECT_TRUE(isInternalConnector(name)) << name;
  for (const char* name : {"HDMI-1", "DP-2", "screen", "", "VGA-0"}) EXPECT_FALSE(isInternalConnector(name)) << name;
}

TEST(ThemeRules, DarkPreference) {
  struct Case {
    const char* source;
    bool preferDark;
    const char* theme;
    bool dark;
  };
  // "dark" and "light" decide alone, whatever the other inputs. With "system", an empty or an
  // unknown source as shown, preferDark or a theme name ending in "dark" after '-' or ':', in any
  // case, makes it dark; "Darkish" does not.
  const Case cases[] = {
      {"dark", false, "Adwaita", true},        {"light", true, "Adwaita-dark", false},
      {"system", false, "Adwaita", false},     {"system", true, "Adwaita", true},
      {"system", false, "Adwaita-dark", true}, {"system", false, "Yaru-DARK", true},
      {"system", false, "Adwaita:dark", true}, {"system", false, "Darkish", false},
      {"", false, "Arc-Dark", true},           {"bogus", false, "Adwaita", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isDark(c.source, c.preferDark, c.theme), c.dark) << c.source << " " << c.preferDark << " " << c.theme;
  }
}

TEST(PowerRules, OnBattery) {
  struct Case {
    const char* name;
    std::vector<PowerSupply> supplies;
    bool battery;
  };
  // Mains or USB online means not on battery, as do a full battery and a battery whose last field
  // is "Device". A discharging battery with mains offline or with no mains entry at all means on
  // battery.
  const Case cases[] = {
      {"desktop without supplies", {}, false},
      {"laptop on mains", {{"Mains", "1", "", ""}, {"Battery", "", "Charging", ""}}, false},
      {"laptop unplugged", {{"Mains", "0", "", ""}, {"Battery", "", "Discharging", ""}}, true},
      {"usb-c charger", {{"USB", "1", "", ""}, {"Battery", "", "Discharging", ""}}, false},
      {"full battery unplugged", {{"Mains", "0", "", ""}, {"Battery", "", "Full", ""}}, false},
      {"mouse battery only", {{"Mains", "0", "", ""}, {"Battery", "", "Discharging", "Device"}}, false},
      {"battery without mains entry", {{"Battery", "", "Discharging", "System"}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(onBattery(c.supplies), c.battery) << c.name;
}

TEST(PowerRules, ReadsSuppliesFromAFolder) {
  // The process id keeps concurrent test runs apart, and the removal clears what an earlier run
  // left behind.
  const auto root = std::filesystem::temp_directory_path() / ("wexa-power-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  // Writes one attribute file under a device folder, creating the folder first.
  auto put = [&root](const std::string& dev, const std::string& file, const std::string& text) {
    std::filesystem::create_directories(root / dev);
    std::ofstream(root / dev / file) << text;
  };
  put("BAT0", "type", "Battery\n");
  put("BAT0", "status", "Discharging\n");
  put("AC", "type", "Mains\n");
  put("AC", "online", "0\n");
  put("junk", "uevent", "x\n");  // no type: left out
  // The test expects AC before BAT0, the order of their folder names, and values without their
  // trailing newline.
  const std::vector<PowerSupply> supplies = readPowerSupplies(root.string());
  ASSERT_EQ(supplies.size(), 2u);
  EXPECT_EQ(supplies[0].type, "Mains");
  EXPECT_EQ(supplies[0].online, "0");
  EXPECT_EQ(supplies[1].type, "Battery");
  EXPECT_EQ(supplies[1].status, "Discharging");
  EXPECT_TRUE(onBattery(supplies));
  // Rewriting one file flips the answer, so each read takes the files anew.
  put("AC", "online", "1\n");
  EXPECT_FALSE(onBattery(readPowerSupplies(root.string())));
  std::filesystem::remove_all(root);
  // A folder that no longer exists yields no supplies rather than an error.
  EXPECT_TRUE(readPowerSupplies(root.string()).empty());
}

}  // namespace
}  // namespace wexa::gtk::rules
