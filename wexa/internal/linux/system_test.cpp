// The GTK system services on a real display and in the test's sandbox:
// clipboard round trips, screens, theme, shell launches, trash, power and
// the application controller.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "wexa/internal/linux/services.hpp"
#include "wexa/internal/linux/testing/dialog_driver.hpp"
#include "wexa/internal/linux/testing/sandbox.hpp"
#include "wexa/internal/linux/testing/test_window.hpp"

namespace wexa::gtk {
namespace {

namespace t = wexa::gtk::testing;
using namespace std::chrono_literals;
using platform::Bytes;

// Success gives an empty string, so a test can compare against "" for success and still see the
// real message in the failure output when a call fails.
std::string errorOf(const Result<void>& r) { return r ? std::string() : r.error().message(); }

// rfind starting at position 0 can only match at the start, so this is a prefix test; an empty
// prefix always matches.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A small PNG whose pixels differ, so that a conversion shows.
Bytes samplePNG(int width, int height) {
  // Eight bits per channel with alpha, so every pixel is 4 bytes. The row stride may be larger
  // than width * 4, which is why rows are addressed through the stride.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* px = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The pixel at column x of row y sits y * stride + x * 4 bytes from the start of the buffer.
      guchar* p = px + y * stride + x * 4;
      // The channels vary with position. For x = 2, y = 1 this gives R 80, G 90, B 13. The guchar
      // cast wraps larger products, but the sizes used here stay small.
      p[0] = static_cast<guchar>(40 * x);
      p[1] = static_cast<guchar>(90 * y);
      p[2] = static_cast<guchar>(10 + x + y);
      p[3] = 255;
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  // The encoder allocates buffer. It is copied into out and then released with g_free, together
  // with the pixbuf reference.
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  Bytes out(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// Returns a pixbuf reference that the caller must unref, or nullptr when the bytes do not decode.
// The extra ref is needed because the loader owns its pixbuf and drops it when the loader is
// unreffed.
GdkPixbuf* decode(const Bytes& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf != nullptr) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

// Pixels as RGBA bytes, row by row.
Bytes pixelsOf(GdkPixbuf* pixbuf) {
  // Normalises to RGBA so that an image without alpha still compares equal to one with alpha.
  // FALSE means no colour is made transparent. Both branches yield a reference, released below.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                     : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  Bytes out;
  const int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba), stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  // Only w * 4 bytes of each row are copied, which drops row padding. Two pixbufs with the same
  // pixels but different strides therefore give equal bytes.
  for (int y = 0; y < h; ++y) out.insert(out.end(), px + y * stride, px + y * stride + w * 4);
  g_object_unref(rgba);
  return out;
}

// ---------------------------------------------------------------- clipboard

class ClipboardTest : public ::testing::Test {
 protected:
  // Each test gets a fresh clipboard object, while the system clipboard itself is shared across
  // tests.
  void SetUp() override { clipboard_ = newClipboard(); }
  std::unique_ptr<platform::Clipboard> clipboard_;
};

TEST_F(ClipboardTest, TextRoundTrips) {
  // Each pair is the text written and the text expected back.
  const std::pair<std::string, std::string> cases[] = {
      {"hello", "hello"},
      {"two\nlines \xC3\xBC \xF0\x9F\x98\x80", "two\nlines \xC3\xBC \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), "ab"},              // NUL characters are dropped
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},  // invalid UTF-8 becomes U+FFFD
  };
  for (const auto& [written, read] : cases) {
    clipboard_->WriteText(written);
    EXPECT_EQ(clipboard_->ReadText(), read);
    // After a plain text write, only text/plain is advertised, and neither HTML nor an image can
    // be read.
    EXPECT_EQ(clipboard_->AvailableFormats(), std::vector<std::string>{"text/plain"});
    EXPECT_EQ(clipboard_->ReadHTML(), "");
    EXPECT_TRUE(clipboard_->ReadImage().empty());
  }
}

TEST_F(ClipboardTest, HTMLGoesOutAsHTMLAndAsText) {
  // The list includes an empty string, which must still advertise both HTML and text.
  for (const std::string html : {"<b>bold</b> &amp; caf\xC3\xA9", "", "<p>x</p>\n<p>y</p>"}) {
    clipboard_->WriteHTML(html);
    EXPECT_EQ(clipboard_->ReadHTML(), html);
    // The plain text form is the HTML source itself, markup included, not a rendering of it.
    EXPECT_EQ(clipboard_->ReadText(), html);
    EXPECT_EQ(clipboard_->AvailableFormats(), (std::vector<std::string>{"text/html", "text/plain"}));
  }
}

TEST_F(ClipboardTest, ImageRoundTripsUnchangedAndConvertsForOthers) {
  const Bytes png = samplePNG(3, 2);
  // ASSERT stops the test here, so the reads below never run against a write that failed.
  ASSERT_EQ(errorOf(clipboard_->WriteImage(png)), "");
  // The exact bytes come back, showing the clipboard hands back what was written without
  // re-encoding it.
  EXPECT_EQ(clipboard_->ReadImage(), png);
  EXPECT_EQ(clipboard_->AvailableFormats(), std::vector<std::string>{"image/png"});
  EXPECT_EQ(clipboard_->ReadText(), "");
  // A program that asks for another image type gets the same pixels.
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Waits in a nested main loop until the clipboard owner answers. Asking for image/bmp forces the
  // owner to convert its PNG.
  GtkSelectionData* bmp = gtk_clipboard_wait_for_contents(cb, gdk_atom_intern("image/bmp", FALSE));
  ASSERT_NE(bmp, nullptr);
  GdkPixbuf* converted = gtk_selection_data_get_pixbuf(bmp);
  // The pixbuf from gtk_selection_data_get_pixbuf is a separate reference (freed below), so the
  // selection data can be freed first.
  gtk_selection_data_free(bmp);
  ASSERT_NE(converted, nullptr);
  GdkPixbuf* original = decode(png);
  // Pixels are compared rather than bytes, because a BMP and a PNG encode the same image
  // differently.
  EXPECT_EQ(pixelsOf(converted), pixelsOf(original));
  g_object_unref(converted);
  g_object_unref(original);
}

TEST_F(ClipboardTest, BadImagesAreRefusedAndLoseNothing) {
  // Half of a valid PNG: the header is intact but the image data is cut off.
  Bytes truncated = samplePNG(4, 4);
  truncated.resize(truncated.size() / 2);
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"not an image", Bytes{'h', 'e', 'l', 'l', 'o'}},
      {"truncated", truncated},
  };
  // Written first so that each refused image can be checked to have left this text in place.
  clipboard_->WriteText("kept");
  for (const auto& [name, bytes] : cases) {
    const std::string error = errorOf(clipboard_->WriteImage(bytes));
    // Only the prefix is fixed; the rest of the message comes from the decoder.
    EXPECT_TRUE(startsWith(error, "wexa: invalid PNG image: ")) << name << ": " << error;
    EXPECT_EQ(clipboard_->ReadText(), "kept") << name;
  }
}

TEST_F(ClipboardTest, ClearEmptiesTheClipboard) {
  clipboard_->WriteHTML("<i>x</i>");
  // Clearing after an HTML write removes both the HTML and its text form.
  clipboard_->Clear();
  EXPECT_EQ(clipboard_->ReadText(), "");
  EXPECT_EQ(clipboard_->ReadHTML(), "");
  EXPECT_TRUE(clipboard_->AvailableFormats().empty());
}

// What another program might put on the clipboard: arbitrary targets.
struct ForeignOffer {
  // A target's index in this vector is the info value handed to GTK, which is how provide finds it
  // again.
  std::vector<std::pair<std::string, Bytes>> targets;
  // GTK calls this when a reader asks for a target. info is the index given in publish, and format
  // 8 means the data is plain bytes.
  static void provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer self) {
    const auto& [name, bytes] = static_cast<ForeignOffer*>(self)->targets[info];
    gtk_selection_data_set(data, gdk_atom_intern(name.c_str(), FALSE), 8, bytes.data(),
                           static_cast<gint>(bytes.size()));
  }
  // Passes this as user data with no clear callback, so the offer must stay alive for as long as
  // it owns the clipboard.
  void publish() {
    std::vector<GtkTargetEntry> entries;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      // The entry's info is the target's index; flags are 0.
      entries.push_back({const_cast<gchar*>(targets[i].first.c_str()), 0, static_cast<guint>(i)});
    }
    gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), entries.data(),
                                static_cast<guint>(entries.size()), provide, nullptr, this);
  }
};

