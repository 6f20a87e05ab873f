// Tests of the application controller on real windows whose web views come
// from the fake runtime: hiding and showing the application's windows,
// activation, the about box, locale and package identity, clearing browsing
// data, and the current user's registry entries for URL schemes and start at
// login (each test under names of its own, removed afterwards).
#include "wexa/internal/windows/app_controller.hpp"

#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/internal/windows/com.hpp"
#include "wexa/internal/windows/registry.hpp"
#include "wexa/internal/windows/testing/registry_fixture.hpp"
#include "wexa/internal/windows/testing/webview_fixture.hpp"

namespace {

namespace win32 = wexa::windows::win32;
namespace platform = wexa::platform;
using namespace wexa::windows;
using wexa::windows::wvtest::RecordingWindow;
using wexa::windows::wvtest::WebViewTest;

// The tests read window state from the system through these user32 entry points, so they check
// what the controller did to the real windows rather than what the window objects report about
// themselves.
const win32::Proc<decltype(::IsWindowVisible)> IsWindowVisible{L"user32.dll", "IsWindowVisible"};
const win32::Proc<decltype(::GetForegroundWindow)> GetForegroundWindow{L"user32.dll", "GetForegroundWindow"};
using wexa::windows::regtest::RegDeleteKeyValueW;
using wexa::windows::regtest::RegDeleteTreeW;
using wexa::windows::regtest::uniqueName;

// The narrow form of the resolved program path; every expected registry string below is built from
// it, so the comparisons match what the controller wrote for this same program.
std::string exe() { return win32::narrow(resolvedExecutablePath()); }

class AppControllerTest : public WebViewTest {
 protected:
  // The controller is the backend's own, so it sees every window the fixture opened through that
  // backend.
  platform::AppController& app() { return backend.App(); }

