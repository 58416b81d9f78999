// The studio's C API over the bench's own units: the scenario parsed and checked as vsibench
// parses it, the run of run_block() on the exact engine with the block core in this process,
// the figures, table and verdict as vsibench writes them, and the loop model and the design of
// `vsibench analyse` and `vsibench design`.
#include "studio/api/studio_api.h"

#include <cmath>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/analysis/analysis.h"
#include "bench/analysis/analysis_output.h"
#include "bench/analysis/design.h"
#include "bench/analysis/responses.h"
#include "bench/engine/exact_engine.h"
#include "bench/errors/errors.h"
#include "bench/prediction/prediction.h"
#include "bench/record/figures_output.h"
#include "bench/run/run.h"
#include "bench/scenario/scenario.h"
#include "bench/text/json_text.h"
#include "bench/text/printable.h"
#include "block/core.h"
#include "studio/api/progress.h"
#include "studio/api/wave_columns.h"

namespace vsi::studio {
namespace {

// The text of the last answer, kept until the next call.
std::string& answer() {
  static std::string text;
  return text;
}

const char* give(const nlohmann::json& j) {
  answer() = bench::json_text(j);
  return answer().c_str();
}

// A failure as vsibench reports it: its exit code and its message.
const char* give_failure(int exit_code, const std::string& message) {
  return give({{"ok", false}, {"exit", exit_code}, {"message", bench::printable(message, 2000)}});
}

// Runs `work`, answering a thrown bench error as vsibench's main does.
template <typename Work>
const char* answering(Work&& work) {
  try {
    return work();
  } catch (const bench::BadInput& e) {
    return give_failure(bench::kExitBadInput, e.what());
  } catch (const std::exception& e) {  // RunFailed among them
    return give_failure(bench::kExitRunFailed, e.what());
  }
}

// The name the figures give the block of a studio run.
constexpr const char* kBlockName = "block core (studio)";

nlohmann::json spectra(const bench::Figures& fig) {
  nlohmann::json out = nlohmann::json::array();
  for (const bench::WindowFigures& w : fig.windows) {
    nlohmann::json h = nlohmann::json::array();
    for (const double v : w.harmonics_v) h.push_back(bench::json_number(v));
    out.push_back({{"start", w.start}, {"end", w.end}, {"harmonics_v", h}});
  }
  return out;
}

}  // namespace
}  // namespace vsi::studio

using namespace vsi;

extern "C" const char* vsi_studio_run(const char* toml, const char* source, int columns) {
  return studio::answering([&] {
    const bench::Scenario sc = bench::parse_scenario(toml, source);
    // The prediction vsibench makes before every run, its warnings first among the figures'.
    const bench::Prediction prediction = bench::predict(sc);
    bench::ExactEngine engine;
    // The block core from the record with the scenario's [block] values, as an FMU starts.
    host::LocalBlock block(bench::block_record(sc));
    studio::WaveColumns waves(static_cast<std::size_t>(columns < 1 ? 1 : columns));
    studio::ProgressSink progress;
    bench::Sink* sinks[] = {&waves, &progress};
    const bench::RunSetup setup{
        &engine,
        block.handle(),
        {std::string(bench::kDefaultEngine), studio::kBlockName, prediction},
        sinks,
        false};
    const bench::Figures fig = bench::run_block(sc, setup);
    const bench::RunEnding ending = bench::run_ending(fig);
    nlohmann::json j = {{"ok", true},
                        {"figures", bench::figures_json(fig)},
                        {"table", bench::figures_table(fig)},
                        {"verdict", bench::verdict_name(bench::verdict(fig))},
                        {"verdict_line", bench::verdict_line(fig)},
                        {"exit", ending.exit_code},
                        {"message", ending.message},
                        {"waves", waves.json()},
                        {"spectra", studio::spectra(fig)}};
    return studio::give(j);
  });
}

extern "C" const char* vsi_studio_analyse(const char* toml, const char* source) {
  return studio::answering([&] {
    const bench::Scenario sc = bench::parse_scenario(toml, source);
    const bench::analysis::Gains g = bench::analysis::scenario_gains(sc);
    const bench::analysis::ScenarioAnalysis a = bench::analysis::analyse(sc, g);
    nlohmann::json responses = nlohmann::json::array();
    for (const bench::analysis::PointResponse& r : bench::analysis::point_responses(sc, g, 160)) {
      responses.push_back(
          {{"label", r.point.label}, {"hz", r.hz}, {"gain", r.gain}, {"phase_deg", r.phase_deg}});
    }
    nlohmann::json j = {
        {"ok", true},
        {"analysis", bench::analysis::analysis_json(sc, a)},
        {"table", bench::analysis::analysis_table(sc, a)},
        {"responses", responses},
        {"map", bench::analysis::radius_map_json(bench::analysis::radius_map(sc, g, 33, 33))}};
    return studio::give(j);
  });
}

extern "C" const char* vsi_studio_design(const char* toml, const char* source, const char* poles,
                                         double bandwidth_hz, double damping) {
  return studio::answering([&] {
    const bench::Scenario sc = bench::parse_scenario(toml, source);
    std::optional<bench::analysis::ContinuousTarget> target;
    bench::analysis::Poles requested;
    if (poles != nullptr && poles[0] != '\0') {
      requested = bench::analysis::parse_poles(poles);
    } else if (!std::isnan(bandwidth_hz)) {
      target = bench::analysis::ContinuousTarget{bandwidth_hz, damping};
      requested = bench::analysis::target_poles(sc, *target);
    } else {
      requested = bench::analysis::default_poles();
    }
    bench::analysis::Design d = bench::analysis::design(sc, requested);
    d.target = target;
    nlohmann::json j = {{"ok", true},
                        {"design", bench::analysis::design_json(sc, d)},
                        {"toml", bench::analysis::block_section_toml(sc, d)},
                        {"table", bench::analysis::design_table(sc, d)}};
    return studio::give(j);
  });
}

extern "C" const char* vsi_studio_default_scenario(void) {
  return studio::give({{"ok", true}, {"toml", bench::default_scenario_toml()}});
}