TEST_F(ClipboardTest, ReadsWhatOtherProgramsOffer) {
  // HTML in UTF-16 with a byte-order mark, and an image only as BMP.
  Bytes html = {0xFF, 0xFE};
  // Each UTF-16 code unit is stored low byte first, matching the FF FE mark. For example, '<'
  // (0x003C) becomes 3C 00.
  for (char16_t c : std::u16string(u"<b>\u00E9</b>")) {
    html.push_back(static_cast<std::uint8_t>(c & 0xFF));
    html.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  // The decoded sample provides both the BMP that is offered and the reference pixels for the
  // comparison below.
  GdkPixbuf* image = decode(samplePNG(5, 3));
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(image, &buffer, &size, "bmp", nullptr, nullptr));
  Bytes bmp(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  // Three targets: HTML, BMP, and an unknown type that the reader must ignore.
  ForeignOffer offer{{{"text/html", html}, {"image/bmp", bmp}, {"application/x-other", {1, 2}}}};
  offer.publish();
  // The BMP offer is reported as image/png, the unknown type is left out, and HTML does not imply
  // text/plain here.
  EXPECT_EQ(clipboard_->AvailableFormats(), (std::vector<std::string>{"text/html", "image/png"}));
  // The UTF-16 HTML comes back as UTF-8, without its byte-order mark.
  EXPECT_EQ(clipboard_->ReadHTML(), "<b>\xC3\xA9</b>");
  const Bytes png = clipboard_->ReadImage();
  ASSERT_FALSE(png.empty());
  // Reading converts the BMP to PNG, so the bytes start with the PNG signature.
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 4), (Bytes{0x89, 'P', 'N', 'G'}));
  GdkPixbuf* read = decode(png);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(pixelsOf(read), pixelsOf(image));
  g_object_unref(read);
  g_object_unref(image);
  // Cleared so the clipboard no longer points at offer, which goes out of scope when the test
  // ends.
  gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
}

