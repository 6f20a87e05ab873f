/*
 * Checks the noise module bit for bit: SeedFromText's decimal and hash paths, the permutation's
 * shape and fixed values, Noise2 at lattice points, over its 256 period and beyond the 64-bit
 * range, floorIndex against std::floor, the fractal sums' edge cases and smoothstep's clamping.
 * Most checks compare doubles with EXPECT_EQ, relying on the fixed operation order of noise.hpp.
 */
#include "noise.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace terravo;

TEST(SeedFromText, DecimalFormAndHash) {
  struct Case {
    std::string text;
    std::int64_t want;
  };
  const Case cases[] = {
      {"", 0},
      {"42", 42},
      {"-7", -7},
      {"007", 7},
      {"-0", 0},
      {"999999999999999999", 999999999999999999},
      {"-999999999999999999", -999999999999999999},
      {"a", 97},
      {"abc", 96354},
      // Everything that is not 1..18 digits after an optional leading "-"
      // goes to the hash of the UTF-16 units.
      {"1234567890123456789", 1462654970},  // nineteen digits
      {"-", 45},
      {"4-2", ('4' * 31 + '-') * 31 + '2'},
      {"--4", ('-' * 31 + '-') * 31 + '4'},
      {"+4", '+' * 31 + '4'},
      {" 4", ' ' * 31 + '4'},
      {"4 ", '4' * 31 + ' '},
      {"1e3", ('1' * 31 + 'e') * 31 + '3'},
      // Outside the Basic Multilingual Plane: two surrogate units.
      {"\xF0\x9F\x98\x80", 0xD83D * 31 + 0xDE00},
      // Invalid UTF-8: every byte that does not start a valid sequence is one U+FFFD.
      {"\xff", 0xFFFD},
      {"\xe2\x82", 0xFFFD * 31 + 0xFFFD},             // truncated sequence
      {"\xed\xa0\x80", 65074269},                     // encoded surrogate
      {"\xc0\xb1", 0xFFFD * 31 + 0xFFFD},             // overlong "1"
      {"Terravo explore des mondes de blocs générés", 1336351677},
      {"abcdefghijklmnop", -2093879032},  // the 32-bit hash wraps negative
  };
  // Expected hashes follow h = h * 31 + unit. For "\xed\xa0\x80" each of the three bytes is its
  // own U+FFFD, so 65533 * 32 = 2097056, then 2097056 * 31 + 65533 = 65074269.
  for (const auto& c : cases) EXPECT_EQ(SeedFromText(c.text), c.want) << '"' << c.text << '"';
}

TEST(SeedFromText, HashStaysWithin32Bits) {
  std::string text;
  // Each prefix of a growing a-z text is hashed, so the longer prefixes wrap the 32-bit hash many
  // times and must still stay in range.
  for (int i = 0; i < 200; ++i) {
    text += static_cast<char>('a' + i % 26);
    const std::int64_t s = SeedFromText(text);
    ASSERT_GE(s, std::numeric_limits<std::int32_t>::min());
    ASSERT_LE(s, std::numeric_limits<std::int32_t>::max());
  }
}

TEST(Perlin, PermutationIsDeterministicAndSeeded) {
  const Perlin a = NewPerlin(12345);
  const Perlin b = NewPerlin(12345);
  const Perlin c = NewPerlin(12346);
  EXPECT_EQ(a.perm, b.perm);
  const std::set<int> values(a.perm.begin(), a.perm.begin() + 256);
  EXPECT_EQ(values.size(), 256U);
  int same = 0;
  for (int k = 0; k < 256; ++k) {
    EXPECT_EQ(a.perm[k + 256], a.perm[k]);
    same += a.perm[k] == c.perm[k] ? 1 : 0;
  }
  EXPECT_LT(same, 16) << "neighbouring seeds should give unrelated permutations";
  // The shuffle's first draw belongs to index 255; fixed values guard the
  // exact SplitMix64 and Fisher-Yates order.
  const Perlin zero = NewPerlin(0);
  EXPECT_EQ((std::array{zero.perm[0], zero.perm[1], zero.perm[2], zero.perm[255]}),
            (std::array<std::uint8_t, 4>{99, 179, 124, 175}));
}

TEST(Perlin, Noise2LatticeZerosAndPeriod) {
  for (const std::int64_t seed : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
    const Perlin p = NewPerlin(seed);
    for (int x = -300; x <= 300; x += 7) {
      for (int y = -300; y <= 300; y += 11) {
        // At integer x and y, xf = yf = 0 and fade(0) = 0, so every lerp returns its first
        // operand, grad(aa, 0, 0), which is 0 for every hash.
        EXPECT_EQ(p.Noise2(x, y), 0.0);
      }
    }
    for (double x = -5.25; x < 5; x += 0.625) {  // dyadic steps keep x + 256 exact
      for (double y = -2.25; y < 3; y += 0.875) {
        // The lattice index is the floor masked with 255, so shifting x by 256 keeps both X and xf
        // and must give the same bits.
        EXPECT_EQ(p.Noise2(x, y), p.Noise2(x + 256, y));
        const double v = p.Noise2(x, y);
        EXPECT_GE(v, -1.5);
        EXPECT_LE(v, 1.5);
      }
    }
  }
}

