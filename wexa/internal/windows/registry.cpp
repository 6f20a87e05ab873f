// Registry access shared by the backend's services (see registry.hpp).
#include "wexa/internal/windows/registry.hpp"

#include <fmt/format.h>

#include "wexa/internal/windows/app.hpp"

namespace wexa::windows {
namespace {

// Each registry call goes through a win32::Proc that names advapi32.dll and the export, and the
// rest of this file uses these names instead of the global ::Reg functions.
const win32::Proc<decltype(::RegOpenKeyExW)> RegOpenKeyExW{L"advapi32.dll", "RegOpenKeyExW"};
const win32::Proc<decltype(::RegCreateKeyExW)> RegCreateKeyExW{L"advapi32.dll", "RegCreateKeyExW"};
const win32::Proc<decltype(::RegQueryValueExW)> RegQueryValueExW{L"advapi32.dll", "RegQueryValueExW"};
const win32::Proc<decltype(::RegSetValueExW)> RegSetValueExW{L"advapi32.dll", "RegSetValueExW"};
const win32::Proc<decltype(::RegDeleteValueW)> RegDeleteValueW{L"advapi32.dll", "RegDeleteValueW"};
const win32::Proc<decltype(::RegDeleteTreeW)> RegDeleteTreeW{L"advapi32.dll", "RegDeleteTreeW"};
const win32::Proc<decltype(::RegCloseKey)> RegCloseKey{L"advapi32.dll", "RegCloseKey"};

// A failed operation: "wexa: cannot <what>: <the system's text>", wrapping
// the system error.
Result<void> failure(std::string_view what, LSTATUS code) {
  // The status code becomes the system's message text, which is kept as the cause, so a caller
  // sees e.g. "wexa: cannot create registry key Software\X: <text>" with the original error
  // attached.
  Error cause(systemErrorText(static_cast<DWORD>(code)));
  return fail(Error::wrap(fmt::format("wexa: cannot {}: {}", what, cause.message()), cause));
}

// The value's type and data, read in two steps (size, then data); none when
// the key cannot be opened or the value cannot be read.
struct rawValue {
  // The registry type code from the query, such as REG_SZ or REG_DWORD, which callers compare with
  // the type they expect.
  DWORD type = 0;
  std::vector<std::uint8_t> data;
};

// view is added to the access mask: 0 keeps the default view and KEY_WOW64_64KEY forces the 64-bit
// one. The key is opened for queries only and is closed after the loop whatever the result.
std::optional<rawValue> readValue(HKEY hive, std::string_view key, std::string_view value, REGSAM view) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(hive, win32::u16(key).c_str(), 0, KEY_QUERY_VALUE | view, &k) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const std::wstring name = win32::u16(value);
  std::optional<rawValue> out;
  rawValue v;
  DWORD size = 0;
  // The value may grow between the two calls: try again a few times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // This call passes no buffer and only learns the current size in bytes, so a missing value or
    // any error ends the loop with out still empty.
    if (RegQueryValueExW(k, name.c_str(), nullptr, &v.type, nullptr, &size) != ERROR_SUCCESS) break;
    v.data.assign(size, 0);
    const LSTATUS r = RegQueryValueExW(k, name.c_str(), nullptr, &v.type, v.data.data(), &size);
    // The value grew after its size was taken, so the size is asked for again; after three such
    // rounds out stays empty.
    if (r == ERROR_MORE_DATA) continue;
    if (r != ERROR_SUCCESS) break;
    // The second call sets size to the bytes actually written, which may be fewer than the buffer
    // holds.
    v.data.resize(size);
    out = std::move(v);
    break;
  }
  RegCloseKey(k);
  return out;
}

// UTF-16 data up to its first NUL (an odd trailing byte is dropped).
std::string textOf(const std::vector<std::uint8_t>& data) {
  // Two bytes make each unit, so with 5 bytes units has 2 entries and the fifth byte is ignored.
  std::wstring units(data.size() / sizeof(wchar_t), L'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Each unit is built little-endian from a byte pair instead of by casting the buffer, so the
    // vector's alignment does not matter.
    units[i] = static_cast<wchar_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  // The text stops at the first NUL, whether it is the terminator or embedded: "first\0second"
  // gives "first", and data without a NUL is kept whole.
  if (const std::size_t nul = units.find(L'\0'); nul != std::wstring::npos) units.resize(nul);
  return win32::narrow(units);
}

}  // namespace