// ---------------------------------------------------------------- screen

TEST(Screen, ReportsTheXvfbScreen) {
  // Expects one monitor of 1600x1200 with no panels, so the work area equals the bounds.
  auto screen = newScreen();
  const std::vector<platform::Display> displays = screen->Displays();
  ASSERT_EQ(displays.size(), 1u);
  const platform::Display& d = displays[0];
  EXPECT_EQ(d.Bounds, (platform::Rect{0, 0, 1600, 1200}));
  EXPECT_EQ(d.WorkArea, (platform::Rect{0, 0, 1600, 1200}));
  EXPECT_EQ(d.ScaleFactor, 1);
  EXPECT_TRUE(d.Primary);
  EXPECT_FALSE(d.Internal);
  EXPECT_EQ(d.Rotation, 0);
  EXPECT_FALSE(d.Label.empty());
  EXPECT_NE(d.ID, 0);
  // A second call to Displays must report the same ID for the same monitor.
  EXPECT_EQ(screen->Displays()[0].ID, d.ID) << "the same monitor keeps its id";
}

TEST(Screen, CursorPointFollowsThePointer) {
  auto screen = newScreen();
  GdkDisplay* display = gdk_display_get_default();
  // The default seat's pointer is the device that the warp moves.
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  // The points include both corners; 1599,1199 is the last pixel inside a 1600x1200 screen.
  for (const platform::Point p : {platform::Point{123, 456}, platform::Point{0, 0}, platform::Point{1599, 1199}}) {
    gdk_device_warp(pointer, gdk_display_get_default_screen(display), p.X, p.Y);
    // The sync makes the X server process the warp before polling starts. pumpUntil then lets
    // CursorPoint catch up within 5 s.
    gdk_display_sync(display);
    EXPECT_TRUE(t::pumpUntil([&] { return screen->CursorPoint() == p; }, 5s))
        << p.X << "," << p.Y << " read " << screen->CursorPoint().X << "," << screen->CursorPoint().Y;
  }
}

