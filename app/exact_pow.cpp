// x^y as exp(y·log x), rounded once at the end: first from a 66-bit
// approximation, and when that is too close to a rounding boundary from a
// double-double one of about 100 bits. Only IEEE-exact operations are used:
// +, −, ×, ÷ (each correctly rounded), floor, frexp, ldexp and bit operations
// on the representation; products are split by hand so that no fused
// multiply-add is needed, and the tables are computed at first use with the
// same operations, so every platform gets the same bits.
#include "exact_pow.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace terravo {

namespace {

// An unevaluated sum hi + lo with |lo| at most half an ulp of hi.
struct dd {
  double hi;
  double lo;
};

// a + b exactly.
dd twoSum(double a, double b) noexcept {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

// a + b exactly, when |a| ≥ |b| or a is 0.
dd fastTwoSum(double a, double b) noexcept {
  const double s = a + b;
  return {s, b - (s - a)};
}

// a·b exactly (Veltkamp's split into 26-bit halves and Dekker's product).
dd twoProd(double a, double b) noexcept {
  constexpr double splitter = 134217729.0;  // 2^27 + 1
  const double ta = splitter * a;
  const double ah = ta - (ta - a);
  const double al = a - ah;
  const double tb = splitter * b;
  const double bh = tb - (tb - b);
  const double bl = b - bh;
  const double p = a * b;
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

dd add(dd a, dd b) noexcept {
  dd s = twoSum(a.hi, b.hi);
  const dd t = twoSum(a.lo, b.lo);
  s.lo += t.hi;
  s = fastTwoSum(s.hi, s.lo);
  s.lo += t.lo;
  return fastTwoSum(s.hi, s.lo);
}

dd neg(dd a) noexcept { return {-a.hi, -a.lo}; }

dd mul(dd a, dd b) noexcept {
  const dd p = twoProd(a.hi, b.hi);
  return fastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

dd mul(dd a, double b) noexcept {
  const dd p = twoProd(a.hi, b);
  return fastTwoSum(p.hi, p.lo + a.lo * b);
}

dd div(dd a, dd b) noexcept {
  const double q1 = a.hi / b.hi;
  dd r = add(a, neg(mul(b, q1)));
  const double q2 = r.hi / b.hi;
  r = add(r, neg(mul(b, q2)));
  const double q3 = r.hi / b.hi;
  return add(fastTwoSum(q1, q2), dd{q3, 0});
}

// log 2 to about 160 bits, as three doubles.
constexpr double ln2A = 0x1.62e42fefa39efp-1;
constexpr double ln2B = 0x1.abc9e3b39803fp-56;
constexpr double ln2C = 0x1.7b57a079a1934p-111;

// 2·atanh(s) = log((1 + s)/(1 − s)) by its series, terms up to s^(2·terms+1).
dd logSeries(dd s, int terms, const dd* oddInverse) noexcept {
  const dd s2 = mul(s, s);
  dd acc = oddInverse[terms];
  for (int k = terms - 1; k >= 0; --k) acc = add(mul(acc, s2), oddInverse[k]);
  return mul(mul(acc, s), 2.0);
}

// e^r by its Taylor series, terms up to r^terms.
dd expSeries(dd r, int terms, const dd* inverseFactorial) noexcept {
  dd acc = inverseFactorial[terms];
  for (int k = terms - 1; k >= 0; --k) acc = add(mul(acc, r), inverseFactorial[k]);
  return acc;
}

constexpr int logTableLow = -19;  // the table entries c = 1 + i/64, i = -19 … 27,
constexpr int logTableHigh = 27;  // cover [√½, √2)
constexpr int oddTerms = 24;
constexpr int factorialTerms = 30;
constexpr int logTerms = 7;   // |s| ≤ 0.0057: s^16 < 2^-119
constexpr int expTerms = 11;  // |r| ≤ 0.0055: r^12/12! < 2^-118

struct tables {
  std::array<dd, oddTerms + 1> oddInverse;              // 1/(2k + 1)
  std::array<dd, factorialTerms + 1> inverseFactorial;  // 1/k!
  std::array<dd, logTableHigh - logTableLow + 1> logC;  // log(1 + i/64)
  std::array<dd, 64> exp2;                              // 2^(j/64)
  // log(2)/64 = A + B + C, A with 36 bits so that n·A is exact.
  double ln2Over64A;
  double ln2Over64B;
  double ln2Over64C;
};

tables makeTables() noexcept {
  tables t{};
  for (int k = 0; k <= oddTerms; ++k) t.oddInverse[k] = div(dd{1, 0}, dd{2.0 * k + 1, 0});
  double factorial = 1;
  for (int k = 0; k <= factorialTerms; ++k) {
    if (k > 0) factorial *= k;  // exact up to 22!, then within 2^-53: ample for terms below 2^-70
    t.inverseFactorial[k] = div(dd{1, 0}, dd{factorial, 0});
  }
  for (int i = logTableLow; i <= logTableHigh; ++i) {
    const double c = 1 + i / 64.0;
    const dd s = div(dd{c - 1, 0}, dd{c + 1, 0});
    t.logC[i - logTableLow] = logSeries(s, oddTerms, t.oddInverse.data());
  }
  const dd ln2 = fastTwoSum(ln2A, ln2B);
  for (int j = 0; j < 64; ++j) {
    // j·log(2)/64 ≤ 0.69: the series needs about 30 terms.
    t.exp2[j] = expSeries(mul(ln2, j / 64.0), factorialTerms, t.inverseFactorial.data());
  }
  constexpr double split36 = 131073.0;  // 2^17 + 1 keeps the upper 36 bits
  const double a = ln2A / 64;
  const double ta = split36 * a;
  t.ln2Over64A = ta - (ta - a);
  const dd rest = twoSum(a - t.ln2Over64A, ln2B / 64);
  t.ln2Over64B = rest.hi;
  t.ln2Over64C = rest.lo + ln2C / 64;
  return t;
}

const tables& tableSet() noexcept {
  static const tables t = makeTables();
  return t;
}

// The integer nearest to v, for |v| < 2^51 (halves to even).
double nearestInteger(double v) noexcept {
  constexpr double shifter = 0x1.8p52;
  return (v + shifter) - shifter;
}

// x = 2^k·m with m in [√½, √2), and c = 1 + i/64 nearest to m, so that
// log x = k·log 2 + log c + log((1 + s)/(1 − s)) with s = (m − c)/(m + c).
struct reduced {
  int k;
  int i;     // index into tables::logC
  double d;  // m − c, exact: m and c are within a factor 2
  dd sum;    // m + c, exact
};

reduced reduce(double x) noexcept {
  int k = 0;
  double m = 0;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  if (bits >> 52 != 0) {
    // Normal: the exponent field and the significand with the exponent of 1.
    k = static_cast<int>(bits >> 52) - 1023;
    m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFULL) | 0x3FF0000000000000ULL);
  } else {
    m = 2 * std::frexp(x, &k);  // subnormal
    --k;
  }
  // x = m·2^k, m in [1, 2)
  if (m > 1.4142135623730951) {
    m *= 0.5;
    ++k;
  }
  const int i = static_cast<int>(nearestInteger((m - 1) * 64));
  const double c = 1 + i / 64.0;
  return {k, i - logTableLow, m - c, twoSum(m, c)};
}

dd kLn2(int k) noexcept { return add(twoProd(static_cast<double>(k), ln2A), dd{static_cast<double>(k) * ln2B, 0}); }

// log x for a finite x > 0, to about 104 bits.
dd logOf(double x, const tables& t) noexcept {
  const reduced r = reduce(x);
  const dd s = div(dd{r.d, 0}, r.sum);
  return add(add(kLn2(r.k), t.logC[r.i]), logSeries(s, logTerms, t.oddInverse.data()));
}

// log x for a finite x > 0, relative error below 2^-66: the leading term
// 2s in double-double, the rest of the series (below 2^-15·2s) in double.
dd logFast(double x, const tables& t) noexcept {
  const reduced r = reduce(x);
  const double q = r.d / r.sum.hi;
  const dd p = twoProd(q, r.sum.hi);
  const double sl = (((r.d - p.hi) - p.lo) - q * r.sum.lo) / r.sum.hi;  // s = q + sl
  const double q2 = q * q;
  const double tail = 2 * q * q2 * (1 / 3.0 + q2 * (1 / 5.0 + q2 * (1 / 7.0 + q2 * (1 / 9.0))));
  return add(add(kLn2(r.k), t.logC[r.i]), fastTwoSum(2 * q, 2 * sl + tail));
}

// Rounds (hi + lo)·2^q, whose value is below 2^-1021, to the subnormal grid
// (multiples of 2^-1074), ties to even.
double roundTiny(dd v, int q) noexcept {
  const double u = std::ldexp(v.hi, q + 1074);  // exact: q + 1074 ≥ -3 and u < 2^53
  const double ul = std::ldexp(v.lo, q + 1074);
  const double whole = std::floor(u);
  const dd frac = twoSum(u - whole, -0.5);  // u − whole is exact
  const double side = add(frac, dd{ul, 0}).hi;
  double n = whole;
  if (side > 0 || (side == 0 && std::floor(whole * 0.5) != whole * 0.5)) n += 1;
  return std::ldexp(n, -1074);
}

// e^l for l = y·log x, with |l.hi| ≤ 746.
double expOf(dd l, const tables& t) noexcept {
  const double n = std::floor(l.hi * 92.33248261689366 + 0.5);  // l·64/log 2, nearest
  // r = l − n·log(2)/64, |r| ≤ log(2)/128 (a little more at worst).
  dd r = twoSum(l.hi, -(n * t.ln2Over64A));  // n·A is exact (|n| < 2^17)
  r = add(r, dd{l.lo, 0});
  r = add(r, neg(twoProd(n, t.ln2Over64B)));
  r = add(r, dd{-(n * t.ln2Over64C), 0});
  const int ni = static_cast<int>(n);
  const int j = ((ni % 64) + 64) % 64;
  const int q = (ni - j) / 64;
  const dd v = mul(t.exp2[j], expSeries(r, expTerms, t.inverseFactorial.data()));
  // v.hi is v rounded to nearest; scaling by 2^q is exact in the normal range.
  if (q >= -1021) return std::ldexp(v.hi, q);
  return roundTiny(v, q);
}

// x^y for a finite x > 0 from a 66-bit approximation; false when that
// cannot decide the rounding (about one call in a hundred for the terrain's
// arguments), when the result is subnormal, or out of range.
bool fastPow(double x, double y, const tables& t, double& out) noexcept {
  const dd l = mul(logFast(x, t), y);
  if (!(std::fabs(l.hi) < 700)) return false;
  const double n = nearestInteger(l.hi * 92.33248261689366);  // l·64/log 2
  const dd rh = twoSum(l.hi, -(n * t.ln2Over64A));
  const dd r = fastTwoSum(rh.hi, rh.lo + (l.lo - n * t.ln2Over64B));
  // e^r = 1 + r + p, p from r^2/2 to r^8/8! (r^9/9! < 2^-86).
  const double a = r.hi;
  double p = 1 / 40320.0;
  p = p * a + 1 / 5040.0;
  p = p * a + 1 / 720.0;
  p = p * a + 1 / 120.0;
  p = p * a + 1 / 24.0;
  p = p * a + 1 / 6.0;
  p = p * a + 0.5;
  p = p * a * a + a * r.lo;
  const dd one = twoSum(1, a);
  const dd e = fastTwoSum(one.hi, one.lo + (r.lo + p));
  const int ni = static_cast<int>(n);
  const int j = ((ni % 64) + 64) % 64;
  const int q = (ni - j) / 64;
  if (q < -1021) return false;
  const dd v = mul(t.exp2[j], e);
  // The error is below (|l|·2^-65 + 2^-64)·v; decide only when v.lo is
  // farther than four times that from half the gap to the neighbour.
  const std::uint64_t hiBits = std::bit_cast<std::uint64_t>(v.hi);  // v.hi is in [0.98, 2.03)
  const double gap = std::fabs(std::bit_cast<double>(v.lo < 0 ? hiBits - 1 : hiBits + 1) - v.hi);
  const double tolerance = (std::fabs(l.hi) * 0x1p-63 + 0x1p-62) * v.hi;
  if (std::fabs(std::fabs(v.lo) - 0.5 * gap) <= tolerance) return false;
  out = v.hi * std::bit_cast<double>(static_cast<std::uint64_t>(q + 1023) << 52);  // exact: q ≤ 1010
  return true;
}

bool isOddInteger(double y) noexcept {
  if (std::floor(y) != y || std::fabs(y) >= 0x1p53) return false;
  return std::floor(y * 0.5) != y * 0.5;
}

}  // namespace

double portablePow(double x, double y) noexcept {
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (y == 0 || x == 1) return 1;
  if (std::isnan(x) || std::isnan(y)) return x + y;
  if (std::isinf(y)) {
    const double ax = std::fabs(x);
    if (ax == 1) return 1;
    return (ax < 1) == (y < 0) ? inf : 0;
  }
  const bool odd = isOddInteger(y);
  if (x == 0) {
    const double r = y < 0 ? inf : 0;
    return std::signbit(x) && odd ? -r : r;
  }
  if (std::isinf(x)) {
    const double r = y < 0 ? 0 : inf;
    return x < 0 && odd ? -r : r;
  }
  double sign = 1;
  if (x < 0) {
    if (std::floor(y) != y) return std::numeric_limits<double>::quiet_NaN();
    if (odd) sign = -1;
    x = -x;
    if (x == 1) return sign;
  }
  // From here x > 0 is finite and not 1, so |log x| ≥ 2^-53: an exponent of
  // 2^64 or more takes |y·log x| far beyond the double range.
  if (std::fabs(y) >= 0x1p64) return sign * ((x < 1) == (y < 0) ? inf : 0);
  // A power of two to an exponent that makes the product an integer is
  // exact (and may be a tie between two subnormals, which no approximation
  // could decide).
  int k = 0;
  if (std::frexp(x, &k) == 0.5) {
    const dd e = twoProd(y, static_cast<double>(k - 1));
    if (e.lo == 0 && std::floor(e.hi) == e.hi)
      return sign * std::ldexp(1.0, static_cast<int>(std::fmax(-4000, std::fmin(4000, e.hi))));
  }
  const tables& t = tableSet();
  double fast = 0;
  if (fastPow(x, y, t, fast)) return sign * fast;
  const dd l = mul(logOf(x, t), y);
  if (l.hi > 710) return sign * inf;
  if (l.hi < -746) return sign * 0.0;
  return sign * expOf(l, t);
}

}  // namespace terravo
