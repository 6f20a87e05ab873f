// portablePow: the special cases of pow, and correct rounding checked against
// operations that IEEE arithmetic itself rounds correctly (x·x, 1/x, √x, the
// decimal conversion of 1eN) and against values computed to 400 bits.
#include "exact_pow.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using terravo::portablePow;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double tiny = std::numeric_limits<double>::denorm_min();

// Bit-for-bit equality (tells 0 from −0); any NaN equals any NaN.
::testing::AssertionResult sameBits(double x, double y, double got, double want) {
  if ((std::isnan(got) && std::isnan(want)) ||
      std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(want)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "pow(" << std::hexfloat << x << ", " << y << ") = " << got << ", want "
                                       << want;
}

TEST(PortablePow, SpecialCases) {
  struct Case {
    double x, y, want;
  };
  const Case cases[] = {
      {nan, 0.0, 1},
      {nan, -0.0, 1},
      {1, nan, 1},
      {1, inf, 1},
      {-1, inf, 1},
      {-1, -inf, 1},
      {nan, 2, nan},
      {2, nan, nan},
      {0.5, inf, 0},
      {0.5, -inf, inf},
      {-0.5, inf, 0},
      {2, inf, inf},
      {-2, -inf, 0},
      {0.0, -3, inf},
      {-0.0, -3, -inf},
      {-0.0, -2, inf},
      {-0.0, -0.5, inf},
      {-0.0, -inf, inf},
      {-0.0, 3, -0.0},
      {-0.0, 2, 0.0},
      {-0.0, 0.5, 0.0},
      {0.0, 1.6, 0.0},
      {0.0, inf, 0.0},
      {inf, -1, 0.0},
      {inf, 0.5, inf},
      {-inf, 3, -inf},
      {-inf, 2, inf},
      {-inf, 0.5, inf},
      {-inf, -3, -0.0},
      {-inf, -2, 0.0},
      {-2, 0.5, nan},
      {-2, 3, -8},
      {-2, -3, -0.125},
      {-2, 2, 4},
      {-1, 0x1p60, 1},
      {-1, 3, -1},
      {-0.5, 0x1p53 + 2, 0.0},
      {-3, 1e300, inf},
      {-3, -1e300, 0.0},
      {-3, 0x1p53 - 1, -inf},
      {-3, -(0x1p53 - 1), -0.0},
      // Overflow, underflow and the subnormal range.
      {2, 1023, 0x1p1023},
      {2, 1024, inf},
      {0.5, -1024, inf},
      {2, -1022, 0x1p-1022},
      {2, -1074, tiny},
      {2, -1075, 0.0},  // exactly half the smallest subnormal: ties to even
      {2, -1074.5, tiny},
      {2, -1076, 0.0},
      {0.25, 537.5, 0.0},
      {4, -537.25, tiny},
      {0x1p-600, 1.79, 0x1p-1074},
      {0.5, 1074, tiny},
      {tiny, 1, tiny},
      {tiny, 0.5, 0x1p-537},
      {tiny, -0.5, 0x1p537},
      {tiny, -1, inf},
      {0x1p-1060, 1, 0x1p-1060},
      {0x1.0000000000001p0, 0x1p64, inf},
      {0x1.0000000000001p0, -0x1p64, 0.0},
      {0x1.fffffffffffffp-1, 0x1p64, 0.0},
      {0x1.fffffffffffffp-1, 1e308, 0.0},
      {1.25, 1e10, inf},  // what a huge redistribution exponent gives
      {0.3, 1e10, 0.0},
  };
  for (const auto& c : cases) EXPECT_TRUE(sameBits(c.x, c.y, portablePow(c.x, c.y), c.want));
}

// Exponents for which pow must equal one correctly rounded operation.
TEST(PortablePow, MatchesCorrectlyRoundedOperations) {
  std::mt19937_64 rng(20261215);
  std::uniform_real_distribution<double> generatorRange(0, 1.25);
  std::uniform_int_distribution<int> exponent(-1074, 1023);
  std::uniform_int_distribution<std::uint64_t> mantissa(0, (std::uint64_t{1} << 52) - 1);
  for (int i = 0; i < 100000; ++i) {
    // Half the arguments in the generator's range, half anywhere in the
    // positive doubles (subnormals included).
    double x = generatorRange(rng);
    if (i % 2 == 1) x = std::ldexp(1 + std::ldexp(static_cast<double>(mantissa(rng)), -52), exponent(rng));
    if (x == 0) continue;
    ASSERT_TRUE(sameBits(x, 0.5, portablePow(x, 0.5), std::sqrt(x)));
    ASSERT_TRUE(sameBits(x, 2, portablePow(x, 2), x * x));
    ASSERT_TRUE(sameBits(x, -1, portablePow(x, -1), 1 / x));
    ASSERT_TRUE(sameBits(x, 1, portablePow(x, 1), x));
    ASSERT_TRUE(sameBits(-x, 2, portablePow(-x, 2), x * x));
    ASSERT_TRUE(sameBits(-x, -1, portablePow(-x, -1), -1 / x));
  }
  // Cubes of numbers of at most 17 bits are exact.
  std::uniform_int_distribution<int> small(1, (1 << 17) - 1);
  std::uniform_int_distribution<int> scale(-300, 300);
  for (int i = 0; i < 20000; ++i) {
    const double x = std::ldexp(small(rng), scale(rng));
    ASSERT_TRUE(sameBits(x, 3, portablePow(x, 3), x * x * x));
    ASSERT_TRUE(sameBits(-x, 3, portablePow(-x, 3), -(x * x * x)));
  }
}

// Decimal-to-binary conversion rounds correctly, so 10^k must read back as
// "1ek" across the whole range, subnormals and overflow included.
TEST(PortablePow, PowersOfTen) {
  for (int k = -340; k <= 320; ++k) {
    const double want = std::strtod(("1e" + std::to_string(k)).c_str(), nullptr);
    EXPECT_TRUE(sameBits(10, k, portablePow(10, k), want)) << "k = " << k;
  }
}

// Values computed to 400 bits and rounded to nearest. The first sixteen are
// among those where a widely used C library's pow returns the other
// neighbour (its error is up to about 0.52 ulp): exponents 1.6 and 1.4 as the
// terrain uses them, then random ones.
TEST(PortablePow, AgreesWithHighPrecisionValues) {
  struct Case {
    double x, y, want;
  };
  const Case cases[] = {
      {0x1.4d8cb6251b82p-2, 0x1.999999999999ap+0, 0x1.5455cccc0f091p-3},
      {0x1.4854d2ace1551p-1, 0x1.999999999999ap+0, 0x1.f6ffeefd88a0bp-2},
      {0x1.19e8760cb10bdp-4, 0x1.999999999999ap+0, 0x1.c4bcabce2485cp-7},
      {0x1.e2dc2146c76p-1, 0x1.999999999999ap+0, 0x1.d22d94d0e3030p-1},
      {0x1.44e0974019b2p-1, 0x1.999999999999ap+0, 0x1.ee8f5ed2d7cf4p-2},
      {0x1.d9f8a147140d5p-1, 0x1.6666666666666p+0, 0x1.cb900c8d0902ep-1},
      {0x1.2050ef17a723p+0, 0x1.6666666666666p+0, 0x1.2e5b7d05157ebp+0},
      {0x1.5715e8980b043p-1, 0x1.6666666666666p+0, 0x1.24516468f0389p-1},
      {0x1.68f7ce2950dcep-6, 0x1.6666666666666p+0, 0x1.39de6b5aef56ep-8},
      {0x1.5fa5c91ae5aaep-3, 0x1.6666666666666p+0, 0x1.5b933de45fb59p-4},
      {0x1.0ec1ee864c466p-5, 0x1.5527837159489p+2, 0x1.b713d2ad72664p-27},
      {0x1.b9f4698dd6ea8p-1, 0x1.81cf1f62e2f1dp-1, 0x1.ca461b5cd3269p-1},
      {0x1.03be6c171c0bdp+0, 0x1.6476deb8b0f6ep+0, 0x1.053a5cd498a10p+0},
      {0x1.30a6b7ef414d3p+0, 0x1.b16aa92ab6462p+2, 0x1.9fd8a13f23c6bp+1},
      {0x1.be61167fc2801p-2, 0x1.bc297db0bc2ebp+2, 0x1.9c0fcdc2f7575p-9},
      {0x1.a938083835051p-2, 0x1.966b3f156ef12p+1, 0x1.f6e4b526b66cdp-5},
      // Within a millionth of an ulp of halfway between two doubles.
      {0x1.ec5bb97d47682p-1, 0x1.999999999999ap+0, 0x1.e0efd49dceb42p-1},
      {0x1.5fb4d93433023p-2, 0x1.999999999999ap+0, 0x1.727526a3830a3p-3},
      {0x1.f69df3d2728ecp-1, 0x1.999999999999ap+0, 0x1.f111e7d6108c6p-1},
      {0x1.931207ae10bfp-1, 0x1.999999999999ap+0, 0x1.5d2db3be3464ap-1},
      {0x1.2e3df50e035cap+0, 0x1.6666666666666p+0, 0x1.42ffabd2011f9p+0},
      {0x1.ebe4586f46ea3p-1, 0x1.6666666666666p+0, 0x1.e412578add62ep-1},
      {0x1.1a7977a55cc1ep-3, 0x1.6666666666666p+0, 0x1.ff9010db9768ap-5},
      {0x1.1e9958ebe77dbp+0, 0x1.6666666666666p+0, 0x1.2bd6dd82df748p+0},
      // Next to 1, at the generator's upper bound, large results.
      {0x1.0000000000001p+0, 0x1p+52, 0x1.5bf0a8b145769p+1},
      {0x1.fffffffffffffp-1, 0x1p+53, 0x1.78b56362cef37p-2},
      {0x1.ffffffffffff8p-1, 0x1.999999999999ap+0, 0x1.ffffffffffff3p-1},
      {0x1.4p+0, 0x1.999999999999ap+0, 0x1.6dd8131b42c24p+0},
      {0x1.4p+0, 0x1.6666666666666p+0, 0x1.5de03899d7657p+0},
      {0x1.6a09e667f3bcdp+0, 0x1.999999999999ap+0, 0x1.bdb8cdadbe121p+0},
      {0x1p-1074, 0x1.999999999999ap+0, 0},
      {0x1.8p-2, -0x1.2p+9, 0x1.0b2ad3a109467p+815},
      {0x1.fffffffffffffp+1023, 0x1.0000000000001p-1, 0x1.0000000000163p+512},
      {0x1.3p-1, 0x1.1p+10, 0x1.ad16e653dcba6p-819},
  };
  for (const auto& c : cases) EXPECT_TRUE(sameBits(c.x, c.y, portablePow(c.x, c.y), c.want));
}

}  // namespace