// ---------------------------------------------------------------- theme

class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = gtk_settings_get_default();
    // Resets to light Adwaita before the theme is created, so every test starts from a non-dark
    // system. The callback counts reported changes.
    g_object_set(settings_, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", FALSE, nullptr);
    theme_ = newTheme([this] { ++changes_; });
  }
  void TearDown() override {
    // The theme is destroyed first, so the restoring set below happens with no theme attached.
    theme_.reset();
    g_object_set(settings_, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", FALSE, nullptr);
  }
  // Reads the GTK preference that the theme writes when an override is in force.
  bool preferDark() {
    gboolean on = FALSE;
    g_object_get(settings_, "gtk-application-prefer-dark-theme", &on, nullptr);
    return on;
  }

  GtkSettings* settings_ = nullptr;
  int changes_ = 0;
  std::unique_ptr<platform::Theme> theme_;
};

TEST_F(ThemeTest, SourceOverridesTheSystemAndReportsChanges) {
  EXPECT_FALSE(theme_->IsDark());
  struct Step {
    const char* source;
    bool dark;
    bool gtkPrefersDark;
    int changes;  // total so far
  };
  // Trace of the expected counts: dark gives 1, and repeating dark adds nothing. Light gives 2.
  // System keeps light, so it stays 2. Dark gives 3, and system from dark gives 4. Every return to
  // system also clears GTK's dark preference.
  const Step steps[] = {
      {"dark", true, true, 1},     {"dark", true, true, 1}, {"light", false, false, 2},
      {"system", false, false, 2}, {"dark", true, true, 3}, {"system", false, false, 4},
  };
  for (const Step& s : steps) {
    theme_->SetSource(s.source);
    EXPECT_EQ(theme_->IsDark(), s.dark) << s.source;
    EXPECT_EQ(preferDark(), s.gtkPrefersDark) << s.source;
    EXPECT_EQ(changes_, s.changes) << s.source;
  }
}

TEST_F(ThemeTest, FollowsTheSystemTheme) {
  // Switching the system theme name to its dark variant counts as the system going dark, and one
  // change is reported.
  g_object_set(settings_, "gtk-theme-name", "Adwaita-dark", nullptr);
  EXPECT_TRUE(theme_->IsDark());
  EXPECT_EQ(changes_, 1);
  // An override hides further system changes.
  theme_->SetSource("light");
  EXPECT_FALSE(theme_->IsDark());
  EXPECT_EQ(changes_, 2);
  // Two system flips while the light override holds: neither is reported.
  g_object_set(settings_, "gtk-theme-name", "Adwaita", nullptr);
  g_object_set(settings_, "gtk-theme-name", "Adwaita-dark", nullptr);
  EXPECT_EQ(changes_, 2);
  // The system's own preference changes while "light" holds: remembered,
  // and GTK keeps following the override.
  g_object_set(settings_, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", TRUE, nullptr);
  EXPECT_FALSE(theme_->IsDark());
  EXPECT_FALSE(preferDark());
  EXPECT_EQ(changes_, 2);
  theme_->SetSource("system");
  EXPECT_TRUE(theme_->IsDark());
  EXPECT_TRUE(preferDark());
  EXPECT_EQ(changes_, 3);
}

TEST_F(ThemeTest, UIFontIsGTKs) {
  // The UI font is GTK's font name string unchanged, size included.
  g_object_set(settings_, "gtk-font-name", "Sans 13", nullptr);
  EXPECT_EQ(theme_->UIFont(), "Sans 13");
}

// ---------------------------------------------------------------- shell

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_ = newShell();
    // Each test gets its own folder under the sandbox, named after the test. before_ snapshots the
    // probe's call count so that launched sees only new calls.
    dir_ = t::sandboxRoot() + "/shell-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    before_ = t::probeCalls().size();
  }
  std::string file(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream writes and closes the file within this statement, so the file exists
    // when the path is returned.
    std::ofstream(path) << "text";
    return path;
  }
  // The arguments that the probe application received since SetUp.
  std::vector<std::string> launched(std::size_t count) {
    // Polls up to 10 s for count new calls. It returns whatever arrived since SetUp even on
    // timeout, so the failing comparison shows what came. min guards against a list shorter than
    // before_.
    std::vector<std::string> calls;
    t::pumpUntil(
        [&] {
          calls = t::probeCalls();
          return calls.size() >= before_ + count;
        },
        10s);
    return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(std::min(before_, calls.size())),
                                    calls.end());
  }

  std::unique_ptr<platform::Shell> shell_;
  std::string dir_;
  std::size_t before_ = 0;
};

