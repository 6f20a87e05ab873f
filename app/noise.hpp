// Seeded two-dimensional gradient noise, its fractal sums, and seeds from text.
//
// Everything here is pure double-precision arithmetic performed in a fixed
// order, so the same inputs give the same bits on every thread, compiler and
// platform. The units that include this header are compiled without
// floating-point contraction (no fused multiply-add) and without fast-math.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace terravo {

// One SplitMix64 step: advances the state and returns the mixed output.
constexpr std::uint64_t splitMix64(std::uint64_t& state) noexcept {
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

namespace detail {

// Exact floor(v) together with (floor(v) as a signed 64-bit integer) & 255.
// A floor outside the signed 64-bit range, infinity or not-a-number gives the
// index 0. Avoids a library call per coordinate on the hot path; the result is
// bit-identical to std::floor, including the sign of zero.
struct Floored {
  double value;
  unsigned index;
};

inline Floored floorIndex(double v) noexcept {
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (v > -limit && v < limit) {
    auto i = static_cast<std::int64_t>(v);  // truncates toward zero
    auto f = static_cast<double>(i);
    if (f > v) {
      f -= 1.0;
      i -= 1;
    }
    // floor keeps the sign of its argument (floor(-0.0) is -0.0).
    return {std::copysign(f, v), static_cast<unsigned>(static_cast<std::uint64_t>(i) & 255U)};
  }
  return {std::floor(v), 0U};
}

inline double fade(double t) noexcept { return (t * t * t) * ((t * 6.0 - 15.0) * t + 10.0); }

inline double lerp(double a, double b, double t) noexcept { return a + (b - a) * t; }

inline double grad(unsigned h, double dx, double dy) noexcept {
  switch (h & 7U) {
    case 0: return dx + dy;
    case 1: return -dx + dy;
    case 2: return dx - dy;
    case 3: return -dx - dy;
    case 4: return dx;
    case 5: return -dx;
    case 6: return dy;
    default: return -dy;
  }
}

// max and min that hand a not-a-number operand through.
inline double nanMax(double a, double b) noexcept {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  return a > b ? a : b;
}
inline double nanMin(double a, double b) noexcept {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  return a < b ? a : b;
}

}  // namespace detail

// A seeded gradient-noise source. Immutable after NewPerlin, so any number of
// threads may read one at once.
struct Perlin {
  // perm[0..255] is a permutation of 0..255; perm[k + 256] == perm[k].
  std::array<std::uint8_t, 512> perm{};

  // Gradient noise at (x, y): about -1..1, exactly 0 at integer lattice points.
  double Noise2(double x, double y) const noexcept {
    const auto [xi, X] = detail::floorIndex(x);
    const auto [yi, Y] = detail::floorIndex(y);
    const double xf = x - xi;
    const double yf = y - yi;
    const double u = detail::fade(xf);
    const double v = detail::fade(yf);
    const unsigned a = perm[X];
    const unsigned b = perm[X + 1];
    const unsigned aa = perm[a + Y];
    const unsigned ab = perm[a + Y + 1];
    const unsigned ba = perm[b + Y];
    const unsigned bb = perm[b + Y + 1];
    const double x1 = detail::lerp(detail::grad(aa, xf, yf), detail::grad(ba, xf - 1.0, yf), u);
    const double x2 = detail::lerp(detail::grad(ab, xf, yf - 1.0), detail::grad(bb, xf - 1.0, yf - 1.0), u);
    return detail::lerp(x1, x2, v);
  }

  // Fractal sum of `octaves` octaves, normalised by the sum of amplitudes.
  // Zero or fewer octaves give not-a-number (0/0).
  double FBM(double x, double y, std::int64_t octaves, double persistence, double lacunarity) const noexcept {
    double amp = 1.0;
    double freq = 1.0;
    double sum = 0.0;
    double total = 0.0;
    for (std::int64_t i = 0; i < octaves; ++i) {
      total = Noise2(x * freq, y * freq) * amp + total;
      sum = sum + amp;
      amp = amp * persistence;
      freq = freq * lacunarity;
    }
    return total / sum;
  }

  // Ridged sum: each octave adds g*(amp*g) with g = 1 - |noise|; the result is
  // rescaled and never negative (not-a-number stays not-a-number).
  double Ridged(double x, double y, std::int64_t octaves, double persistence, double lacunarity) const noexcept {
    double amp = 1.0;
    double freq = 1.0;
    double sum = 0.0;
    double total = 0.0;
    for (std::int64_t i = 0; i < octaves; ++i) {
      const double g = 1.0 - std::fabs(Noise2(x * freq, y * freq));
      total = g * (amp * g) + total;
      sum = sum + amp;
      amp = amp * persistence;
      freq = freq * lacunarity;
    }
    return detail::nanMax(0.0, (total / sum - 0.45) / 0.55);
  }
};

// Builds the permutation with a Fisher-Yates shuffle driven by SplitMix64,
// seeded with the seed's bits.
Perlin NewPerlin(std::int64_t seed) noexcept;

// Hermite step between edge0 and edge1, clamped to 0..1.
inline double smoothstep(double edge0, double edge1, double x) noexcept {
  double t = (x - edge0) / (edge1 - edge0);
  t = detail::nanMax(0.0, detail::nanMin(1.0, t));
  return (3.0 - (t + t)) * (t * t);
}

// The number a seed text stands for: the text itself when it is a decimal
// integer of 1 to 18 digits with an optional leading "-", otherwise a 32-bit
// hash of its UTF-16 code units.
std::int64_t SeedFromText(std::string_view text) noexcept;

}  // namespace terravo
