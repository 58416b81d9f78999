// The figures of one bench run: plain data, filled by the metrics sink and
// read by every output (table, JSON, reports).
//
// A figure that is NaN was not measured: the run failed (a signal stopped
// being finite) before the last sample the figure depends on, or (the
// settling time) the event is followed too soon by another or the end. Outputs show
// it as null (JSON), "—" (table) or an empty cell (CSV); figures of windows
// and events that end before the failure keep their values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vsi::bench {

// One steady window: the last whole fundamental cycle before an event or
// before the end of the run.
struct WindowFigures {
  double start = 0.0;                // s
  double end = 0.0;                  // s
  double amplitude_v = 0.0;          // fundamental amplitude of vc (DFT over the cycle)
  double phase_deg = 0.0;            // phase of vc's fundamental relative to vref's; < 0: vc lags
  double amplitude_error_pct = 0.0;  // (amplitude_v − reference amplitude) / reference amplitude
  double thd_pct = 0.0;              // harmonics 2..50 of vc over its fundamental
  double distortion_pct = 0.0;       // RMS of everything but the fundamental / fundamental RMS
  double rms_error_v = 0.0;          // RMS of vc − vref
  double io_rms_a = 0.0;             // RMS of the load current io
  // Peak |io| over its RMS (1.41 for a sine; a rectifier load draws more); empty when no
  // current flows (an open circuit).
  std::optional<double> io_crest_factor;
  // Amplitudes |X_h| of vc's harmonics h = 1, 2, ... (the spectrum the THD
  // is computed from), V.
  std::vector<double> harmonics_v;
};

// The worst point of an event's deviation against its envelope limit: the smallest margin,
// allowed − deviation (negative: beyond the envelope), in % of the amplitude before the event.
struct EnvelopeFigure {
  double margin_pct = 0.0;
  double at_s = 0.0;  // s after the event
  double allowed_pct = 0.0;
  double deviation_pct = 0.0;
};

struct EventFigures {
  double time = 0.0;  // s, as given in the scenario
  std::string kind;   // "load_R", "vdc" or "amplitude"
  double value = 0.0;
  // Largest |vc(t) − vc(t − T)| over the two periods after the event, in %
  // of the reference amplitude in force just before the event.
  double peak_deviation_pct = 0.0;
  // Time from the event until that deviation stays within 2 %; empty when
  // it has not settled by the next event or the end of the run.
  std::optional<double> recovery_s;
  // Time from the event until the per-cycle RMS envelope of the deviation
  // of vc from its steady cycle stays within the settling band (see
  // settling.h); empty when it has not settled by the next event or the end.
  std::optional<double> settling_s;
  // The worst margin against the envelope limit that applies to the event; empty when none
  // does. NaN margins: not measured (the run failed first).
  std::optional<EnvelopeFigure> envelope;
};

// A parameter of the block instance that ran, and where its value came from
// (parameter_source_name: "library record", "FMU start value", "[block]", ...).
struct ParameterRecord {
  std::string name;
  double value = 0.0;
  std::string source;
};

// How the run went, for the record.
struct RunSummary {
  std::string scenario;  // "built-in default" or the file
  std::string library;
  std::string engine;
  std::uint64_t steps = 0;
  double dt = 0.0;        // s
  double duration = 0.0;  // s
  double wall_s = 0.0;    // s of wall-clock time for the run
  // The scenario's [block] parameters set on an FMU block, in file order;
  // empty for the block's own values.
  std::vector<std::pair<std::string, double>> block_parameters;
  // Every parameter of the instance that ran, in the block's order.
  std::vector<ParameterRecord> parameters;
};

// The loop model's prediction for the scenario, made before the run.
struct LoopPrediction {
  bool stable = true;            // every operating point stable
  double spectral_radius = 0.0;  // the worst over the operating points
  // The predicted peak |unk| over the operating points (bench/analysis/headroom.h), NaN when
  // no point has one; saturating when it reaches 1 at some point: the loop does not regulate.
  double peak_unk = 0.0;
  bool saturating = false;
};

// What the bench says about a scenario before running it (bench/prediction): the loop model's
// prediction and the warnings a user should see first, into the run's figures.
struct Prediction {
  std::optional<LoopPrediction> loop;  // none when the model cannot work with the values
  std::vector<std::string> warnings;   // one line each
};

// One acceptance limit checked on one figure of the run.
//   bound "max":  passes when measured <= limit,   margin = limit − measured
//   bound "band": passes when |measured| <= limit, margin = limit − |measured|
//   bound "envelope": passes when the event's deviation stays under the limit's curve;
//                 measured and limit are the deviation and the allowed one where the margin
//                 was smallest, and the note says when
// A figure that was not measured (the run failed before it, a deviation that
// never settled, no loop prediction) fails its limit, with no margin.
struct LimitCheck {
  std::string key;     // the limit as written: "thd_pct", "w1.thd_pct", "not_saturated"
  std::string figure;  // the figure checked: "w1.thd_pct", "e0.recovery_s", "peak_il_a"
  std::string bound;   // "max", "band" or "envelope"
  double limit = 0.0;
  std::optional<double> measured;
  std::optional<double> margin;
  bool pass = false;
  std::string note;  // why there is no measured value ("not settled"), or ""
};

// The run's verdict: "run failed" when a signal stopped being finite or the
// loop lost control (or the run could not finish), "fail" when a limit
// failed, "pass" when every limit passed, "none" when there were no limits
// to pass or fail.
enum class Verdict { kPass, kFail, kRunFailed, kNone };

struct Figures {
  RunSummary run;
  std::optional<LoopPrediction> loop;
  std::vector<WindowFigures> windows;
  std::vector<EventFigures> events;
  double peak_il_a = 0.0;  // largest |iL|
  double peak_vc_v = 0.0;  // largest |vc|
  double unk_min = 0.0;    // range of the modulation index uk·Vbase/Vdc
  double unk_max = 0.0;
  // Bridge held at +Vdc or −Vdc (the modulating gate stuck) for at least a
  // whole carrier period.
  bool saturated = false;
  double saturation_first_s = 0.0;  // start of the first such stretch
  double saturated_s = 0.0;         // time held so, in all
  // The acceptance limits, each on every figure it applies to, in the order
  // of the limits' keys; empty when the scenario sets none.
  std::vector<LimitCheck> limits;
  // The warnings: first those made before the run (plausibility of the
  // scenario's values, the loop model's prediction), then the run's own.
  std::vector<std::string> warnings;
  // The run failed: some output of the block, state of the plant or the
  // modulation index stopped being finite (NaN or infinite). The outputs
  // are still written; the figures that depend on samples from then on are
  // NaN.
  bool failed = false;
  double non_finite_from_s = 0.0;               // time of the first non-finite sample
  std::vector<std::string> non_finite_signals;  // the signals not finite then
  std::string failure;                          // one line saying so
};

// The verdict of the figures: kRunFailed if failed, else kNone without limits, else kFail if
// a limit failed.
inline Verdict verdict(const Figures& f) {
  if (f.failed) return Verdict::kRunFailed;
  if (f.limits.empty()) return Verdict::kNone;
  for (const LimitCheck& l : f.limits) {
    if (!l.pass) return Verdict::kFail;
  }
  return Verdict::kPass;
}

// "pass", "fail", "run failed" or "none".
inline const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::kPass:
      return "pass";
    case Verdict::kFail:
      return "fail";
    case Verdict::kRunFailed:
      return "run failed";
    case Verdict::kNone:
      return "none";
  }
  return "?";
}

}  // namespace vsi::bench