std::optional<std::string> regGet(HKEY hive, std::string_view key, std::string_view value) {
  // The type is not checked here, so a value of any type is decoded as text, read in the default
  // view.
  const std::optional<rawValue> v = readValue(hive, key, value, 0);
  if (!v) return std::nullopt;
  return textOf(v->data);
}

std::optional<std::vector<std::uint8_t>> regGetBytes(HKEY hive, std::string_view key, std::string_view value) {
  std::optional<rawValue> v = readValue(hive, key, value, 0);
  if (!v) return std::nullopt;
  return std::move(v->data);
}

std::optional<std::string> regString(HKEY hive, std::string_view key, std::string_view value) {
  const std::optional<rawValue> v = readValue(hive, key, value, KEY_WOW64_64KEY);
  // Only the two string types pass, and REG_EXPAND_SZ text keeps its %NAME% references unexpanded.
  if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return std::nullopt;
  return textOf(v->data);
}

std::optional<std::uint32_t> regDWORD(HKEY hive, std::string_view key, std::string_view value) {
  const std::optional<rawValue> v = readValue(hive, key, value, 0);
  // The data must be exactly four bytes, so a REG_DWORD of 0, 3 or 8 bytes is refused. Bytes 98 BA
  // DC FE combine to 0xFEDCBA98.
  if (!v || v->type != REG_DWORD || v->data.size() != 4) return std::nullopt;
  return static_cast<std::uint32_t>(v->data[0]) | static_cast<std::uint32_t>(v->data[1]) << 8 |
         static_cast<std::uint32_t>(v->data[2]) << 16 | static_cast<std::uint32_t>(v->data[3]) << 24;
}

Result<void> regSet(HKEY hive, std::string_view key, std::string_view value, std::string_view text) {
  // A NUL would cut the text short when textOf reads it back, so such text is refused before any
  // key is touched.
  if (text.find('\0') != std::string_view::npos) {
    return fail(fmt::format("wexa: cannot write registry value {}\\{}: the text contains a NUL character", key, value));
  }
  HKEY k = nullptr;
  // The key is opened if it exists and is created otherwise, along with any missing parents.
  if (const LSTATUS r = RegCreateKeyExW(hive, win32::u16(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_SET_VALUE, nullptr, &k, nullptr);
      r != ERROR_SUCCESS) {
    return failure(fmt::format("create registry key {}", key), r);
  }
  const std::wstring units = win32::u16(text);
  // The byte count includes the terminating NUL: "abc" is 3 units plus 1, which makes 8 bytes.
  const DWORD bytes = static_cast<DWORD>((units.size() + 1) * sizeof(wchar_t));
  const LSTATUS r =
      RegSetValueExW(k, win32::u16(value).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(units.c_str()), bytes);
  // The key is closed before the status is checked, so the handle is released on both outcomes.
  RegCloseKey(k);
  if (r != ERROR_SUCCESS) return failure(fmt::format("write registry value {}\\{}", key, value), r);
  return {};
}

Result<void> regDeleteValue(HKEY hive, std::string_view key, std::string_view value) {
  HKEY k = nullptr;
  // A key that cannot be opened is treated as having nothing to delete, and the call succeeds.
  if (RegOpenKeyExW(hive, win32::u16(key).c_str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return {};
  const LSTATUS r = RegDeleteValueW(k, win32::u16(value).c_str());
  RegCloseKey(k);
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) {
    return failure(fmt::format("delete registry value {}\\{}", key, value), r);
  }
  return {};
}

Result<void> regDeleteTree(HKEY hive, std::string_view key) {
  // The path is given relative to the hive, so no key is opened here, and the named key goes with
  // everything beneath it.
  const LSTATUS r = RegDeleteTreeW(hive, win32::u16(key).c_str());
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return failure(fmt::format("delete registry key {}", key), r);
  return {};
}

}  // namespace wexa::windows
