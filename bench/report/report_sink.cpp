#include "bench/report/report_sink.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "bench/metrics/steady_windows.h"
#include "bench/record/figures_output.h"

namespace vsi::bench {
namespace {

// Full resolution from this long before each event ...
constexpr double kBeforeEvent = 2e-3;
// ... to this many fundamental periods after it.
constexpr double kPeriodsAfterEvent = 2.0;

std::string event_label(const Event& e) {
  switch (e.kind) {
    case EventKind::kLoadR:
      return std::isinf(e.value) ? std::string("load open") : fmt::format("load {:g} Ω", e.value);
    case EventKind::kVdc:
      return fmt::format("Vdc {:g} V", e.value);
    case EventKind::kAmplitude:
      return fmt::format("amplitude {:g} V", e.value);
  }
  return std::string(event_key(e.kind));
}

// The scenario as text: what it was read from, once (a file is not read again here).
std::string scenario_text(const Scenario& sc) {
  if (sc.text.empty() && sc.source == default_scenario().source) return default_scenario_toml();
  return sc.text;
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
                      {}});
  }

  report::WaveformPlan plan;
  plan.dt = sc_.dt;
  plan.steps = info.steps;
  plan.full_res = report::full_res_ranges(data_.events, steady, kBeforeEvent,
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
  data_.figures_json = figures_json(figures);
  data_.warnings = figures.warnings;
  data_.run_info.emplace_back("wall time", fmt::format("{:.3f} s", figures.run.wall_s));
  data_.run_info.emplace_back("written", utc_now());

  // The steady windows of the figures, each with the spectrum of vc.
  data_.steady.clear();
  for (std::size_t i = 0; i < figures.windows.size(); ++i) {
    const WindowFigures& w = figures.windows[i];
    data_.steady.push_back({w.start, w.end, fmt::format("steady window {}", i + 1), w.harmonics_v});
  }

  const std::string page = report::render_report(data_);
  file_->write(page);
  file_->commit();
  bytes_ = page.size();
  waves_.reset();
}

}  // namespace vsi::bench
