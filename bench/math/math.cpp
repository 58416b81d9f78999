#include "bench/math/math.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vsi::bench::math {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The upper 32 bits of x (sign, exponent, 20 bits of fraction) without the sign.
std::uint32_t high_abs(double x) {
  return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x) >> 32) & 0x7fffffffu;
}

// ---- sin and cos ---------------------------------------------------------------------------

// x = n·π/2 + hi + lo with |hi + lo| ≤ π/4 (a little more at the ends), by up to three parts of
// π/2 of 33 bits each (and their tails): each product n·part is exact for |n| < 2^20.
struct Reduced {
  int quadrant;  // n mod 4
  double hi, lo;
};

Reduced reduce(double x) {
  constexpr double kInvPio2 = 6.36619772367581382433e-01;
  constexpr double kPio2_1 = 1.57079632673412561417e+00;
  constexpr double kPio2_2 = 6.07710050630396597660e-11;
  constexpr double kPio2_2t = 2.02226624879595063154e-21;
  constexpr double kPio2_3 = 2.02226624871116645580e-21;
  constexpr double kPio2_3t = 8.47842766036889956997e-32;
  constexpr double kToInt = 6755399441055744.0;  // 1.5·2^52: adding it rounds to an integer
  const double q = x * kInvPio2;
  // |q| ≥ 2^51 is an integer already.
  const double fn = std::fabs(q) < 0x1p51 ? (q + kToInt) - kToInt : q;
  // The first part leaves 85 bits; where x lies so near a multiple of π/2 that the
  // difference lost more than 16 of them (49 after the second), the next part goes on.
  constexpr double kPio2_1t = 6.07710050650619224932e-11;
  const auto exponent = [](double v) { return static_cast<int>(high_abs(v) >> 20); };
  double r = x - fn * kPio2_1;
  double w = fn * kPio2_1t;
  double hi = r - w;
  if (exponent(x) - exponent(hi) > 16) {
    double t = r;
    w = fn * kPio2_2;
    r = t - w;
    w = fn * kPio2_2t - ((t - r) - w);
    hi = r - w;
    if (exponent(x) - exponent(hi) > 49) {
      t = r;
      w = fn * kPio2_3;
      r = t - w;
      w = fn * kPio2_3t - ((t - r) - w);
      hi = r - w;
    }
  }
  const double lo = (r - hi) - w;
  // n mod 4, exactly, for every integer-valued fn.
  double m = std::fmod(fn, 4.0);
  if (m < 0.0) m += 4.0;
  return {static_cast<int>(m), hi, lo};
}

// sin(x + y) for |x + y| ≤ π/4, y the tail of x (ignored when has_tail is false).
double sin_kernel(double x, double y, bool has_tail) {
  constexpr double S1 = -1.66666666666666324348e-01;
  constexpr double S2 = 8.33333333332248946124e-03;
  constexpr double S3 = -1.98412698298579493134e-04;
  constexpr double S4 = 2.75573137070700676789e-06;
  constexpr double S5 = -2.50507602534068634195e-08;
  constexpr double S6 = 1.58969099521155010221e-10;
  const double z = x * x;
  const double w = z * z;
  const double r = S2 + z * (S3 + z * S4) + z * w * (S5 + z * S6);
  const double v = z * x;
  if (!has_tail) return x + v * (S1 + z * r);
  return x - ((z * (0.5 * y - v * r) - y) - v * S1);
}

// cos(x + y) for |x + y| ≤ π/4, y the tail of x.
double cos_kernel(double x, double y) {
  constexpr double C1 = 4.16666666666666019037e-02;
  constexpr double C2 = -1.38888888888741095749e-03;
  constexpr double C3 = 2.48015872894767294178e-05;
  constexpr double C4 = -2.75573143513906633035e-07;
  constexpr double C5 = 2.08757232129817482790e-09;
  constexpr double C6 = -1.13596475577881948265e-11;
  const double z = x * x;
  const double w = z * z;
  const double r = z * (C1 + z * (C2 + z * C3)) + w * w * (C4 + z * (C5 + z * C6));
  const double hz = 0.5 * z;
  const double one_minus = 1.0 - hz;
  return one_minus + (((1.0 - one_minus) - hz) + (z * r - x * y));
}

constexpr std::uint32_t kPio4High = 0x3fe921fb;  // |x| ≤ about π/4

// ---- atan ----------------------------------------------------------------------------------

