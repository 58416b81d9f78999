#include "bench/plant/zoh_plant.h"

#include <array>
#include <cmath>
#include <limits>

namespace vsi::bench {
namespace {

using M3 = std::array<std::array<double, 3>, 3>;

M3 mul(const M3& a, const M3& b) {
  M3 c{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      double s = 0.0;
      for (std::size_t k = 0; k < 3; ++k) s += a[i][k] * b[k][j];
      c[i][j] = s;
    }
  return c;
}

// exp(M) for a small matrix: scale M by 2^-s until its norm is below 1/8,
// sum the Taylor series to full precision, then square s times. A matrix
// that is not finite has no exponential here: the result is all NaN, which
// the callers report (the scaling would otherwise never end on an infinite
// norm).
M3 expm(M3 m) {
  double norm = 0.0;
  for (const auto& row : m) {
    double s = 0.0;
    for (double v : row) s += std::fabs(v);
    norm = std::fmax(norm, s);
  }
  if (!std::isfinite(norm)) {
    M3 nan{};
    for (auto& row : nan) row.fill(std::numeric_limits<double>::quiet_NaN());
    return nan;
  }
  // At most 1027 halvings, for the largest double.
  int squarings = 0;
  while (norm > 0.125) {
    norm *= 0.5;
    ++squarings;
  }
  const double scale = std::ldexp(1.0, -squarings);
  for (auto& row : m)
    for (double& v : row) v *= scale;

  M3 result{};
  M3 term{};
  for (std::size_t i = 0; i < 3; ++i) result[i][i] = term[i][i] = 1.0;
  for (int n = 1; n <= 20; ++n) {  // 0.125^20/20! is far below one rounding
    term = mul(term, m);
    for (auto& row : term)
      for (double& v : row) v /= n;
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = 0; j < 3; ++j) result[i][j] += term[i][j];
  }
  for (int i = 0; i < squarings; ++i) result = mul(result, result);
  return result;
}

}  // namespace

ZohStep discretise(const Filter& f, double R, double dt) {
  const double g = std::isinf(R) ? 0.0 : 1.0 / R;
  // Augmented system: d/dt [iL, vc, u] = [[A, B], [0, 0]]·[iL, vc, u].
  const M3 aug = {{{-f.rL / f.L * dt, -1.0 / f.L * dt, 1.0 / f.L * dt},
                   {1.0 / f.C * dt, -g / f.C * dt, 0.0},
                   {0.0, 0.0, 0.0}}};
  const M3 e = expm(aug);
  return {e[0][0], e[0][1], e[1][0], e[1][1], e[0][2], e[1][2], g};
}

ZohStep ZohPlant::step_for(double R) {
  for (const Entry& e : cache_)
    if (e.R == R) return e.step;
  cache_.push_back({R, discretise(filter_, R, dt_)});
  return cache_.back().step;
}

}  // namespace vsi::bench
