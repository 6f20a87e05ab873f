// Registry access shared by the backend's services: reading a value as text,
// raw bytes or a 32-bit number, writing a text value, and deleting a value
// or a whole key. Key paths and value names are UTF-8; an empty value name
// means the key's default value. Reads treat every failure as "not present".
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wexa/error.hpp"

namespace wexa::windows {

// A value's data decoded as UTF-16 text up to its first NUL,
// or none when the key or value cannot be read.
std::optional<std::string> regGet(HKEY hive, std::string_view key, std::string_view value);

// The raw data of a value of any type, or none.
std::optional<std::vector<std::uint8_t>> regGetBytes(HKEY hive, std::string_view key, std::string_view value);

// A text value (REG_SZ or REG_EXPAND_SZ, unexpanded) up to its first NUL,
// read through the 64-bit view of the registry, whatever the program's
// own width.
std::optional<std::string> regString(HKEY hive, std::string_view key, std::string_view value);

// A 32-bit number value (REG_DWORD), or none.
std::optional<std::uint32_t> regDWORD(HKEY hive, std::string_view key, std::string_view value);

// Creates the key when needed and writes the text as a REG_SZ value. The
// text must not contain NUL characters.
Result<void> regSet(HKEY hive, std::string_view key, std::string_view value, std::string_view text);

// Deletes one value; a missing key or value is not an error.
Result<void> regDeleteValue(HKEY hive, std::string_view key, std::string_view value);

// Deletes a key with all its subkeys and values; a missing key is not an
// error.
Result<void> regDeleteTree(HKEY hive, std::string_view key);

}  // namespace wexa::windows
