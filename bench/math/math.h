// The bench's own elementary functions, in place of the C library's wherever a figure depends on
// them: every build of the bench (glibc natively, musl in the studio's WebAssembly build) then
// computes the same bits, since these use only IEEE additions, multiplications, divisions and
// square roots, each rounded as written (-ffp-contract=off).
//
// The algorithms are the classic ones of Sun's fdlibm (argument reduction by parts of π/2 or
// ln 2, then a minimax polynomial on the reduced interval). Measured error against a
// higher-precision reference (bench/math/tests) over millions of arguments:
//   sin, cos      below 1 ulp for |x| < 2^20·π/2 (1.6e6); beyond, the reduction's own rounding
//                 adds an absolute error of about ulp(x), the rounding the argument already
//                 carries
//   exp, log      below 1 ulp
//   log10         log(x)·(1/ln 10): below 2 ulp
//   pow           exp(y·log x), y·log x carried to about 60 bits: below 1.5 ulp for the steps
//                 of a grid, (hi/lo)^f with f in [0, 1]; below 2.5 ulp for |y| ≤ 20
//   atan2         below 1.5 ulp
//   hypot         √(x² + y²) with the squares summed exactly: below 1 ulp
// Special values (NaN, infinities, signed zeros, overflow, underflow) follow C's rules.
#pragma once

#include <complex>

namespace vsi::bench::math {

double sin(double x);
double cos(double x);
double exp(double x);
double log(double x);
double log10(double x);
double pow(double x, double y);
double atan2(double y, double x);
double hypot(double x, double y);

// std::abs, std::arg, std::polar, std::log and std::exp of a complex number, with the functions
// above.
inline double abs(std::complex<double> z) {
  return hypot(z.real(), z.imag());
}
inline double arg(std::complex<double> z) {
  return atan2(z.imag(), z.real());
}
inline std::complex<double> polar(double r, double theta) {
  return {r * cos(theta), r * sin(theta)};
}
inline std::complex<double> log(std::complex<double> z) {
  return {log(abs(z)), arg(z)};
}
inline std::complex<double> exp(std::complex<double> z) {
  const double m = exp(z.real());
  return {m * cos(z.imag()), m * sin(z.imag())};
}

}  // namespace vsi::bench::math