  // A visible window whose web view is set up.
  window& shown(RecordingWindow& events) {
    // ready() gives a window whose web view is set up; pump() then processes the messages that
    // Show caused, so visibility is settled before a test reads it.
    window& w = ready(events);
    w.Show();
    pump();
    return w;
  }
};

// ---------------------------------------------------------------- hiding and activation

TEST_F(AppControllerTest, HideRemembersVisibleWindowsAndUnhideShowsThemOnly) {
  // Two visible windows and one that is never shown: Hide must remember only the windows visible
  // at that moment.
  window& a = shown(recorder());
  window& b = shown(recorder());
  window& never = ready(recorder());  // never shown
  ASSERT_TRUE(a.IsVisible() && b.IsVisible());
  ASSERT_FALSE(never.IsVisible());

  EXPECT_FALSE(app().IsHidden());
  // Hide hides each visible window and keeps a list of them; IsHidden is true while that list is
  // not empty.
  app().Hide();
  EXPECT_TRUE(app().IsHidden());
  EXPECT_FALSE(IsWindowVisible(a.hwnd));
  EXPECT_FALSE(IsWindowVisible(b.hwnd));

  app().Unhide();
  EXPECT_FALSE(app().IsHidden());
  EXPECT_TRUE(IsWindowVisible(a.hwnd));
  EXPECT_TRUE(IsWindowVisible(b.hwnd));
  EXPECT_FALSE(IsWindowVisible(never.hwnd));  // it was not visible when hiding
}

TEST_F(AppControllerTest, HideTwiceForgetsTheFirstSoUnhideShowsNothing) {
  window& a = shown(recorder());
  app().Hide();
  app().Hide();  // nothing is visible now: the list is empty
  // IsHidden follows the remembered list, not the number of Hide calls: the second Hide found no
  // visible window and replaced the list with an empty one, so a is lost to Unhide.
  EXPECT_FALSE(app().IsHidden());
  app().Unhide();
  EXPECT_FALSE(IsWindowVisible(a.hwnd));
}

TEST_F(AppControllerTest, AWindowClosedWhileHiddenIsForgotten) {
  window& a = shown(recorder());
  window& b = shown(recorder());
  app().Hide();
  // backend.hidden is the remembered list; both windows were visible, so both are in it.
  ASSERT_EQ(backend.hidden.size(), 2u);
  b.Close();
  pump();
  ASSERT_TRUE(b.closed);
  // Closing b removes its entry while the application is hidden, so Unhide later shows only a.
  EXPECT_EQ(backend.hidden, std::vector<window*>{&a});
  app().Unhide();
  EXPECT_TRUE(IsWindowVisible(a.hwnd));
  EXPECT_FALSE(app().IsHidden());
}

TEST_F(AppControllerTest, UnhideDoesNotActivate) {
  window& a = shown(recorder());
  window& b = shown(recorder());
  // Focus then pump, so the system has made b the foreground window before the assertion reads it.
  b.Focus();
  pump();
  ASSERT_EQ(GetForegroundWindow(), b.hwnd);
  app().Hide();
  b.Show();  // b is the foreground window again
  pump();
  ASSERT_EQ(GetForegroundWindow(), b.hwnd);
  // Unhide shows a again without activating it, so b stays in front.
  app().Unhide();
  pump();
  EXPECT_TRUE(IsWindowVisible(a.hwnd));
  EXPECT_EQ(GetForegroundWindow(), b.hwnd);
}

TEST_F(AppControllerTest, ActivateFocusesTheFirstVisibleWindow) {
  window& hiddenOne = ready(recorder());
  shown(recorder());
  shown(recorder());
  // The visible windows in the backend's order; the last one is in front.
  std::vector<window*> visible;
  // Collects the visible windows in the backend's iteration order; the hidden window is skipped.
  for (const auto& [hwnd, w] : backend.windows) {
    if (w->IsVisible()) visible.push_back(w);
  }
  ASSERT_EQ(visible.size(), 2u);
  // The second visible window is put in front, so Activate must move focus to visible[0] to show
  // that it picks the first visible window rather than keeping the front one.
  visible[1]->Focus();
  pump();
  ASSERT_EQ(GetForegroundWindow(), visible[1]->hwnd);
  app().Activate();
  pump();
  EXPECT_EQ(GetForegroundWindow(), visible[0]->hwnd);
  EXPECT_FALSE(IsWindowVisible(hiddenOne.hwnd));

  // Nothing visible: nothing is shown.
  for (window* w : visible) w->Hide();
  // With every window hidden, Activate shows none of them.
  app().Activate();
  pump();
  for (const auto& [hwnd, w] : backend.windows) EXPECT_FALSE(IsWindowVisible(hwnd));
}

// The badge is only stored and read back; an empty string clears it.
TEST_F(AppControllerTest, BadgeIsStoredAndAttentionRequestsAnswerOne) {
  EXPECT_EQ(app().Badge(), "");
  app().SetBadge("3");
  EXPECT_EQ(app().Badge(), "3");
  app().SetBadge("");
  EXPECT_EQ(app().Badge(), "");
  shown(recorder());
  // Bounce answers 1 for both its modes once a window is shown, and CancelBounce accepts that id
  // without failing.
  EXPECT_EQ(app().Bounce(true), 1);
  EXPECT_EQ(app().Bounce(false), 1);
  app().CancelBounce(1);
}

TEST_F(AppControllerTest, TheApplicationIconIsNotAvailableYet) {
  // SetDockIcon returns an error result whatever the image bytes are.
  const auto r = app().SetDockIcon({0x89, 'P', 'N', 'G'});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "wexa: the application icon is not available on this platform yet");
}

// ---------------------------------------------------------------- about box, locale, package

