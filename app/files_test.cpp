/*
 * Tests Files::SavePNG through the framework's in-memory test harness. Each test makes the
 * harness's save dialog answer with a path inside a fresh per-process temporary folder, then calls
 * SavePNG. It then checks the bytes written, the dialog options the harness recorded and the paths
 * the shell was asked to reveal. SetUp recreates the folder and TearDown removes it.
 */
#include "files.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "wexa/internal/testing/memory_backend.hpp"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes in binary mode, so the \r\n inside the PNG signature is
// compared untranslated; a missing file reads as an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SavePNG : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs apart, and remove_all clears anything left by an
    // earlier run with the same id.
    dir = fs::temp_directory_path() / ("terravo-files-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    h.start();
    // Waits for the harness to be ready before any test triggers a dialog.
    h.waitReady();
  }
  void TearDown() override { fs::remove_all(dir); }

  wexa::testing::Harness h;
  fs::path dir;
  terravo::Files files;
  // The PNG signature followed by three arbitrary bytes; the tests compare these byte for byte and
  // never decode them.
  const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};
};

TEST_F(SavePNG, ProposesTheNameWithTheSuffixWritesAndReveals) {
  const fs::path target = dir / "chosen.png";
  h.backend().dialogs.saveAnswer = [&](const wexa::platform::SaveDialogOptions&) -> wexa::Result<std::string> {
    return target.string();
  };
#if defined(_WIN32)
  auto r = files.SavePNG(wexa::CallContext(), "terravo-42-0_0", png);
#else
  // With no creation mask the file has exactly the bits it was created with.
  const mode_t mask = ::umask(0);
  auto r = files.SavePNG(wexa::CallContext(), "terravo-42-0_0", png);
  ::umask(mask);
#endif
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, target.string());
  EXPECT_EQ(readFile(target), std::string(png.begin(), png.end()));
#if !defined(_WIN32)  // Windows files have no permission bits of this kind
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
#endif

  // The recorded dialog requests are read inside onMainThread rather than directly from the test
  // thread.
  h.onMainThread([&] {
    auto& requests = h.backend().dialogs.saveRequests;
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Title, "Save the view");
    EXPECT_EQ(requests[0].DefaultPath, "terravo-42-0_0.png");
    ASSERT_EQ(requests[0].Filters.size(), 1u);
    EXPECT_EQ(requests[0].Filters[0], (wexa::platform::FileFilter{"PNG image", {"png"}}));
  });
  // shell.shown is read under shell.mu, the mutex that guards it.
  std::lock_guard lock(h.backend().shell.mu);
  EXPECT_EQ(h.backend().shell.shown, std::vector<std::string>{target.string()});
}

TEST_F(SavePNG, AppendsTheSuffixEvenWhenPresentAndReplacesAnExistingFile) {
  const fs::path target = dir / "old.png";
  { std::ofstream(target) << "an older and much longer picture"; }
  h.backend().dialogs.saveAnswer = [&](const wexa::platform::SaveDialogOptions&) -> wexa::Result<std::string> {
    return target.string();
  };
  // A name already ending in .png still gets the suffix, giving view.png.png. The new picture is
  // shorter than the old file's text, so the byte comparison also checks that the file was
  // truncated.
  ASSERT_TRUE(files.SavePNG(wexa::CallContext(), "view.png", png));
  EXPECT_EQ(readFile(target), std::string(png.begin(), png.end()));
  h.onMainThread([&] { EXPECT_EQ(h.backend().dialogs.saveRequests.at(0).DefaultPath, "view.png.png"); });
}

TEST_F(SavePNG, CancelWritesNothingAndFailuresReturnTheirError) {
  struct Case {
    const char* what;
    std::function<wexa::Result<std::string>()> answer;
    const char* error;  // null: no error, empty path
  };
  // This folder does not exist, so the write fails, and the error text must name the path.
  const std::string unwritable = (dir / "missing-folder" / "x.png").string();
  const Case cases[] = {
      {"cancelled", [] { return wexa::Result<std::string>(std::string()); }, nullptr},
      {"dialog error", [] { return wexa::Result<std::string>(wexa::fail("no dialog here")); }, "no dialog here"},
      {"unwritable", [&] { return wexa::Result<std::string>(unwritable); }, "missing-folder"},
  };
  for (const auto& c : cases) {
    // Each case replaces the dialog's answer, so all three cases run through the same harness.
    h.backend().dialogs.saveAnswer = [&](const wexa::platform::SaveDialogOptions&) { return c.answer(); };
    auto r = files.SavePNG(wexa::CallContext(), "terravo-1-0_0", png);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(*r, "") << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.what << ": " << r.error().message();
    }
  }
  // None of the three cases may leave a file behind or reveal anything in the file manager.
  EXPECT_TRUE(fs::is_empty(dir));
  std::lock_guard lock(h.backend().shell.mu);
  EXPECT_TRUE(h.backend().shell.shown.empty());
}

}  // namespace
