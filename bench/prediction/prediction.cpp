/*
 * Judges a scenario before it is run and returns the loop prediction with a list of warnings. Each
 * check appends finished sentences to one shared vector, so the order of the calls in predict is
 * the order a user reads. The loop analysis has to come before the modulation check, which uses
 * its gains, yet its own warning goes in last. When the analysis fails, the remaining checks still
 * run and the reason becomes a warning.
 */
#include "bench/prediction/prediction.h"

#include <fmt/format.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

#include "bench/analysis/analysis.h"
#include "bench/analysis/analysis_output.h"
#include "bench/math/math.h"
#include "bench/text/printable.h"
#include "control/servo.h"

namespace vsi::bench {
namespace {

// "e-6" for a factor of 1e-6.
std::string exponent_of(double factor) {
  // Rounded, not truncated: a logarithm a hair above -6 would otherwise be cut to -5.
  return fmt::format("e{}", static_cast<int>(std::lround(math::log10(factor))));
}

void plausible(std::vector<std::string>& out, const std::string& key, double v,
               const PlausibleRange& r) {
  // A NaN fails both comparisons and so is reported as outside the range.
  if (v >= r.low && v <= r.high) return;
  std::string s = fmt::format(
      "{} = {:g} {} is outside {:g} .. {:g} {}, the range of a real "
      "single-phase inverter",
      key, v, r.unit, r.low, r.high, r.unit);
  const double slip = v > r.high ? r.slip_above : r.slip_below;
  // The hint appears only if the slip would bring the value into range: C = 47 gives 47·1e-6 =
  // 4.7e-5, between 1e-7 and 1e-2, so 47e-6 is suggested.
  if (slip > 0.0 && v * slip >= r.low && v * slip <= r.high) {
    s += fmt::format("; did you mean {:g}{}?", v, exponent_of(slip));
  }
  out.push_back(std::move(s));
}

const PlausibleRange& range_of(std::string_view key) {
  for (const PlausibleRange& r : kPlausibleRanges) {
    if (key == r.key) return r;
  }
  // Not reached by the callers here, whose keys are all in the table; a key missing from it would
  // be judged by the first row's range.
  return kPlausibleRanges[0];
}

// Values outside a real inverter's ranges: the keys, then each event's value.
void plausibility(const Scenario& sc, std::vector<std::string>& out) {
  for (const PlausibleRange& r : kPlausibleRanges) {
    // The result is dereferenced unchecked, so every key in kPlausibleRanges must be one that
    // find_number_key knows.
    const NumberKey* nk = find_number_key(r.key);
    const double v = sc.*(nk->field);
    if (nk->range == NumberRange::kResistance && std::isinf(v)) continue;  // "open"
    plausible(out, r.key, v, r);
  }
  for (std::size_t i = 0; i < sc.events.size(); ++i) {
    const Event& ev = sc.events[i];
    const std::string key = fmt::format("events[{}].{}", i, event_key(ev.kind));
    switch (ev.kind) {
      case EventKind::kLoadR:
        if (!std::isinf(ev.value)) plausible(out, key, ev.value, range_of("load.R"));
        break;
      case EventKind::kVdc:
        // 0 V is a collapsed DC link, a fault worth running.
        if (ev.value != 0.0) plausible(out, key, ev.value, range_of("inverter.vdc"));
        break;
      case EventKind::kAmplitude:
        plausible(out, key, ev.value, range_of("reference.amplitude"));
        break;
    }
  }
}

// The carrier: Ncont = int(Ts/dt) steps per switching period, a whole number of them.
void carrier(const Scenario& sc, std::vector<std::string>& out) {
  const double steps = (1.0 / sc.fs) / sc.dt;
  const double whole = std::round(steps);
  // The tolerance is relative, so rounding in the two divisions passes; fs = 9900 with dt = 1e-6
  // gives 101.01 steps, off by 0.01 where about 0.0001 is allowed.
  if (std::fabs(steps - whole) > 1e-6 * steps) {
    out.push_back(fmt::format(
        "the switching period 1/fs = {:g} s is {:.6g} steps of run.dt = {:g} s, not a whole "
        "number: the block counts Ncont = int(Ts/dt) = {:.0f} and drops the rest, so it switches "
        "at a frequency other than fs",
        1.0 / sc.fs, steps, sc.dt, std::floor(steps)));
  }
  if (steps < kMinCarrierSteps) {
    out.push_back(fmt::format(
        "the switching period 1/fs = {:g} s is only {:.0f} steps of run.dt = {:g} s (Ncont); "
        "with fewer than {} the carrier and the PWM are too coarse to mean anything: a smaller "
        "run.dt or a lower inverter.fs",
        1.0 / sc.fs, std::floor(steps), sc.dt, kMinCarrierSteps));
  }
}

// The modulation index the reference's peak demands, over the run's operating points.
void modulation(const Scenario& sc, const analysis::ScenarioAnalysis* a,
                std::vector<std::string>& out) {
  const double w = 2.0 * std::numbers::pi * sc.frequency;
  OperatingPoint op = initial_operating_point(sc);
  double worst = 0.0, from = 0.0, amplitude = 0.0, vdc = 0.0;
  std::size_t loop_point = 0;
  const auto look = [&](double t) {
    // Admittance of the capacitor and the load in parallel, from which the bridge voltage needed
    // per volt on the capacitor follows.
    const std::complex<double> y =
        std::complex<double>(0.0, w * sc.C) + (std::isinf(op.load_R) ? 0.0 : 1.0 / op.load_R);
    const std::complex<double> bridge = 1.0 + std::complex<double>(sc.rL, w * sc.L) * y;
    double gain = 1.0;
    // Without a stable loop at this point the gain stays 1, as if the capacitor voltage followed
    // the reference exactly.
    if (a != nullptr && loop_point < a->points.size() && a->points[loop_point].loop.stable) {
      gain = a->points[loop_point].loop.gain_at_fr;
    }
    const double m = op.amplitude * gain * math::abs(bridge) / op.vdc;
    // An equal demand does not replace the worst, so a tie keeps the point seen first.
    if (!(m <= worst)) worst = m, from = t, amplitude = op.amplitude, vdc = op.vdc;
  };
  look(0.0);
  for (const Event& ev : sc.events) {
    apply_event(op, ev);
    // Keeps the index in step with a->points, taken to hold the starting point and one more per
    // event; amplitude events add none.
    if (ev.kind != EventKind::kAmplitude) ++loop_point;
    look(ev.time);
  }
  if (!(worst >= kModulationWarning)) return;
  out.push_back(fmt::format(
      "the reference demands a modulation index of {:.3f} at its peak from t = {:g} s "
      "(amplitude {:g} V through the filter at {:g} Hz on vdc = {:g} V), {} 1: the bridge will "
      "saturate and, with no anti-windup in the block, its control action grows without bound",
      worst, from, amplitude, sc.frequency, vdc, worst >= 1.0 ? "above" : "near"));
}

// The soft start: the reference is ramped by t·fr/Tiempo over a fixed 0.12 s.
void soft_start(const Scenario& sc, std::vector<std::string>& out) {
  const double tiempo = block_record(sc).Tiempo;
  // Height of the ramp when the window closes: with Tiempo = 6, 50 Hz gives 1 pu, 60 Hz 1.2 and 40
  // Hz 0.8. The tolerance below absorbs rounding around 1.
  const double peak = sc.frequency * kSoftStartWindow / tiempo;
  if (std::fabs(peak - 1.0) <= 1e-9) return;
  if (peak > 1.0) {
    out.push_back(fmt::format(
        "the soft start passes 1 pu at t = Tiempo/fr = {:.6g} s, before its fixed {:g} s window "
        "ends: the reference rises to {:.4g} pu ({:.4g} V) and steps back to 1 pu at {:g} s "
        "(fr·{:g}/Tiempo = {:g}·{:g}/{:g})",
        tiempo / sc.frequency, kSoftStartWindow, peak, peak * sc.amplitude, kSoftStartWindow,
        kSoftStartWindow, sc.frequency, kSoftStartWindow, tiempo));
  } else {
    out.push_back(fmt::format(
        "the soft start ends at its fixed {:g} s window at {:.4g} pu of the reference "
        "(fr·{:g}/Tiempo = {:g}·{:g}/{:g}), which then steps to 1 pu",
        kSoftStartWindow, peak, kSoftStartWindow, sc.frequency, kSoftStartWindow, tiempo));
  }
}

}  // namespace

Prediction predict(const Scenario& sc) {
  Prediction p;
  plausibility(sc, p.warnings);
  carrier(sc, p.warnings);
  std::optional<analysis::ScenarioAnalysis> a;
  std::string no_model;
  try {
    a = analysis::analyse(sc, analysis::scenario_gains(sc), /*ranges=*/false);
    p.loop = LoopPrediction{a->stable, a->spectral_radius, a->peak_unk, a->saturating};
  } catch (const analysis::AnalysisError& e) {
    // p.loop stays empty in this case, so users of the prediction must check it before reading it.
    no_model = std::string("no loop prediction: ") + e.what();
  }
  modulation(sc, a ? &*a : nullptr, p.warnings);
  soft_start(sc, p.warnings);
  if (a) {
    const std::string line = analysis::unstable_warning(sc, *a);
    if (!line.empty()) p.warnings.push_back(line);
  } else {
    p.warnings.push_back(no_model);
  }
  return p;
}

Prediction predict_and_warn(const Scenario& sc) {
  Prediction p = predict(sc);
  for (const std::string& w : p.warnings) {
    std::fprintf(stderr, "vsibench: warning: %s\n", printable(w, 2000).c_str());
  }
  return p;
}

}  // namespace vsi::bench