TEST(AboutPanel, MessageBoxOptions) {
  struct Case {
    platform::AboutPanelOptions in;
    std::string detail;
  };
  const Case cases[] = {
      {{"Terravo", "0.2.0", "", "", ""}, "0.2.0"},
      {{"Terravo", "0.2.0", "build 7", "", ""}, "0.2.0 (build 7)"},
      {{"Terravo", "0.2.0", "", "(c) 2026 Someone", ""}, "0.2.0\n(c) 2026 Someone"},
      {{"Terravo", "0.2.0", "", "", "Thanks to all"}, "0.2.0\nThanks to all"},
      {{"Terravo", "0.2.0", "b7", "(c) X", "Y"}, "0.2.0 (b7)\n(c) X\nY"},
      {{"Terravo", "", "", "", ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    // Each case must also give an info box titled "About " plus the name, the name as message, a
    // single OK button and no checkbox.
    const platform::MessageBoxOptions m = aboutMessage(c.in);
    EXPECT_EQ(m.Type, "info");
    EXPECT_EQ(m.Title, "About Terravo");
    EXPECT_EQ(m.Message, "Terravo");
    EXPECT_EQ(m.Detail, c.detail);
    EXPECT_EQ(m.Buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(m.CheckboxLabel.empty());
  }
}

TEST_F(AppControllerTest, LocaleIsALanguageTag) {
  // Only the form of the tag is checked, since its value depends on the machine: not empty,
  // bounded in length, no NUL, hyphen-separated.
  const std::string locale = app().Locale();
  ASSERT_FALSE(locale.empty());
  EXPECT_LT(locale.size(), 85u);
  EXPECT_EQ(locale.find('\0'), std::string::npos);
  EXPECT_EQ(locale.find('_'), std::string::npos) << locale;  // "en-US", not "en_US"
}

TEST_F(AppControllerTest, PackageNeedsTheIdentifierString) {
  // This test program has no version resource.
  const auto [info, ok] = app().Package();
  // Without a version resource Package reports not ok and leaves every field empty.
  EXPECT_FALSE(ok);
  EXPECT_EQ(info.Name, "");
  EXPECT_EQ(info.Version, "");
  EXPECT_EQ(info.Identifier, "");

  // The folder of the test program, up to and including the last backslash: C:\b\t.exe gives
  // C:\b\; the helper DLLs are looked up there.
  const std::wstring folder = resolvedExecutablePath().substr(0, resolvedExecutablePath().find_last_of(L'\\') + 1);
  // A helper DLL whose version resource carries the identifier string, so packageOf returns all
  // three fields.
  const std::optional<platform::PackageInfo> identified = packageOf(folder + L"wexa_test_versioned_identified.dll");
  ASSERT_TRUE(identified);
  EXPECT_EQ(identified->Name, "Wexa Versioned");
  EXPECT_EQ(identified->Version, "1.2.3-test");
  EXPECT_EQ(identified->Identifier, "com.example.wexa.versioned");
  // A version resource without the identifier is not a package.
  EXPECT_FALSE(packageOf(folder + L"wexa_test_versioned_unidentified.dll"));
  // A file that does not exist also gives none rather than an error.
  EXPECT_FALSE(packageOf(folder + L"no such file.dll"));
}

TEST(ExecutablePath, IsThisProgram) {
  std::wstring reported(32768, L'\0');
  // GetModuleFileNameW returns the number of characters written, so the resize trims the buffer to
  // the reported path.
  reported.resize(::GetModuleFileNameW(nullptr, reported.data(), static_cast<DWORD>(reported.size())));
  const std::wstring path = resolvedExecutablePath();
  // The ordinal comparison ignores letter case, so only a different path fails, not a different
  // spelling of the same one.
  EXPECT_EQ(::CompareStringOrdinal(path.c_str(), -1, reported.c_str(), -1, TRUE), CSTR_EQUAL)
      << win32::narrow(path) << " vs " << win32::narrow(reported);
  // The long-path prefix the resolution adds must have been stripped.
  EXPECT_FALSE(path.starts_with(L"\\\\?\\"));
}

TEST(Commands, OpenAndLogin) {
  // The program path is quoted so spaces in it stay part of one path, and %1 is quoted so a URL
  // with spaces arrives as one argument.
  EXPECT_EQ(openCommand("C:\\Apps\\My App\\app.exe"), "\"C:\\Apps\\My App\\app.exe\" \"%1\"");
  EXPECT_EQ(loginCommand("C:\\a.exe", "--wexa-opened-at-login"), "\"C:\\a.exe\" --wexa-opened-at-login");
  // Empty arguments still leave the separating space after the quoted path.
  EXPECT_EQ(loginCommand("C:\\a.exe", ""), "\"C:\\a.exe\" ");
}

TEST(ExecutablePath, LongPrefixesAreStripped) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"\\\\?\\C:\\x", L"C:\\x"},
      {L"\\\\?\\UNC\\server\\share\\x", L"\\\\server\\share\\x"},
      {L"C:\\Program Files\\app.exe", L"C:\\Program Files\\app.exe"},
      {L"\\\\server\\share\\x", L"\\\\server\\share\\x"},
      {L"\\\\.\\C:\\x", L"\\\\.\\C:\\x"},  // a device path is left as it is
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutLongPrefix(c.in), c.out) << win32::narrow(c.in);
}

