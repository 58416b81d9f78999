/*
 * Turns the averaged closed-loop model into curves, either over frequency for each operating point
 * or over time after each event. Both public functions build a stage, its period plant and the
 * closed-loop matrix, then solve (zI − Acl)x = b on the unit circle. The frequency sweep does this
 * for the reference and load-current columns at every frequency. The event path solves once for
 * the steady state before the event and then steps the matrix that holds after it. Operating
 * points accumulate from event to event, so the schedule must be walked in order.
 */
#include "bench/analysis/responses.h"

#include <cmath>
#include <complex>
#include <numbers>

#include "bench/math/math.h"
#include "bench/plant/zoh_plant.h"

namespace vsi::bench::analysis {
namespace {

using Complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// (8): the column through which a load current of 1 A, held over the
// carrier period, enters ξ[n+1] (per unit).
Eigen::Vector4d load_current_input(const Stage& st, const PeriodPlant& p) {
  const double g = std::isinf(st.load_R) ? 0.0 : 1.0 / st.load_R;
  Eigen::Matrix2d a;
  a << -st.rL / st.L, -1.0 / st.L, 1.0 / st.C, -g / st.C;
  // Discretised over the whole carrier period, not one block call, so that phi matches the step of
  // the closed loop.
  const ZohStep z = discretise({st.L, st.rL, st.C}, st.load_R, p.period_s);
  Eigen::Matrix2d phi;
  phi << z.a11, z.a12, z.a21, z.a22;
  // The determinant of A is (1 + rL·g)/(L·C), so the solve also works with rL = 0 and an open
  // circuit.
  const Eigen::Vector2d gamma = a.partialPivLu().solve((phi - Eigen::Matrix2d::Identity()) *
                                                       Eigen::Vector2d(0.0, -1.0 / st.C));
  return {gamma(0) / st.Ibase, gamma(1) / st.Vbase, 0.0, 0.0};
}

// (zI − Acl)⁻¹·b at z = e^{jωT}.
Eigen::Vector4cd resolvent(const Eigen::Matrix4d& acl, const Eigen::Vector4d& b, double w,
                           double T) {
  const Complex z = math::polar(1.0, w * T);
  const Eigen::Matrix4cd m = z * Eigen::Matrix4cd::Identity() - acl.cast<Complex>();
  return m.partialPivLu().solve(b.cast<Complex>());
}

// Phase in degrees, continued from the previous one across ±180°.
double unwrap(double deg, const std::vector<double>& before) {
  // A non-finite phase is passed through, because stepping by 360 could never bring an infinite
  // difference into range. Otherwise a 178 that follows −179 becomes −182.
  if (before.empty() || !std::isfinite(deg) || !std::isfinite(before.back())) return deg;
  while (deg - before.back() > 180.0) deg -= 360.0;
  while (deg - before.back() < -180.0) deg += 360.0;
  return deg;
}

LoopPoint point_of(const OperatingPoint& op, double from_s) {
  return {from_s, op.load_R, op.vdc, {}};
}

}  // namespace

std::vector<PointResponse> point_responses(const Scenario& sc, const Gains& g, std::size_t points) {
  std::vector<PointResponse> out;
  for (const LoopPoint& op : loop_points(sc)) {
    const Stage st = stage_at(sc, op, sc.L, sc.C);
    const PeriodPlant p = period_plant(st);
    const Eigen::Matrix4d acl = closed_loop(p, g);
    const Eigen::Vector4d bref = reference_input(g);
    const Eigen::Vector4d bload = load_current_input(st, p);
    PointResponse r;
    r.point = op;
    r.nyquist_hz = 0.5 / p.period_s;
    const double lo = sc.frequency / 20.0;
    for (std::size_t i = 0; i < points; ++i) {
      // Neighbouring frequencies keep a constant ratio, which needs at least two points. At fr =
      // 50 Hz and T = 102 µs the grid runs from 2.5 Hz to about 4902 Hz.
      const double f = lo * math::pow(r.nyquist_hz / lo,
                                      static_cast<double>(i) / static_cast<double>(points - 1));
      const double w = 2.0 * kPi * f;
      // As (7): vc[n] answers the reference one call later.
      const Complex h = resolvent(acl, bref, w, p.period_s)(1) * math::polar(1.0, w * st.dt);
      // The load column is per ampere and gives a per-unit voltage, so Vbase turns the result into
      // ohms. The minus sign makes a voltage drop under drawn current a positive impedance.
      const Complex zo = -st.Vbase * resolvent(acl, bload, w, p.period_s)(1);
      r.hz.push_back(f);
      r.gain.push_back(math::abs(h));
      r.phase_deg.push_back(unwrap(math::arg(h) * 180.0 / kPi, r.phase_deg));
      r.zo_ohm.push_back(math::abs(zo));
      r.zo_phase_deg.push_back(unwrap(math::arg(zo) * 180.0 / kPi, r.zo_phase_deg));
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<EventResponse> event_responses(const Scenario& sc, const Gains& g) {
  std::vector<EventResponse> out;
  const double w = 2.0 * kPi * sc.frequency;
  const double period = 1.0 / sc.frequency;
  OperatingPoint op = initial_operating_point(sc);
  for (const ScheduledEvent& e : schedule(sc)) {
    // Copied before the event is applied, since the steady state and the percentage base belong to
    // the old point.
    const OperatingPoint before = op;
    apply_event(op, e.event);
    const double te = static_cast<double>(e.step) * sc.dt;
    const Stage st0 = stage_at(sc, point_of(before, 0.0), sc.L, sc.C);
    const Stage st1 = stage_at(sc, point_of(op, te), sc.L, sc.C);
    const PeriodPlant p0 = period_plant(st0);
    const PeriodPlant p1 = period_plant(st1);
    const Eigen::Matrix4d acl0 = closed_loop(p0, g);
    const Eigen::Matrix4d acl1 = closed_loop(p1, g);
    const Eigen::Vector4d bref = reference_input(g);
    const double T = p1.period_s;

    EventResponse r;
    r.time = e.event.time;
    r.label = std::string(event_key(e.event.kind));
    r.reference_amplitude_v = before.amplitude;
    // The deviation is divided by this amplitude, so a zero or NaN one yields an entry with empty
    // curves. The event has already changed op for those that follow.
    if (!(before.amplitude > 0.0)) {
      out.push_back(std::move(r));
      continue;
    }
    // (9): the periodic steady state before the event, a phasor of ξ.
    const Complex ref0 = before.amplitude / st0.Vbase * math::polar(1.0, w * st0.dt);
    const Eigen::Vector4cd x0 = resolvent(acl0, bref, w, p0.period_s) * ref0;
    const auto steady_v = [&](double t) {
      return st0.Vbase * (x0(1) * math::polar(1.0, w * t)).imag();
    };
    Eigen::Vector4d xi;
    // The imaginary part matches a sine reference. All four states carry over, including the
    // previous action and the integrator, so only the matrix and the reference change at the
    // event.
    for (int k = 0; k < 4; ++k) xi(k) = (x0(k) * math::polar(1.0, w * te)).imag();

    // At 50 Hz and T = 102 µs this is 393 + 1 = 394 samples, the last at about 40.09 ms.
    const auto steps = static_cast<std::size_t>(std::ceil(2.0 * period / T)) + 1;
    std::vector<double> v;  // vc at te + n·T after the event
    v.reserve(steps);
    for (std::size_t n = 0; n < steps; ++n) {
      const double t = te + static_cast<double>(n) * T;
      v.push_back(st1.Vbase * xi(1));
      const double ref = op.amplitude / st1.Vbase * math::sin(w * (t + st1.dt));
      xi = acl1 * xi + bref * ref;
    }
    for (std::size_t n = 0; n < steps; ++n) {
      const double since = static_cast<double>(n) * T;
      // vc one fundamental period earlier: the old steady state before the
      // event, the stepped loop (interpolated) after it.
      double earlier;
      const double back = since - period;
      if (back < 0.0) {
        earlier = steady_v(te + since - period);
      } else {
        // With the same numbers, n = 200 gives back = 0.4 ms and at = 3.92, so earlier is
        // 0.08·v[3] + 0.92·v[4].
        const double at = back / T;
        const auto i = static_cast<std::size_t>(at);
        const double f = at - static_cast<double>(i);
        earlier = i + 1 < v.size() ? v[i] + f * (v[i + 1] - v[i]) : v[i];
      }
      const double d = 100.0 * (v[n] - earlier) / before.amplitude;
      r.t_s.push_back(since);
      r.deviation_pct.push_back(d);
      // fmax would drop a NaN, so a diverged loop is recorded as an infinite peak, which later
      // finite samples cannot lower.
      if (std::isfinite(d))
        r.peak_deviation_pct = std::fmax(r.peak_deviation_pct, std::fabs(d));
      else
        r.peak_deviation_pct = std::numeric_limits<double>::infinity();
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vsi::bench::analysis
