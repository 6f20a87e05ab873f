// Tests of the registry access functions against the current user's
// registry: round trips of text, bytes and numbers, values cut at their
// first NUL, values of a wrong size, and deletion of values and trees that
// may be missing. Every test works under a key of its own and removes it.
#include "wexa/internal/windows/registry.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wexa/internal/windows/testing/registry_fixture.hpp"
#include "wexa/internal/windows/win32.hpp"

namespace {

namespace win32 = wexa::windows::win32;
using namespace wexa::windows;
using regtest::RegCloseKey;
using regtest::RegDeleteKeyW;
using regtest::RegDeleteTreeW;
using regtest::RegOpenKeyExW;
using regtest::RegQueryValueExW;
using regtest::uniqueName;

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    key = "Software\\WexaTests\\" + uniqueName("registry");
    RegDeleteTreeW(HKEY_CURRENT_USER, win32::u16(key).c_str());
  }
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, win32::u16(key).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\WexaTests");  // only once empty
  }

  // Writes a value of any type under the test's key.
  void rawSet(const std::string& value, DWORD type, const void* data, DWORD size) {
    regtest::rawSet(key, value, type, data, size);
  }

  // The type and size of a value as the system reports them; false when missing.
  bool rawInfo(const std::string& sub, const std::string& value, DWORD& type, DWORD& size) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, win32::u16(sub).c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) {
      return false;
    }
    const bool found = RegQueryValueExW(k, win32::u16(value).c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    RegCloseKey(k);
    return found;
  }

  std::string key;
};

TEST_F(Registry, TextRoundTripsAsNulTerminatedUtf16) {
  struct Case {
    std::string value, text;
  };
  const Case cases[] = {
      {"", "the default value"},
      {"plain", "C:\\Program Files\\App\\app.exe"},
      {"empty", ""},
      {"unicode \xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(regSet(HKEY_CURRENT_USER, key + "\\sub", c.value, c.text));
    EXPECT_EQ(regGet(HKEY_CURRENT_USER, key + "\\sub", c.value), c.text);
    EXPECT_EQ(regString(HKEY_CURRENT_USER, key + "\\sub", c.value), c.text);
    DWORD type = 0, size = 0;
    ASSERT_TRUE(rawInfo(key + "\\sub", c.value, type, size));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, 2 * (win32::u16(c.text).size() + 1));  // the terminating NUL included
  }
}

TEST_F(Registry, MissingKeysAndValuesAreNotFound) {
  EXPECT_FALSE(regGet(HKEY_CURRENT_USER, key, "x"));
  EXPECT_FALSE(regGetBytes(HKEY_CURRENT_USER, key, "x"));
  EXPECT_FALSE(regDWORD(HKEY_CURRENT_USER, key, "x"));
  ASSERT_TRUE(regSet(HKEY_CURRENT_USER, key, "y", "there"));
  EXPECT_FALSE(regGet(HKEY_CURRENT_USER, key, "x"));
  EXPECT_FALSE(regGet(HKEY_CURRENT_USER, key, ""));  // the default value is not set
}

