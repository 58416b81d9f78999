#include "bench/analysis/loop_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "bench/math/math.h"
#include "bench/plant/zoh_plant.h"
#include "block/core.h"

namespace vsi::bench::analysis {

Gains block_gains() {
  const BlockState s = load_values();
  return {s.K11, s.K12, s.K13, s.K1};
}

PeriodPlant period_plant(const Stage& st) {
  PeriodPlant p;
  // The carrier as the block derives it: Ncont = trunc(Ts/dt), H = Ncont/2,
  // a sampling peak every 2H + 2 calls.
  // A validated scenario keeps Ncont within 2 … 10^7; the bounds only keep
  // the conversion defined for a stage built otherwise.
  const double ncont = std::fmin(std::fmax(std::trunc((1.0 / st.fs) / st.dt), 0.0), 1e9);
  p.ncont = static_cast<int>(ncont);
  p.calls = 2 * static_cast<std::uint64_t>(p.ncont / 2) + 2;
  p.period_s = static_cast<double>(p.calls) * st.dt;
  // (3): one unit of unk moves each compare value by Ncont/2 counts, and
  // each count adds or takes two calls of high gate in a period of 2H + 2.
  // With no DC link the gates are held low and the bridge gives nothing.
  p.modulator_gain = st.vdc == 0.0 ? 0.0 : ncont / static_cast<double>(p.calls);

  // (2): the same exact zero-order hold as the bench's plant, over T.
  const ZohStep z = discretise({st.L, st.rL, st.C}, st.load_R, p.period_s);
  // (4): Φp = P·Φ·P⁻¹ and Γp = P·Γ·m·Vbase with P = diag(1/Ibase, 1/Vbase).
  const double vi = st.Vbase / st.Ibase;
  p.Phi << z.a11, z.a12 * vi, z.a21 / vi, z.a22;
  p.Gamma << z.b1 * p.modulator_gain * vi, z.b2 * p.modulator_gain;
  return p;
}

Eigen::Matrix4d open_loop(const PeriodPlant& p) {
  Eigen::Matrix4d a = Eigen::Matrix4d::Zero();
  a.block<2, 2>(0, 0) = p.Phi;
  a.block<2, 1>(0, 2) = p.Gamma;
  // s[n] = s[n−1] − v[n] (+ r[n], through the reference column).
  a(3, 1) = -1.0;
  a(3, 3) = 1.0;
  return a;
}

Eigen::Vector4d control_input() {
  return {0.0, 0.0, 1.0, 0.0};
}

Eigen::RowVector4d feedback_row(const Gains& g) {
  // uk = K1·(s[n−1] + r − v) − K11·i − K12·v − K13·uk[n−1]
  return {g.K11, g.K12 + g.K1, g.K13, -g.K1};
}

Gains gains_of_row(const Eigen::RowVector4d& k) {
  const double k1 = -k(3);
  return {k(0), k(1) - k1, k(2), k1};
}

Eigen::Matrix4d closed_loop(const PeriodPlant& p, const Gains& g) {
  return open_loop(p) - control_input() * feedback_row(g);
}

Eigen::Vector4d reference_input(const Gains& g) {
  return {0.0, 0.0, g.K1, 1.0};
}

std::vector<std::complex<double>> poles_of(const Eigen::Matrix4d& acl) {
  const Eigen::EigenSolver<Eigen::Matrix4d> es(acl, /*computeEigenvectors=*/false);
  std::vector<std::complex<double>> z(4);
  for (int i = 0; i < 4; ++i) z[static_cast<std::size_t>(i)] = es.eigenvalues()(i);
  std::sort(z.begin(), z.end(), [](std::complex<double> a, std::complex<double> b) {
    if (math::abs(a) != math::abs(b)) return math::abs(a) > math::abs(b);
    return a.imag() > b.imag();
  });
  return z;
}

double spectral_radius(const Stage& st, const Gains& g) {
  const Eigen::Matrix4d acl = closed_loop(period_plant(st), g);
  const Eigen::EigenSolver<Eigen::Matrix4d> es(acl, /*computeEigenvectors=*/false);
  return es.eigenvalues().cwiseAbs().maxCoeff();
}

LoopFigures loop_figures(const Stage& st, const Gains& g, double fr) {
  const PeriodPlant p = period_plant(st);
  const Eigen::Matrix4d acl = closed_loop(p, g);
  LoopFigures f;
  f.poles = poles_of(acl);
  f.spectral_radius = math::abs(f.poles.front());
  f.stable = f.spectral_radius < 1.0;
  const double T = p.period_s;
  f.settling_s =
      f.stable ? (f.spectral_radius > 0.0 ? T * math::log(0.02) / math::log(f.spectral_radius) : T)
               : std::numeric_limits<double>::infinity();

  const std::complex<double> z = f.poles.front();
  if (math::abs(z) == 0.0) {
    f.damping = 1.0;
    f.dominant_hz = 0.0;
  } else {
    const std::complex<double> s = math::log(z) / T;
    const double wn = math::abs(s);
    f.damping = wn > 0.0 ? -s.real() / wn : 0.0;
    f.dominant_hz = wn / (2.0 * std::numbers::pi);
  }

  // (7): vc[n] = Vbase·v[n] answers r[n] = vref(t_n + dt)/Vbase, so the
  // phase against vref at the sampling instant gains ω·dt.
  const double w = 2.0 * std::numbers::pi * fr;
  const std::complex<double> zf = math::polar(1.0, w * T);
  const Eigen::Matrix4cd m = zf * Eigen::Matrix4cd::Identity() - acl.cast<std::complex<double>>();
  const Eigen::Vector4cd x =
      m.partialPivLu().solve(reference_input(g).cast<std::complex<double>>());
  const std::complex<double> h = x(1) * math::polar(1.0, w * st.dt);
  f.gain_at_fr = math::abs(h);
  f.phase_at_fr_deg = math::arg(h) * 180.0 / std::numbers::pi;
  return f;
}

}  // namespace vsi::bench::analysis
