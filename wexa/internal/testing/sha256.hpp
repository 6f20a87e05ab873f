// SHA-256 of a byte buffer as lower-case hexadecimal, for tests that pin
// output with golden digests. It uses the system's own implementation:
// OpenSSL on Linux, the Windows cryptography API (bcrypt) on Windows.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace wexa::testing {

std::string sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace wexa::testing
