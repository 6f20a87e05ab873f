// Tests of the Win32 layer: system libraries, UTF-16 conversion, GUID texts
// and DPI queries.
#include "wexa/internal/windows/win32.hpp"

#include <cstring>
#include <cwctype>
#include <string>

#include <gtest/gtest.h>

#include "wexa/internal/windows/app.hpp"

namespace {

namespace win32 = wexa::windows::win32;

// ---------------------------------------------------------------- libraries

std::wstring lower(std::wstring s) {
  // Case is folded one unit at a time, so a path the system reports can be compared with the
  // test's own spelling of it.
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// Checks both parts of systemLibrary's contract. A second call returns the same handle, and the
// module's reported path is exactly the system directory joined with the file name.
TEST(Win32Libraries, LoadFromTheSystemDirectoryOnce) {
  const std::wstring dir = lower(win32::systemDirectoryW());
  ASSERT_FALSE(dir.empty());
  for (const wchar_t* file : {L"user32.dll", L"ole32.dll", L"shell32.dll"}) {
    HMODULE module = win32::systemLibrary(file);
    // narrow is used here only to print the file name when the load fails.
    ASSERT_NE(module, nullptr) << win32::narrow(file);
    EXPECT_EQ(win32::systemLibrary(file), module);
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(module, path, MAX_PATH);
    ASSERT_GT(n, 0u);
    // Whole lowercased paths are compared, so a match shows the library came from the system
    // directory and not from some other folder.
    EXPECT_EQ(lower(std::wstring(path, n)), dir + L"\\" + lower(file));
  }
}

// A missing library and a missing function both come back as null and do not end the process. Only
// Proc's call operator treats absence as fatal, which is why the present function is called only
// after exists() passes.
TEST(Win32Libraries, MissingLibrariesAndFunctionsAreNull) {
  EXPECT_EQ(win32::systemLibrary(L"wexa-no-such-library.dll"), nullptr);
  EXPECT_EQ(win32::lookup(L"wexa-no-such-library.dll", "Anything"), nullptr);
  EXPECT_EQ(win32::lookup(L"user32.dll", "WexaNoSuchFunction"), nullptr);
  EXPECT_NE(win32::lookup(L"user32.dll", "PostMessageW"), nullptr);

  // Proc needs only a signature to bind. GetDesktopWindow's is borrowed for a name that does not
  // exist, so exists() is false and calling it would end the process.
  const win32::Proc<decltype(::GetDesktopWindow)> missing{L"user32.dll", "WexaNoSuchFunction"};
  EXPECT_FALSE(missing.exists());
  const win32::Proc<decltype(::GetDesktopWindow)> present{L"user32.dll", "GetDesktopWindow"};
  ASSERT_TRUE(present.exists());
  // A non-null result shows that the address bound on first use was actually called with the
  // borrowed signature.
  EXPECT_NE(present(), nullptr);
}

// commonControl resolves from version 6 of comctl32. A real export is found there and an invented
// name gives null.
TEST(Win32Libraries, CommonControlsByName) {
  EXPECT_NE(win32::commonControl("InitCommonControlsEx"), nullptr);
  EXPECT_EQ(win32::commonControl("WexaNoSuchFunction"), nullptr);
}

// ---------------------------------------------------------------- UTF-16

TEST(Win32Text, UTF8ToUTF16) {
  // Each case pairs input bytes with the exact UTF-16 units expected. In the invalid cases every
  // rejected byte becomes its own U+FFFD, not one replacement for the whole sequence.
  const struct {
    const char* name;
    std::string in;
    std::wstring out;
  } cases[] = {
      {"empty", "", L""},
      {"ASCII", "abc", L"abc"},
      {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", {0xE9, 0x20AC}},
      {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"highest code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
      {"embedded NUL is dropped", std::string("a\0b", 3), L"ab"},
      {"lone continuation byte", "a\x80z", {L'a', 0xFFFD, L'z'}},
      {"truncated sequence: each byte replaced",
       "\xE2\x82"
       "A",
       {0xFFFD, 0xFFFD, L'A'}},
      {"sequence cut at the end", "a\xF0\x9F\x98", {L'a', 0xFFFD, 0xFFFD, 0xFFFD}},
      {"overlong form", "\xC0\xAF", {0xFFFD, 0xFFFD}},
      {"overlong three bytes", "\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"encoded surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"invalid lead bytes", "\xFF\xFE", {0xFFFD, 0xFFFD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring w = win32::u16(c.in);
    EXPECT_EQ(w, c.out);
    // Reads one unit past size() to confirm that c_str() supplies the NUL Win32 calls need.
    EXPECT_EQ(w.c_str()[w.size()], L'\0');
  }
}

// narrow and wstr must agree on every case, since no input contains a NUL. Unpaired surrogates, in
// either order or at the end, each become one U+FFFD, and a valid pair that follows a stray high
// surrogate is still combined.
TEST(Win32Text, UTF16ToUTF8) {
  const struct {
    const char* name;
    std::wstring in;
    std::string out;
  } cases[] = {
      {"empty", L"", ""},
      {"ASCII", L"abc", "abc"},
      {"BMP", {0xE9, 0x20AC}, "\xC3\xA9\xE2\x82\xAC"},
      {"surrogate pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"high surrogate before a letter",
       {0xD83D, L'a'},
       "\xEF\xBF\xBD"
       "a"},
      {"high surrogate at the end", {L'a', 0xD83D}, "a\xEF\xBF\xBD"},
      {"lone low surrogate", {0xDE00}, "\xEF\xBF\xBD"},
      {"pair in the wrong order", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"two high surrogates then a low one", {0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(win32::narrow(c.in), c.out);
    // c_str() gives wstr the NUL-terminated form of the same units.
    EXPECT_EQ(win32::wstr(c.in.c_str()), c.out);
  }
}

// wstr stops at the first NUL, but narrow keeps it because it is given the length: five units give
// five bytes, the zero included.
TEST(Win32Text, NulTerminatedStrings) {
  EXPECT_EQ(win32::wstr(nullptr), "");
  const wchar_t text[] = L"ab\0cd";
  EXPECT_EQ(win32::wstr(text), "ab");  // the text ends at the first NUL
  EXPECT_EQ(win32::narrow(std::wstring_view(text, 5)), std::string("ab\0cd", 5));

  EXPECT_EQ(win32::takeWstr(nullptr), "");
  const std::wstring source = {L'x', 0xD83D, 0xDE00};
  // takeWstr frees with CoTaskMemFree, so the buffer must come from CoTaskMemAlloc, as a COM
  // method's string would. The +1 copies the terminating NUL that wstr needs.
  auto* p = static_cast<wchar_t*>(win32::CoTaskMemAlloc((source.size() + 1) * sizeof(wchar_t)));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, source.c_str(), (source.size() + 1) * sizeof(wchar_t));
  // takeWstr owns the pointer after this call, and the test does not touch it again.
  EXPECT_EQ(win32::takeWstr(p), "x\xF0\x9F\x98\x80");
}

TEST(Win32Text, ValidTextSurvivesTheRoundTrip) {
  // Valid text, including non-ASCII and the highest code point, comes back unchanged through
  // UTF-16. The replacement cases above show why invalid input would not.
  for (const std::string s : {"", "plain", "Grüße, 世界", "\xF0\x9F\x98\x80 and \xF4\x8F\xBF\xBF"}) {
    EXPECT_EQ(win32::narrow(win32::u16(s)), s);
  }
}

// ---------------------------------------------------------------- GUIDs

TEST(Win32Guid, ParsesFixedIdentifiersByPosition) {
  // Data1 to Data3 come from the first three groups and Data4 from the last two, byte by byte.
  // Upper, lower and mixed case hex give the same GUID.
  const struct {
    const char* text;
    GUID want;
  } cases[] = {
      {"00000000-0000-0000-C000-000000000046", {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}},
      {"EA1AFB91-9E28-4B86-90E9-9E9F8A5EEE84",
       {0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEE, 0x84}}},
      {"ea1afb91-9e28-4b86-90e9-9e9f8a5eee84",
       {0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEE, 0x84}}},
      {"94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90",
       {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}}},
      {"FFFFFFFF-ffff-FfFf-0123-456789abcdef",
       {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const GUID g = win32::guid(c.text);
    EXPECT_EQ(g.Data1, c.want.Data1);
    EXPECT_EQ(g.Data2, c.want.Data2);
    EXPECT_EQ(g.Data3, c.want.Data3);
    // Data4 is compared one byte at a time so a failure names its index.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g.Data4[i], c.want.Data4[i]) << "byte " << i;
  }
}

// ---------------------------------------------------------------- DPI

TEST(Win32Dpi, FallsBackFromTheWindowToTheSystem) {
  // With no window, dpiOf must match GetDpiForSystem when the system has it, and 96 otherwise.
  const unsigned system = win32::dpiOf(nullptr);
  EXPECT_GE(system, 96u);
  if (win32::GetDpiForSystem.exists()) {
    EXPECT_EQ(system, win32::GetDpiForSystem());
  } else {
    EXPECT_EQ(system, 96u);
  }
  // A window that no longer exists has no DPI of its own.
  HWND w = wexa::windows::createWindow(0, L"STATIC", "", 0, 0, 0, 10, 10, nullptr);
  ASSERT_NE(w, nullptr);
  const unsigned live = win32::dpiOf(w);
  EXPECT_GE(live, 96u);
  // After this call the handle names no window, so the next query has to fall through to the
  // system DPI.
  win32::DestroyWindow(w);
  EXPECT_EQ(win32::dpiOf(w), system);
}

}  // namespace
