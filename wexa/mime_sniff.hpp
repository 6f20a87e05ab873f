// Content sniffing for responses that carry no declared type, by the WHATWG
// MIME Sniffing rules.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace wexa::http {

// The number of leading bytes that DetectContentType looks at.
inline constexpr std::size_t sniffLen = 512;

// The content type of data, judged from at most its first 512 bytes: HTML
// and XML (after leading whitespace), PDF, PostScript, byte-order marks,
// images, audio and video, fonts, archives and WebAssembly; otherwise
// "text/plain; charset=utf-8" when none of the bytes is a binary control
// byte, else "application/octet-stream". Empty data is text.
std::string_view DetectContentType(std::span<const std::uint8_t> data);
std::string_view DetectContentType(std::string_view data);

}  // namespace wexa::http
