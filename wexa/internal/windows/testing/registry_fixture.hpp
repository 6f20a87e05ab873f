// Registry helpers of the backend's tests: the system functions they call
// directly, names unique to a test, and values written as raw data.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "wexa/internal/windows/win32.hpp"

namespace wexa::windows::regtest {

inline const win32::Proc<decltype(::RegCreateKeyExW)> RegCreateKeyExW{L"advapi32.dll", "RegCreateKeyExW"};
inline const win32::Proc<decltype(::RegSetValueExW)> RegSetValueExW{L"advapi32.dll", "RegSetValueExW"};
inline const win32::Proc<decltype(::RegOpenKeyExW)> RegOpenKeyExW{L"advapi32.dll", "RegOpenKeyExW"};
inline const win32::Proc<decltype(::RegQueryValueExW)> RegQueryValueExW{L"advapi32.dll", "RegQueryValueExW"};
inline const win32::Proc<decltype(::RegDeleteTreeW)> RegDeleteTreeW{L"advapi32.dll", "RegDeleteTreeW"};
inline const win32::Proc<decltype(::RegDeleteKeyW)> RegDeleteKeyW{L"advapi32.dll", "RegDeleteKeyW"};
inline const win32::Proc<decltype(::RegDeleteKeyValueW)> RegDeleteKeyValueW{L"advapi32.dll", "RegDeleteKeyValueW"};
inline const win32::Proc<decltype(::RegCloseKey)> RegCloseKey{L"advapi32.dll", "RegCloseKey"};

// A name of this test run: "<stem>-<process id>-<test name>".
inline std::string uniqueName(const std::string& stem) {
  return stem + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Writes a value of any type under HKEY_CURRENT_USER with the system
// functions themselves, creating the key when needed.
inline void rawSet(const std::string& key, const std::string& value, DWORD type, const void* data, DWORD size) {
  HKEY k = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_CURRENT_USER, win32::u16(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
      ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(k, win32::u16(value).c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(k);
}

}  // namespace wexa::windows::regtest
