#include "bench/record/figures_output.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>

#include "bench/scenario/scenario.h"
#include "bench/text/json_text.h"
#include "bench/text/printable.h"

namespace vsi::bench {
namespace {

// JSON has no NaN or infinity; such a figure is written as null.
nlohmann::json num(double v) {
  return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json();
}

std::string value_text(const EventFigures& e) {
  if (std::isinf(e.value)) return "open";
  return fmt::format("{:g}", e.value);
}

}  // namespace

std::string figures_table(const Figures& f) {
  fmt::memory_buffer b;
  auto out = std::back_inserter(b);
  const RunSummary& r = f.run;
  // Names from the command line and the scenario, escaped: a name must not write a line of
  // its own (a forged verdict) or move the terminal's cursor.
  fmt::format_to(out, "scenario: {}\n", printable_name(r.scenario));
  fmt::format_to(out, "engine {}, block {}\n", printable_name(r.engine), printable_name(r.library));
  if (!r.block_parameters.empty()) {
    fmt::format_to(out, "block parameters:");
    for (const auto& [key, value] : r.block_parameters) {
      fmt::format_to(out, " {} = {}", printable_name(key), value);
    }
    fmt::format_to(out, "\n");
  }
  fmt::format_to(out,
                 "{} steps of {:g} s ({:g} s simulated) in {:.3f} s wall time, {:.1f} M steps/s\n",
                 r.steps, r.dt, r.duration, r.wall_s,
                 r.wall_s > 0.0 ? static_cast<double>(r.steps) / r.wall_s / 1e6 : 0.0);

  fmt::format_to(out, "\nSteady windows (last whole cycle before each event and before the end)\n");
  fmt::format_to(out, "  {:>9} {:>9} {:>10} {:>9} {:>9} {:>7} {:>11} {:>10} {:>8} {:>6}\n",
                 "start[s]", "end[s]", "ampl[V]", "error[%]", "phase[°]", "THD[%]", "distort[%]",
                 "RMSerr[V]", "io[Arms]", "crest");
  if (f.windows.empty()) fmt::format_to(out, "  (none)\n");
  for (const WindowFigures& w : f.windows) {
    fmt::format_to(
        out,
        "  {:>9.6f} {:>9.6f} {:>10.3f} {:>+9.3f} {:>9.3f} {:>7.3f} {:>11.3f} {:>10.3f} "
        "{:>8.3f} {:>6}\n",
        w.start, w.end, w.amplitude_v, w.amplitude_error_pct, w.phase_deg, w.thd_pct,
        w.distortion_pct, w.rms_error_v, w.io_rms_a,
        w.io_crest_factor ? fmt::format("{:.3f}", *w.io_crest_factor) : std::string("-"));
  }

  fmt::format_to(out, "\nEvents (deviation |vc(t) - vc(t-T)| in % of the reference amplitude)\n");
  fmt::format_to(out, "  {:>9} {:>10} {:>8} {:>14} {:>13}\n", "time[s]", "kind", "value",
                 "peak dev[%]", "recovery[s]");
  if (f.events.empty()) fmt::format_to(out, "  (none)\n");
  for (const EventFigures& e : f.events) {
    fmt::format_to(
        out, "  {:>9.6f} {:>10} {:>8} {:>14.3f} {:>13}\n", e.time, e.kind, value_text(e),
        e.peak_deviation_pct,
        e.recovery_s ? fmt::format("{:.6f}", *e.recovery_s) : std::string("not settled"));
  }

  fmt::format_to(out, "\n  peak |iL|  {:10.3f} A\n", f.peak_il_a);
  fmt::format_to(out, "  peak |vc|  {:10.3f} V\n", f.peak_vc_v);
  fmt::format_to(out, "  unk range  {:.4g} .. {:.4g}\n", f.unk_min, f.unk_max);
  for (const std::string& w : f.warnings) fmt::format_to(out, "warning: {}\n", w);
  if (f.failed) fmt::format_to(out, "RUN FAILED: {}\n", f.failure);
  return fmt::to_string(b);
}

std::string figures_json(const Figures& f) {
  nlohmann::json j;
  j["windows"] = nlohmann::json::array();
  for (const WindowFigures& w : f.windows) {
    j["windows"].push_back(
        {{"start", num(w.start)},
         {"end", num(w.end)},
         {"amplitude_v", num(w.amplitude_v)},
         {"phase_deg", num(w.phase_deg)},
         {"amplitude_error_pct", num(w.amplitude_error_pct)},
         {"thd_pct", num(w.thd_pct)},
         {"distortion_pct", num(w.distortion_pct)},
         {"rms_error_v", num(w.rms_error_v)},
         {"io_rms_a", num(w.io_rms_a)},
         {"io_crest_factor", w.io_crest_factor ? num(*w.io_crest_factor) : nlohmann::json()}});
  }
  j["events"] = nlohmann::json::array();
  for (const EventFigures& e : f.events) {
    nlohmann::json value = std::isinf(e.value) ? nlohmann::json("open") : num(e.value);
    j["events"].push_back({{"time", num(e.time)},
                           {"kind", e.kind},
                           {"value", value},
                           {"peak_deviation_pct", num(e.peak_deviation_pct)},
                           {"recovery_s", e.recovery_s ? num(*e.recovery_s) : nlohmann::json()}});
  }
  j["peak_il_a"] = num(f.peak_il_a);
  j["peak_vc_v"] = num(f.peak_vc_v);
  j["unk"] = {{"min", num(f.unk_min)}, {"max", num(f.unk_max)}};
  if (f.loop) {
    j["loop"] = {{"stable", f.loop->stable}, {"spectral_radius", num(f.loop->spectral_radius)}};
  }
  j["saturated"] = f.saturated;
  j["warnings"] = f.warnings;
  j["failed"] = f.failed;
  j["non_finite"] = f.failed ? nlohmann::json{{"from_s", num(f.non_finite_from_s)},
                                              {"signals", f.non_finite_signals},
                                              {"message", f.failure}}
                             : nlohmann::json();
  j["run"] = {{"scenario", f.run.scenario}, {"library", f.run.library},
              {"engine", f.run.engine},     {"steps", f.run.steps},
              {"dt", num(f.run.dt)},        {"duration", num(f.run.duration)},
              {"wall_s", num(f.run.wall_s)}};
  if (!f.run.block_parameters.empty()) {
    nlohmann::json block = nlohmann::json::object();
    for (const auto& [key, value] : f.run.block_parameters) block[key] = num(value);
    j["run"]["block_parameters"] = block;
  }
  return json_text(j, 2) + "\n";
}

void JsonSink::begin(const RunInfo& /*info*/) {
  file_ = std::make_unique<OutputFile>(path_);
}

void JsonSink::commit(const Figures& figures) {
  file_->write(figures_json(figures));
  file_->commit();
}

ProgressSink::ProgressSink() : enabled_(::isatty(STDERR_FILENO) == 1) {}

void ProgressSink::begin(const RunInfo& info) {
  steps_ = info.steps;
  duration_ = info.scenario != nullptr ? info.scenario->duration : 0.0;
  start_ = last_ = std::chrono::steady_clock::now();
  shown_ = false;
}

void ProgressSink::consume(const Chunk& chunk) {
  if (!enabled_ || (chunk.first_step / kChunkSteps) % 64 != 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200))
    return;
  last_ = now;
  shown_ = true;
  const double frac =
      steps_ > 0 ? static_cast<double>(chunk.first_step) / static_cast<double>(steps_) : 0.0;
  std::fprintf(stderr, "\rvsibench: %5.1f %%  (%.4f of %.4f s simulated)", frac * 100.0,
               frac * duration_, duration_);
  std::fflush(stderr);
}

void ProgressSink::end() {
  if (shown_) {
    std::fprintf(stderr, "\r%60s\r", "");
    std::fflush(stderr);
  }
}

}  // namespace vsi::bench
