// vsibench analyse: the loop model at every operating point of a scenario,
// the stable ranges of L and C, and optionally its JSON and report page.
#include <cstdio>
#include <memory>

#include "bench/analysis/analysis.h"
#include "bench/analysis/analysis_output.h"
#include "bench/analysis/analysis_report.h"
#include "bench/cli/command.h"
#include "bench/cli/loop_command_common.h"
#include "bench/errors/errors.h"
#include "bench/output/commit_stage.h"
#include "bench/output/output_file.h"
#include "bench/text/json_text.h"
#include "bench/text/printable.h"

namespace vsi::bench::cli {
namespace {

struct AnalyseArgs {
  std::string scenario, json, report;
  BlockSource block;
};

int run_analyse(const CLI::App& sub, const AnalyseArgs& args) {
  check_outputs(sub, {{"--json", args.json}, {"--report", args.report}}, args.scenario, args.block);
  Scenario sc = subcommand_scenario(sub, args.scenario);
  bind_block(sub, args.block, sc);
  const analysis::ScenarioAnalysis a = analysis::analyse(sc, analysis::scenario_gains(sc));

  // Every output is complete in its temporary file before any is renamed, and they are
  // renamed together: when one fails, none is left.
  CommitStage outputs;
  std::unique_ptr<OutputFile> json, report;
  if (!args.json.empty()) {
    json = std::make_unique<OutputFile>(args.json);
    json->write(json_text(analysis::analysis_json(sc, a), 2) + "\n");
  }
  if (!args.report.empty()) {
    report = std::make_unique<OutputFile>(args.report);
    report->write(analysis::render_analysis_report(sc, a));
  }
  if (json) json->commit();
  if (report) report->commit();
  outputs.commit();

  std::fputs(analysis::analysis_table(sc, a).c_str(), stdout);
  if (json) std::printf("analysis: %s\n", printable_name(args.json).c_str());
  if (report) std::printf("report: %s\n", printable_name(args.report).c_str());
  // An unstable or saturating operating point is a verdict a script can act on.
  if (!a.regulating()) return fail(kExitUnstable, analysis::unstable_warning(sc, a));
  return 0;
}

}  // namespace

Command add_analyse_command(CLI::App& app) {
  auto args = std::make_shared<AnalyseArgs>();
  CLI::App* sub = app.add_subcommand(
      "analyse",
      "predict from the loop model, before any run, whether the block regulates the scenario's "
      "power stage: closed-loop poles, settling, gain and phase at the reference frequency for "
      "every operating point, the peak control action |unk| it demands, and the ranges of L and C "
      "that are stable and keep [metrics] headroom; exits with status 4 when the loop is unstable "
      "or saturates (a predicted peak |unk| of 1 or more) at any operating point");
  sub->add_option("--scenario", args->scenario,
                  "TOML scenario file (default: the built-in scenario)");
  add_block_options(*sub, args->block);
  sub->add_option("--json", args->json, "write the analysis to this JSON file");
  sub->add_option("--report", args->report,
                  "write a page with the pole maps and the spectral-radius map over L and C to "
                  "this HTML file");
  return {sub, [sub, args] { return run_analyse(*sub, *args); }};
}

}  // namespace vsi::bench::cli