// ---------------------------------------------------------------- browsing data

// The completion of ClearBrowsingData, once it arrives.
struct Completion {
  // Counted so that a test can tell a completion that never came from one that came twice.
  int calls = 0;
  std::optional<wexa::Error> error;
  // The callback captures this, so the Completion must outlive it; every test keeps it alive until
  // after pump().
  std::function<void(std::optional<wexa::Error>)> fn() {
    return [this](std::optional<wexa::Error> e) {
      ++calls;
      error = std::move(e);
    };
  }
  // "ok" on success, so a failing comparison prints the error text instead of an empty optional.
  std::string text() const { return error ? error->message() : "ok"; }
};

TEST_F(AppControllerTest, ClearBrowsingDataNeedsAWindowWithAWebView) {
  Completion none;
  // With no window at all the completion runs before ClearBrowsingData returns, carrying the
  // error.
  app().ClearBrowsingData(none.fn());
  EXPECT_EQ(none.calls, 1);
  EXPECT_EQ(none.text(), "wexa: clearing browsing data needs an open window");

  // A window whose web view is not created yet does not count.
  window& w = open(wvtest::webViewOptions(), recorder());
  ASSERT_EQ(w.webview, nullptr);
  Completion early;
  app().ClearBrowsingData(early.fn());
  EXPECT_EQ(early.text(), "wexa: clearing browsing data needs an open window");
  pump();
}

TEST_F(AppControllerTest, ClearBrowsingDataThroughTheProfile) {
  ready(recorder());
  // Counts of live fake objects and handlers before the call, compared afterwards to find
  // references that are never released.
  const long live = fakeWebView2_liveObjects();
  const std::size_t callbacks = liveHandlers();
  Completion done;
  app().ClearBrowsingData(done.fn());
  // The fake runtime completes later, so nothing has run until the queue is pumped.
  EXPECT_EQ(done.calls, 0);  // the runtime completes later
  pump();
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(done.text(), "ok");
  // The profile is fetched once and only its ClearBrowsingDataAll is called.
  EXPECT_EQ(journal("Profile."), std::vector<std::string>{"Profile.ClearBrowsingDataAll()"});
  EXPECT_EQ(journal("WebView.get_Profile").size(), 1u);
  // Every reference taken is given back (the profile stays with its web view).
  EXPECT_LE(fakeWebView2_liveObjects(), live + 1);
  EXPECT_EQ(liveHandlers(), callbacks);
}

TEST_F(AppControllerTest, ClearBrowsingDataFailures) {
  struct Case {
    const char* name;
    const GUID* declined;  // an interface the runtime lacks
    HRESULT call, completion;
    std::string want;
  };
  // A missing ICoreWebView2_13 or Profile2 interface gives the newer-runtime error without any
  // call; a failing call or completion gives its HRESULT in hex, E_FAIL as 0x80004005.
  const Case cases[] = {
      {"no _13", &IID_ICoreWebView2_13, S_OK, S_OK, "wexa: clearing browsing data needs a newer WebView2 Runtime"},
      {"no Profile2", &IID_ICoreWebView2Profile2, S_OK, S_OK,
       "wexa: clearing browsing data needs a newer WebView2 Runtime"},
      {"completion fails", nullptr, S_OK, E_FAIL, "wexa: clearing browsing data failed (HRESULT 0x80004005)"},
      {"call fails", nullptr, E_ACCESSDENIED, S_OK, "wexa: clearing browsing data failed (HRESULT 0x80070005)"},
  };
  ready(recorder());
  const std::size_t callbacks = liveHandlers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per case, so a declined interface or a result set by the previous case does not carry
    // over.
    fakeWebView2_reset();
    if (c.declined) fakeWebView2_decline(c.declined);
    fakeWebView2_clearBrowsingDataResult(c.call, c.completion);
    Completion done;
    app().ClearBrowsingData(done.fn());
    pump();
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.text(), c.want);
    // Declined cases never reach ClearBrowsingDataAll.
    EXPECT_EQ(journal("Profile.ClearBrowsingDataAll").size(), c.declined ? 0u : 1u);
    // The completion handler is released on the failure paths too.
    EXPECT_EQ(liveHandlers(), callbacks);
  }
}

