// vsibench design: gains for the scenario's power stage that put the
// closed-loop poles where the user asks, with their stable ranges.
#include <cstdio>
#include <memory>
#include <optional>

#include "bench/analysis/analysis_output.h"
#include "bench/analysis/analysis_report.h"
#include "bench/analysis/design.h"
#include "bench/cli/command.h"
#include "bench/cli/loop_command_common.h"
#include "bench/errors/errors.h"
#include "bench/output/commit_stage.h"
#include "bench/output/output_file.h"
#include "bench/text/json_text.h"
#include "bench/text/printable.h"

namespace vsi::bench::cli {
namespace {

// What the command line fills in. An empty json, toml or report means that output is not written;
// the bandwidth of 0 is a placeholder, read only when --bandwidth was given.
struct DesignArgs {
  std::string scenario, poles, json, toml, report;
  double bandwidth_hz = 0.0;
  double damping = 0.7;
  BlockSource block;
};

// The poles asked for: explicit ones, a continuous-time target, or where the
// block's own gains put them on the built-in scenario.
analysis::Poles requested_poles(const CLI::App& sub, const DesignArgs& args, const Scenario& sc,
                                std::optional<analysis::ContinuousTarget>& target) {
  if (sub.count("--poles") != 0) return analysis::parse_poles(args.poles);
  if (sub.count("--bandwidth") != 0) {
    // Set only on this path: an empty target tells the caller that the poles did not come from a
    // bandwidth.
    target = analysis::ContinuousTarget{args.bandwidth_hz, args.damping};
    return analysis::target_poles(sc, *target);
  }
  // Counted rather than compared with the default, because a typed 0.7 leaves the same value as no
  // --damping at all.
  if (sub.count("--damping") != 0) {
    throw BadInput(
        "--damping needs --bandwidth: the target is the closed loop's bandwidth and "
        "its damping together");
  }
  return analysis::default_poles();
}

// Checks the output names before anything is computed, then loads the scenario, binds the block's
// parameters and designs; the result is printed only after the files are committed.
int run_design(const CLI::App& sub, const DesignArgs& args) {
  check_outputs(sub, {{"--json", args.json}, {"--toml", args.toml}, {"--report", args.report}},
                args.scenario, args.block);
  Scenario sc = subcommand_scenario(sub, args.scenario);
  // Must come before the poles and the design: both are given sc, and the block's parameters can
  // change the per-unit bases that the gains are expressed in.
  bind_block(sub, args.block, sc);
  std::optional<analysis::ContinuousTarget> target;
  const analysis::Poles poles = requested_poles(sub, args, sc, target);
  analysis::Design d = analysis::design(sc, poles);
  // design() receives the poles alone, so the continuous-time target is attached here for the
  // outputs below, which take d.
  d.target = target;

  // Every output is complete in its temporary file before any is renamed, and they are
  // renamed together: when one fails, none is left.
  CommitStage outputs;
  // A null pointer stands for an output not asked for. Declared after the stage, these are
  // destroyed before it.
  std::unique_ptr<OutputFile> json, toml, report;
  if (!args.json.empty()) {
    json = std::make_unique<OutputFile>(args.json);
    json->write(json_text(analysis::design_json(sc, d), 2) + "\n");
  }
  if (!args.toml.empty()) {
    toml = std::make_unique<OutputFile>(args.toml);
    toml->write(analysis::block_section_toml(sc, d));
  }
  if (!args.report.empty()) {
    report = std::make_unique<OutputFile>(args.report);
    report->write(analysis::render_design_report(sc, d));
  }
  // Reached only once every render and write has returned, so an exception from one of them leaves
  // before the first commit.
  if (json) json->commit();
  if (toml) toml->commit();
  if (report) report->commit();
  outputs.commit();

  // Printed after the commit, so a file named here is already in place.
  std::fputs(analysis::design_table(sc, d).c_str(), stdout);
  if (json) std::printf("design: %s\n", printable_name(args.json).c_str());
  if (toml) std::printf("[block] section: %s\n", printable_name(args.toml).c_str());
  if (report) std::printf("report: %s\n", printable_name(args.report).c_str());
  // The exit code carries no verdict on the loop, unlike analyse, which returns kExitUnstable for
  // a loop that does not regulate.
  return 0;
}

}  // namespace

Command add_design_command(CLI::App& app) {
  // Shared with the returned closure: CLI11 writes into these fields at parsing, after this
  // function has returned.
  auto args = std::make_shared<DesignArgs>();
  CLI::App* sub = app.add_subcommand(
      "design",
      "compute gains K11, K12, K13, K1 for the scenario's power stage that put the closed-loop "
      "poles of the loop model where asked (default: where the block's own gains put them on "
      "the built-in scenario), at the scenario's initial load");
  sub->add_option("--scenario", args->scenario,
                  "TOML scenario file (default: the built-in scenario)");
  sub->add_option("--poles", args->poles,
                  "four closed-loop poles, comma-separated: real (0.5), complex (0.5+0.2j with "
                  "its conjugate 0.5-0.2j) or a pair (0.5+-0.2j)");
  CLI::Option* poles = sub->get_option("--poles");
  CLI::Option* bandwidth = sub->add_option(
      "--bandwidth", args->bandwidth_hz,
      "instead of --poles, a continuous-time target: the closed loop's bandwidth from vref to "
      "vc in Hz, mapped with --damping to z-plane poles (printed) on the carrier period");
  sub->add_option("--damping", args->damping,
                  "damping ratio of the dominant pole pair for --bandwidth (default 0.7)");
  bandwidth->excludes(poles);
  add_block_options(*sub, args->block);
  sub->add_option("--json", args->json, "write the design and its analysis to this JSON file");
  sub->add_option("--report", args->report,
                  "write the loop-analysis page for the designed gains to this HTML file, the "
                  "poles of the scenario's present gains beside the new ones");
  sub->add_option("--toml", args->toml,
                  "write the gains as a scenario's [block] section to this file");
  return {sub, [sub, args] { return run_design(*sub, *args); }};
}

}  // namespace vsi::bench::cli