double atan(double x) {
  constexpr double kAtanHi[] = {4.63647609000806093515e-01, 7.85398163397448278999e-01,
                                9.82793723247329054082e-01, 1.57079632679489655800e+00};
  constexpr double kAtanLo[] = {2.26987774529616870924e-17, 3.06161699786838301793e-17,
                                1.39033110312309984516e-17, 6.12323399573676603587e-17};
  constexpr double aT[] = {
      3.33333333333329318027e-01,  -1.99999999998764832476e-01, 1.42857142725034663711e-01,
      -1.11111104054623557880e-01, 9.09088713343650656196e-02,  -7.69187620504482999495e-02,
      6.66107313738753120669e-02,  -5.83357013379057348645e-02, 4.97687799461593236017e-02,
      -3.65315727442169155270e-02, 1.62858201153657823623e-02,
  };
  const bool negative = std::signbit(x);
  const std::uint32_t ix = high_abs(x);
  if (ix >= 0x44100000) {  // |x| ≥ 2^66, or NaN
    if (std::isnan(x)) return x;
    const double z = kAtanHi[3] + kAtanLo[3];
    return negative ? -z : z;
  }
  int id = -1;
  if (ix < 0x3fdc0000) {            // |x| < 0.4375
    if (ix < 0x3e400000) return x;  // |x| < 2^-27
  } else {
    x = std::fabs(x);
    if (ix < 0x3ff30000) {    // |x| < 1.1875
      if (ix < 0x3fe60000) {  // 7/16 ≤ |x| < 11/16
        id = 0;
        x = (2.0 * x - 1.0) / (2.0 + x);
      } else {  // 11/16 ≤ |x| < 19/16
        id = 1;
        x = (x - 1.0) / (x + 1.0);
      }
    } else if (ix < 0x40038000) {  // |x| < 2.4375
      id = 2;
      x = (x - 1.5) / (1.0 + 1.5 * x);
    } else {  // 2.4375 ≤ |x| < 2^66
      id = 3;
      x = -1.0 / x;
    }
  }
  const double z = x * x;
  const double w = z * z;
  const double s1 =
      z * (aT[0] + w * (aT[2] + w * (aT[4] + w * (aT[6] + w * (aT[8] + w * aT[10])))));
  const double s2 = w * (aT[1] + w * (aT[3] + w * (aT[5] + w * (aT[7] + w * aT[9]))));
  if (id < 0) return x - x * (s1 + s2);
  const double r = kAtanHi[id] - ((x * (s1 + s2) - kAtanLo[id]) - x);
  return negative ? -r : r;
}

// ---- exact products ------------------------------------------------------------------------

// a·a = p + e exactly (Dekker's split; no fused multiply-add needed).
void exact_square(double a, double& p, double& e) {
  constexpr double kSplit = 134217729.0;  // 2^27 + 1
  const double c = kSplit * a;
  const double ah = c - (c - a);
  const double al = a - ah;
  p = a * a;
  e = ((ah * ah - p) + 2.0 * ah * al) + al * al;
}

// a·b = p + e exactly.
void exact_product(double a, double b, double& p, double& e) {
  constexpr double kSplit = 134217729.0;
  const double ca = kSplit * a;
  const double ah = ca - (ca - a);
  const double al = a - ah;
  const double cb = kSplit * b;
  const double bh = cb - (cb - b);
  const double bl = b - bh;
  p = a * b;
  e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// ---- log -----------------------------------------------------------------------------------

constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;

// x = 2^k·(1 + f) with √2/2 < 1 + f < √2, for a positive, finite, normal or subnormal x.
void split_log(double x, int& k, double& f) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  k = 0;
  if ((bits >> 52) == 0) {  // subnormal
    x *= 0x1p54;
    bits = std::bit_cast<std::uint64_t>(x);
    k = -54;
  }
  auto hx = static_cast<std::uint32_t>(bits >> 32);
  hx += 0x3ff00000 - 0x3fe6a09e;
  k += static_cast<int>(hx >> 20) - 0x3ff;
  hx = (hx & 0x000fffff) + 0x3fe6a09e;
  bits = (static_cast<std::uint64_t>(hx) << 32) | (bits & 0xffffffffu);
  f = std::bit_cast<double>(bits) - 1.0;
}

// log(1 + f) − f + f²/2 for √2/2 − 1 < f < √2 − 1, as s·(f²/2 + R), with s = f/(2 + f).
double log_tail(double f, double hfsq) {
  constexpr double Lg1 = 6.666666666666735130e-01;
  constexpr double Lg2 = 3.999999999940941908e-01;
  constexpr double Lg3 = 2.857142874366239149e-01;
  constexpr double Lg4 = 2.222219843214978396e-01;
  constexpr double Lg5 = 1.818357216161805012e-01;
  constexpr double Lg6 = 1.531383769920937332e-01;
  constexpr double Lg7 = 1.479819860511658591e-01;
  const double s = f / (2.0 + f);
  const double z = s * s;
  const double w = z * z;
  const double t1 = w * (Lg2 + w * (Lg4 + w * Lg6));
  const double t2 = z * (Lg1 + w * (Lg3 + w * (Lg5 + w * Lg7)));
  return s * (hfsq + (t2 + t1));
}

