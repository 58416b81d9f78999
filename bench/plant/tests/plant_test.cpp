// The exact discretisation against the closed-form response of the LC
// filter, stepped over many steps so that any per-step error would add up.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bench/plant/zoh_plant.h"

namespace {

using vsi::bench::discretise;
using vsi::bench::Filter;
using vsi::bench::ZohStep;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct State {
  double il, vc;
};

State step_n(const ZohStep& m, State x, double u, int n) {
  for (int k = 0; k < n; ++k) m.advance(x.il, x.vc, u);
  return x;
}

// Undamped LC (rL = 0, open circuit) under a constant bridge voltage u:
// vc = u + (v0 − u)·cos ω0t + i0·Z0·sin ω0t, iL = i0·cos ω0t − (v0 − u)/Z0·sin ω0t.
TEST(ZohPlant, MatchesUndampedClosedForm) {
  const Filter f{250e-6, 0.0, 70e-6};
  const double dt = 1e-6, u = 400.0;
  const State x0{12.0, -50.0};
  const ZohStep m = discretise(f, kInf, dt);
  const double w0 = 1.0 / std::sqrt(f.L * f.C), z0 = std::sqrt(f.L / f.C);
  for (int n : {1, 37, 1000, 20000}) {
    const double t = n * dt;
    const State x = step_n(m, x0, u, n);
    const double vc = u + (x0.vc - u) * std::cos(w0 * t) + x0.il * z0 * std::sin(w0 * t);
    const double il = x0.il * std::cos(w0 * t) - (x0.vc - u) / z0 * std::sin(w0 * t);
    EXPECT_NEAR(x.vc, vc, 1e-9 * 400.0) << "after " << n << " steps";
    EXPECT_NEAR(x.il, il, 1e-9 * 400.0 / z0) << "after " << n << " steps";
  }
  EXPECT_EQ(m.g, 0.0);
}

// Damped filter (rL > 0, resistive load), underdamped: with λ = σ ± iωd,
// x(t) = x* + e^{σt}·[cos ωd t·I + sin ωd t/ωd·(A − σI)]·(x0 − x*), where x*
// is the equilibrium under u.
TEST(ZohPlant, MatchesDampedClosedForm) {
  const Filter f{250e-6, 0.1, 70e-6};
  const double R = 4.84, dt = 1e-6, u = -400.0;
  const State x0{30.0, 200.0};
  const ZohStep m = discretise(f, R, dt);
  const double a11 = -f.rL / f.L, a12 = -1.0 / f.L, a21 = 1.0 / f.C, a22 = -1.0 / (R * f.C);
  const double sigma = 0.5 * (a11 + a22);
  const double det = a11 * a22 - a12 * a21;
  const double wd = std::sqrt(det - sigma * sigma);
  // Equilibrium: iL* = vc*/R, u = rL·iL* + vc*.
  const double vs = u * R / (R + f.rL), is = vs / R;
  for (int n : {1, 500, 5000, 30000}) {
    const double t = n * dt;
    const State x = step_n(m, x0, u, n);
    const double e = std::exp(sigma * t), c = std::cos(wd * t), s = std::sin(wd * t) / wd;
    const double di = x0.il - is, dv = x0.vc - vs;
    const double il = is + e * (c * di + s * ((a11 - sigma) * di + a12 * dv));
    const double vc = vs + e * (c * dv + s * (a21 * di + (a22 - sigma) * dv));
    EXPECT_NEAR(x.vc, vc, 1e-9 * 400.0) << "after " << n << " steps";
    EXPECT_NEAR(x.il, il, 1e-9 * 100.0) << "after " << n << " steps";
  }
  EXPECT_DOUBLE_EQ(m.g, 1.0 / R);
}

}  // namespace
