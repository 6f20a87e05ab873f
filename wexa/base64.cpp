/*
 * Encodes and decodes standard Base64. Encoding reads twelve bytes a step as two big-endian 64-bit
 * words and writes each 12-bit slice through the pairs table. It then finishes three bytes at a
 * time and pads the last one or two bytes. Decoding converts whole four-character groups on a fast
 * path and drops to a one-group slow path at any character outside the alphabet; that path skips
 * line breaks, checks padding and reports the byte position of the first error.
 */
#include "wexa/base64.hpp"

#include <array>
#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace wexa {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, first character first.
constexpr auto pairs = [] {
  std::array<std::array<char, 2>, 4096> t{};
  // Entry i holds the characters for its high and low six bits; for example, i = 65 (000001
  // 000001) gives "BB".
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = {alphabet[i >> 6], alphabet[i & 63]};
  return t;
}();

// Value of every character; 0xFF for characters outside the alphabet.
constexpr auto values = [] {
  std::array<std::uint8_t, 256> t{};
  // 0xFF sets the top two bits, which the fast decoder tests with & 0xC0; real values are at most
  // 63, so they never set those bits.
  t.fill(0xFF);
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}();

// Only the low 12 bits pick the pair, so callers may pass an unmasked shift.
inline void put(char* dst, std::uint64_t v12) noexcept { std::memcpy(dst, pairs[v12 & 0xFFF].data(), 2); }

inline std::uint64_t loadBigEndian64(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  // After the swap, the first byte in memory is the most significant, so right shifts take the
  // input bits in order.
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}

Error illegalAt(std::size_t pos) { return Error(fmt::format("illegal base64 data at input byte {}", pos)); }

}  // namespace

void encodeBase64(std::span<const std::uint8_t> src, char* dst) noexcept {
  const std::uint8_t* s = src.data();
  std::size_t n = src.size();
  // Twelve bytes a step, read as two 64-bit words of which six bytes each are
  // used; the loads may look two bytes ahead, hence the margin.
  while (n >= 14) {
    const std::uint64_t a = loadBigEndian64(s);
    const std::uint64_t b = loadBigEndian64(s + 6);
    // a >> 52 takes the first 12 bits, and each later shift takes the next 12. The low 16 bits of
    // each word are ignored, since those bytes belong to the next word or step.
    put(dst, a >> 52);
    put(dst + 2, a >> 40);
    put(dst + 4, a >> 28);
    put(dst + 6, a >> 16);
    put(dst + 8, b >> 52);
    put(dst + 10, b >> 40);
    put(dst + 12, b >> 28);
    put(dst + 14, b >> 16);
    s += 12;
    n -= 12;
    dst += 16;
  }
  while (n >= 3) {
    const std::uint64_t v = std::uint64_t{s[0]} << 16 | std::uint64_t{s[1]} << 8 | s[2];
    put(dst, v >> 12);
    put(dst + 2, v);
    s += 3;
    n -= 3;
    dst += 4;
  }
  if (n == 0) return;
  // One leftover byte 'f' (0x66) gives v = 0x660000, which encodes as 'Z', 'g' and two '='.
  const std::uint32_t v = std::uint32_t{s[0]} << 16 | (n == 2 ? std::uint32_t{s[1]} << 8 : 0);
  dst[0] = alphabet[v >> 18];
  dst[1] = alphabet[(v >> 12) & 63];
  dst[2] = n == 2 ? alphabet[(v >> 6) & 63] : '=';
  dst[3] = '=';
}

void appendBase64(std::string& out, std::span<const std::uint8_t> src) {
  const std::size_t old = out.size();
  const std::size_t len = base64Length(src.size());
#if defined(__cpp_lib_string_resize_and_overwrite)
  // resize_and_overwrite avoids zero-filling the new characters, which encodeBase64 overwrites in
  // full.
  out.resize_and_overwrite(old + len, [&](char* p, std::size_t) {
    encodeBase64(src, p + old);
    return old + len;
  });
#else
  out.resize(old + len);
  encodeBase64(src, out.data() + old);
#endif
}

std::string encodeBase64(std::span<const std::uint8_t> src) {
  std::string out;
  appendBase64(out, src);
  return out;
}

Result<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // At most three bytes come from every four characters, plus three spare so that the slow group's
  // writes stay in bounds.
  std::vector<std::uint8_t> out(n / 4 * 3 + 3);
  std::uint8_t* d = out.data();
  std::size_t i = 0;
  for (;;) {
    // Whole groups of four alphabet characters.
    while (i + 4 <= n) {
      const std::uint32_t a = values[s[i]], b = values[s[i + 1]], c = values[s[i + 2]], e = values[s[i + 3]];
      // Any 0xFF value sets a bit in 0xC0, so '=', a line break or a bad byte leaves the fast loop
      // with i still at that group.
      if ((a | b | c | e) & 0xC0) break;
      const std::uint32_t v = a << 18 | b << 12 | c << 6 | e;
      d[0] = static_cast<std::uint8_t>(v >> 16);
      d[1] = static_cast<std::uint8_t>(v >> 8);
      d[2] = static_cast<std::uint8_t>(v);
      d += 3;
      i += 4;
    }
    // One group the slow way: line breaks skipped, padding handled.
    std::array<unsigned char, 4> q{};
    std::array<std::size_t, 4> at{};
    std::size_t k = 0;
    while (k < 4 && i < n) {
      if (s[i] == '\r' || s[i] == '\n') {
        ++i;
        continue;
      }
      q[k] = s[i];
      at[k] = i;
      ++k;
      ++i;
    }
    // k is 0 only when nothing but line breaks remained, so the text ended on a group boundary.
    if (k == 0) break;
    for (std::size_t j = 0; j < k; ++j) {
      if (values[q[j]] != 0xFF) continue;
      // "=" may only pad the third and fourth places of the last group.
      if (q[j] != '=' || j < 2) return fail(illegalAt(at[j]));
    }
    // A short final group is reported at the text's length; for example, "Zg" gives byte 2.
    if (k < 4) return fail(illegalAt(n));
    std::size_t bytes = 3;
    // "xx==" yields one byte and "xxx=" yields two; "xx=y" is refused at the fourth place.
    if (q[2] == '=') {
      if (q[3] != '=') return fail(illegalAt(at[3]));
      bytes = 1;
    } else if (q[3] == '=') {
      bytes = 2;
    }
    const std::uint32_t v = std::uint32_t{values[q[0]]} << 18 | std::uint32_t{values[q[1]]} << 12 |
                            (bytes > 1 ? std::uint32_t{values[q[2]]} << 6 : 0) |
                            (bytes > 2 ? std::uint32_t{values[q[3]]} : 0);
    d[0] = static_cast<std::uint8_t>(v >> 16);
    if (bytes > 1) d[1] = static_cast<std::uint8_t>(v >> 8);
    if (bytes > 2) d[2] = static_cast<std::uint8_t>(v);
    d += bytes;
    // After a padded group only line breaks may follow; anything else is reported at its position.
    if (bytes < 3) {
      while (i < n && (s[i] == '\r' || s[i] == '\n')) ++i;
      if (i < n) return fail(illegalAt(i));
      break;
    }
  }
  // Shrinks the buffer to the bytes actually written.
  out.resize(static_cast<std::size_t>(d - out.data()));
  return out;
}

}  // namespace wexa