// A special value of log (NaN, zero, negative, infinite), or false for a finite positive x.
bool log_special(double x, double& out) {
  if (std::isnan(x)) return out = x, true;
  if (x == 0.0) return out = -kInf, true;
  if (x < 0.0) return out = kNaN, true;
  if (std::isinf(x)) return out = x, true;
  return false;
}

}  // namespace

double sin(double x) {
  if (high_abs(x) <= kPio4High) {
    if (high_abs(x) < 0x3e500000) return x;  // |x| < 2^-26
    return sin_kernel(x, 0.0, false);
  }
  if (!std::isfinite(x)) return x - x;
  const Reduced r = reduce(x);
  switch (r.quadrant) {
    case 0:
      return sin_kernel(r.hi, r.lo, true);
    case 1:
      return cos_kernel(r.hi, r.lo);
    case 2:
      return -sin_kernel(r.hi, r.lo, true);
    default:
      return -cos_kernel(r.hi, r.lo);
  }
}

double cos(double x) {
  if (high_abs(x) <= kPio4High) {
    if (high_abs(x) < 0x3e46a09e) return 1.0;  // |x| < 2^-27·√2
    return cos_kernel(x, 0.0);
  }
  if (!std::isfinite(x)) return x - x;
  const Reduced r = reduce(x);
  switch (r.quadrant) {
    case 0:
      return cos_kernel(r.hi, r.lo);
    case 1:
      return -sin_kernel(r.hi, r.lo, true);
    case 2:
      return -cos_kernel(r.hi, r.lo);
    default:
      return sin_kernel(r.hi, r.lo, true);
  }
}

double exp(double x) {
  constexpr double kOverflow = 7.09782712893383973096e+02;
  constexpr double kUnderflow = -7.45133219101941108420e+02;
  constexpr double kInvLn2 = 1.44269504088896338700e+00;
  constexpr double P1 = 1.66666666666666019037e-01;
  constexpr double P2 = -2.77777777770155933842e-03;
  constexpr double P3 = 6.61375632143793436117e-05;
  constexpr double P4 = -1.65339022054652515390e-06;
  constexpr double P5 = 4.13813679705723846039e-08;
  if (std::isnan(x)) return x;
  if (x > kOverflow) return kInf;
  if (x < kUnderflow) return 0.0;
  const std::uint32_t hx = high_abs(x);
  double hi = 0.0, lo = 0.0;
  int k = 0;
  if (hx > 0x3fd62e42) {    // |x| > ln2/2
    if (hx < 0x3ff0a2b2) {  // |x| < 1.5·ln2
      k = x < 0.0 ? -1 : 1;
      hi = x < 0.0 ? x + kLn2Hi : x - kLn2Hi;
      lo = x < 0.0 ? -kLn2Lo : kLn2Lo;
    } else {
      k = static_cast<int>(kInvLn2 * x + (x < 0.0 ? -0.5 : 0.5));
      const double t = k;
      hi = x - t * kLn2Hi;
      lo = t * kLn2Lo;
    }
    x = hi - lo;
  } else if (hx < 0x3e300000) {  // |x| < 2^-28
    return 1.0 + x;
  }
  const double t = x * x;
  const double c = x - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
  if (k == 0) return 1.0 - ((x * c) / (c - 2.0) - x);
  const double y = 1.0 - ((lo - (x * c) / (2.0 - c)) - hi);
  return std::ldexp(y, k);
}

double log(double x) {
  double special = 0.0;
  if (log_special(x, special)) return special;
  if (x == 1.0) return 0.0;
  int k = 0;
  double f = 0.0;
  split_log(x, k, f);
  const double hfsq = 0.5 * f * f;
  const double dk = k;
  return log_tail(f, hfsq) + dk * kLn2Lo - hfsq + f + dk * kLn2Hi;
}

double log10(double x) {
  constexpr double kInvLn10 = 4.34294481903251827651e-01;
  return log(x) * kInvLn10;
}