// ---------------------------------------------------------------- URL schemes

class URLSchemes : public AppControllerTest {
 protected:
  void SetUp() override {
    AppControllerTest::SetUp();
    // A fresh scheme name per test; the key is deleted first in case an aborted run left it
    // behind.
    scheme = uniqueName("wexa-test");
    key = "Software\\Classes\\" + scheme;
    RegDeleteTreeW(HKEY_CURRENT_USER, win32::u16(key).c_str());
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, win32::u16(key).c_str());
    AppControllerTest::TearDown();
  }
  // The value named `value` under the scheme key plus `sub`, or none when it is absent.
  std::optional<std::string> get(const std::string& sub, const std::string& value) {
    return regGet(HKEY_CURRENT_USER, key + sub, value);
  }

  std::string scheme, key;
};

TEST_F(URLSchemes, RegisterWritesTheSchemeKeys) {
  EXPECT_FALSE(app().IsURLSchemeRegistered(scheme, "", ""));
  // The second argument does not appear in any value written; the third becomes the description.
  ASSERT_TRUE(app().RegisterURLScheme(scheme, "ignored", "Wexa Test Link"));
  // The default value is the description after "URL:", and the empty "URL Protocol" value marks
  // the key as a URL scheme.
  EXPECT_EQ(get("", ""), "URL:Wexa Test Link");
  EXPECT_EQ(get("", "URL Protocol"), "");
  // The icon is the quoted program path with icon index 0.
  EXPECT_EQ(get("\\DefaultIcon", ""), "\"" + exe() + "\",0");
  EXPECT_EQ(get("\\shell\\open\\command", ""), "\"" + exe() + "\" \"%1\"");
  EXPECT_TRUE(app().IsURLSchemeRegistered(scheme, "", ""));

  // Unregistering removes the whole scheme key, including the command subkey.
  ASSERT_TRUE(app().UnregisterURLScheme(scheme, "", ""));
  EXPECT_FALSE(get("", ""));
  EXPECT_FALSE(get("\\shell\\open\\command", ""));
  EXPECT_FALSE(app().IsURLSchemeRegistered(scheme, "", ""));
  // Again: nothing to do.
  EXPECT_TRUE(app().UnregisterURLScheme(scheme, "", ""));
}

TEST_F(URLSchemes, OurCommandIsRecognisedWhateverItsCase) {
  // The command in upper case still counts as ours, so the comparison ignores letter case.
  std::string upper = "\"" + exe() + "\" \"%1\"";
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(regSet(HKEY_CURRENT_USER, key + "\\shell\\open\\command", "", upper));
  EXPECT_TRUE(app().IsURLSchemeRegistered(scheme, "", ""));
}

TEST_F(URLSchemes, AnotherProgramsRegistrationIsLeftAlone) {
  // Commands that are not exactly ours: another program, our program with other arguments, no "%1"
  // and an empty command.
  const std::vector<std::string> commands = {
      "\"C:\\Other\\other.exe\" \"%1\"",
      "\"" + exe() + "\" --other \"%1\"",  // our program, another command
      "\"" + exe() + "\"",
      "",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(regSet(HKEY_CURRENT_USER, key, "", "URL:Other"));
    ASSERT_TRUE(regSet(HKEY_CURRENT_USER, key + "\\shell\\open\\command", "", command));
    // None counts as registered, and unregistering succeeds but leaves the other key and its
    // command untouched.
    EXPECT_FALSE(app().IsURLSchemeRegistered(scheme, "", ""));
    EXPECT_TRUE(app().UnregisterURLScheme(scheme, "", ""));
    EXPECT_EQ(get("", ""), "URL:Other");
    EXPECT_EQ(get("\\shell\\open\\command", ""), command);
  }
}

