// Writes a report of a synthetic run, and its figures as JSON, for the
// browser test of the page: 0.1 s at 1 µs steps with a 102 µs carrier, a
// load step at 60 ms and a DC-link change at 90 ms.
//   report_fixture OUT.html OUT.json
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>

#include "bench/report/report.h"
#include "bench/report/waveform_trace.h"

namespace {

using vsi::bench::Sample;
using vsi::bench::report::Marker;
using vsi::bench::report::ReportData;
using namespace vsi::bench;  // the signal columns kVref, kVc, ...
using vsi::bench::report::ShadedWindow;
using vsi::bench::report::WaveformPlan;
using vsi::bench::report::WaveformTrace;

constexpr double kDt = 1e-6;
// The step count times kDt must stay 0.1 s, because main() writes that length again by hand, as
// the end of the last steady window and in the scenario text.
constexpr std::size_t kSteps = 100000;
constexpr double kW = 2.0 * std::numbers::pi * 50.0;
constexpr double kLoadStep = 0.06;
constexpr double kVdcStep = 0.09;

// Each sample is computed from k alone, with no state kept between calls, so every run of the
// program records the same waveforms.
Sample sample_at(std::size_t k) {
  const double t = static_cast<double>(k) * kDt;
  const double vref = 311.0 * std::sin(kW * t);
  // Triangle carrier in [-1, 1] with a period of 102 steps.
  const double phase = static_cast<double>(k % 102) / 102.0;
  // The ramp rises from -1 at k = 0 to 1 at k = 51, where both branches meet at phase 0.5, and
  // falls back to about -0.96 at k = 101.
  const double carrier = phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
  const double vdc = t < kVdcStep ? 400.0 : 380.0;
  const double m = 311.0 * std::sin(kW * t) / vdc;
  const double after = t - kLoadStep;
  // The guard matters: without it the exponential would grow backwards in time, to about e^20 at t
  // = 0, where after is -0.06.
  const double transient =
      after > 0 ? 25.0 * std::exp(-after / 3e-3) * std::sin(2.0 * std::numbers::pi * 800.0 * after)
                : 0;
  const double ripple = 1.5 * carrier;
  // The smooth part is the reference scaled to 307.9 V and delayed by 0.2 ms, which is 3.6 degrees
  // at 50 Hz; the figures written in main() agree with it.
  const double vc = 0.99 * 311.0 * std::sin(kW * (t - 2e-4)) + ripple + transient;
  const double io = t < kLoadStep ? 0.0 : vc / 4.84;
  Sample s{};
  s[kVref] = vref;
  s[kVc] = vc;
  s[kIo] = io;
  // The middle term is 70e-6 times the slope of the smooth part of vc, about 6.8 A at its peak.
  // Ripple and transient are left out of that slope.
  s[kIl] = io + 70e-6 * 0.99 * 311.0 * kW * std::cos(kW * (t - 2e-4)) + 3.0 * carrier;
  // Both outputs compare against one carrier, with m of opposite sign. For m = 0.5 a carrier of 0
  // gives 1 and 0, 0.8 gives 0 and 0, and -0.8 gives 1 and 1.
  s[kPwm1] = m > carrier ? 1.0 : 0.0;
  s[kPwm2] = -m > carrier ? 1.0 : 0.0;
  s[kUk] = m * vdc / 311.0;
  s[kRd] = std::sin(kW * t) * std::min(1.0, t / 0.12);
  s[kVk] = 0.2 * std::sin(kW * t - 1.0) + 0.05;
  s[kEk] = (vref - vc) / 311.0;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: report_fixture OUT.html OUT.json\n");
    return 2;
  }
  ReportData data;
  data.title = "vsibench report (synthetic fixture)";
  data.run_info = {{"library", "fixture (no block)"}, {"steps", std::to_string(kSteps)}};
  data.scenario_source = "report_fixture";
  data.scenario_toml =
      "[run]\nduration = 0.1\ndt = 1e-6\n\n[load]\nR = \"open\"\n\n"
      "[[events]]\ntime = 0.06\nload_R = 4.84\n\n[[events]]\ntime = 0.09\nvdc = 380\n"
      "# a comment with </script> in it must not end the page's data\n";
  data.events = {{kLoadStep, "load R 4.84 Ω"}, {kVdcStep, "Vdc 380 V"}};
  // Each window is one 50 Hz period long and ends at an event or at the end of the run: 0.04 to
  // 0.06, 0.07 to 0.09 and 0.08 to 0.1 s. The last two overlap.
  for (const double end : {kLoadStep, kVdcStep, 0.1}) {
    ShadedWindow w{
        end - 0.02, end, "steady window before " + std::to_string(end).substr(0, 4) + " s", {}, {}};
    for (int h = 1; h <= 50; ++h) {
      // Entry 0 holds the fundamental, so harmonic h sits at h - 1: the third is 1.0 V and the
      // second 0.025 V.
      w.harmonics_v.push_back(h == 1 ? 307.9 : (h % 2 == 1 ? 3.0 / h : 0.05 / h));
    }
    data.steady.push_back(w);
  }

  // The carrier of 102 steps, no switching frequency given (the page then
  // does not ask for sidebands), harmonics 2 to 50 in the THD.
  data.spectrum_scale = {50.0, 0.0, 1.0 / (102 * kDt), 50};

  WaveformPlan plan;
  plan.dt = kDt;
  plan.steps = kSteps;
  // The second event's range would reach 0.13 s, past the end of the run, so this plan also
  // exercises the clipping.
  plan.full_res = vsi::bench::report::full_res_ranges(data.events, data.steady, 2e-3, 0.04);
  WaveformTrace rec(plan);
  for (std::size_t k = 0; k < kSteps; ++k) rec.record(sample_at(k));
  rec.finish(data);

  // These figures are typed in, not computed from the samples. The null recovery time gives the
  // page an event without that value.
  nlohmann::json fig;
  fig["windows"] = nlohmann::json::array();
  for (const ShadedWindow& w : data.steady) {
    fig["windows"].push_back({{"start", w.start},
                              {"end", w.end},
                              {"amplitude_v", 307.9123},
                              {"phase_deg", -3.6012},
                              {"amplitude_error_pct", -0.99},
                              {"thd_pct", 1.2345678},
                              {"distortion_pct", 2.5},
                              {"rms_error_v", 4.0321}});
  }
  fig["events"] = {
      {{"time", kLoadStep},
       {"kind", "load_R"},
       {"peak_deviation_pct", 8.04},
       {"recovery_s", 0.0123}},
      {{"time", kVdcStep}, {"kind", "vdc"}, {"peak_deviation_pct", 0.51}, {"recovery_s", nullptr}}};
  fig["peak_il_a"] = 72.25;
  fig["peak_vc_v"] = 333.1;
  fig["unk"] = {{"min", -0.8184}, {"max", 0.8184}};
  fig["saturated"] = false;
  data.warnings = {"fixture: this is synthetic data, not a run of the block"};
  fig["warnings"] = data.warnings;
  fig["run"] = {{"scenario", "report_fixture"}, {"steps", kSteps}, {"dt", kDt}, {"wall_s", 0.0123}};
  data.figures_json = fig.dump();

  try {
    vsi::bench::report::write_report(argv[1], data);
  } catch (const vsi::bench::report::ReportError& e) {
    std::fprintf(stderr, "report_fixture: %s\n", e.what());
    return 1;
  }
  // The file gets the same string that went into the page, so the two can be compared value by
  // value.
  std::ofstream json(argv[2]);
  json << data.figures_json << '\n';
  return json ? 0 : 1;
}
