/*
 * Guesses a content type from the leading bytes of a body by trying fixed signatures in a set
 * order and returning the type of the first match. DetectContentType first cuts the input to
 * sniffLen bytes. It then tries the HTML tag patterns, then the masked signatures in kSigs, then
 * the MP4 box check, then kLateSigs. If nothing matches, it falls back to plain text or
 * octet-stream depending on whether any binary control byte appears in the window. The tables are
 * constexpr, and every returned string_view points at a literal, so results stay valid for the
 * life of the program.
 */
#include "wexa/mime_sniff.hpp"

#include <algorithm>

namespace wexa::http {

namespace {

using Bytes = std::span<const std::uint8_t>;

// WHATWG whitespace bytes, skipped before the HTML and XML patterns.
bool isWS(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }

// A byte that does not occur in text.
bool isBinary(std::uint8_t b) { return b <= 0x08 || b == 0x0b || (b >= 0x0e && b <= 0x1a) || (b >= 0x1c && b <= 0x1f); }

// Returns the suffix after any leading whitespace bytes; empty or all-whitespace input gives an
// empty span.
Bytes skipWS(Bytes data) {
  std::size_t i = 0;
  while (i < data.size() && isWS(data[i])) ++i;
  return data.subspan(i);
}

// An HTML tag pattern: after whitespace, the pattern in any letter case and
// then a tag-terminating byte (space or ">").
struct HTMLSig {
  std::string_view pattern;  // letters in upper case
};

bool matches(const HTMLSig& sig, Bytes data) {
  data = skipWS(data);
  // One byte past the pattern must exist for the terminator, so data ending in "<html" does not
  // match.
  if (data.size() < sig.pattern.size() + 1) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    const auto want = static_cast<std::uint8_t>(sig.pattern[i]);
    std::uint8_t got = data[i];
    // Clearing bit 0x20 folds a lower-case ASCII letter to upper case, but only where the pattern
    // byte is a letter; "<", "!" and "-" still compare exactly. For example, "<!doctype" matches
    // "<!DOCTYPE".
    if (want >= 'A' && want <= 'Z') got &= 0xDF;
    if (got != want) return false;
  }
  const std::uint8_t end = data[sig.pattern.size()];
  return end == ' ' || end == '>';
}

// A byte pattern under a mask: data[i] & mask[i] == pattern[i]. An empty
// mask means every bit counts.
struct MaskedSig {
  std::string_view pattern;
  // When non-empty, this is indexed in step with pattern, so it must be at least as long as
  // pattern.
  std::string_view mask;
  // Among the entries shown, only the XML entry sets this, so " %PDF-1.7" with a leading space is
  // not PDF.
  bool skipWS;
  std::string_view type;
};

bool matches(const MaskedSig& sig, Bytes data) {
  if (sig.skipWS) data = skipWS(data);
  if (data.size() < sig.pattern.size()) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    // A zero mask byte accepts any data byte at that position; for example, the RIFF-based entries
    // have zero mask bytes at offsets 4 to 7.
    const std::uint8_t mask = sig.mask.empty() ? 0xFF : static_cast<std::uint8_t>(sig.mask[i]);
    if ((data[i] & mask) != static_cast<std::uint8_t>(sig.pattern[i])) return false;
  }
  return true;
}

using namespace std::string_view_literals;

// Any one of these tags marks the data as HTML, and this table is checked before every other
// signature.
constexpr HTMLSig kHTML[] = {
    {"<!DOCTYPE HTML"}, {"<HTML"},  {"<HEAD"}, {"<SCRIPT"}, {"<IFRAME"}, {"<H1"}, {"<DIV"}, {"<FONT"}, {"<TABLE"},
    {"<A"},             {"<STYLE"}, {"<TITLE"}, {"<B"},     {"<BODY"},   {"<BR"}, {"<P"},   {"<!--"},
};