TEST_F(URLSchemes, NamesThatWouldReachAnotherKeyAreRefused) {
  // A key of ours that looks registered: refused names must not reach it.
  ASSERT_TRUE(regSet(HKEY_CURRENT_USER, key + "\\inner\\shell\\open\\command", "", "\"" + exe() + "\" \"%1\""));
  // Empty, a backslash anywhere, embedded NUL, line feed, tab, DEL and a C1 control in UTF-8 are
  // all refused.
  const std::vector<std::string> names = {
      "",
      scheme + "\\inner",
      "..\\" + scheme,
      scheme + std::string("\0inner", 6),
      scheme + "\n",
      scheme + "\t",
      scheme + "\x7f",
      scheme + "\xC2\x85",  // U+0085, a C1 control
      "\\Software",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    const auto r = app().RegisterURLScheme(name, "", "Hostile");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("wexa: invalid scheme \"")) << r.error().message();
    EXPECT_FALSE(app().IsURLSchemeRegistered(name, "", ""));
    // Unregistering a refused name is an error, unlike unregistering an absent scheme, which
    // succeeds.
    EXPECT_FALSE(app().UnregisterURLScheme(name, "", ""));
  }
  EXPECT_FALSE(get("", ""));  // nothing written to the scheme key
  // The planted key is still there, so no refused name reached it.
  EXPECT_EQ(get("\\inner\\shell\\open\\command", ""), "\"" + exe() + "\" \"%1\"");
}

TEST(RegistryNames, SafeNames) {
  EXPECT_TRUE(safeRegistryName("terravo"));
  EXPECT_TRUE(safeRegistryName("web+my-app.v2"));
  // Non-ASCII UTF-8 outside the control ranges is accepted.
  EXPECT_TRUE(safeRegistryName("Terravo Login \xC3\xA9"));
  EXPECT_FALSE(safeRegistryName(""));
  EXPECT_FALSE(safeRegistryName("a\\b"));
  EXPECT_FALSE(safeRegistryName(std::string("a\0", 2)));
  EXPECT_FALSE(safeRegistryName("a\rb"));
  EXPECT_FALSE(safeRegistryName("\x1b"));
  // A C1 control is refused in its UTF-8 form too.
  EXPECT_FALSE(safeRegistryName("a\xC2\x9F"));
}

// ---------------------------------------------------------------- start at login

class OpenAtLogin : public AppControllerTest {
 protected:
  void SetUp() override {
    AppControllerTest::SetUp();
    // A fresh value name per test, removed before and after from both keys.
    name = uniqueName("WexaTest");
    cleanup();
  }
  void TearDown() override {
    cleanup();
    AppControllerTest::TearDown();
  }
  void cleanup() {
    // Deleting a value that does not exist is harmless here, so cleanup can run before any case.
    for (std::string_view k : {runKey, startupApprovedKey}) {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, win32::u16(k).c_str(), win32::u16(name).c_str());
    }
  }
  // The user's enable/disable record for the item: 12 bytes, the first one given.
  void approve(const std::vector<std::uint8_t>& bytes) {
    // Written raw as REG_BINARY, so a test can store any length, the empty record included.
    wexa::windows::regtest::rawSet(std::string(startupApprovedKey), name, REG_BINARY, bytes.data(),
                                   static_cast<DWORD>(bytes.size()));
  }
  // The command SetOpenAtLogin is expected to write: quoted program path, a space, then the
  // arguments.
  std::string command(const std::string& arguments) { return "\"" + exe() + "\" " + arguments; }

  std::string name;
  const std::string args = "--wexa-opened-at-login";
};

