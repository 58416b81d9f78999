#include "bench/report/report_sink.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "bench/analysis/responses.h"
#include "bench/metrics/steady_windows.h"
#include "bench/metrics/window_figures.h"
#include "bench/record/figures_output.h"
#include "bench/report/cycle_bins.h"
#include "bench/text/json_text.h"

namespace vsi::bench {
namespace {

// Full resolution from one fundamental period and this long before each
// event (the page draws vc(t) − vc(t − 1/fr) after it) ...
constexpr double kBeforeEvent = 2e-3;
// ... to this many fundamental periods after it.
constexpr double kPeriodsAfterEvent = 2.0;
// The spectrum plot reaches this many times the switching frequency: past
// the sidebands around 2·fs.
constexpr double kSpectrumReach = 3.0;
// The page draws the model's deviation after the first this many events (a
// plot each; a scenario may have a thousand).
constexpr std::size_t kEventPlots = 12;

std::string event_label(const Event& e) {
  switch (e.kind) {
    case EventKind::kLoadR:
      return is_open(e.value) ? "load " + std::string(kOpenName)
                              : fmt::format("load {:g} Ω", e.value);
    case EventKind::kVdc:
      return fmt::format("Vdc {:g} V", e.value);
    case EventKind::kAmplitude:
      return fmt::format("amplitude {:g} V", e.value);
  }
  return std::string(event_key(e.kind));
}

// The loop model's responses for the page (report.h, ReportData::loop_json);
// empty when the scenario's filter is beyond the model.
std::string loop_json(const Scenario& sc) {
  namespace an = analysis;
  try {
    an::check_stage(sc);
    const an::Gains g = an::scenario_gains(sc);
    nlohmann::json out;
    out["frequency_hz"] = sc.frequency;
    out["points"] = nlohmann::json::array();
    for (const an::PointResponse& r : an::point_responses(sc, g)) {
      out["points"].push_back({{"label", r.point.label},
                               {"from_s", r.point.from_s},
                               {"nyquist_hz", r.nyquist_hz},
                               {"hz", r.hz},
                               {"gain", r.gain},
                               {"phase_deg", r.phase_deg},
                               {"zo_ohm", r.zo_ohm},
                               {"zo_phase_deg", r.zo_phase_deg}});
    }
    out["events"] = nlohmann::json::array();
    std::vector<an::EventResponse> events = an::event_responses(sc, g);
    out["events_total"] = events.size();
    if (events.size() > kEventPlots) events.resize(kEventPlots);
    for (const an::EventResponse& e : events) {
      out["events"].push_back({{"time", e.time},
                               {"kind", e.label},
                               {"reference_amplitude_v", e.reference_amplitude_v},
                               {"t_s", e.t_s},
                               {"deviation_pct", e.deviation_pct},
                               {"peak_deviation_pct", e.peak_deviation_pct}});
    }
    return json_text(out);
  } catch (const an::AnalysisError&) {
    return {};
  }
}

// The spectrum of vc over a steady window, from the full-resolution
// stretch that holds it; empty when none does.
report::Spectrum window_spectrum(const report::ReportData& d, const report::ShadedWindow& w,
                                 double f_max) {
  const auto vc = static_cast<std::size_t>(
      std::find_if(d.channels.begin(), d.channels.end(),
                   [](const report::Channel& c) { return c.key == "vc"; }) -
      d.channels.begin());
  for (const report::FullResWindow& fr : d.windows) {
    const double first = std::round((w.start - fr.t0) / fr.dt);
    const double n = std::round((w.end - w.start) / fr.dt);
    if (vc < d.channels.size() && first >= 0.0 && n > 0.0 &&
        first + n <= static_cast<double>(fr.size())) {
      return report::amplitude_spectrum(fr.values[vc].data() + static_cast<std::size_t>(first),
                                        static_cast<std::size_t>(n), fr.dt, f_max);
    }
  }
  return {};
}

std::string utc_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

}  // namespace

void ReportSink::begin(const RunInfo& info) {
  if (info.scenario == nullptr)
    throw OutputError("report '" + path_ + "': the run has no scenario");
  file_ = std::make_unique<OutputFile>(path_);
  sc_ = *info.scenario;
  scenario_toml_ = scenario_text(sc_);
  bytes_ = 0;

  data_ = report::ReportData{};
  data_.events.clear();
  const std::vector<ScheduledEvent> events = schedule(sc_);
  for (const ScheduledEvent& e : events) {
    data_.events.push_back({e.event.time, event_label(e.event)});
  }

  // The steady windows, as the figures define them; the figures give their
  // exact bounds and spectra at commit, these choose what to record.
  std::vector<report::ShadedWindow> steady;
  for (const SteadyWindow& w : steady_windows(sc_, info.steps).windows) {
    steady.push_back({static_cast<double>(w.first) * sc_.dt,
                      static_cast<double>(w.end) * sc_.dt,
                      fmt::format("steady window {}", steady.size() + 1),
                      {},
                      {}});
  }

  report::WaveformPlan plan;
  plan.dt = sc_.dt;
  plan.steps = info.steps;
  plan.full_res = report::full_res_ranges(data_.events, steady, kBeforeEvent + 1.0 / sc_.frequency,
                                          kPeriodsAfterEvent / sc_.frequency);
  waves_ = std::make_unique<report::WaveformTrace>(plan);

  data_.run_info = {{"scenario", sc_.source},
                    {"block", info.library},
                    {"engine", info.engine},
                    {"steps", std::to_string(info.steps)},
                    {"dt", fmt::format("{:g} s", sc_.dt)}};
}

void ReportSink::consume(const Chunk& chunk) {
  report::WaveformTrace::Columns cols;
  for (std::size_t c = 0; c < kColumnCount; ++c) cols[c] = chunk.col[c];
  waves_->record(cols, chunk.size);
}

void ReportSink::commit(const Figures& figures) {
  waves_->finish(data_);
  data_.title = "vsibench report";
  data_.scenario_source = sc_.source;
  data_.scenario_toml = scenario_toml_;
  data_.vbase = block_record(sc_).Vbase;
  data_.figures_json = figures_json(figures);
  data_.warnings = figures.warnings;
  data_.run_info.emplace_back("wall time", fmt::format("{:.3f} s", figures.run.wall_s));
  data_.run_info.emplace_back("written", utc_now());

  // The steady windows of the figures, each with the spectrum of vc.
  data_.steady.clear();
  const double carrier_hz = 1.0 / (static_cast<double>(carrier_period_calls(sc_)) * sc_.dt);
  data_.spectrum_scale = {sc_.frequency, sc_.fs, carrier_hz, kThdHarmonics};
  const double f_max = kSpectrumReach * std::max(sc_.fs, carrier_hz);
  for (std::size_t i = 0; i < figures.windows.size(); ++i) {
    const WindowFigures& w = figures.windows[i];
    report::ShadedWindow s{
        w.start, w.end, fmt::format("steady window {}", i + 1), w.harmonics_v, {}};
    s.spectrum = window_spectrum(data_, s, f_max);
    data_.steady.push_back(std::move(s));
  }
  data_.loop_json = loop_json(sc_);

  const std::string page = report::render_report(data_);
  file_->write(page);
  file_->commit();
  bytes_ = page.size();
  waves_.reset();
}

}  // namespace vsi::bench
