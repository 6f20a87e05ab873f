// Bounded fuzzing of the window-state file reader: window-state.json files
// mutated from a small corpus. Whatever the file holds, a restore either
// leaves a window's options alone or gives it a positive size (centred ones
// within the primary work area); and the file the framework writes back keeps
// every other key's state as it was read.
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "wexa/app.hpp"
#include "wexa/internal/runtime.hpp"
#include "wexa/internal/testing/fuzz.hpp"
#include "wexa/internal/testing/memory_backend.hpp"
#include "wexa/internal/testing/temp_folder.hpp"
#include "wexa/paths.hpp"
#include "wexa/window.hpp"
#include "wexa/window_state.hpp"

namespace {

namespace fs = std::filesystem;
namespace fuzz = wexa::testing::fuzz;
namespace platform = wexa::platform;
using wexa::testing::Harness;
using wexa::testing::HooksGuard;

// Number of mutated files tried; the last check of the test also needs more than kInputs / 20 of
// them, here 30, to restore a state.
constexpr int kInputs = 600;

// Seeds for the mutator: a well-formed file, mixed-case and unknown members, escaped key
// characters with 32-bit extremes, numbers that overflow or are not integers, a duplicate key,
// empty and null entries, a top-level array, an empty file and two deeply nested documents.
const std::vector<std::string> kCorpus = {
    R"({
  "main": {
    "x": 100,
    "y": 80,
    "width": 800,
    "height": 600,
    "maximized": true
  },
  "tools": {
    "x": -1280,
    "y": 0,
    "width": 300,
    "height": 900,
    "fullScreen": true
  }
})",
    R"({"main": {"X": 10, "Y": -20, "WIDTH": 500, "hEiGhT": 400, "MAXIMIZED": true, "fullſcreen": true,
             "extra": [1, {"x": 99}], "x": 12},
    "broken": 5,
    "other": {"width": 300, "height": 200, "x": "7", "y": 1.5, "fullScreen": "yes"}})",
    R"({"\u003cmain\u003e \u0026 \u2028": {"x": 2147483647, "y": -2147483648, "width": 2147483647, "height": 1}})",
    R"({"main": {"x": 9223372036854775807, "y": -9223372036854775809, "width": 1e3, "height": 0}})",
    R"({"main": {"width": 100000, "height": 100000}, "main": {"width": 640, "height": 480}})",
    R"({"a": {}, "b": null, "c": [], "d": {"width": -5, "height": 7}})",
    R"([{"main": {"width": 800, "height": 600}}])",
    "",
    R"({"main": )" + fuzz::nested(R"({"width":)", "}", 2000, "800") + "}",
    R"({"main": {"width": 800, "height": 600, "deep": )" + fuzz::nested("[", "]", 5000) + "}}",
};

// Tokens the mutator may splice in: JSON punctuation, numbers at and past the 32-bit limits, field
// names in several casings, escapes, raw bytes, comment markers and long runs of openers that are
// never closed.
const std::vector<std::string> kDictionary = {"{",
                                              "}",
                                              "[",
                                              "]",
                                              ",",
                                              ":",
                                              "\"",
                                              "\\",
                                              " ",
                                              "\n",
                                              "null",
                                              "true",
                                              "false",
                                              "0",
                                              "-1",
                                              "1",
                                              "100",
                                              "1.5",
                                              "2147483647",
                                              "2147483648",
                                              "-2147483649",
                                              "4294967296",
                                              "1e309",
                                              "\"x\"",
                                              "\"y\"",
                                              "\"width\"",
                                              "\"height\"",
                                              "\"Width\"",
                                              "\"HEIGHT\"",
                                              "\"maximized\"",
                                              "\"fullScreen\"",
                                              "\"fullſcreen\"",
                                              "\"main\"",
                                              "\"tools\"",
                                              "\\u0000",
                                              "\\ud800",
                                              "\\u017f",
                                              "\xC5\xBF",
                                              "\xE2\x80\xA8",
                                              "\xFF",
                                              "\xC0\x80",
                                              "/*",
                                              "//",
                                              fuzz::nested("[", "", 700),
                                              fuzz::nested(R"({"x":)", "", 600)};

// The fields a restore may change, as one tuple, so that a single comparison covers all of them.
auto geometry(const platform::WindowOptions& o) {
  return std::tuple(o.X, o.Y, o.Width, o.Height, o.Center, o.UseContentSize, o.Maximized, o.FullScreen);
}