// Patterns after HTML, in order of precedence.
constexpr MaskedSig kSigs[] = {
    {"<?xml"sv, ""sv, true, "text/xml; charset=utf-8"sv},
    {"%PDF-"sv, ""sv, false, "application/pdf"sv},
    {"%!PS-Adobe-"sv, ""sv, false, "application/postscript"sv},

    // Byte-order marks.
    {"\xFE\xFF"sv, ""sv, false, "text/plain; charset=utf-16be"sv},
    {"\xFF\xFE"sv, ""sv, false, "text/plain; charset=utf-16le"sv},
    {"\xEF\xBB\xBF"sv, ""sv, false, "text/plain; charset=utf-8"sv},

    // Images.
    {"\x00\x00\x01\x00"sv, ""sv, false, "image/x-icon"sv},
    {"\x00\x00\x02\x00"sv, ""sv, false, "image/x-icon"sv},
    {"BM"sv, ""sv, false, "image/bmp"sv},
    {"GIF87a"sv, ""sv, false, "image/gif"sv},
    {"GIF89a"sv, ""sv, false, "image/gif"sv},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
     "image/webp"sv},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, ""sv, false, "image/png"sv},
    {"\xFF\xD8\xFF"sv, ""sv, false, "image/jpeg"sv},

    // Audio and video (MP4 is matched separately, after these).
    {"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/aiff"sv},
    {"ID3"sv, ""sv, false, "audio/mpeg"sv},
    {"OggS\x00"sv, ""sv, false, "application/ogg"sv},
    {"MThd\x00\x00\x00\x06"sv, ""sv, false, "audio/midi"sv},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "video/avi"sv},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false, "audio/wave"sv},
};

// Checked only after the MP4 test has failed.
constexpr MaskedSig kLateSigs[] = {
    {"\x1A\x45\xDF\xA3"sv, ""sv, false, "video/webm"sv},

    // Fonts. Embedded OpenType has "LP" at offset 34.
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     false, "application/vnd.ms-fontobject"sv},
    {"\x00\x01\x00\x00"sv, ""sv, false, "font/ttf"sv},
    {"OTTO"sv, ""sv, false, "font/otf"sv},
    {"ttcf"sv, ""sv, false, "font/collection"sv},
    {"wOFF"sv, ""sv, false, "font/woff"sv},
    {"wOF2"sv, ""sv, false, "font/woff2"sv},

    // Archives and WebAssembly.
    {"\x1F\x8B\x08"sv, ""sv, false, "application/x-gzip"sv},
    {"PK\x03\x04"sv, ""sv, false, "application/zip"sv},
    {"Rar!\x1A\x07\x00"sv, ""sv, false, "application/x-rar-compressed"sv},
    {"Rar!\x1A\x07\x01\x00"sv, ""sv, false, "application/x-rar-compressed"sv},
    {"\x00\x61\x73\x6D"sv, ""sv, false, "application/wasm"sv},
};

// An ISO base media file whose "ftyp" box names the brand "mp4" first or
// among its compatible brands.
bool isMP4(Bytes data) {
  if (data.size() < 12) return false;
  // The first four bytes, read big-endian, give the box size; for example, bytes 00 00 00 18 give
  // 24.
  const std::size_t boxSize = (std::size_t{data[0]} << 24) | (std::size_t{data[1]} << 16) |
                              (std::size_t{data[2]} << 8) | std::size_t{data[3]};
  // The whole box must lie inside the window and its size must be a multiple of 4; together with
  // the loop bound, this keeps each brand read in range.
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  auto at = [&data](std::size_t i, std::string_view s) {
    return std::equal(s.begin(), s.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  if (!at(4, "ftyp")) return false;
  // Only three bytes are compared, so a major brand of "mp41" or "mp42" matches.
  if (at(8, "mp4")) return true;
  // Compatible brands start at offset 16, after the four bytes at 12 to 15. Because i steps by 4
  // and stays below a box size that is a multiple of 4, each three-byte read ends inside the box.
  for (std::size_t i = 16; i < boxSize; i += 4) {
    if (at(i, "mp4")) return true;
  }
  return false;
}

}  // namespace

std::string_view DetectContentType(std::span<const std::uint8_t> data) {
  // Every later check, including the binary-byte scan, sees only this window; bytes past sniffLen
  // have no effect.
  data = data.first(std::min(data.size(), sniffLen));
  for (const auto& sig : kHTML) {
    if (matches(sig, data)) return "text/html; charset=utf-8";
  }
  for (const auto& sig : kSigs) {
    if (matches(sig, data)) return sig.type;
  }
  if (isMP4(data)) return "video/mp4";
  for (const auto& sig : kLateSigs) {
    if (matches(sig, data)) return sig.type;
  }
  // none_of is true on an empty window, so empty data is reported as text.
  if (std::none_of(data.begin(), data.end(), isBinary)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string_view DetectContentType(std::string_view data) {
  // Views the characters as unsigned bytes without copying, so the result is the same as for the
  // span overload.
  return DetectContentType(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace wexa::http
