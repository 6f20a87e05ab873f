// Accelerator parsing and the menu text of accelerators, as tables of cases.
#include "wexa/accelerator.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace acc = wexa::accelerator;
using acc::ModAlt;
using acc::ModCtrl;
using acc::ModShift;
using acc::ModSuper;

struct Good {
  std::string text;
  std::string platform;
  acc::Modifiers modifiers;
  std::string key;
};

// Each row checks one parsing rule. A trailing "++" or a lone "+" names the plus key. Modifier
// parts are trimmed and matched without regard to case, and repeats or synonyms OR into the same
// bit, so "Shift+Shift" gives ModShift once. CmdOrCtrl becomes ModSuper only on "darwin". A single
// character is lowered by code point, so "É" gives "é", while "ß" and "€" have no capital mapping
// and stay as given. "f" alone is a one-character key, not a function key.
TEST(Accelerator, ParsesModifiersAndKeys) {
  const std::vector<Good> cases = {
      {"Ctrl++", "windows", ModCtrl, "+"},
      {"CmdOrCtrl+Plus", "windows", ModCtrl, "+"},
      {"+", "windows", 0, "+"},
      {"Ctrl+Shift++", "windows", ModCtrl | ModShift, "+"},
      {"ctrl + SHIFT + a", "windows", ModCtrl | ModShift, "a"},
      {"Ctrl+A", "windows", ModCtrl, "a"},
      {"ctrl+a", "windows", ModCtrl, "a"},
      {"CONTROL+a", "windows", ModCtrl, "a"},
      {"CmdOrCtrl+R", "windows", ModCtrl, "r"},
      {"CmdOrCtrl+R", "linux", ModCtrl, "r"},
      {"CmdOrCtrl+R", "darwin", ModSuper, "r"},
      {"CommandOrControl+R", "darwin", ModSuper, "r"},
      {"Alt+Cmd+H", "windows", ModAlt | ModSuper, "h"},
      {"AltGr+Option+x", "windows", ModAlt, "x"},
      {"Meta+Super+Win+Command+k", "windows", ModSuper, "k"},
      {"Shift+Shift+X", "windows", ModShift, "x"},
      {"Shift+Alt+CmdOrCtrl+V", "windows", ModShift | ModAlt | ModCtrl, "v"},
      {"f5", "windows", 0, "F5"},
      {"F5", "windows", 0, "F5"},
      {"F24", "windows", 0, "F24"},
      {"F1", "windows", 0, "F1"},
      {"Ctrl+F10", "windows", ModCtrl, "F10"},
      {"num7", "windows", 0, "Num7"},
      {"Num0", "windows", 0, "Num0"},
      {"NumAdd", "windows", 0, "NumAdd"},
      {"numadd", "windows", 0, "NumAdd"},
      {"Return", "windows", 0, "Enter"},
      {"enter", "windows", 0, "Enter"},
      {"Esc", "windows", 0, "Escape"},
      {"Del", "windows", 0, "Delete"},
      {"ins", "windows", 0, "Insert"},
      {"PageUp", "windows", 0, "PageUp"},
      {"mediaplaypause", "windows", 0, "MediaPlayPause"},
      {"Space", "windows", 0, "Space"},
      {"É", "windows", 0, "é"},
      {"Ctrl+Ж", "windows", ModCtrl, "ж"},
      {"Ł", "windows", 0, "ł"},
      {"Ā", "windows", 0, "ā"},
      {"Ÿ", "windows", 0, "ÿ"},
      {"Σ", "windows", 0, "σ"},
      {"ß", "windows", 0, "ß"},
      {"Ctrl+€", "windows", ModCtrl, "€"},
      {"Ctrl+,", "windows", ModCtrl, ","},
      {"CmdOrCtrl+-", "windows", ModCtrl, "-"},
      {"CmdOrCtrl+0", "windows", ModCtrl, "0"},
      {"  Ctrl+Q  ", "windows", ModCtrl, "q"},
      {"f", "windows", 0, "f"},
  };
  // ASSERT_TRUE leaves the whole test at the first failed parse, because the checks below would
  // dereference an error result.
  for (const auto& c : cases) {
    const auto a = acc::Parse(c.text, c.platform);
    ASSERT_TRUE(a) << c.text << ": " << a.error().message();
    EXPECT_EQ(a->Modifiers, c.modifiers) << c.text << " on " << c.platform;
    EXPECT_EQ(a->Key, c.key) << c.text;
  }
}

// Has masks a single bit, so each modifier Parse set can be tested apart from the others, and an
// unset one reads false.
TEST(Accelerator, HasTestsOneModifier) {
  const auto a = acc::Parse("Ctrl+Alt+Delete", "windows");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->Has(ModCtrl));
  EXPECT_TRUE(a->Has(ModAlt));
  EXPECT_FALSE(a->Has(ModShift));
  EXPECT_FALSE(a->Has(ModSuper));
  EXPECT_EQ(a->Key, "Delete");
}