// Options as the window code sets them before a restore; a restore that leaves them unchanged
// found no usable entry.
platform::WindowOptions defaults() {
  platform::WindowOptions o;
  o.Width = 800;
  o.Height = 600;
  o.Center = true;
  o.UseContentSize = true;
  return o;
}

class WindowStateFuzz : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user-data path is set and the states are forgotten before the harness starts, so the
    // first read looks in this empty folder.
    folder = wexa::testing::makeTempFolder("wexa-window-state-fuzz-");
    ASSERT_FALSE(folder.empty());
    wexa::App.SetPath("userData", wexa::detail::utf8Path(folder));
    wexa::detail::resetWindowStatesForTesting();
    h.start();
    h.waitReady();
    keep = wexa::NewWindow({});  // closing the last window would quit
  }

  void TearDown() override {
    // Window states are main-thread-only, so they are reset there; failures to remove the folder
    // are ignored.
    h.onMainThread([] { wexa::detail::resetWindowStatesForTesting(); });
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  void writeFile(const std::string& text) const {
    // Binary and truncating, so the file holds exactly text, including the empty string.
    std::ofstream out(folder / "window-state.json", std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good());
  }

  // The options a new process restores for key from the file as it is now.
  platform::WindowOptions restored(const std::string& key) {
    auto o = defaults();
    h.onMainThread([&] {
      // Forgetting the states makes this restore read the file again, as a new process would.
      wexa::detail::resetWindowStatesForTesting();
      wexa::detail::restoreWindowState(key, o);
    });
    return o;
  }

  HooksGuard guard;
  Harness h;
  fs::path folder;
  std::shared_ptr<wexa::Window> keep;
};

TEST_F(WindowStateFuzz, AnyFileRestoresSaneFramesAndIsWrittenBackFaithfully) {
  // A fixed seed, so a failing input comes back on every run.
  fuzz::Mutator m(301, kDictionary);
  int states = 0;
  for (int i = 0; i < kInputs; ++i) {
    const std::string text = m.next(kCorpus);
    // Shows the offending input, made printable, on any failure in this pass.
    SCOPED_TRACE(fuzz::printable(text));
    writeFile(text);
    // The keys the file names, as far as a plain reading sees them.
    std::vector<std::string> keys = {"main"};
    // Parsing without exceptions: an invalid document is not an object, so only "main" is tried.
    const auto doc = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_object()) {
      for (const auto& [key, value] : doc.items()) {
        // At most three keys besides "main"; "fuzz" is skipped because this test writes that key
        // itself further down.
        if (keys.size() < 4 && key != "main" && key != "fuzz") keys.push_back(key);
      }
    }
    std::vector<platform::WindowOptions> before;
    for (const auto& key : keys) {
      const auto o = restored(key);
      before.push_back(o);
      // Only options that a restore changed are checked for sanity.
      if (geometry(o) == geometry(defaults())) continue;
      ++states;
      ASSERT_GT(o.Width, 0);
      ASSERT_GT(o.Height, 0);
      // A restored state never sizes by content.
      ASSERT_FALSE(o.UseContentSize);
      if (o.Center) {
        // A centred frame must fit within 1920 × 1040, the primary work area the test expects of
        // the memory backend.
        ASSERT_LE(o.Width, 1920);
        ASSERT_LE(o.Height, 1040);
      }
    }
    // A window of another key moves and closes: the file is written anew.
    h.onMainThread([] { wexa::detail::resetWindowStatesForTesting(); });
    auto w = wexa::NewWindow({.Width = 400, .Height = 300, .StateKey = "fuzz"});
    // x varies with i, so every pass gives a frame different from the last one and the file is
    // written again.
    w->SetBounds({10 + i % 50, 20, 300, 200});
    w->Close();
    for (std::size_t k = 0; k < keys.size(); ++k) {
      SCOPED_TRACE(fuzz::printable(keys[k]));
      // Each key read from the mutated file restores exactly as it did before the rewrite.
      ASSERT_EQ(geometry(restored(keys[k])), geometry(before[k]));
    }
    // The new window's frame comes back as set: not centred, not content-sized, neither maximised
    // nor full screen.
    ASSERT_EQ(geometry(restored("fuzz")), std::tuple(10 + i % 50, 20, 300, 200, false, false, false, false));
  }
  // Guards against a mutator whose files almost never hold a usable state.
  EXPECT_GT(states, kInputs / 20);
}

}  // namespace
