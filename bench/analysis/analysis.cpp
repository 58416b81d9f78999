/*
 * Models the control loop at each operating point a scenario passes through and searches for the L
 * and C values that keep it stable. loop_points replays the events into points, stage_at combines
 * one point with a trial L and C, and worst_spectral_radius reduces all points to one number,
 * which both the range search and the map use. analyse validates the filter first, then fills in
 * figures point by point and, on request, the ranges. Results are returned by value and no state
 * is kept between calls.
 */
#include "bench/analysis/analysis.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "bench/math/math.h"

namespace vsi::bench::analysis {
namespace {

std::string point_label(double from_s, double load_R, double vdc) {
  const std::string load = is_open(load_R) ? std::string(kOpenName) : fmt::format("{:g} Ω", load_R);
  return fmt::format("from {:g} s: load {}, vdc {:g} V", from_s, load, vdc);
}

// Grid points of the range scan, log spaced over the span.
constexpr int kScanPoints = 241;

// Tests one trial value of L or C, the other staying at the scenario's. The value must pass at
// every point: spectral radius below 1, then the predicted peak within the headroom. A NaN peak
// fails the last comparison, so it counts as not stable.
bool stable_at(const Scenario& sc, const std::vector<LoopPoint>& ops, const Gains& g,
               FilterValue which, double x) {
  const double L = which == FilterValue::kL ? x : sc.L;
  const double C = which == FilterValue::kC ? x : sc.C;
  if (!(worst_spectral_radius(sc, ops, g, L, C) < 1.0)) return false;
  return worst_peak_unk(predicted_headroom(sc, g, L, C)) <= kSaturatingUnk - sc.headroom;
}

// The boundary between a stable value `in` and an unstable value `out`,
// bisected in log space to a relative 1e-9.
double boundary(const Scenario& sc, const std::vector<LoopPoint>& ops, const Gains& g,
                FilterValue which, double in, double out) {
  // The log distance halves at each step. Neighbouring scan points are at most ln(400)/240 ≈ 0.025
  // apart, so about 25 steps reach 1e-9 and the 200 is only a guard. fabs is needed because `out`
  // lies below `in` when a lower boundary is sought.
  for (int i = 0; i < 200 && std::fabs(math::log(out / in)) > 1e-9; ++i) {
    const double mid = std::sqrt(in * out);
    (stable_at(sc, ops, g, which, mid) ? in : out) = mid;
  }
  return std::sqrt(in * out);
}

}  // namespace

// The result is never empty, since the start is pushed before the events are read; callers rely on
// this when they take front(). Changes accumulate in `op`, so each point also carries what earlier
// events set.
std::vector<LoopPoint> loop_points(const Scenario& sc) {
  std::vector<LoopPoint> ops;
  OperatingPoint op = initial_operating_point(sc);
  ops.push_back({0.0, op.load_R, op.vdc, point_label(0.0, op.load_R, op.vdc)});
  for (const Event& ev : sc.events) {
    apply_event(op, ev);
    if (ev.kind == EventKind::kAmplitude) continue;  // the loop does not see the amplitude
    ops.push_back({ev.time, op.load_R, op.vdc, point_label(ev.time, op.load_R, op.vdc)});
  }
  return ops;
}

Stage stage_at(const Scenario& sc, const LoopPoint& op, double L, double C) {
  const BlockState block = block_record(sc);
  return {L, sc.rL, C, op.load_R, op.vdc, sc.dt, sc.fs, block.Vbase, block.Ibase};
}

Gains scenario_gains(const Scenario& sc) {
  const BlockState block = block_record(sc);
  return {block.K11, block.K12, block.K13, block.K1};
}

bool sets_gains(const Scenario& sc) {
  return std::any_of(sc.block.begin(), sc.block.end(), [](const BlockParameter& p) {
    return std::string_view(kParameters[find_parameter(p.key)].group) == "Gains";
  });
}

double worst_spectral_radius(const Scenario& sc, const std::vector<LoopPoint>& ops, const Gains& g,
                             double L, double C) {
  // std::fmax drops a NaN operand, so without the explicit test below a point that cannot be
  // computed would vanish from the maximum. Once infinite, the worst value stays infinite.
  double worst = 0.0;
  for (const LoopPoint& op : ops) {
    const double r = spectral_radius(stage_at(sc, op, L, C), g);
    // NaN (a plant beyond the arithmetic) counts as unstable.
    worst = std::isnan(r) ? std::numeric_limits<double>::infinity() : std::fmax(worst, r);
  }
  return worst;
}

StableRange stable_range(const Scenario& sc, const Gains& g, FilterValue which) {
  const std::vector<LoopPoint> ops = loop_points(sc);
  StableRange out;
  out.own = which == FilterValue::kL ? sc.L : sc.C;
  const double lo = out.own * kRangeSpanLow;
  const double hi = out.own * kRangeSpanHigh;

  std::vector<double> x;
  for (int i = 0; i < kScanPoints; ++i) {
    // The span is a factor of 400 in 240 equal ratios, so neighbours differ by about 2.5 %, which
    // is the resolution of the scan.
    x.push_back(lo * math::pow(hi / lo, static_cast<double>(i) / (kScanPoints - 1)));
  }
  // The middle grid point, i = 120, equals this value only up to rounding. Adding it exactly lets
  // lower_bound find it below; a near duplicate does no harm.
  x.push_back(out.own);
  std::sort(x.begin(), x.end());
  std::vector<char> ok(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) ok[i] = stable_at(sc, ops, g, which, x[i]);

  // The run of stable grid points holding the scenario's value, or the nearest one.
  const auto own_at =
      static_cast<std::size_t>(std::lower_bound(x.begin(), x.end(), out.own) - x.begin());
  out.own_inside = ok[own_at] != 0;
  // x.size() stands for "no stable value seen".
  std::size_t pick = x.size();
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < x.size(); ++i) {
    // Distance is a ratio: half and twice the scenario's value are equally far. A stable scenario
    // value has distance 0 and so wins.
    const double d = std::fabs(math::log(x[i] / out.own));
    if (ok[i] && d < best) best = d, pick = i;
  }
  if (pick == x.size()) return out;
  out.found = true;
  std::size_t a = pick, b = pick;
  while (a > 0 && ok[a - 1]) --a;
  while (b + 1 < x.size() && ok[b + 1]) ++b;
  // x[a] is stable and x[a - 1] is not, which is the bracket boundary() needs. When the run
  // reaches the end of the grid there is no bracket and the bound stays empty.
  if (a > 0) out.low = boundary(sc, ops, g, which, x[a], x[a - 1]);
  if (b + 1 < x.size()) out.high = boundary(sc, ops, g, which, x[b], x[b + 1]);
  // With own = 250 µH, low = 100 µH gives 60 % and high = 500 µH gives 100 %. A low of 300 µH,
  // above the scenario's value, gives -20 %.
  if (out.low) out.margin_down_pct = (1.0 - *out.low / out.own) * 100.0;
  if (out.high) out.margin_up_pct = (*out.high / out.own - 1.0) * 100.0;
  return out;
}