TEST_F(ShellTest, OpenExternalTakesOnlyAbsoluteURLs) {
  // Every one of these is refused: empty, relative, no scheme, an embedded space, a bare path, a
  // newline, and a leading space.
  for (const std::string url :
       {"", "relative/page", "www.example.com", "http://exa mple.com", "/abs/path", "http://a\nb", " http://x"}) {
    EXPECT_EQ(errorOf(shell_->OpenExternal(url)), "wexa: cannot open " + url + ": not an absolute URL");
  }
}

TEST_F(ShellTest, OpenExternalLaunchesTheSchemesApplication) {
  // The probe application handles the wexa-probe scheme and receives the URL unchanged as one
  // argument, with $(id) left unexpanded.
  EXPECT_EQ(errorOf(shell_->OpenExternal("wexa-probe:hello?x=1&y=$(id)")), "");
  EXPECT_EQ(launched(1), std::vector<std::string>{"wexa-probe:hello?x=1&y=$(id)"});
  // A scheme with no handler fails with a detail after the fixed prefix; EXPECT_GT checks that the
  // detail is not empty.
  const std::string error = errorOf(shell_->OpenExternal("wexa-unhandled:x"));
  EXPECT_TRUE(startsWith(error, "wexa: cannot open wexa-unhandled:x: ")) << error;
  EXPECT_GT(error.size(), std::string("wexa: cannot open wexa-unhandled:x: ").size());
}

TEST_F(ShellTest, OpenPathOpensExistingPathsOnly) {
  // An empty path and a missing file are refused, each with a fixed message.
  EXPECT_EQ(errorOf(shell_->OpenPath("")), "wexa: cannot open an empty path");
  EXPECT_EQ(errorOf(shell_->OpenPath(dir_ + "/missing.txt")),
            "wexa: cannot open " + dir_ + "/missing.txt: no such file");
  // Shell syntax in a name is just a name.
  const std::string odd = file("a b;$(touch pwned).txt");
  EXPECT_EQ(errorOf(shell_->OpenPath(odd)), "");
  EXPECT_EQ(errorOf(shell_->OpenPath(dir_)), "");
  // GIO hands local files to the application as paths.
  EXPECT_EQ(launched(2), (std::vector<std::string>{odd, dir_}));
  // No file named pwned exists in the folder or the current directory, so the command in the name
  // never ran.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(ShellTest, ShowItemInFolderOpensTheFolderWithoutAFileManager) {
  // The sandbox has no session bus: the containing folder is opened.
  std::filesystem::create_directories(dir_ + "/inner");
  // The probe receives the item's containing folder, not the item.
  shell_->ShowItemInFolder(file("inner/item.txt"));
  EXPECT_EQ(launched(1), std::vector<std::string>{dir_ + "/inner"});
}

