// A power function whose results are the same bits on every platform: x^y
// rounded correctly to the nearest double (ties to even), computed with plain
// double additions, subtractions, multiplications and divisions only.
#pragma once

namespace terravo {

// x raised to the power y, correctly rounded except in cases so close to a
// rounding boundary that they need more than about 100 bits to decide
// (chance about 2^-45 per call for arbitrary arguments) and in exact halfway
// cases other than powers of two (such as a 27-bit odd x squared), which are
// decided by the approximation rather than by ties-to-even. The special
// cases are those of the C
// library's pow: pow(x, ±0) = 1 and pow(1, y) = 1 even for a NaN, a negative
// x with a non-integer y gives NaN, powers of ±0 and ±inf follow the sign
// and parity rules, results beyond the double range overflow to infinity and
// tiny ones are rounded to subnormals or zero.
double portablePow(double x, double y) noexcept;

}  // namespace terravo