void check_stage(const Scenario& sc) {
  const auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
  if (!positive(sc.L)) {
    throw AnalysisError(
        fmt::format("filter.L = {} H: the loop model needs a positive, finite "
                    "inductance",
                    sc.L));
  }
  if (!positive(sc.C)) {
    throw AnalysisError(
        fmt::format("filter.C = {} F: the loop model needs a positive, finite "
                    "capacitance",
                    sc.C));
  }
  // Zero is accepted, unlike for L and C.
  if (!(std::isfinite(sc.rL) && sc.rL >= 0.0)) {
    throw AnalysisError(
        fmt::format("filter.rL = {} ohm: the loop model needs a non-negative, "
                    "finite resistance",
                    sc.rL));
  }
  // A filter so far from the carrier period that its discretisation leaves
  // the double range (say L = 1e-300 H) has no model to work with.
  for (const LoopPoint& op : loop_points(sc)) {
    const PeriodPlant p = period_plant(stage_at(sc, op, sc.L, sc.C));
    if (!p.Phi.allFinite() || !p.Gamma.allFinite()) {
      throw AnalysisError(fmt::format(
          "filter L = {} H, C = {} F, rL = {} ohm, {}: the loop model over one carrier period of "
          "{} s is not finite in double arithmetic; check the filter's units",
          sc.L, sc.C, sc.rL, op.label, p.period_s));
    }
  }
}

