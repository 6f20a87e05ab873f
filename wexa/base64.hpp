// Standard Base64 (RFC 4648, alphabet A–Z a–z 0–9 + /, with "=" padding), the
// form in which byte sequences travel inside JSON. Encoding carries every
// chunk of the channel transport, so it is written for speed: six input bytes
// a step through a table of 4096 two-character pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wexa/error.hpp"

namespace wexa {

// Length of the encoding of n bytes: 4 characters for every started 3 bytes.
constexpr std::size_t base64Length(std::size_t n) noexcept { return (n + 2) / 3 * 4; }

// Writes the base64Length(src.size()) characters of src's encoding at dst.
void encodeBase64(std::span<const std::uint8_t> src, char* dst) noexcept;

// Appends the encoding of src to out.
void appendBase64(std::string& out, std::span<const std::uint8_t> src);

std::string encodeBase64(std::span<const std::uint8_t> src);

// Decodes standard Base64 with padding. Line feeds and carriage returns are
// skipped; any other character outside the alphabet, missing padding or data
// after the padding is an error "illegal base64 data at input byte N" (N
// counted from 0 in the text). Unused bits in the last character are not
// checked.
Result<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

}  // namespace wexa
