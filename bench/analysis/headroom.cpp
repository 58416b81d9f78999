#include "bench/analysis/headroom.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "bench/analysis/analysis.h"
#include "bench/math/math.h"

namespace vsi::bench::analysis {
namespace {

using Complex = std::complex<double>;

// The longest transient stepped after an event, in carrier periods.
constexpr double kMaxTransientPeriods = 200'000.0;

// The loop at one operating point, with what the prediction needs of it.
struct PointLoop {
  Stage st;
  PeriodPlant p;
  Eigen::Matrix4d acl;
  double radius = 0.0;
  bool stable = false;
};

PointLoop loop_at(const Scenario& sc, const OperatingPoint& op, const Gains& g, double L,
                  double C) {
  PointLoop l;
  l.st = stage_at(sc, {0.0, op.load_R, op.vdc, {}}, L, C);
  l.p = period_plant(l.st);
  l.acl = closed_loop(l.p, g);
  l.radius = spectral_radius(l.st, g);
  l.stable = l.radius < 1.0 && l.st.vdc != 0.0;
  return l;
}

// The periodic steady state's phasor of ξ for a reference of `amplitude` V at fr (per unit).
Eigen::Vector4cd steady_state(const PointLoop& l, const Gains& g, double w, double amplitude) {
  const Complex z = math::polar(1.0, w * l.p.period_s);
  const Eigen::Matrix4cd m = z * Eigen::Matrix4cd::Identity() - l.acl.cast<Complex>();
  const Complex ref = amplitude / l.st.Vbase * math::polar(1.0, w * l.st.dt);
  return m.partialPivLu().solve(reference_input(g).cast<Complex>()) * ref;
}

// The loop's peak gain from a disturbance of the bridge's period average (in units of uk,
// entering the plant where m·Vbase·uk[n−1] does, bd = [Γp, 0, 0]) to uk:
// max over 0 ≤ θ ≤ π of |k·(e^{jθ}I − Acl)⁻¹·bd|, sampled, then refined around the largest
// sample by golden-section search.
double disturbance_peak_gain(const PointLoop& l, const Eigen::RowVector4d& k) {
  const Eigen::Vector4cd bd(l.p.Gamma(0), l.p.Gamma(1), 0.0, 0.0);
  const Eigen::RowVector4cd kc = k.cast<Complex>();
  const auto gain = [&](double th) {
    const Eigen::Matrix4cd m =
        math::polar(1.0, th) * Eigen::Matrix4cd::Identity() - l.acl.cast<Complex>();
    return math::abs((kc * m.partialPivLu().solve(bd))(0));
  };
  constexpr int kSamples = 512;
  const double step = std::numbers::pi / kSamples;
  int best = 0;
  double peak = gain(0.0);
  for (int i = 1; i <= kSamples; ++i) {
    const double g = gain(i * step);
    if (!(g <= peak)) peak = g, best = i;
  }
  double a = std::max(0, best - 1) * step, b = std::min(kSamples, best + 1) * step;
  const double r = (std::sqrt(5.0) - 1.0) / 2.0;
  for (int i = 0; i < 60; ++i) {
    const double c = b - r * (b - a), d = a + r * (b - a);
    if (gain(c) > gain(d)) {
      b = d;
    } else {
      a = c;
    }
  }
  return std::max(peak, gain(0.5 * (a + b)));
}

// |unk| per unit of uk at the point.
double unk_per_uk(const PointLoop& l) {
  return l.st.Vbase / l.st.vdc;
}

}  // namespace

std::vector<PointHeadroom> predicted_headroom(const Scenario& sc, const Gains& g, double L,
                                              double C) {
  const double w = 2.0 * std::numbers::pi * sc.frequency;
  const Eigen::RowVector4d k = feedback_row(g);
  const auto build = [&](const OperatingPoint& op) { return loop_at(sc, op, g, L, C); };
  // The steady peak |unk| of a point for one amplitude: |−k·X + K1·R|·Vbase/Vdc.
  const auto steady_peak = [&](const PointLoop& l, double amplitude) {
    const Eigen::Vector4cd x = steady_state(l, g, w, amplitude);
    const Complex ref = amplitude / l.st.Vbase * math::polar(1.0, w * l.st.dt);
    const Complex u = -(k.cast<Complex>() * x)(0) + g.K1 * ref;
    return math::abs(u) * unk_per_uk(l);
  };

  std::vector<PointHeadroom> out;
  // The linear peak of the point raised to `peak` if that is larger.
  const auto raise = [&](double peak, double at, bool after_event) {
    PointHeadroom& h = out.back();
    if (std::isnan(h.peak_unk) || !(peak > h.linear_unk)) return;
    h.linear_unk = peak;
    h.peak_unk = peak + h.resolution_unk;
    h.at_s = at;
    h.after_event = after_event;
  };

  // A point's peak starts at its modulator's resolution term (headroom.h).
  const auto start = [&](const PointLoop& l, double from) {
    PointHeadroom h;
    h.from_s = from;
    h.at_s = from;
    if (!l.stable) {
      h.linear_unk = h.resolution_unk = h.peak_unk = std::nan("");
    } else {
      h.resolution_unk = disturbance_peak_gain(l, k) / (2.0 * l.p.ncont);
      h.peak_unk = h.resolution_unk;
    }
    out.push_back(h);
  };

  OperatingPoint op = initial_operating_point(sc);
  PointLoop now = build(op);
  start(now, 0.0);
  if (now.stable) raise(steady_peak(now, op.amplitude), 0.0, false);

  for (const ScheduledEvent& e : schedule(sc)) {
    const OperatingPoint before = op;
    const PointLoop was = now;
    apply_event(op, e.event);
    const double te = static_cast<double>(e.step) * sc.dt;
    if (e.event.kind != EventKind::kAmplitude) {
      now = build(op);
      start(now, te);
    }
    if (!now.stable) continue;
    raise(steady_peak(now, op.amplitude), te, false);
    if (!was.stable || !(before.amplitude > 0.0)) continue;

    // The transient: from the steady state before the event, the loop after it.
    const Eigen::Vector4cd x0 = steady_state(was, g, w, before.amplitude);
    Eigen::Vector4d xi;
    for (int j = 0; j < 4; ++j) xi(j) = (x0(j) * math::polar(1.0, w * te)).imag();
    const double T = now.p.period_s;
    const double settle = now.radius > 0.0 ? math::log(0.02) / math::log(now.radius) : 1.0;
    const double periods =
        std::min(std::max(2.0 / (sc.frequency * T), 4.0 * settle), kMaxTransientPeriods);
    const auto steps = static_cast<std::size_t>(std::ceil(periods)) + 1;
    const Eigen::Vector4d bref = reference_input(g);
    double peak = 0.0, at = te;
    for (std::size_t n = 0; n < steps; ++n) {
      const double t = te + static_cast<double>(n) * T;
      const double ref = op.amplitude / now.st.Vbase * math::sin(w * (t + now.st.dt));
      const double uk = -(k * xi)(0) + g.K1 * ref;
      const double unk = std::fabs(uk) * unk_per_uk(now);
      if (!(unk <= peak)) peak = unk, at = t;
      xi = now.acl * xi + bref * ref;
    }
    raise(peak, at, true);
  }
  return out;
}

double worst_peak_unk(const std::vector<PointHeadroom>& points) {
  double worst = 0.0;
  for (const PointHeadroom& h : points) {
    if (h.peak_unk > worst) worst = h.peak_unk;
  }
  return worst;
}

}  // namespace vsi::bench::analysis
