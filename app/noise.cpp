/*
 * Builds the lattice permutation a Perlin reads and turns seed text into a seed. NewPerlin
 * shuffles 0..255 with SplitMix64 draws and copies the result into both halves of perm.
 * SeedFromText takes a short decimal integer as it is and otherwise hashes the text, reading its
 * code points through decodeUTF8 and splitting those above U+FFFF into two UTF-16 units.
 */
#include "noise.hpp"

#include <cstddef>
#include <utility>

namespace terravo {

Perlin NewPerlin(std::int64_t seed) noexcept {
  std::array<std::uint8_t, 256> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i);
  auto state = static_cast<std::uint64_t>(seed);
  // Fisher-Yates from the top: each i draws j in 0..i, so the first SplitMix64 output decides
  // a[255]. The unsigned loop stops once i reaches 0.
  for (std::uint64_t i = 255; i >= 1; --i) {
    const std::uint64_t j = splitMix64(state) % (i + 1);
    std::swap(a[i], a[j]);
  }
  Perlin p;
  // Indices 256..511 repeat 0..255, so Noise2's perm[a + Y + 1] (at most 255 + 255 + 1 = 511)
  // needs no masking.
  for (std::size_t k = 0; k < p.perm.size(); ++k) p.perm[k] = a[k & 255U];
  return p;
}

namespace {

constexpr char32_t replacementChar = 0xFFFD;

// Decodes one code point at text[pos], advancing pos. An invalid or
// incomplete sequence decodes as U+FFFD and advances one byte.
char32_t decodeUTF8(std::string_view text, std::size_t& pos) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1FU;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0FU;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07U;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ++pos;
    return replacementChar;
  }
  // A lead byte whose sequence runs past the end yields one U+FFFD, and the bytes after it are
  // then read as leads, so "\xe2\x82" gives two.
  if (pos + len > text.size()) {
    ++pos;
    return replacementChar;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(pos + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
      ++pos;
      return replacementChar;
    }
    cp = (cp << 6) | (b & 0x3FU);
  }
  pos += len;
  return cp;
}

}  // namespace

std::int64_t SeedFromText(std::string_view text) noexcept {
  // Decimal form: an optional "-" at offset 0, then 1 to 18 ASCII digits.
  {
    const bool negative = !text.empty() && text.front() == '-';
    std::size_t digits = 0;
    std::int64_t value = 0;
    bool decimal = true;
    for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c < '0' || c > '9') {
        decimal = false;
        break;
      }
      // Eighteen digits stay below 2^63, so value cannot overflow; a nineteenth digit sends the
      // text to the hash.
      if (++digits > 18) {
        decimal = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    if (decimal && digits >= 1) return negative ? -value : value;
  }

  // Text hash over UTF-16 code units, wrapping in 32 bits.
  std::uint32_t h = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = decodeUTF8(text, pos);
    if (cp >= 0x10000) {
      h = h * 31U + static_cast<std::uint32_t>(0xD800 + ((cp - 0x10000) >> 10));
      h = h * 31U + static_cast<std::uint32_t>(0xDC00 + (cp & 0x3FF));
    } else {
      h = h * 31U + static_cast<std::uint32_t>(cp);
    }
  }
  // The 32 bits are read as signed, so a hashed seed always lies in the int32 range and may be
  // negative.
  return static_cast<std::int32_t>(h);
}

}  // namespace terravo
