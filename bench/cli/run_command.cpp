// `vsibench [OPTIONS]`: one run of a scenario, with its figures on stdout
// and its outputs (CSV, JSON, report page) written when it succeeds.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "bench/cli/block_options.h"
#include "bench/cli/command.h"
#include "bench/cli/preflight.h"
#include "bench/engine/engine.h"
#include "bench/mat/mat_sink.h"
#include "bench/output/commit_stage.h"
#include "bench/prediction/prediction.h"
#include "bench/record/csv_sink.h"
#include "bench/record/figures_output.h"
#include "bench/replay/trace_sink.h"
#include "bench/report/report_sink.h"
#include "bench/run/run.h"
#include "bench/run/supervised_block.h"
#include "bench/scenario/scenario.h"
#include "bench/text/printable.h"

namespace vsi::bench::cli {
namespace {

// --every N: a whole number of steps, at least 1.
bool parse_every(const std::string& text, std::uint64_t& every) {
  const char* end = text.data() + text.size();
  // from_chars stops at the first character it cannot use, hence the test against end: "10" passes
  // and "10x" does not. For an unsigned type it also refuses "-1"; empty text and numbers too
  // large come back as errors, and "0" parses but fails the last condition.
  const auto [p, ec] = std::from_chars(text.data(), end, every);
  return ec == std::errc() && p == end && every >= 1;
}

// The command line of a run: the run's settings as the options fill them (the block, its
// time limit), and what only the command reads (the scenario file, the engine's name and
// options, the output files, the limits).
struct RunArgs {
  RunArgs() {
    settings.block.library = default_block_library();
    settings.supervised = true;
  }
  RunSettings settings;
  std::string scenario_file, engine{kDefaultEngine};
  std::string csv_file, mat_file, json_file, trace_file, report_file = "vsibench-report.html";
  bool no_report = false;
  std::string every_text;
  bool print_default = false;
  std::unique_ptr<EngineOptions> engine_options;  // each engine's own
  std::vector<std::string> requires_;             // --require KEY=LIMIT, in order
};

// The run's files and engine, before any work: no output may replace an input of the run
// (the files the engine reads among them: the netlist and all it includes), nor another output.
// The engine checks its settings once, into `engine`.
void preflight(const CLI::App& app, const RunArgs& a, EngineChoice& engine) {
  Preflight(app)
      .input("--scenario", "the scenario", a.scenario_file)
      .block(a.settings.block)
      .output("--csv", a.csv_file)
      .output("--mat", a.mat_file)
      .output("--json", a.json_file)
      .output("--trace", a.trace_file)
      .output("--report", a.no_report ? "" : a.report_file)
      .engine(a.engine, *a.engine_options, engine)
      .check();
}

int run(const CLI::App& app, const RunArgs& a) {
  if (a.print_default) {
    std::fputs(default_scenario_toml().c_str(), stdout);
    return 0;
  }
  std::uint64_t every = 0;
  if (app.count("--every") != 0 && !parse_every(a.every_text, every)) {
    throw BadInput("--every must be a whole number of steps, at least 1, got '" +
                   printable(a.every_text) + "'");
  }
  RunSettings settings = a.settings;
  preflight(app, a, settings.engine);
  Scenario sc = a.scenario_file.empty() ? default_scenario() : load_scenario(a.scenario_file);
  require_limits(sc.limits, a.requires_);
  if (every == 0) {
    // One row per 10 us, and at least one row per run.
    const double steps = static_cast<double>(step_count(sc));
    every = static_cast<std::uint64_t>(std::fmin(steps, std::fmax(1.0, std::round(10e-6 / sc.dt))));
  }

  // A MAT file too large for its format is refused before the run, not after it.
  if (!a.mat_file.empty()) check_mat_size(a.mat_file, step_count(sc), every, scenario_text(sc));

  // The run's outputs appear together or not at all.
  CommitStage outputs;
  std::vector<std::unique_ptr<Sink>> owned;
  if (!a.csv_file.empty()) owned.push_back(std::make_unique<CsvSink>(a.csv_file, every));
  if (!a.mat_file.empty()) owned.push_back(std::make_unique<MatSink>(a.mat_file, every));
  if (!a.json_file.empty()) owned.push_back(std::make_unique<JsonSink>(a.json_file));
  if (!a.trace_file.empty()) owned.push_back(std::make_unique<TraceSink>(a.trace_file));
  if (!a.no_report) owned.push_back(std::make_unique<ReportSink>(a.report_file));
  owned.push_back(std::make_unique<ProgressSink>());
  for (auto& s : owned) settings.outputs.push_back(s.get());
  // The model, the prediction and every figure that uses the parameters take
  // those of the block that runs.
  bind_instance_parameters(settings.block, sc);
  // The warnings about the scenario go to stderr now, and into the figures.
  settings.prediction = predict_and_warn(sc);

  const Figures fig = run_bench(sc, settings);
  outputs.commit();
  std::fputs(figures_table(fig).c_str(), stdout);
  if (!a.csv_file.empty()) {
    std::printf("waveforms: %s (every %llu steps)\n", printable_name(a.csv_file).c_str(),
                static_cast<unsigned long long>(every));
  }
  if (!a.mat_file.empty()) {
    std::printf("waveforms: %s (MAT, every %llu steps)\n", printable_name(a.mat_file).c_str(),
                static_cast<unsigned long long>(every));
  }
  if (!a.json_file.empty()) std::printf("figures: %s\n", printable_name(a.json_file).c_str());
  if (!a.trace_file.empty()) {
    std::printf("trace: %s (every step)\n", printable_name(a.trace_file).c_str());
  }
  if (!a.no_report) std::printf("report: %s\n", printable_name(a.report_file).c_str());
  for (const std::string& line : settings.engine.settings->summary())
    std::printf("%s\n", line.c_str());
  const RunEnding ending = run_ending(fig);
  return ending.exit_code == 0 ? 0 : fail(ending.exit_code, ending.message);
}

}  // namespace

Command add_run_command(CLI::App& app) {
  auto a = std::make_shared<RunArgs>();
  app.add_option("--scenario", a->scenario_file,
                 "TOML scenario file (default: the built-in scenario)");
  CLI::Option* library_opt =
      app.add_option("--library", a->settings.block.library, "block library exporting simuser")
          ->capture_default_str();
  CLI::Option* fmu_opt =
      app.add_option("--fmu", a->settings.block.fmu,
                     "host the block as an FMU (FMI 3.0 or 2.0 co-simulation, e.g. "
                     "vsi_servo.fmu) instead of a library; a scenario's [block] section sets its "
                     "parameters")
          ->excludes(library_opt);
  add_pil_options(app, a->settings.block, {library_opt, fmu_opt});
  app.add_option("--engine", a->engine, engine_help());
  app.add_option("--csv", a->csv_file, "write the waveforms to this CSV file");
  app.add_option("--mat", a->mat_file,
                 "write the waveforms to this MAT file (MATLAB, Octave, SciPy), as the CSV's "
                 "columns with every value exact");
  app.add_option("--every", a->every_text,
                 "CSV and MAT row every N steps (default: one row per 10 us)");
  app.add_option("--json", a->json_file, "write the figures to this JSON file");
  app.add_option("--trace", a->trace_file,
                 "write every step's block inputs and outputs at full precision to this CSV "
                 "file, which vsibench replay --inputs repeats bit for bit");
  CLI::Option* report_opt =
      app.add_option("--report", a->report_file,
                     "write the report page (figures, scenario, zoomable waveforms, spectra) to "
                     "this HTML file")
          ->capture_default_str();
  app.add_flag("--no-report", a->no_report, "write no report page")->excludes(report_opt);
  app.add_option("--require", a->requires_,
                 "an acceptance limit KEY=LIMIT (e.g. thd_pct=5, e0.recovery_s=0.02, "
                 "not_saturated=true), repeatable; replaces the scenario's [limits] entry of the "
                 "same key. A failed limit exits with status 3 after the outputs are written")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--print-default", a->print_default, "print the default scenario as TOML and exit");
  a->engine_options = std::make_unique<EngineOptions>(app, EngineUse::kRun);
  app.add_option("--block-timeout", a->settings.block.timeout_s,
                 "seconds without progress after which the block counts as hung and the run "
                 "fails; 0 waits for ever")
      ->capture_default_str()
      ->check(seconds_option());
  return {&app, [&app, a] { return run(app, *a); }};
}

}  // namespace vsi::bench::cli
