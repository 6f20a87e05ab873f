/*
 * Table-driven tests check DetectContentType against short byte strings. Each case names its
 * input, and the expected type depends on signature order, case-insensitive HTML tags, whitespace
 * skipping, MP4 brand search and the binary-byte fallback. A second test checks that only the
 * first 512 bytes are examined. mp4Box builds an ftyp box whose size prefix matches its contents.
 */
#include "wexa/mime_sniff.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// Example: mp4Box("isom", "avc1mp41") gives a body of 4+4+4+8 = 20 bytes, so the prefix holds 24
// and the compatible brands sit at offsets 16 and 20.
std::string mp4Box(const std::string& majorBrand, const std::string& compatible) {
  const std::string body = "ftyp" + majorBrand + "\x00\x00\x00\x00"s + compatible;
  const auto size = static_cast<unsigned>(body.size() + 4);
  std::string box;
  // Writes the size big-endian, most significant byte first, as isMP4 reads it.
  for (int shift = 24; shift >= 0; shift -= 8) box.push_back(static_cast<char>((size >> shift) & 0xFF));
  return box + body;
}

TEST(DetectContentType, Table) {
  struct Case {
    const char* what;
    std::string data;
    const char* want;
  };
  // Inputs with embedded NUL bytes use the s suffix, because a plain literal would stop at the
  // first NUL. A literal is split before "AIFF", "AVI " or "asm" because a hex escape would
  // otherwise swallow the following hex-digit letters. Several binary-looking cases, such as the
  // BOMs and the eot filler of 0x01 bytes, pass only because their signature is matched before the
  // binary-byte scan.
  const Case cases[] = {
      {"empty", "", "text/plain; charset=utf-8"},
      {"binary", "\x01\x02\x03"s, "application/octet-stream"},
      {"NUL inside text", "hello\x00world"s, "application/octet-stream"},
      {"escape byte is text", "a\x1b[0m", "text/plain; charset=utf-8"},
      {"form feed and tabs", "a\tb\x0c\r\n", "text/plain; charset=utf-8"},
      {"vertical tab is binary", "a\x0b", "application/octet-stream"},

      {"doctype", "<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"doctype with whitespace", " \t\r\n\x0c<!doctype HTML>", "text/html; charset=utf-8"},
      {"html mixed case", "<HtMl><body>", "text/html; charset=utf-8"},
      {"html with space", "<html lang=en>", "text/html; charset=utf-8"},
      {"html tag then other byte", "<htmlx>", "text/plain; charset=utf-8"},
      {"html tag at the end", "<html", "text/plain; charset=utf-8"},
      {"script", "<script>alert(1)</script>", "text/html; charset=utf-8"},
      {"short tags", "<p>x</p>", "text/html; charset=utf-8"},
      {"b tag", "<b>x</b>", "text/html; charset=utf-8"},
      {"br tag", "<BR>", "text/html; charset=utf-8"},
      {"comment", "<!-- c -->", "text/html; charset=utf-8"},
      {"vertical tab is not whitespace", "\x0b<html>", "application/octet-stream"},
      {"xml", "\n<?xml version=\"1.0\"?><svg/>", "text/xml; charset=utf-8"},
      {"svg alone is text", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "text/plain; charset=utf-8"},

      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"pdf after whitespace is text", " %PDF-1.7", "text/plain; charset=utf-8"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},

      {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},

      {"png", "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
      {"gif87", "GIF87a", "image/gif"},
      {"gif89", "GIF89a\x01\x00"s, "image/gif"},
      {"webp", "RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"riff without webp", "RIFF\x10\x00\x00\x00WEBQVP8 "s, "application/octet-stream"},
      {"bmp", "BM\x00\x01"s, "image/bmp"},
      {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},

      {"wave", "RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"avi", "RIFF\x24\x00\x00\x00" "AVI LIST"s, "video/avi"},
      {"aiff", "FORM\x00\x00\x00\x10" "AIFFCOMM"s, "audio/aiff"},
      {"mp3 with id3", "ID3\x04\x00"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"webm", "\x1A\x45\xDF\xA3\x9f"s, "video/webm"},
      {"mp4 major brand", mp4Box("mp42", ""), "video/mp4"},
      {"mp4 compatible brand", mp4Box("isom", "avc1mp41"), "video/mp4"},
      {"iso file of another brand", mp4Box("qt  ", "qt  "), "application/octet-stream"},

      {"ttf", "\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
      {"otf", "OTTO\x00\x10"s, "font/otf"},
      {"collection", "ttcf\x00\x01"s, "font/collection"},
      {"woff", "wOFF\x00\x01\x00\x00"s, "font/woff"},
      {"woff2", "wOF2\x00\x01\x00\x00"s, "font/woff2"},
      {"eot", std::string(34, '\x01') + "LP\x00\x00"s, "application/vnd.ms-fontobject"},

      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"rar 4", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
      {"rar 5", "Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"},
      {"wasm", "\x00" "asm\x01\x00\x00\x00"s, "application/wasm"},
  };
  // Streams the case name into the failure message, so a failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(wexa::http::DetectContentType(c.data), c.want) << c.what;
}

// A 510-space prefix plus "<html>" is 516 bytes. The window keeps only "<h" after the spaces,
// which is too short for any tag, so the result falls back to text.
TEST(DetectContentType, LooksAtTheFirst512BytesOnly) {
  // Leading whitespace past the window hides the tag.
  EXPECT_EQ(wexa::http::DetectContentType(std::string(510, ' ') + "<html>"), "text/plain; charset=utf-8");
  // A 505-space prefix plus 6 tag bytes is 511 bytes, so the whole tag and its terminator fit in
  // the window.
  EXPECT_EQ(wexa::http::DetectContentType(std::string(505, ' ') + "<html>"), "text/html; charset=utf-8");
  // A binary byte past the window does not count.
  EXPECT_EQ(wexa::http::DetectContentType(std::string(512, 'a') + '\x00'), "text/plain; charset=utf-8");
  // Here the NUL sits at index 511, the last byte inside the window. In the line above it sits at
  // index 512, just outside.
  EXPECT_EQ(wexa::http::DetectContentType(std::string(511, 'a') + '\x00'), "application/octet-stream");
}

}  // namespace
