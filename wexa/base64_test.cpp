#include "wexa/base64.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// Six bits at a time, the slow and obvious way.
std::string referenceEncode(const std::vector<std::uint8_t>& in) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t bits = 0;
  std::uint32_t acc = 0;
  for (std::uint8_t b : in) {
    acc = acc << 8 | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(alphabet[(acc << (6 - bits)) & 63]);
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

TEST(Base64, KnownVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(wexa::encodeBase64(bytesOf(plain)), encoded) << plain;
    const auto back = wexa::decodeBase64(encoded);
    ASSERT_TRUE(back) << encoded << ": " << back.error().message();
    EXPECT_EQ(*back, bytesOf(plain)) << encoded;
  }
}

// Every length up to a few steps of the wide loop, so that each way into the
// tail is taken, against the reference; then back again.
TEST(Base64, AgreesWithReferenceAtEveryLength) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n <= 100; ++n) {
    std::vector<std::uint8_t> in(n);
    for (auto& b : in) b = static_cast<std::uint8_t>(rng());
    const std::string encoded = wexa::encodeBase64(in);
    ASSERT_EQ(encoded, referenceEncode(in)) << "length " << n;
    ASSERT_EQ(encoded.size(), wexa::base64Length(n));
    const auto back = wexa::decodeBase64(encoded);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(*back, in) << "length " << n;
  }
}

TEST(Base64, AppendKeepsWhatIsThere) {
  std::string out = "data:";
  wexa::appendBase64(out, bytesOf("foobar"));
  EXPECT_EQ(out, "data:Zm9vYmFy");
}

TEST(Base64, DecodeSkipsLineBreaks) {
  const auto v = wexa::decodeBase64("Zm9v\r\nYmFy\nZg=\r\n=\n");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, bytesOf("foobarf"));
}

TEST(Base64, DecodeRefusesBadText) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zg=", "illegal base64 data at input byte 3"},        // padding missing
      {"Zg", "illegal base64 data at input byte 2"},         // padding missing
      {"Zm9v!mFy", "illegal base64 data at input byte 4"},   // outside the alphabet
      {"Zm9vYmF-", "illegal base64 data at input byte 7"},   // the URL-safe alphabet is not this one
      {"=Zg=", "illegal base64 data at input byte 0"},       // padding first
      {"Z===", "illegal base64 data at input byte 1"},       // padding too early
      {"Zg=a", "illegal base64 data at input byte 3"},       // data after "="
      {"Zg==Zg==", "illegal base64 data at input byte 4"},   // data after the padding
      {"Zm9v Zg==", "illegal base64 data at input byte 4"},  // spaces are not skipped
  };
  for (const auto& [text, want] : cases) {
    const auto v = wexa::decodeBase64(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().message(), want) << text;
  }
}

}  // namespace