TEST_F(ShellTest, TrashItemMovesToTheTrash) {
  const std::string victim = file("victim.txt");
  EXPECT_EQ(errorOf(shell_->TrashItem(victim)), "");
  EXPECT_FALSE(std::filesystem::exists(victim));
  // The item lands in the sandbox's XDG data folder using the freedesktop trash layout: the file
  // under files/ and its record under info/ with .trashinfo appended.
  EXPECT_TRUE(std::filesystem::exists(t::sandboxRoot() + "/data/Trash/files/victim.txt"));
  EXPECT_TRUE(std::filesystem::exists(t::sandboxRoot() + "/data/Trash/info/victim.txt.trashinfo"));

  const std::string missing = dir_ + "/missing.txt";
  const std::string error = errorOf(shell_->TrashItem(missing));
  // A missing file fails with a fixed prefix followed by a detail.
  EXPECT_TRUE(startsWith(error, "wexa: cannot move " + missing + " to the trash: ")) << error;
  EXPECT_EQ(errorOf(shell_->TrashItem("")), "wexa: cannot move an empty path to the trash");
  // The failed calls must leave the test's own folder in place.
  EXPECT_TRUE(std::filesystem::exists(dir_)) << "the working folder must never go";
}

// ---------------------------------------------------------------- power

TEST(Power, WithoutBusesThereIsNothingToHoldOrWatch) {
  std::vector<std::string> events;
  // Every event the power service reports is recorded here.
  auto power = newPower([&events](const std::string& e) { events.push_back(e); });
  // Both holding and releasing convert to false when no bus is available.
  EXPECT_FALSE(static_cast<bool>(power->KeepAwake(true, "rendering")));
  EXPECT_FALSE(static_cast<bool>(power->KeepAwake(false, "rendering")));
  EXPECT_EQ(power->IdleTime(), std::chrono::nanoseconds(0));
  // Watch is called twice in a row; repeating it must do no harm.
  power->Watch();
  power->Watch();
  // The predicate is never true, so this just pumps the main loop for 100 ms to let any event
  // arrive.
  t::pumpUntil([] { return false; }, 100ms);
  EXPECT_TRUE(events.empty());
}

// ---------------------------------------------------------------- application

class AppControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogs_ = newDialogs("Wexa Test");
    // Three test windows fill every slot. open() lists only the slots that are still set, so
    // resetting a slot acts as closing that window.
    for (auto& w : windows_) w = std::make_unique<t::TestWindow>();
    // The controller asks the lambda for the current window list each time, rather than receiving
    // a fixed list.
    app_ = newAppController(WindowList{[this] { return open(); }}, *dialogs_, launcher_,
                            AppSetup{"Wexa Test", "org.wexa.Test", {}, {}});
  }
  std::vector<platform::Window*> open() {
    std::vector<platform::Window*> out;
    for (auto& w : windows_) {
      if (w) out.push_back(w.get());
    }
    return out;
  }

  std::unique_ptr<platform::Dialogs> dialogs_;
  // Records what the controller sets on the launcher, so tests can read its urgency and count.
  LauncherEntry launcher_{"org.wexa.Test"};
  std::unique_ptr<t::TestWindow> windows_[3];
  std::unique_ptr<platform::AppController> app_;
};

TEST_F(AppControllerTest, HideRemembersTheVisibleWindowsForUnhide) {
  // Windows 0 and 2 are shown; window 1 stays hidden throughout.
  windows_[0]->Show();
  windows_[2]->Show();
  EXPECT_FALSE(app_->IsHidden());
  app_->Hide();
  EXPECT_TRUE(app_->IsHidden());
  for (auto& w : windows_) EXPECT_FALSE(w->IsVisible());
  app_->Unhide();
  EXPECT_FALSE(app_->IsHidden());
  EXPECT_TRUE(windows_[0]->IsVisible());
  // Window 1 was already hidden before Hide, so Unhide must not show it.
  EXPECT_FALSE(windows_[1]->IsVisible()) << "was not hidden by Hide";
  EXPECT_TRUE(windows_[2]->IsVisible());
  // Unhide restores a window with ShowInactive rather than Show.
  EXPECT_EQ(windows_[0]->calls, (std::vector<std::string>{"Show", "Hide", "ShowInactive"}));
}

