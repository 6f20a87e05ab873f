// The Win32 layer: system libraries loaded by full path, lazy function
// lookup, UTF-8/UTF-16 conversion, DPI queries and GUID texts.
#include "wexa/internal/windows/win32.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "wexa/error.hpp"

namespace wexa::windows::win32 {

const std::wstring& systemDirectoryW() {
  static const std::wstring dir = [] {
    wchar_t buf[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
    if (n == 0 || n > MAX_PATH) return std::wstring(L"C:\\Windows\\System32");
    return std::wstring(buf, n);
  }();
  return dir;
}

std::string systemDirectory() { return narrow(systemDirectoryW()); }

std::wstring moduleFileName() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

HMODULE systemLibrary(const wchar_t* file) {
  static std::mutex mu;
  static std::map<std::wstring, HMODULE> loaded;
  const std::lock_guard lock(mu);
  const auto [it, inserted] = loaded.try_emplace(file, nullptr);
  if (inserted) {
    const std::wstring path = systemDirectoryW() + L"\\" + file;
    // The library's own dependencies are looked for in its folder first.
    it->second = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  return it->second;
}

FARPROC lookup(const wchar_t* library, const char* name) {
  HMODULE module = systemLibrary(library);
  return module != nullptr ? ::GetProcAddress(module, name) : nullptr;
}

void missingFunction(const wchar_t* library, const char* name) {
  fatal(fmt::format("wexa: the system function {} of {} is missing", name, wstr(library)));
}

// ---------------------------------------------------------------- UTF-16

namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes one code point at s[i]; an invalid or truncated sequence gives
// U+FFFD and a width of 1, so every bad byte is replaced on its own.
std::pair<char32_t, std::size_t> decodeUTF8(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return {c, 1};
  std::size_t n = 0;
  unsigned char lo = 0x80;  // the range of the second byte
  unsigned char hi = 0xBF;
  char32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // no overlong forms
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {replacement, 1};
  }
  if (i + n > s.size()) return {replacement, 1};
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char b = byte(i + k);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {replacement, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, n};
}

void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::wstring u16(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto [cp, width] = decodeUTF8(text, i);
    i += width;
    if (cp == 0) continue;  // a NUL would end the text early for Win32
    if (cp < 0x10000) {
      out.push_back(static_cast<wchar_t>(cp));
    } else {
      const char32_t v = cp - 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::string narrow(std::wstring_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = static_cast<char16_t>(units[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
      const char32_t next = static_cast<char16_t>(units[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        appendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    appendUTF8(out, (u >= 0xD800 && u <= 0xDFFF) ? replacement : u);
  }
  return out;
}

std::string wstr(const wchar_t* p) { return p != nullptr ? narrow(std::wstring_view(p)) : std::string(); }

std::string takeWstr(wchar_t* p) {
  std::string s = wstr(p);
  if (p != nullptr) CoTaskMemFree(p);
  return s;
}

// ---------------------------------------------------------------- DPI and more

unsigned dpiOf(HWND hwnd) {
  if (hwnd != nullptr && GetDpiForWindow.exists()) {
    if (const UINT dpi = GetDpiForWindow(hwnd); dpi != 0) return dpi;
  }
  if (GetDpiForSystem.exists()) {
    if (const UINT dpi = GetDpiForSystem(); dpi != 0) return dpi;
  }
  return 96;
}

FARPROC commonControl(const char* name) {
  // With version 6 activated (Init), this name resolves to that version.
  // Loaded on every call (the system counts the references), so that a call
  // made before the activation never pins the older version.
  HMODULE module = ::LoadLibraryExW(L"comctl32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module != nullptr ? ::GetProcAddress(module, name) : nullptr;
}

GUID guid(std::string_view text) {
  // The value of the hexadecimal digits in [from, from + count); other
  // characters count as nothing.
  const auto hex = [&](std::size_t from, std::size_t count) {
    std::uint64_t v = 0;
    for (std::size_t i = from; i < from + count && i < text.size(); ++i) {
      const char c = text[i];
      if (c >= '0' && c <= '9') {
        v = (v << 4) | static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v = (v << 4) | static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v = (v << 4) | static_cast<unsigned>(c - 'A' + 10);
      }
    }
    return v;
  };
  GUID g{};
  g.Data1 = static_cast<unsigned long>(hex(0, 8));
  g.Data2 = static_cast<unsigned short>(hex(9, 4));
  g.Data3 = static_cast<unsigned short>(hex(14, 4));
  g.Data4[0] = static_cast<unsigned char>(hex(19, 2));
  g.Data4[1] = static_cast<unsigned char>(hex(21, 2));
  for (std::size_t k = 0; k < 6; ++k) g.Data4[2 + k] = static_cast<unsigned char>(hex(24 + 2 * k, 2));
  return g;
}

}  // namespace wexa::windows::win32