double pow(double x, double y) {
  if (y == 0.0 || x == 1.0) return 1.0;
  if (std::isnan(x) || std::isnan(y)) return x + y;
  if (x < 0.0) {
    // A negative base only to a whole power: the sign of (−1)^y times |x|^y.
    if (std::isinf(y)) return pow(-x, y);
    if (std::trunc(y) != y) return kNaN;
    const double r = pow(-x, y);
    return std::fmod(y, 2.0) != 0.0 ? -r : r;
  }
  if (x == 0.0) return y > 0.0 ? 0.0 : kInf;
  if (std::isinf(x)) return y > 0.0 ? kInf : 0.0;
  if (std::isinf(y)) return (x > 1.0) == (y > 0.0) ? kInf : 0.0;
  // log x as hi + lo to about 2^-70 relative, then y·log x as a double-double, then exp of its
  // head corrected by its tail: exp(h + t) = exp(h)·(1 + t).
  int k = 0;
  double f = 0.0;
  split_log(x, k, f);
  const double hfsq = 0.5 * f * f;
  const double dk = k;
  // log x = k·ln2 + f − f²/2 + tail; the sum of its large terms carried with its rounding.
  double sq_p = 0.0, sq_e = 0.0;
  exact_square(f, sq_p, sq_e);  // f² = sq_p + sq_e; hfsq = sq_p / 2 exactly
  const double tail = log_tail(f, hfsq) - 0.5 * sq_e + dk * kLn2Lo;
  // a = k·ln2hi + f − hfsq, summed exactly into (s, e).
  const double a1 = dk * kLn2Hi;  // exact: ln2hi has 32 bits, |k| < 2^11
  double s = a1 + f;
  double e = (std::fabs(a1) >= std::fabs(f)) ? (a1 - s) + f : (f - s) + a1;
  const double s2 = s - hfsq;
  e += (std::fabs(s) >= hfsq) ? (s - s2) - hfsq : (-hfsq - s2) + s;
  const double lhi = s2 + (e + tail);
  const double llo = (s2 - lhi) + (e + tail);
  // y·(lhi + llo) = p + q.
  double p = 0.0, q = 0.0;
  exact_product(y, lhi, p, q);
  q += y * llo;
  const double head = p + q;
  const double rest = (p - head) + q;
  if (head > 709.8) return kInf;
  if (head < -745.2) return 0.0;
  const double base = exp(head);
  return base + base * rest;
}

double atan2(double y, double x) {
  constexpr double kPi = 3.1415926535897931160e+00;
  constexpr double kPiLo = 1.2246467991473531772e-16;
  constexpr double kPio2 = 1.5707963267948965580e+00;
  constexpr double kPio4 = 7.8539816339744827900e-01;
  if (std::isnan(x) || std::isnan(y)) return x + y;
  if (x == 1.0) return atan(y);
  const int m = (std::signbit(y) ? 1 : 0) | (std::signbit(x) ? 2 : 0);
  if (y == 0.0) {
    switch (m) {
      case 0:
      case 1:
        return y;
      case 2:
        return kPi;
      default:
        return -kPi;
    }
  }
  if (x == 0.0) return (m & 1) != 0 ? -kPio2 : kPio2;
  if (std::isinf(x)) {
    if (std::isinf(y)) {
      switch (m) {
        case 0:
          return kPio4;
        case 1:
          return -kPio4;
        case 2:
          return 3.0 * kPio4;
        default:
          return -3.0 * kPio4;
      }
    }
    switch (m) {
      case 0:
        return 0.0;
      case 1:
        return -0.0;
      case 2:
        return kPi;
      default:
        return -kPi;
    }
  }
  const std::uint32_t ix = high_abs(x), iy = high_abs(y);
  if (std::isinf(y) || ix + (64u << 20) < iy) return (m & 1) != 0 ? -kPio2 : kPio2;
  double z = 0.0;
  if ((m & 2) != 0 && iy + (64u << 20) < ix) {
    z = 0.0;  // |y/x| < 2^-64 with x < 0
  } else {
    z = atan(std::fabs(y / x));
  }
  switch (m) {
    case 0:
      return z;
    case 1:
      return -z;
    case 2:
      return kPi - (z - kPiLo);
    default:
      return (z - kPiLo) - kPi;
  }
}

double hypot(double x, double y) {
  double a = std::fabs(x), b = std::fabs(y);
  if (std::isinf(a) || std::isinf(b)) return kInf;
  if (std::isnan(a) || std::isnan(b)) return a + b;
  if (a < b) std::swap(a, b);
  if (b == 0.0) return a;
  // Scaled by a power of two so that the squares neither overflow nor lose bits below the
  // smallest normal number.
  double scale = 1.0;
  if (a > 0x1p500) {
    a *= 0x1p-600, b *= 0x1p-600, scale = 0x1p600;
  } else if (b < 0x1p-500) {
    a *= 0x1p600, b *= 0x1p600, scale = 0x1p-600;
  }
  double pa = 0.0, ea = 0.0, pb = 0.0, eb = 0.0;
  exact_square(a, pa, ea);
  exact_square(b, pb, eb);
  const double s = pa + pb;
  const double t = ((pa - s) + pb) + (ea + eb);
  double h = std::sqrt(s);
  double hh = 0.0, he = 0.0;
  exact_square(h, hh, he);
  h += (((s - hh) - he) + t) / (2.0 * h);
  return h * scale;
}

}  // namespace vsi::bench::math