TEST_F(Registry, TextStopsAtTheFirstNulAndBytesAreRaw) {
  const wchar_t two[] = L"first\0second";  // 13 units with the final NUL
  rawSet("two", REG_SZ, two, sizeof two);
  EXPECT_EQ(regGet(HKEY_CURRENT_USER, key, "two"), "first");
  const std::vector<std::uint8_t> bytes = {3, 0, 0, 0, 0xAB, 0xCD, 0, 0, 0, 0, 0, 0};
  rawSet("approved", REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
  EXPECT_EQ(regGetBytes(HKEY_CURRENT_USER, key, "approved"), bytes);
  rawSet("none", REG_BINARY, nullptr, 0);
  EXPECT_EQ(regGetBytes(HKEY_CURRENT_USER, key, "none"), std::vector<std::uint8_t>{});
  // A text without its terminating NUL is read whole.
  const wchar_t bare[] = {L'a', L'b', L'c'};
  rawSet("bare", REG_SZ, bare, sizeof bare);
  EXPECT_EQ(regGet(HKEY_CURRENT_USER, key, "bare"), "abc");
  // An odd byte count: the last, half a unit, is dropped.
  const char odd[] = {'a', 0, 'b', 0, 'c'};
  rawSet("odd", REG_SZ, odd, sizeof odd);
  EXPECT_EQ(regGet(HKEY_CURRENT_USER, key, "odd"), "ab");
  EXPECT_EQ(regString(HKEY_CURRENT_USER, key, "odd"), "ab");
  rawSet("one byte", REG_SZ, odd, 1);
  EXPECT_EQ(regGet(HKEY_CURRENT_USER, key, "one byte"), "");
}

TEST_F(Registry, NumbersAndStringsByType) {
  const DWORD zero = 0, big = 0xFEDCBA98;
  rawSet("zero", REG_DWORD, &zero, sizeof zero);
  rawSet("big", REG_DWORD, &big, sizeof big);
  ASSERT_TRUE(regSet(HKEY_CURRENT_USER, key, "text", "1"));
  EXPECT_EQ(regDWORD(HKEY_CURRENT_USER, key, "zero"), 0u);
  EXPECT_EQ(regDWORD(HKEY_CURRENT_USER, key, "big"), 0xFEDCBA98u);
  EXPECT_FALSE(regDWORD(HKEY_CURRENT_USER, key, "text"));  // not a number value
  EXPECT_FALSE(regString(HKEY_CURRENT_USER, key, "big"));  // not a text value
  const wchar_t expand[] = L"%TEMP%\\x";
  rawSet("expand", REG_EXPAND_SZ, expand, sizeof expand);
  EXPECT_EQ(regString(HKEY_CURRENT_USER, key, "expand"), "%TEMP%\\x");  // not expanded
  // A number value of another size than four bytes is not read as one.
  const std::uint8_t eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  for (const DWORD size : {0u, 2u, 3u, 5u, 8u}) {
    SCOPED_TRACE(size);
    rawSet("sized", REG_DWORD, eight, size);
    EXPECT_FALSE(regDWORD(HKEY_CURRENT_USER, key, "sized"));
  }
}

TEST_F(Registry, SetRefusesNulInTheText) {
  const auto r = regSet(HKEY_CURRENT_USER, key, "v", std::string("a\0b", 3));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("wexa: cannot write registry value " + key + "\\v"))
      << r.error().message();
  EXPECT_FALSE(regGet(HKEY_CURRENT_USER, key, "v"));
}

TEST_F(Registry, SetReportsAKeyThatCannotBeCreated) {
  // A key path that starts with a backslash is invalid.
  const std::string bad = "\\" + key;
  const auto r = regSet(HKEY_CURRENT_USER, bad, "v", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("wexa: cannot create registry key " + bad + ": ")) << r.error().message();
  ASSERT_NE(r.error().cause(), nullptr);
}

TEST_F(Registry, DeletingWhatIsMissingIsNotAnError) {
  EXPECT_TRUE(regDeleteValue(HKEY_CURRENT_USER, key, "x"));  // no key
  ASSERT_TRUE(regSet(HKEY_CURRENT_USER, key, "y", "1"));
  EXPECT_TRUE(regDeleteValue(HKEY_CURRENT_USER, key, "x"));  // no value
  EXPECT_TRUE(regDeleteTree(HKEY_CURRENT_USER, key + "\\missing"));
}

TEST_F(Registry, DeleteValueAndTree) {
  ASSERT_TRUE(regSet(HKEY_CURRENT_USER, key, "keep", "1"));
  ASSERT_TRUE(regSet(HKEY_CURRENT_USER, key, "drop", "2"));
  ASSERT_TRUE(regSet(HKEY_CURRENT_USER, key + "\\tree\\deep\\deeper", "", "3"));
  ASSERT_TRUE(regSet(HKEY_CURRENT_USER, key + "\\tree", "v", "4"));
  ASSERT_TRUE(regDeleteValue(HKEY_CURRENT_USER, key, "drop"));
  EXPECT_FALSE(regGet(HKEY_CURRENT_USER, key, "drop"));
  EXPECT_EQ(regGet(HKEY_CURRENT_USER, key, "keep"), "1");
  ASSERT_TRUE(regDeleteTree(HKEY_CURRENT_USER, key + "\\tree"));
  EXPECT_FALSE(regGet(HKEY_CURRENT_USER, key + "\\tree\\deep\\deeper", ""));
  EXPECT_FALSE(regGet(HKEY_CURRENT_USER, key + "\\tree", "v"));
  DWORD type = 0, size = 0;
  EXPECT_FALSE(rawInfo(key + "\\tree", "", type, size));
  EXPECT_EQ(regGet(HKEY_CURRENT_USER, key, "keep"), "1");  // the parent stays
}

}  // namespace