// One failing case: the top error message and, if any, the message of the error it wraps.
struct Bad {
  std::string text;
  std::string message;
  std::string wrapped;  // the wrapped error's message; empty: none
};

// Parse checks in a fixed order: blank text, then a blank part anywhere, then the modifiers from
// left to right, and only then the last part as the key. Only key failures wrap a cause, which
// quotes the trimmed part. "F05" fails on its leading zero, and "F25" is beyond the range 1 to 24.
// "F+5" fails on the modifier "F". "Ctrl" alone is the key part, so it fails as a key.
TEST(Accelerator, ErrorsInTheOrderTheyAreTested) {
  const std::vector<Bad> cases = {
      {"", "accelerator: empty accelerator", ""},
      {"   ", "accelerator: empty accelerator", ""},
      {"Ctrl+", R"(accelerator: invalid accelerator "Ctrl+")", ""},
      {"++", R"(accelerator: invalid accelerator "++")", ""},
      {"a++b", R"(accelerator: invalid accelerator "a++b")", ""},
      {"Ctrl+ +A", R"(accelerator: invalid accelerator "Ctrl+ +A")", ""},
      // A blank part is reported before an unknown modifier that precedes it.
      {"Hyper++A", R"(accelerator: invalid accelerator "Hyper++A")", ""},
      {"Hyper+A", R"(accelerator: unknown modifier "Hyper" in "Hyper+A")", ""},
      {" hyper +A", R"(accelerator: unknown modifier "hyper" in " hyper +A")", ""},
      {"A+B", R"(accelerator: unknown modifier "A" in "A+B")", ""},
      {"Ctrl", R"(accelerator: unknown key "Ctrl" in "Ctrl")", R"(unknown key "Ctrl")"},
      {"Ctrl+Shift", R"(accelerator: unknown key "Shift" in "Ctrl+Shift")", R"(unknown key "Shift")"},
      {"F0", R"(accelerator: unknown key "F0" in "F0")", R"(unknown key "F0")"},
      {"F25", R"(accelerator: unknown key "F25" in "F25")", R"(unknown key "F25")"},
      {"F05", R"(accelerator: unknown key "F05" in "F05")", R"(unknown key "F05")"},
      {"F+5", R"(accelerator: unknown modifier "F" in "F+5")", ""},
      {"F-5", R"(accelerator: unknown key "F-5" in "F-5")", R"(unknown key "F-5")"},
      {"F5x", R"(accelerator: unknown key "F5x" in "F5x")", R"(unknown key "F5x")"},
      {"Num10", R"(accelerator: unknown key "Num10" in "Num10")", R"(unknown key "Num10")"},
      {"NumX", R"(accelerator: unknown key "NumX" in "NumX")", R"(unknown key "NumX")"},
      {"Ctrl+ PgUp ", R"(accelerator: unknown key "PgUp" in "Ctrl+ PgUp ")", R"(unknown key "PgUp")"},
      {"Ctrl+\"x\"", R"(accelerator: unknown key "\"x\"" in "Ctrl+\"x\"")", R"(unknown key "\"x\"")"},
  };
  // Every case uses "windows"; the platform only decides what CmdOrCtrl means, so it cannot change
  // which error comes first.
  for (const auto& c : cases) {
    const auto a = acc::Parse(c.text, "windows");
    ASSERT_FALSE(a) << c.text << " parsed";
    EXPECT_EQ(a.error().message(), c.message) << c.text;
    // An empty wrapped text means the error must carry no cause at all.
    if (c.wrapped.empty()) {
      EXPECT_EQ(a.error().cause(), nullptr) << c.text;
    } else {
      ASSERT_NE(a.error().cause(), nullptr) << c.text;
      EXPECT_EQ(a.error().cause()->message(), c.wrapped) << c.text;
    }
  }
}

// Text writes modifiers as Ctrl, Alt, Shift, Win whatever order they were typed in. It upper-cases
// only a one-byte a–z key, so the two-byte "é" stays lower case, and the plus key shows as
// "Ctrl++".
TEST(Accelerator, MenuText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CmdOrCtrl+Shift+R", "Ctrl+Shift+R"},
      {"Shift+Alt+CmdOrCtrl+V", "Ctrl+Alt+Shift+V"},
      {"CmdOrCtrl+Plus", "Ctrl++"},
      {"F11", "F11"},
      {"Alt+Cmd+H", "Alt+Win+H"},
      {"Win+Shift+num5", "Shift+Win+Num5"},
      {"CmdOrCtrl+-", "Ctrl+-"},
      {"Ctrl+é", "Ctrl+é"},
      {"escape", "Escape"},
  };
  for (const auto& [text, shown] : cases) {
    const auto a = acc::Parse(text, "windows");
    ASSERT_TRUE(a) << text;
    EXPECT_EQ(acc::Text(*a), shown) << text;
  }
}

}  // namespace