TEST(Perlin, Noise2OutsideTheIntegerRange) {
  const Perlin p = NewPerlin(7);
  // A floor beyond the signed 64-bit range has lattice index 0 and nothing
  // after the point: the same value as at 0.
  struct Case {
    double x, y, sameAsX, sameAsY;
  };
  const Case cases[] = {
      {1e300, 0.5, 0, 0.5},   {-1e300, 0.5, 0, 0.5}, {1e19, 0.25, 0, 0.25},
      {-1e19, 0.25, 0, 0.25}, {0.5, 1e300, 0.5, 0},  {0.75, -1e300, 0.75, 0},
  };
  for (const auto& c : cases) {
    // floorIndex gives these coordinates their own value as floor and index 0, so xf or yf is 0
    // and the result equals the one at 0.
    EXPECT_EQ(p.Noise2(c.x, c.y), p.Noise2(c.sameAsX, c.sameAsY)) << c.x << ", " << c.y;
  }
  EXPECT_NE(p.Noise2(0, 0.5), 0.0) << "the cases must not all be lattice points";
  // An infinite x gives xf = inf - inf, a not-a-number that carries through fade and lerp.
  EXPECT_TRUE(std::isnan(p.Noise2(std::numeric_limits<double>::infinity(), 0.5)));
  EXPECT_TRUE(std::isnan(p.Noise2(std::nan(""), 0.5)));
}

TEST(Perlin, FloorIndexMatchesFloor) {
  const double values[] = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 255.999, -256.0, -256.5, 1e15 + 0.5, -1e15 - 0.5,
                           4503599627370496.0, -4503599627370497.0, 9.2e18, -9.2e18, 1e19, -1e19};
  for (const double v : values) {
    const auto f = detail::floorIndex(v);
    EXPECT_EQ(f.value, std::floor(v)) << v;
    EXPECT_EQ(std::signbit(f.value), std::signbit(std::floor(v))) << v;
    // 9.2233720368547758e18 is 2^63 as a double: ±9.2e18 fall inside and get a real index, while
    // ±1e19 fall outside and get 0.
    const unsigned want = std::fabs(v) < 9.2233720368547758e18
                              ? static_cast<unsigned>(static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(v))) & 255U)
                              : 0U;
    EXPECT_EQ(f.index, want) << v;
  }
}

TEST(Perlin, FractalSums) {
  const Perlin p = NewPerlin(99);
  EXPECT_TRUE(std::isnan(p.FBM(0.3, 0.4, 0, 0.5, 2)));
  // One octave adds Noise2 * 1 to 0 and divides by 1, so FBM returns Noise2 exactly.
  EXPECT_EQ(p.FBM(0.3, 0.4, 1, 0.5, 2), p.Noise2(0.3, 0.4));
  for (double x = -20; x < 20; x += 0.37) {
    for (double y = -3; y < 3; y += 0.41) {
      EXPECT_GE(p.Ridged(x, y, 4, 0.5, 2.1), 0.0);
    }
  }
  // Ridged of one octave: max(0, ((1 - |n|)^2 - 0.45) / 0.55).
  const double g = 1.0 - std::fabs(p.Noise2(0.3, 0.4));
  // The expectation repeats Ridged's operations in the same order, so the equality is exact.
  EXPECT_EQ(p.Ridged(0.3, 0.4, 1, 0.5, 2), std::max(0.0, (g * (1.0 * g) / 1.0 - 0.45) / 0.55));
  // Zero octaves leave 0/0, and nanMax passes that not-a-number through instead of clamping it to
  // 0.
  EXPECT_TRUE(std::isnan(p.Ridged(0.3, 0.4, 0, 0.5, 2)));
}

TEST(Smoothstep, ClampsToUnitRange) {
  EXPECT_EQ(smoothstep(0.02, 0.2, 0.02), 0.0);
  EXPECT_EQ(smoothstep(0.02, 0.2, -5), 0.0);
  EXPECT_EQ(smoothstep(0.02, 0.2, 0.2), 1.0);
  EXPECT_EQ(smoothstep(0.02, 0.2, 7), 1.0);
  // At t = 0.5, (3 - 1) * 0.25 = 0.5 exactly.
  EXPECT_EQ(smoothstep(0, 1, 0.5), 0.5);
  EXPECT_TRUE(std::isnan(smoothstep(0, 1, std::nan(""))));
}

}  // namespace
