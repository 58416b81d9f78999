#include "bench/report/report_sink.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <ctime>
#include <fstream>
#include <numbers>
#include <sstream>

#include "bench/metrics/dft.h"
#include "bench/metrics/metrics_sink.h"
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

// The scenario as text: the file it came from, or the built-in default.
std::string scenario_text(const Scenario& sc) {
  if (sc.source == default_scenario().source) return default_scenario_toml();
  std::ifstream in(sc.source, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) return "# (the scenario file " + sc.source + " could not be read again)\n";
  return text.str();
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

  // The steady windows as the metrics define them: the last whole cycle
  // before each event and before the end. The figures give their exact
  // bounds at commit; these ones choose what to record.
  cycle_steps_ = steps_per_cycle(sc_);
  cycles_.clear();
  std::vector<std::uint64_t> ends;
  for (const ScheduledEvent& e : events) ends.push_back(e.step);
  ends.push_back(info.steps);
  std::vector<report::SteadyWindow> steady;
  for (const std::uint64_t end : ends) {
    if (end < cycle_steps_) continue;
    const std::uint64_t first = end - cycle_steps_;
    cycles_.push_back({first, {}});
    cycles_.back().vc.reserve(cycle_steps_);
    steady.push_back({static_cast<double>(first) * sc_.dt,
                      static_cast<double>(end) * sc_.dt,
                      fmt::format("steady window {}", steady.size() + 1),
                      {}});
  }

  report::WaveformPlan plan;
  plan.dt = sc_.dt;
  plan.steps = info.steps;
  plan.full_res = report::full_res_ranges(data_.events, steady, kBeforeEvent,
                                          kPeriodsAfterEvent / sc_.frequency);
  waves_ = std::make_unique<report::WaveformRecorder>(plan);

  data_.run_info = {{"scenario", sc_.source},
                    {"block", info.library},
                    {"engine", info.engine},
                    {"steps", std::to_string(info.steps)},
                    {"dt", fmt::format("{:g} s", sc_.dt)}};
}

void ReportSink::consume(const Chunk& chunk) {
  report::WaveformRecorder::Columns cols;
  for (std::size_t c = 0; c < kColumnCount; ++c) cols[c] = chunk.col[c];
  waves_->record(cols, chunk.size);
  // vc over each steady window, for its spectrum.
  const std::uint64_t from = chunk.first_step, to = chunk.first_step + chunk.size;
  for (Cycle& c : cycles_) {
    const std::uint64_t a = std::max(from, c.first), b = std::min(to, c.first + cycle_steps_);
    for (std::uint64_t k = a; k < b; ++k) c.vc.push_back(chunk.col[kVc][k - from]);
  }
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
  const double omega = 2.0 * std::numbers::pi * sc_.frequency;
  data_.steady.clear();
  for (std::size_t i = 0; i < figures.windows.size(); ++i) {
    const WindowFigures& w = figures.windows[i];
    report::SteadyWindow s{w.start, w.end, fmt::format("steady window {}", i + 1), {}};
    const std::uint64_t first = step_at(w.start, sc_.dt);
    for (const Cycle& c : cycles_) {
      if (c.first != first || c.vc.size() != cycle_steps_) continue;
      const auto h = harmonics([&](std::size_t j) { return c.vc[j]; }, c.vc.size(), c.first, sc_.dt,
                               omega, kThdHarmonics);
      for (std::size_t k = 1; k < h.size(); ++k) s.harmonics_v.push_back(std::abs(h[k]));
    }
    data_.steady.push_back(std::move(s));
  }

  const std::string page = report::render_report(data_);
  file_->write(page);
  file_->commit();
  bytes_ = page.size();
  waves_.reset();
  cycles_.clear();
}

}  // namespace vsi::bench
