// The bench's elementary functions against the x87 long-double functions of the C library (11
// more bits, so their own error is below 1/1000 ulp of a double): the error of each, in ulps,
// stays within what bench/math/math.h says, over many arguments of the ranges the bench uses and
// beyond; and the special values follow C's rules.
#include "bench/math/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>

namespace vsi::bench::math {
namespace {

// |got − want| in units of the last place of a double at want.
double ulps(double got, long double want) {
  if (std::isnan(got) && std::isnan(want)) return 0.0;
  // An infinity on one side only scores 1e9, far above every bound tested, so an overflow at the
  // wrong argument fails the test instead of putting an infinity into the arithmetic below.
  if (std::isinf(want) || std::isinf(got)) return got == want ? 0.0 : 1e9;
  // The rounded value only picks the spacing; the difference below is taken from the unrounded
  // reference. With want = 1 + 2^-54 and got = 1, the spacing is 2^-52 and the error reads 0.25,
  // so even a correctly rounded result can score up to 0.5.
  const double w = static_cast<double>(want);
  const double ulp =
      w == 0.0
          ? std::numeric_limits<double>::denorm_min()
          : std::nextafter(std::fabs(w), std::numeric_limits<double>::infinity()) - std::fabs(w);
  return static_cast<double>(std::fabs(static_cast<long double>(got) - want) / ulp);
}

// The largest error of f against g over `n` arguments drawn by `draw`.
double worst(const std::function<double(double)>& f,
             const std::function<long double(long double)>& g,
             const std::function<double(std::mt19937_64&)>& draw, int n) {
  // The fixed seed restarts the same sequence on each call, so a failure repeats, and two
  // functions measured over the same interval see the same arguments.
  std::mt19937_64 rng(12345);
  double w = 0.0;
  for (int i = 0; i < n; ++i) {
    const double x = draw(rng);
    w = std::fmax(w, ulps(f(x), g(x)));
  }
  return w;
}

// Uniform over [lo, hi).
auto uniform(double lo, double hi) {
  return [=](std::mt19937_64& rng) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
}
// Log-uniform over [lo, hi), lo > 0.
auto log_uniform(double lo, double hi) {
  return [=](std::mt19937_64& rng) {
    // Equal weight for each decade: over [1e-300, 1e300) each gets about 1/600 of the draws, where
    // a plain uniform draw would land almost wholly in the top few. The std:: prefix matters,
    // since a bare exp or log here would name the bench's own functions, the ones under test.
    return std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(rng));
  };
}

constexpr int kDraws = 1000000;

TEST(BenchMath, SinAndCosWithinOneUlp) {
  // The widest interval stops just short of 2^20·π/2 ≈ 1.647e6, up to which the products in
  // reduce() are exact.
  for (const auto& [lo, hi] : {std::pair{-4.0, 4.0}, {-1e3, 1e3}, {-1.6e6, 1.6e6}}) {
    const double s = worst([](double x) { return sin(x); }, [](long double x) { return sinl(x); },
                           uniform(lo, hi), kDraws);
    const double c = worst([](double x) { return cos(x); }, [](long double x) { return cosl(x); },
                           uniform(lo, hi), kDraws);
    std::printf("sin, cos over [%g, %g]: %.3f, %.3f ulp\n", lo, hi, s, c);
    EXPECT_LT(s, 1.0);
    EXPECT_LT(c, 1.0);
  }
}

TEST(BenchMath, ExpAndLogWithinOneUlp) {
  // The range ends below the overflow limit near 709.78 and reaches down into subnormal results,
  // which start below about -708.4. The lambda selects the double overload, as exp also has a
  // complex one.
  const double e = worst([](double x) { return exp(x); }, [](long double x) { return expl(x); },
                         uniform(-745.0, 709.0), kDraws);
  // Only about 2750 of the million draws above fall in [-2, 2], yet exp switches its reduction
  // there, at |x| ≈ 0.347 and 1.04.
  const double e1 = worst([](double x) { return exp(x); }, [](long double x) { return expl(x); },
                          uniform(-2.0, 2.0), kDraws);
  const double l = worst([](double x) { return log(x); }, [](long double x) { return logl(x); },
                         log_uniform(1e-300, 1e300), kDraws);
  // Here split_log gives k = -1, 0 or 1, and near x = 1 the result and its ulp shrink towards
  // zero, so a small absolute error counts for many ulps.
  const double l1 = worst([](double x) { return log(x); }, [](long double x) { return logl(x); },
                          uniform(0.5, 2.0), kDraws);
  const double l10 =
      worst([](double x) { return log10(x); }, [](long double x) { return log10l(x); },
            log_uniform(1e-300, 1e300), kDraws);
  std::printf("exp %.3f (near 0: %.3f), log %.3f (near 1: %.3f), log10 %.3f ulp\n", e, e1, l, l1,
              l10);
  EXPECT_LT(e, 1.0);
  EXPECT_LT(e1, 1.0);
  EXPECT_LT(l, 1.0);
  EXPECT_LT(l1, 1.0);
  EXPECT_LT(l10, 2.0);
}

TEST(BenchMath, PowAtan2AndHypotWithinTheirBounds) {
  // One generator feeds all the draws below, so adding or reordering a draw changes every later
  // argument.
  std::mt19937_64 rng(7);
  double p = 0.0, grid = 0.0, a = 0.0, h = 0.0;
  for (int i = 0; i < kDraws; ++i) {
    const double x = log_uniform(1e-3, 1e3)(rng), y = uniform(-20.0, 20.0)(rng);
    p = std::fmax(p, ulps(pow(x, y), powl(x, y)));
    // As the bench uses it: the steps of a log-spaced grid, (hi/lo)^(i/n).
    const double r = log_uniform(1.0, 1e4)(rng), f = uniform(0.0, 1.0)(rng);
    // An absolute error in y·log x becomes a relative error of the power. That product stays
    // within 9.3 here but reaches about 138 above, hence the tighter bound for grid steps.
    grid = std::fmax(grid, ulps(pow(r, f), powl(r, f)));
    const double u = uniform(-1e3, 1e3)(rng), v = uniform(-1e3, 1e3)(rng);
    a = std::fmax(a, ulps(atan2(u, v), atan2l(u, v)));
    h = std::fmax(h, ulps(hypot(u, v), hypotl(u, v)));
  }
  std::printf("pow %.3f (grid steps %.3f), atan2 %.3f, hypot %.3f ulp\n", p, grid, a, h);
  EXPECT_LT(p, 2.5);
  EXPECT_LT(grid, 1.5);
  EXPECT_LT(a, 1.5);
  EXPECT_LT(h, 1.0);
}

TEST(BenchMath, SpecialValuesFollowC) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double got, want;
  };
  // For log(5e-324), x = 2^-1074 is scaled by 2^54 to 2^-1020, giving k = -54 - 1020 = -1074 and f
  // = 0, so the result is -1074·ln 2.
  const Case cases[] = {
      {"sin(0)", sin(0.0), 0.0},
      {"cos(0)", cos(0.0), 1.0},
      {"sin(inf)", sin(inf), nan},
      {"cos(nan)", cos(nan), nan},
      {"exp(0)", exp(0.0), 1.0},
      {"exp(1000)", exp(1000.0), inf},
      {"exp(-1000)", exp(-1000.0), 0.0},
      {"exp(-inf)", exp(-inf), 0.0},
      {"exp(nan)", exp(nan), nan},
      {"log(1)", log(1.0), 0.0},
      {"log(0)", log(0.0), -inf},
      {"log(-1)", log(-1.0), nan},
      {"log(inf)", log(inf), inf},
      {"log(subnormal)", log(5e-324), -744.4400719213812},
      {"log10(1000)", log10(1000.0), 3.0},
      {"pow(2, 10)", pow(2.0, 10.0), 1024.0},
      {"pow(x, 0)", pow(nan, 0.0), 1.0},
      {"pow(0, 2)", pow(0.0, 2.0), 0.0},
      {"pow(-2, 3)", pow(-2.0, 3.0), -8.0},
      {"pow(-2, 0.5)", pow(-2.0, 0.5), nan},
      {"atan2(0, -1)", atan2(0.0, -1.0), 3.141592653589793},
      {"atan2(1, 0)", atan2(1.0, 0.0), 1.5707963267948966},
      {"atan2(-0, 1)", atan2(-0.0, 1.0), -0.0},
      {"hypot(3, 4)", hypot(3.0, 4.0), 5.0},
      {"hypot(inf, nan)", hypot(inf, nan), inf},
      {"hypot(1e300, 1e300)", hypot(1e300, 1e300), 1.4142135623730952e300},
  };
  for (const Case& c : cases) {
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(c.got)) << c.what;
    } else {
      EXPECT_EQ(c.got, c.want) << c.what;
      // Since -0.0 == 0.0, equality alone would accept a lost sign, as in atan2(-0, 1).
      EXPECT_EQ(std::signbit(c.got), std::signbit(c.want)) << c.what;
    }
  }
}

}  // namespace
}  // namespace vsi::bench::math