TEST_F(AppControllerTest, SecondHideForgetsTheFirst) {
  windows_[1]->Show();
  app_->Hide();
  // The second Hide finds nothing visible and records an empty set, so IsHidden turns false and
  // Unhide has nothing to restore.
  app_->Hide();  // nothing visible any more: forgets window 1
  EXPECT_FALSE(app_->IsHidden());
  app_->Unhide();
  EXPECT_FALSE(windows_[1]->IsVisible());
}

TEST_F(AppControllerTest, UnhideSkipsClosedWindows) {
  windows_[0]->Show();
  windows_[1]->Show();
  app_->Hide();
  // Resetting the slot destroys the window, and open() stops listing it; Unhide must cope with its
  // absence.
  windows_[0].reset();  // closed while hidden
  app_->Unhide();
  EXPECT_TRUE(windows_[1]->IsVisible());
  EXPECT_FALSE(app_->IsHidden());
}

TEST_F(AppControllerTest, ActivateFocusesTheFirstVisibleWindow) {
  // With no visible window, Activate calls nothing on any window.
  app_->Activate();
  for (auto& w : windows_) EXPECT_TRUE(w->calls.empty());
  windows_[1]->Show();
  windows_[2]->Show();
  app_->Activate();
  // Only the first visible window in list order gets Focus; window 2 gets no further calls.
  EXPECT_EQ(windows_[1]->calls, (std::vector<std::string>{"Show", "Focus"}));
  EXPECT_EQ(windows_[2]->calls, std::vector<std::string>{"Show"});
}

TEST_F(AppControllerTest, BounceSetsAndCancelClearsTheUrgencyHint) {
  // Bounce returns the request id 1 and sets the urgency hint on every window, shown or not, plus
  // the launcher's urgency.
  EXPECT_EQ(app_->Bounce(true), 1);
  for (auto& w : windows_) EXPECT_TRUE(gtk_window_get_urgency_hint(w->gtk()));
  EXPECT_TRUE(launcher_.state().urgent);
  app_->CancelBounce(1);
  for (auto& w : windows_) EXPECT_FALSE(gtk_window_get_urgency_hint(w->gtk()));
  EXPECT_FALSE(launcher_.state().urgent);
  // After the cancel, a non-critical bounce also returns 1 and sets the hint again.
  EXPECT_EQ(app_->Bounce(false), 1);
  EXPECT_TRUE(gtk_window_get_urgency_hint(windows_[0]->gtk()));
}

TEST_F(AppControllerTest, BadgeIsKeptAndCountedInTheLauncher) {
  EXPECT_EQ(app_->Badge(), "");
  // A numeric badge also becomes the launcher count. A non-numeric one clears the count to nullopt
  // while Badge keeps the text.
  app_->SetBadge("3");
  EXPECT_EQ(app_->Badge(), "3");
  EXPECT_EQ(launcher_.state().count, 3);
  app_->SetBadge("new");
  EXPECT_EQ(app_->Badge(), "new");
  EXPECT_EQ(launcher_.state().count, std::nullopt);
}

TEST_F(AppControllerTest, DockIconGoesToEveryWindowAndBadBytesAreRefused) {
  // One 16x16 PNG becomes the icon of every window and the GTK default icon.
  EXPECT_EQ(errorOf(app_->SetDockIcon(samplePNG(16, 16))), "");
  for (auto& w : windows_) {
    GdkPixbuf* icon = gtk_window_get_icon(w->gtk());
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 16);
  }
  // The returned list is a copy that is freed with g_list_free; its pixbufs are not unreffed.
  GList* defaults = gtk_window_get_default_icon_list();  // what windows made later get
  ASSERT_EQ(g_list_length(defaults), 1u);
  EXPECT_EQ(gdk_pixbuf_get_width(GDK_PIXBUF(defaults->data)), 16);
  g_list_free(defaults);
  // Bytes that are not a PNG are refused with the usual prefix.
  const std::string error = errorOf(app_->SetDockIcon(Bytes{1, 2, 3}));
  EXPECT_TRUE(startsWith(error, "wexa: invalid PNG image: ")) << error;
  EXPECT_EQ(gdk_pixbuf_get_width(gtk_window_get_icon(windows_[0]->gtk())), 16) << "the old icon stays";
}