TEST_F(OpenAtLogin, TheRunValueAndTheUsersFlag) {
  struct Case {
    const char* what;
    std::optional<std::string> run;                     // the Run value, if any
    std::optional<std::vector<std::uint8_t>> approved;  // the StartupApproved value, if any
    bool want;
  };
  auto flag = [](std::uint8_t first) {
    std::vector<std::uint8_t> v(12, 0);
    v[0] = first;
    return v;
  };
  // True only when the Run value is our command, compared ignoring letter case, and the user's
  // record is absent, empty or begins with 2; a first byte of 3 or 1 turns it off, and a record
  // alone, without a Run value, never turns it on.
  const Case cases[] = {
      {"no Run value", std::nullopt, std::nullopt, false},
      {"matching", command(args), std::nullopt, true},
      {"matching, enabled by the user (2)", command(args), flag(2), true},
      {"matching, disabled by the user (3)", command(args), flag(3), false},
      {"matching, odd flag (1)", command(args), flag(1), false},
      {"matching, empty flag", command(args), std::vector<std::uint8_t>{}, true},
      {"other letter case", "\"" + exe() + "\" --WEXA-OPENED-AT-LOGIN", std::nullopt, true},
      {"other arguments", command("--other"), std::nullopt, false},
      {"other program", "\"C:\\other.exe\" " + args, std::nullopt, false},
      {"only the flag", std::nullopt, flag(2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cleanup();
    if (c.run) {
      ASSERT_TRUE(regSet(HKEY_CURRENT_USER, runKey, name, *c.run));
    }
    if (c.approved) approve(*c.approved);
    EXPECT_EQ(app().OpenAtLogin(name, "ignored", args), c.want);
  }
  EXPECT_FALSE(app().OpenedAtLogin());
}

TEST_F(OpenAtLogin, EnablingWritesTheCommandAndClearsTheUsersFlag) {
  // A record left from an earlier disable by the user, which would otherwise override the new Run
  // value.
  approve({3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // disabled by the user earlier
  ASSERT_TRUE(app().SetOpenAtLogin(true, name, "ignored", args));
  EXPECT_EQ(regGet(HKEY_CURRENT_USER, runKey, name), command(args));
  // Enabling deletes the user's record, so the item is not left disabled.
  EXPECT_FALSE(regGetBytes(HKEY_CURRENT_USER, startupApprovedKey, name));
  EXPECT_TRUE(app().OpenAtLogin(name, "", args));
}

TEST_F(OpenAtLogin, DisablingRemovesTheValueAndTheUsersFlag) {
  ASSERT_TRUE(app().SetOpenAtLogin(true, name, "", args));
  approve({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Disabling removes the Run value and the user's record together.
  ASSERT_TRUE(app().SetOpenAtLogin(false, name, "", args));
  EXPECT_FALSE(regGet(HKEY_CURRENT_USER, runKey, name));
  EXPECT_FALSE(regGetBytes(HKEY_CURRENT_USER, startupApprovedKey, name));
  EXPECT_FALSE(app().OpenAtLogin(name, "", args));
  // Nothing left to remove: still no error.
  EXPECT_TRUE(app().SetOpenAtLogin(false, name, "", args));
}

TEST_F(OpenAtLogin, NamesThatWouldReachAnotherKeyAreRefused) {
  // Empty, backslash, embedded NUL and newline names are refused by enabling, disabling and the
  // query alike.
  for (const std::string& bad : {std::string(), name + "\\x", name + std::string("\0x", 2), name + "\n"}) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    const auto r = app().SetOpenAtLogin(true, bad, "", args);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("wexa: invalid login item name \"")) << r.error().message();
    EXPECT_FALSE(app().SetOpenAtLogin(false, bad, "", args));
    EXPECT_FALSE(app().OpenAtLogin(bad, "", args));
  }
  // Neither the refused name nor the test's own name was written to the Run key.
  EXPECT_FALSE(regGet(HKEY_CURRENT_USER, runKey, name + "\\x"));
  EXPECT_FALSE(regGet(HKEY_CURRENT_USER, runKey, name));
}

}  // namespace