ScenarioAnalysis analyse(const Scenario& sc, const Gains& g, bool ranges) {
  check_stage(sc);
  ScenarioAnalysis a;
  a.gains = g;
  a.stable = true;
  a.headroom = sc.headroom;
  // Predicted once for the whole scenario; the loop below relies on one entry per loop point, in
  // the same order.
  const std::vector<PointHeadroom> headroom = predicted_headroom(sc, g, sc.L, sc.C);
  for (const LoopPoint& op : loop_points(sc)) {
    PointAnalysis p;
    p.point = op;
    const Stage st = stage_at(sc, op, sc.L, sc.C);
    p.period_s = period_plant(st).period_s;
    p.loop = loop_figures(st, g, sc.frequency);
    // A filter so far from the carrier period that its model leaves the
    // double range (say L = 1e-300 H) has nothing to analyse.
    bool finite = std::isfinite(p.loop.gain_at_fr) && std::isfinite(p.loop.phase_at_fr_deg);
    for (const auto z : p.loop.poles) finite = finite && std::isfinite(math::abs(z));
    if (!finite) {
      throw AnalysisError(fmt::format(
          "filter L = {} H, C = {} F, rL = {} ohm, {}: the loop model over one carrier period of "
          "{} s is not finite in double arithmetic; check the filter's units",
          sc.L, sc.C, sc.rL, op.label, p.period_s));
    }
    a.spectral_radius = std::fmax(a.spectral_radius, p.loop.spectral_radius);
    a.stable = a.stable && p.loop.stable;
    // a.points.size() is the index of the current point only until the push_back below, so this
    // must come before it.
    p.headroom = headroom[a.points.size()];
    p.saturating = p.headroom.peak_unk >= kSaturatingUnk;
    a.saturating = a.saturating || p.saturating;
    // A NaN peak, meaning no prediction, is skipped by fmax and also leaves `saturating` false.
    a.peak_unk = std::fmax(a.peak_unk, p.headroom.peak_unk);
    a.points.push_back(std::move(p));
  }
  // Without this the ranges keep found = false, which the output prints as "none", so ask for them
  // before printing a table.
  if (ranges) {
    a.L_range = stable_range(sc, g, FilterValue::kL);
    a.C_range = stable_range(sc, g, FilterValue::kC);
  }
  return a;
}

RadiusMap radius_map(const Scenario& sc, const Gains& g, std::size_t nL, std::size_t nC) {
  const std::vector<LoopPoint> ops = loop_points(sc);
  RadiusMap m;
  const auto axis = [](double own, std::size_t n) {
    std::vector<double> v(n);
    const double lo = own * kRangeSpanLow;
    const double hi = own * kRangeSpanHigh;
    for (std::size_t i = 0; i < n; ++i) {
      // Divides by n - 1, so each axis needs at least two points.
      v[i] = lo * math::pow(hi / lo, static_cast<double>(i) / static_cast<double>(n - 1));
    }
    return v;
  };
  m.L = axis(sc.L, nL);
  m.C = axis(sc.C, nC);
  m.radius.resize(nL * nC);
  for (std::size_t j = 0; j < nC; ++j) {
    for (std::size_t i = 0; i < nL; ++i) {
      // L varies fastest: with nL = 40, i = 3 and j = 2 land at index 83. Only the radius is
      // mapped, not the headroom that stable_range also demands.
      m.radius[j * nL + i] = worst_spectral_radius(sc, ops, g, m.L[i], m.C[j]);
    }
  }
  return m;
}

}  // namespace vsi::bench::analysis