TEST_F(AppControllerTest, AboutPanelIsAMessageBox) {
  app_->ShowAboutPanel({"Terravo", "1.2", "77", "(c) The team", "Thanks"});
  GtkMessageDialog* d = t::waitForMessageDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(d))), "About Terravo");
  gchar* text = nullptr;
  g_object_get(d, "text", &text, nullptr);
  EXPECT_STREQ(text, "Terravo");
  g_free(text);
  EXPECT_EQ(t::secondaryText(d), "1.2 (77)\n(c) The team\nThanks");
  EXPECT_EQ(t::buttonLabels(GTK_DIALOG(d)), std::vector<std::string>{"OK"});
  // The about box has no parent window.
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d)), nullptr);
  EXPECT_TRUE(t::pressButton(GTK_DIALOG(d), "OK"));
  // After OK, the message dialog must disappear within 5 s.
  EXPECT_TRUE(t::pumpUntil([] { return t::findMessageDialog() == nullptr; }, 5s));
}

TEST_F(AppControllerTest, NeverAPackageAndNoWebDataWithoutAWebContext) {
  // Not packaged, and every identity string is empty.
  const auto [info, packaged] = app_->Package();
  EXPECT_FALSE(packaged);
  EXPECT_EQ(info.Name + info.Version + info.Identifier, "");
  std::optional<std::optional<Error>> cleared;
  // The ASSERT right after the call shows the callback ran before ClearBrowsingData returned. The
  // outer optional means the callback ran; the inner one carries the error.
  app_->ClearBrowsingData([&cleared](std::optional<Error> e) { cleared = std::move(e); });
  ASSERT_TRUE(cleared.has_value());
  ASSERT_TRUE(cleared->has_value());
  EXPECT_EQ((*cleared)->message(), "wexa: clearing browsing data needs a web context");
}

TEST_F(AppControllerTest, LocaleComesFromTheLocaleInForceOrTheEnvironment) {
  struct Case {
    const char* locale;  // set with setlocale for LC_MESSAGES
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* tag;
  };
  // Traces: C locale with LANG de_DE.UTF-8 gives de-DE, dropping the encoding and turning _ into
  // -. LC_ALL beats both LC_MESSAGES and LANG, giving pt-BR. The @latin modifier becomes the
  // script Latn. With nothing usable, including C.UTF-8 and POSIX, the result is en-US.
  const Case cases[] = {
      {"C", "", "", "de_DE.UTF-8", "de-DE"},          {"C", "pt_BR", "fr_FR", "de_DE", "pt-BR"},
      {"POSIX", "", "sr_RS@latin", "", "sr-Latn-RS"}, {"C", "", "", "", "en-US"},
      {"C", "C.UTF-8", "", "POSIX", "en-US"},
  };
  // Copied into a string because a later setlocale call may overwrite the returned text. The copy
  // is restored after the loop.
  const std::string saved = std::setlocale(LC_MESSAGES, nullptr);
  for (const Case& c : cases) {
    std::setlocale(LC_MESSAGES, c.locale);
    ::setenv("LC_ALL", c.lcAll, 1);
    ::setenv("LC_MESSAGES", c.lcMessages, 1);
    ::setenv("LANG", c.lang, 1);
    EXPECT_EQ(app_->Locale(), c.tag) << c.lcAll << "|" << c.lcMessages << "|" << c.lang;
  }
  std::setlocale(LC_MESSAGES, saved.c_str());
}

}  // namespace
}  // namespace wexa::gtk
